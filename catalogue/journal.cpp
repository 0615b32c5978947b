#include "catalogue/journal.h"

#include "catalogue/writestep.h"

#include "common/unGlobal.h"
#include "common/zentorerror.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <tuple>
#include <type_traits>
#include <utility>

#include <QAtomicInteger>
#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QIODevice>
#include <QMap>
#include <QMutex>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStandardPaths>
#include <QSysInfo>
#include <QUuid>
#include <QVariant>

#ifdef Q_OS_LINUX
#include <QSqlDriver>
#include <dlfcn.h>
#endif
#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Qt keeps database connections in one table per process, by name. The counter gives each journal
// object names of its own, so that two of them don't replace each other's connection.
QAtomicInteger<int> connectionCounter;

// Run at each opening. "if not exists" leaves a table that is there as it is, so a new column of
// entries has to be added both here and in AddedColumns; otherwise files made earlier would lack
// it. A column added with "not null" needs a default, as rows already stored must get a value.
const char *const Schema[] = {
    "create table if not exists entries ("
    " id integer primary key autoincrement,"
    " at text not null,"
    " os_user text not null,"
    " data_source text not null,"
    " book_code text not null,"
    " barcode text not null,"
    " title text not null,"
    " new_date text,"
    " catalogue_date integer not null,"
    " initial_registration_date integer not null,"
    " shelving_date integer not null,"
    " all_copies integer not null,"
    " undoes integer,"
    " undone_by integer,"
    " catalogue_step integer not null,"
    " copy_step integer not null,"
    " old_catalogue_date text,"
    " catalogue_left_alone integer not null default 0,"
    " copy_rows integer not null,"
    " left_alone_rows integer not null default 0,"
    " message text,"
    // The copy rows, packed (see packRows): a large record has a row per copy.
    " copy_rows_packed blob,"
    " kind integer not null default 0,"
    " new_catalogue_date text,"
    " format integer not null default 1,"
    " computer text not null default '',"
    // The entry's identifier, and its number in the shared journal it was
    // copied into (zentor-admin journal push).
    " uid text,"
    " pushed_as integer,"
    // The batch the entry was made in (its identifier); null for none.
    " batch text)",
    "create index if not exists entries_by_source on entries(data_source, id)",
    // An undo looks for later corrections of its record: those after it only.
    "create index if not exists entries_by_book on entries(book_code, id)",
    // The copy rows of an entry, packed (see packRows), apart from the entry:
    // recording a step's outcome rewrites the entry's row, and would rewrite
    // the rows of a large record with it. An entry of an older journal keeps
    // them in entries.copy_rows_packed.
    "create table if not exists entry_rows (entry_id integer primary key, packed blob not null)",
};

// Columns added since the first journals were written, with what an older
// entry holds in them: format 1 is an entry written before an entry kept
// its written values and an undo every row it covered.
const char *const AddedColumns[][2] = {
    {"kind", "integer not null default 0"},
    {"new_catalogue_date", "text"},
    {"format", "integer not null default 1"},
    {"computer", "text not null default ''"},
    {"uid", "text"},
    {"pushed_as", "integer"},
    {"batch", "text"},
};

// Stored with each new entry. An entry with a lower number goes through completeOlderEntry() when
// it is read with its rows, so raising this number means that function must also handle what is
// current now.
constexpr int CurrentFormat = 2;

// Identifiers for entries that have none yet, of the form QUuid::createUuid()
// gives (random, version 4), drawn from the system's generator with one call
// for the whole group instead of one call (and its lock) an entry.
QStringList newUids(qsizetype count)
{
    QList<quint32> words(count * 4);
    if (count > 0)
        QRandomGenerator::system()->fillRange(words.data(), words.size());
    QStringList uids;
    uids.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        char bytes[16];
        std::memcpy(bytes, words.constData() + 4 * i, sizeof bytes);
        bytes[6] = char((uchar(bytes[6]) & 0x0f) | 0x40); // version 4: random
        bytes[8] = char((uchar(bytes[8]) & 0x3f) | 0x80); // the RFC 4122 variant
        uids << QUuid::fromRfc4122(QByteArrayView(bytes, sizeof bytes)).toString(QUuid::WithoutBraces);
    }
    return uids;
}

// The texts as their UTF-8 bytes (a blob), which Qt's SQLite driver hands
// over as they are: as texts it has SQLite convert each to UTF-16 itself,
// which cost a list of entries more than everything else it does. As
// entryOf() reads them: the date choices from FirstChoice on, the rest from
// AfterChoices on.
const QString EntryColumns =
    QStringLiteral("id, cast(at as blob), cast(os_user as blob), cast(data_source as blob), cast(book_code as blob), "
                   "cast(barcode as blob), cast(title as blob), cast(new_date as blob), ")
    + CorrectedDates::journalChoiceColumns()
    + QStringLiteral(", all_copies, undoes, undone_by, catalogue_step, copy_step, cast(old_catalogue_date as blob), "
                     "catalogue_left_alone, copy_rows, left_alone_rows, cast(message as blob), kind, "
                     "cast(new_catalogue_date as blob), format, cast(computer as blob), cast(uid as blob), "
                     "cast(batch as blob)");

// The same in the same places, but for what the CSV export does not write
// (the catalogue values, format, identifier, batch), read as NULL.
const QString ExportColumns =
    QStringLiteral("id, cast(at as blob), cast(os_user as blob), cast(data_source as blob), cast(book_code as blob), "
                   "cast(barcode as blob), cast(title as blob), cast(new_date as blob), ")
    + CorrectedDates::journalChoiceColumns()
    + QStringLiteral(", all_copies, undoes, undone_by, catalogue_step, copy_step, null, catalogue_left_alone, "
                     "copy_rows, left_alone_rows, cast(message as blob), kind, null, null, cast(computer as blob), "
                     "null, null");
constexpr int FirstChoice = 8;
constexpr int AfterChoices = FirstChoice + CorrectedDates::Count;

QVariant valueOrNull(const StoredValue &v)
{
    // A missing value is bound as a NULL typed as text, not as an empty string: the two are
    // different values for an undo.
    return v ? QVariant(*v) : QVariant(QMetaType(QMetaType::QString));
}

StoredValue takeValue(QDataStream &in)
{
    bool present = false;
    QString text;
    in >> present >> text;
    // The stream holds a text even for a missing value, so both parts are read before deciding;
    // skipping the text would shift everything after it.
    return present ? StoredValue(text) : StoredValue();
}

// The copy dates the rows of versions 1 and 2 kept: the first two.
constexpr int StreamCopyDates = 2;
static_assert(CorrectedDates::CopyCount >= StreamCopyDates);

// The rows of versions 1 and 2: QDataStream's QString (UTF-16, four-byte
// lengths) and bool per value. Version 1 (older journals) kept the dates
// found and a left-alone mark only.
bool unpackStreamRows(const QByteArray &bytes, QList<JournalCopyRow> &rows)
{
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_6_0);
    quint8 version = 0;
    quint32 count = 0;
    in >> version >> count;
    if ((version != 1 && version != 2) || count > quint32(bytes.size()))
        return false;
    rows.reserve(count);
    for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        JournalCopyRow r;
        in >> r.barcode;
        for (int d = 0; d < StreamCopyDates; ++d)
            r.found[d] = takeValue(in);
        if (version == 1) {
            bool leftAlone = false;
            in >> leftAlone;
            r.fate = leftAlone ? RowFate::LeftAlone : RowFate::Write;
        } else {
            for (int d = 0; d < StreamCopyDates; ++d)
                r.written[d] = takeValue(in);
            quint8 fate = 0;
            in >> fate;
            if (fate > quint8(RowFate::AlreadyThere))
                return false;
            r.fate = RowFate(fate);
        }
        rows.append(std::move(r));
    }
    return in.status() == QDataStream::Ok && quint32(rows.size()) == count;
}

constexpr quint8 PackVersion = 3;
// A row of version 3 keeps each copy date as found, then each as written.
// The number of copy dates is not kept with the rows: a copy date added is a
// version of its own, which still reads the rows of version 3 as two.
constexpr int PackedValues = 2 * CorrectedDates::CopyCount;
static_assert(CorrectedDates::CopyCount == 2, "packed rows of version 3 hold two copy dates: add a version");

std::array<const StoredValue *, PackedValues> packedValues(const JournalCopyRow &r)
{
    std::array<const StoredValue *, PackedValues> out{};
    for (int d = 0; d < CorrectedDates::CopyCount; ++d) {
        out[d] = &r.found[d];
        out[CorrectedDates::CopyCount + d] = &r.written[d];
    }
    return out;
}

void putNumber(QByteArray &out, quint32 n)
{
    // Seven bits a byte, lowest first, the high bit set while more follow. 300 becomes the bytes
    // 0xAC 0x02: its low seven bits are 0x2C, plus 0x80, and 300 >> 7 is 2. Numbers below 128 take
    // one byte, which is the usual case for dates and shared lengths.
    while (n >= 0x80) {
        out.append(char(n | 0x80));
        n >>= 7;
    }
    out.append(char(n));
}

// A text as its length (times two, plus one when wide) then its characters:
// one byte each when all are below 256, else UTF-16 little-endian. Exact for
// any text, a lone surrogate too.
void putText(QByteArray &out, QStringView text)
{
    bool narrow = true;
    for (QChar c : text)
        narrow = narrow && c.unicode() < 0x100;
    putNumber(out, quint32(text.size()) * 2 + (narrow ? 0 : 1));
    // Written in place: a copy's barcode and dates are a few bytes each, and
    // a byte appended at a time cost more than the rest of the packing.
    const qsizetype at = out.size();
    out.resize(at + text.size() * (narrow ? 1 : 2));
    char *to = out.data() + at;
    for (QChar c : text) {
        *to++ = char(c.unicode() & 0xff);
        if (!narrow)
            *to++ = char(c.unicode() >> 8);
    }
}

// Reads what putNumber and putText wrote, never past the end.
class Unpacker
{
public:
    explicit Unpacker(const QByteArray &bytes) : m_p(bytes.constData()), m_end(m_p + bytes.size()) {}

    bool byte(quint8 &b)
    {
        if (m_p == m_end)
            return false;
        b = quint8(*m_p++);
        return true;
    }
    bool number(quint32 &n)
    {
        n = 0;
        // A 32-bit number takes at most five bytes. The fifth supplies bits 28 to 31 alone, so a
        // value above 0x0F there would overflow, or announce a sixth byte, and is refused.
        for (int shift = 0; shift < 35; shift += 7) {
            quint8 b = 0;
            if (!byte(b) || (shift == 28 && b > 0x0f))
                return false;
            n |= quint32(b & 0x7f) << shift;
            if (!(b & 0x80))
                return true;
        }
        return false;
    }
    // Appends the text to `text`.
    bool text(QString &text)
    {
        quint32 head = 0;
        if (!number(head))
            return false;
        const quint32 length = head / 2;
        const bool wide = head & 1;
        // Compared in 64 bits, as a wide length times two can exceed 32, and before resize(), so
        // that a damaged length neither reads past the end nor allocates for characters that
        // aren't there.
        if (quint64(length) * (wide ? 2 : 1) > quint64(m_end - m_p))
            return false;
        if (length == 0)
            return true;
        // What the string holds already stays in front: unpackRows() puts the part shared with the
        // previous barcode there and has the rest appended.
        const qsizetype at = text.size();
        text.resize(at + length);
        QChar *out = text.data() + at;
        for (quint32 i = 0; i < length; ++i) {
            if (wide) {
                out[i] = QChar(char16_t(quint8(m_p[0]) | quint8(m_p[1]) << 8));
                m_p += 2;
            } else {
                out[i] = QChar(char16_t(quint8(*m_p++)));
            }
        }
        return true;
    }
    bool atEnd() const { return m_p == m_end; }
    qsizetype left() const { return m_end - m_p; }

private:
    const char *m_p;
    const char *m_end;
};

// The copy rows of an entry as one value: the version (3), the count, the
// distinct date texts the rows hold (most rows of a record carry the same
// few), then per row its barcode as the characters it shares with the one
// before and the rest, each date found and written as 0 for NULL or the
// number of its text, and its fate.
QByteArray packRows(const QList<JournalCopyRow> &rows)
{
    // Distinct values up to which a list is searched instead of a hash.
    constexpr qsizetype SmallPack = 8;
    QHash<QString, quint32> numberOf;
    QList<QString> texts;
    QByteArray refs;
    refs.reserve(rows.size() * 5);
    // Per date column, the last value and its number: rows in a run share them.
    const StoredValue *last[PackedValues] = {};
    quint32 lastNumber[PackedValues] = {};
    for (const JournalCopyRow &r : rows) {
        const std::array<const StoredValue *, PackedValues> values = packedValues(r);
        for (int i = 0; i < PackedValues; ++i) {
            const StoredValue &v = *values[i];
            quint32 n = 0;
            if (v) {
                if (last[i] && *last[i] && **last[i] == *v) {
                    n = lastNumber[i];
                } else {
                    // A record's few values are looked for in the list; a
                    // large record's in the index of them.
                    if (texts.size() < SmallPack) {
                        const auto found = std::find(texts.cbegin(), texts.cend(), *v);
                        n = quint32(found - texts.cbegin()) + 1;
                        if (found == texts.cend())
                            texts.append(*v);
                        if (texts.size() == SmallPack)
                            for (qsizetype k = 0; k < texts.size(); ++k)
                                numberOf.insert(texts.at(k), quint32(k + 1));
                    } else {
                        auto found = numberOf.constFind(*v);
                        if (found == numberOf.constEnd()) {
                            texts.append(*v);
                            found = numberOf.insert(*v, quint32(texts.size()));
                        }
                        n = found.value();
                    }
                }
            }
            last[i] = &v;
            lastNumber[i] = n;
            putNumber(refs, n);
        }
    }
    QByteArray out;
    out.reserve(16 + refs.size() + rows.size() * 4);
    out.append(char(PackVersion));
    putNumber(out, quint32(rows.size()));
    putNumber(out, quint32(texts.size()));
    for (const QString &t : std::as_const(texts))
        putText(out, t);
    const char *ref = refs.constData();
    QStringView previous;
    for (const JournalCopyRow &r : rows) {
        const QStringView barcode(r.barcode);
        qsizetype shared = 0;
        const qsizetype most = std::min(previous.size(), barcode.size());
        while (shared < most && previous[shared] == barcode[shared])
            ++shared;
        putNumber(out, quint32(shared));
        putText(out, barcode.mid(shared));
        previous = barcode;
        // The numbers as putNumber wrote them.
        for (int i = 0; i < PackedValues; ++i) {
            do
                out.append(*ref);
            while (*ref++ & 0x80);
        }
        out.append(char(r.fate));
    }
    return out;
}

bool unpackRows(const QByteArray &bytes, QList<JournalCopyRow> &rows)
{
    if (bytes.isEmpty())
        return true;
    if (quint8(bytes.at(0)) != PackVersion)
        return unpackStreamRows(bytes, rows);
    Unpacker in(bytes);
    quint8 version = 0;
    quint32 count = 0, textCount = 0;
    if (!in.byte(version) || !in.number(count) || !in.number(textCount) || count > quint32(in.left())
        || textCount > quint32(in.left()))
        return false;
    // The texts, 1-based: 0 stands for NULL.
    QList<StoredValue> texts(1);
    texts.reserve(textCount + 1);
    for (quint32 i = 0; i < textCount; ++i) {
        QString t = QStringLiteral("");
        if (!in.text(t))
            return false;
        texts.append(std::move(t));
    }
    rows.reserve(rows.size() + count);
    QString previous;
    for (quint32 i = 0; i < count; ++i) {
        JournalCopyRow r;
        quint32 shared = 0;
        if (!in.number(shared) || shared > quint32(previous.size()))
            return false;
        r.barcode = previous.left(shared);
        if (r.barcode.isNull())
            r.barcode = QStringLiteral("");
        if (!in.text(r.barcode))
            return false;
        for (const StoredValue *value : packedValues(r)) {
            StoredValue *v = const_cast<StoredValue *>(value);
            quint32 n = 0;
            if (!in.number(n) || n > textCount)
                return false;
            *v = texts.at(n);
        }
        quint8 fate = 0;
        if (!in.byte(fate) || fate > quint8(RowFate::AlreadyThere))
            return false;
        r.fate = RowFate(fate);
        previous = r.barcode;
        rows.append(std::move(r));
    }
    return in.atEnd();
}

// Qt binds a null string as NULL.
QString notNull(const QString &text)
{
    // The text columns of entries are declared "not null", so an unset string has to go in as an
    // empty one or the insert fails.
    return text.isNull() ? QStringLiteral("") : text;
}

// The number of the `n` digits at `from`, or -1.
int digitsAt(QStringView text, qsizetype from, int n)
{
    int v = 0;
    for (qsizetype i = from; i < from + n; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        v = v * 10 + (c - u'0');
    }
    return v;
}

// "yyyy-MM-dd".
QDate dayOf(QStringView text)
{
    if (text.size() != 10 || text[4] != QLatin1Char('-') || text[7] != QLatin1Char('-'))
        return QDate::fromString(text, Qt::ISODate);
    const int y = digitsAt(text, 0, 4), m = digitsAt(text, 5, 2), d = digitsAt(text, 8, 2);
    const QDate day(y, m, d);
    return y >= 0 && m >= 0 && d >= 0 && day.isValid() ? day : QDate::fromString(text, Qt::ISODate);
}

// The time of an entry as add() writes it, "yyyy-MM-ddTHH:mm:ss.zzz" and
// "Z" or "+HH:MM" (older journals: no offset, the desk's local time), read
// digit by digit: a page of the history or an export reads a thousand. Any
// other text is left to Qt's reading of it.
QDateTime timeOf(QStringView text)
{
    const auto other = [text] {
        return QDateTime::fromString(text, Qt::ISODateWithMs);
    };
    if (text.size() < 23 || text[10] != QLatin1Char('T') || text[13] != QLatin1Char(':') || text[16] != QLatin1Char(':')
        || text[19] != QLatin1Char('.'))
        return other();
    const QDate day = dayOf(text.first(10));
    const int h = digitsAt(text, 11, 2), m = digitsAt(text, 14, 2), sec = digitsAt(text, 17, 2);
    const int ms = digitsAt(text, 20, 3);
    if (!day.isValid() || h < 0 || m < 0 || sec < 0 || ms < 0 || !QTime::isValid(h, m, sec, ms))
        return other();
    const QTime time(h, m, sec, ms);
    const QStringView zone = text.sliced(23);
    if (zone.isEmpty())
        return QDateTime(day, time);
    if (zone == QLatin1String("Z"))
        return QDateTime(day, time, Qt::UTC);
    if (zone.size() != 6 || (zone[0] != QLatin1Char('+') && zone[0] != QLatin1Char('-')) || zone[3] != QLatin1Char(':'))
        return other();
    const int oh = digitsAt(zone, 1, 2), om = digitsAt(zone, 4, 2);
    if (oh < 0 || om < 0 || oh > 23 || om > 59)
        return other();
    const int offset = (oh * 3600 + om * 60) * (zone[0] == QLatin1Char('-') ? -1 : 1);
    return QDateTime(day, time, Qt::OffsetFromUTC, offset);
}

// An integer column's value as the driver gives it (a qlonglong), without
// QVariant's conversion; NULL is 0, any other value converted as QVariant
// does.
qint64 numberAt(const QSqlQuery &q, int column)
{
    const QVariant v = q.value(column);
    if (v.typeId() == QMetaType::LongLong)
        return *static_cast<const qlonglong *>(v.constData());
    return v.isNull() ? 0 : v.toLongLong();
}

int intAt(const QSqlQuery &q, int column)
{
    const QVariant v = q.value(column);
    if (v.typeId() == QMetaType::LongLong)
        return int(*static_cast<const qlonglong *>(v.constData()));
    return v.isNull() ? 0 : v.toInt();
}

bool flagAt(const QSqlQuery &q, int column)
{
    const QVariant v = q.value(column);
    if (v.typeId() == QMetaType::LongLong)
        return *static_cast<const qlonglong *>(v.constData()) != 0;
    return !v.isNull() && v.toBool();
}

// A text column read as its UTF-8 bytes (EntryColumns); null stays null.
QString textAt(const QSqlQuery &q, int column)
{
    const QVariant v = q.value(column);
    if (v.typeId() != QMetaType::QByteArray || v.isNull())
        return v.toString();
    // An empty text is not a null one (bound again, a null string is NULL).
    const QByteArray &bytes = *static_cast<const QByteArray *>(v.constData());
    return bytes.isEmpty() ? QStringLiteral("") : QString::fromUtf8(bytes);
}

StoredValue storedAt(const QSqlQuery &q, int column)
{
    if (q.isNull(column))
        return std::nullopt;
    return textAt(q, column);
}

JournalEntry entryOf(const QSqlQuery &q)
{
    JournalEntry e;
    e.id = numberAt(q, 0);
    e.at = timeOf(textAt(q, 1));
    e.osUser = textAt(q, 2);
    e.dataSource = textAt(q, 3);
    e.bookCode = textAt(q, 4);
    e.barcode = textAt(q, 5);
    e.title = textAt(q, 6);
    e.newDate = dayOf(textAt(q, 7));
    for (int d = 0; d < CorrectedDates::Count; ++d)
        e.choices.set(d, flagAt(q, FirstChoice + d));
    e.choices.allCopies = flagAt(q, AfterChoices);
    e.undoes = numberAt(q, AfterChoices + 1);
    e.undoneBy = numberAt(q, AfterChoices + 2);
    e.catalogueStep = StepState(intAt(q, AfterChoices + 3));
    e.copyStep = StepState(intAt(q, AfterChoices + 4));
    e.oldCatalogueDate = storedAt(q, AfterChoices + 5);
    e.catalogueLeftAlone = flagAt(q, AfterChoices + 6);
    e.copyRowCount = intAt(q, AfterChoices + 7);
    e.leftAloneCount = intAt(q, AfterChoices + 8);
    e.message = textAt(q, AfterChoices + 9);
    e.kind = EntryKind(qBound(0, intAt(q, AfterChoices + 10), 2));
    e.newCatalogueDate = storedAt(q, AfterChoices + 11);
    e.format = intAt(q, AfterChoices + 12);
    e.computer = textAt(q, AfterChoices + 13);
    e.uid = textAt(q, AfterChoices + 14);
    e.batch = textAt(q, AfterChoices + 15);
    // An undo of an older journal has no kind of its own.
    if (e.undoes != 0 && e.kind == EntryKind::Correction)
        e.kind = EntryKind::Undo;
    return e;
}

} // namespace

StoredValue JournalEntry::writtenCatalogueDate() const
{
    // A stored value wins. The entry's own date is the fallback for entries that kept none, and
    // applies only where writesNewDate() says that this is what the entry writes; otherwise the
    // missing value is passed on as it is.
    if (newCatalogueDate || !writesNewDate())
        return newCatalogueDate;
    return DateText(newDate);
}

bool JournalEntry::wroteSomething() const
{
    // A pending step counts as written: the program may have ended after the statement ran and
    // before its outcome was recorded. The queries in latestUndoable() and laterWriters() test the
    // same two states as "in (1,2)", so a change here has to be made there too.
    for (StepState s : {catalogueStep, copyStep})
        if (s == StepState::Applied || s == StepState::Pending)
            return true;
    return false;
}

bool JournalEntry::partlyApplied() const
{
    // A step that was not chosen doesn't make an entry partial: record applied and copies not
    // chosen gives false, record applied and copies failed gives true. One pending step is enough
    // for true, whatever the other one did.
    const bool pending = catalogueStep == StepState::Pending || copyStep == StepState::Pending;
    const bool applied = catalogueStep == StepState::Applied || copyStep == StepState::Applied;
    const bool failed = catalogueStep == StepState::Failed || copyStep == StepState::Failed;
    return pending || (applied && failed);
}

bool JournalEntry::notRun() const
{
    return !wroteSomething() && message.endsWith(NotRunWords);
}

QString JournalEntry::stateText() const
{
    QString text;
    const bool pending = catalogueStep == StepState::Pending || copyStep == StepState::Pending;
    if (pending)
        text = QStringLiteral("结果不明（程序中断）");
    else if (partlyApplied())
        text = catalogueStep == StepState::Applied ? QStringLiteral("部分完成：只写了编目日期")
                                                   : QStringLiteral("部分完成：只写了复本日期");
    else if (notRun())
        text = QStringLiteral("未执行（批量已取消）");
    else if (!wroteSomething())
        text = QStringLiteral("未写入");
    else
        text = QStringLiteral("已完成");
    if (kind == EntryKind::Undo)
        text = QStringLiteral("撤销第%1号：").arg(undoes) + text;
    else if (kind == EntryKind::Redo)
        text = QStringLiteral("重做（取消第%1号撤销）：").arg(undoes) + text;
    // An undo or redo, or a batch's correction, leaves a value someone
    // changed since alone.
    const int alone = leftAloneCount + (catalogueLeftAlone ? 1 : 0);
    if (alone > 0)
        text += QStringLiteral("，%1处已被他人修改，保留未动").arg(alone);
    if (undoneBy != 0) {
        text += kind == EntryKind::Undo ? QStringLiteral("，已重做（第%1号）").arg(undoneBy)
                                        : QStringLiteral("，已撤销（第%1号）").arg(undoneBy);
    }
    return text;
}

QString JournalEntry::choicesText() const
{
    QStringList dates;
    for (int d = 0; d < CorrectedDates::Count; ++d)
        if (choices.has(d))
            dates << CorrectedDates::date(d).shortLabelText();
    QString text = dates.join(QStringLiteral("、"));
    if (choices.anyCopyDate())
        text += choices.allCopies ? QStringLiteral("；全部复本") : QStringLiteral("；本复本");
    return text;
}

Journal::Journal() : m_computer(ThisComputer())
{}

namespace {

// The columns an entry is stored with, in the order addGroup() binds them.
constexpr int EntryValues = 22 + CorrectedDates::Count;
const QString EntryInsertColumns =
    QStringLiteral("at, os_user, data_source, book_code, barcode, title, new_date, %1, all_copies, undoes, "
                   "catalogue_step, copy_step, old_catalogue_date, catalogue_left_alone, copy_rows, left_alone_rows, "
                   "message, kind, new_catalogue_date, format, computer, uid, batch")
        .arg(CorrectedDates::journalChoiceColumns());
static_assert(EntryValues < 32, "a shape of an entries insert is a mask of its columns");

// The fewest parameters a statement may have on any SQLite (999 before 3.32).
constexpr int MostParameters = 999;
} // namespace

namespace {

// SQLite's own calls, where the process's Qt SQLite driver makes them to a
// library of its own (Linux: the system's libsqlite3, which this program
// finds by name): a group's entries are bound and stored through them on
// the driver's connection, a few instructions a value where Qt's binding
// costs a thousand. Elsewhere (Windows, whose Qt holds SQLite within its
// driver), or where the driver's calls are not these, none: Qt's binding.
struct SqliteCalls {
    int (*prepare)(void *, const char *, int, void **, const char **) = nullptr;
    int (*bindText16)(void *, int, const void *, int, void (*)(void *)) = nullptr;
    int (*bindInt64)(void *, int, long long) = nullptr;
    int (*bindNull)(void *, int) = nullptr;
    int (*bindBlob)(void *, int, const void *, int, void (*)(void *)) = nullptr;
    int (*step)(void *) = nullptr;
    int (*reset)(void *) = nullptr;
    int (*finalize)(void *) = nullptr;
    long long (*lastInsertRowid)(void *) = nullptr;
    const char *(*errmsg)(void *) = nullptr;
};
constexpr int SqliteOk = 0;
constexpr int SqliteDone = 101;

#ifdef Q_OS_LINUX
const SqliteCalls *sqliteCallsOf(const QSqlDriver *driver)
{
    static const std::optional<SqliteCalls> calls = [driver]() -> std::optional<SqliteCalls> {
        // The driver's plugin, by its object's code, and the library it
        // calls: each call the same in both.
        Dl_info info{};
        if (!dladdr(*reinterpret_cast<void *const *>(driver), &info) || !info.dli_fname)
            return std::nullopt;
        void *plugin = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
        void *library = dlopen("libsqlite3.so.0", RTLD_LAZY | RTLD_NOLOAD);
        SqliteCalls c;
        bool same = plugin && library;
        const auto find = [&](auto &call, const char *name) {
            void *mine = same ? dlsym(library, name) : nullptr;
            same = mine && dlsym(plugin, name) == mine;
            call = reinterpret_cast<std::remove_reference_t<decltype(call)>>(mine);
        };
        find(c.prepare, "sqlite3_prepare_v2");
        find(c.bindText16, "sqlite3_bind_text16");
        find(c.bindInt64, "sqlite3_bind_int64");
        find(c.bindNull, "sqlite3_bind_null");
        find(c.bindBlob, "sqlite3_bind_blob");
        find(c.step, "sqlite3_step");
        find(c.reset, "sqlite3_reset");
        find(c.finalize, "sqlite3_finalize");
        find(c.lastInsertRowid, "sqlite3_last_insert_rowid");
        find(c.errmsg, "sqlite3_errmsg");
        if (library)
            dlclose(library);
        if (plugin)
            dlclose(plugin);
        if (!same)
            return std::nullopt;
        return c;
    }();
    return calls ? &*calls : nullptr;
}
#endif

} // namespace

// The statements a correction and its undo run, prepared once per opening.
struct LocalJournal::Statements {
    // On the connection of entries.
    QSqlQuery begin, commit, rollback, insertEntryQt, insertRowsQt, entry, rowsOf;
    // On the connection of outcomes.
    QSqlQuery outcomeBegin, outcomeCommit, outcomeRollback, catalogueStep, copyStep, undone, outcome, outcomeRows;
    // Where SQLite's own calls are to be had: the connection of entries and
    // an entry's and its rows' inserts prepared on it, instead of the two
    // through Qt.
    struct Own {
        const SqliteCalls *calls = nullptr;
        void *statement = nullptr;
        Own() = default;
        Own(const SqliteCalls *c, void *s) : calls(c), statement(s) {}
        Own(Own &&o) noexcept : calls(o.calls), statement(std::exchange(o.statement, nullptr)) {}
        Own &operator=(Own &&o) noexcept
        {
            std::swap(calls, o.calls);
            std::swap(statement, o.statement);
            return *this;
        }
        // Before the connection closes: the statements are let go first.
        ~Own()
        {
            if (statement)
                calls->finalize(statement);
        }
    };
    const SqliteCalls *calls = nullptr;
    void *connection = nullptr;
    Own insertEntry, insertRows;
};

// Touches no file: the journal is opened by the first call that needs it. m_outcomeConnection is
// built from m_connection, so that member has to be declared before it in the class.
LocalJournal::LocalJournal(const QString &filePath, int busyTimeoutMs)
    : m_path(filePath)
    , m_busyTimeoutMs(busyTimeoutMs)
    , m_connection(QStringLiteral("ZentorJournal-%1").arg(connectionCounter.fetchAndAddRelaxed(1)))
    , m_outcomeConnection(m_connection + QStringLiteral("-outcomes"))
{}

LocalJournal::~LocalJournal()
{
    close();
}

QString LocalJournal::location() const
{
    return QStringLiteral("本机文件 ") + QDir::toNativeSeparators(m_path);
}

QString Journal::defaultPath()
{
    // The program's data folder, also when another program (the
    // administration command) asks.
    const QString own = QCoreApplication::applicationName();
    // Qt derives the data folder from the application name, which is changed for the one call and
    // put back at once. The name is process-wide, so nothing else should depend on it in between.
    const QString program = QStringLiteral("zentor");
    if (own != program)
        QCoreApplication::setApplicationName(program);
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (own != program)
        QCoreApplication::setApplicationName(own);
    return folder + QStringLiteral("/journal.db");
}

// Leaves by throwing, so the code after a call doesn't run and callers roll back or drop
// connections beforehand. The advice is picked by words in SQLite's English messages. Damage is
// looked for first, also in `what`, because check() reports it there while the detail holds just
// the list of faults.
void LocalJournal::fail(const QString &what, const QString &detail) const
{
    const QString d = detail.trimmed();
    // What the librarian or the administrator can do about it.
    QString advice;
    if (d.contains(QLatin1String("malformed"), Qt::CaseInsensitive)
        || d.contains(QLatin1String("not a database"), Qt::CaseInsensitive)
        || d.contains(QLatin1String("corrupt"), Qt::CaseInsensitive) || d.contains(QStringLiteral("已损坏"))
        || what.contains(QStringLiteral("已损坏"))) {
        advice = QStringLiteral("该文件已损坏。请关闭本程序，把它（连同同名的 -wal、-shm 文件）移到别处保存，"
                                "再启动本程序：程序会在原处新建一个空的修改记录。");
    } else if (d.contains(QLatin1String("libqt6sql6-sqlite"))) {
        advice = QStringLiteral("请管理员安装该软件包。");
    } else if (d.contains(QLatin1String("disk is full"), Qt::CaseInsensitive)
               || d.contains(QLatin1String("No space"), Qt::CaseInsensitive)) {
        advice = QStringLiteral("磁盘已满，请腾出空间后再试。");
    } else {
        advice = QStringLiteral("请检查该文件及其所在文件夹能否由当前用户读写。");
    }
    throw ZentorError(
        QStringLiteral("修改记录文件 %1 %2：%3。%4").arg(QDir::toNativeSeparators(m_path), what, d, advice));
}

// Makes the journal ready or raises an error: folder, file, WAL mode, tables, missing columns,
// second connection, prepared statements, in that order, as each step relies on those before it. A
// failure removes the connections added so far, so the next call starts again from the beginning.
void LocalJournal::open()
{
    if (QSqlDatabase::contains(m_connection) && QSqlDatabase::database(m_connection, false).isOpen())
        return;
    const QFileInfo info(m_path);
    QDir folder = info.absoluteDir();
    // The owner-only permissions are set only on a folder made here; one that exists keeps its
    // own.
    if (!folder.exists()) {
        if (!QDir().mkpath(folder.absolutePath()))
            fail(QStringLiteral("无法建立"),
                 QStringLiteral("无法建立文件夹 %1").arg(QDir::toNativeSeparators(folder.absolutePath())));
        QFile::setPermissions(folder.absolutePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
#ifdef Q_OS_UNIX
    // Made readable and writable by its owner only before SQLite opens it;
    // the WAL and index files SQLite adds take the same mode.
    const QByteArray native = QFile::encodeName(info.absoluteFilePath());
    // The mode applies only if this call creates the file; an existing one keeps what it has.
    // Asking for read and write makes a file the user can't change fail here, with the system's
    // own reason. The descriptor is closed again, since SQLite opens the file itself.
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        fail(QStringLiteral("无法打开"), QString::fromLocal8Bit(strerror(errno)));
    ::close(fd);
#endif
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
        fail(QStringLiteral("无法打开"), QStringLiteral("未安装 Qt 的 SQLite 驱动（Debian 软件包 libqt6sql6-sqlite）"));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
        db.setDatabaseName(info.absoluteFilePath());
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(m_busyTimeoutMs));
        if (!db.open()) {
            // The text is copied out before the handle goes. Qt wants no QSqlDatabase object left
            // on a connection when it is removed, so db is emptied first.
            const QString why = db.lastError().text();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(m_connection);
            fail(QStringLiteral("无法打开"), why);
        }
        QSqlQuery q(db);
        // WAL: a writer appends to the -wal file, and a commit synchronised
        // there is on the disk when it returns.
        if (!q.exec(QStringLiteral("pragma journal_mode=wal")) || !q.next()
            || q.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) {
            const QString why = q.lastError().isValid() ? q.lastError().text() : QStringLiteral("WAL mode refused");
            q = QSqlQuery();
            db.close();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(m_connection);
            fail(QStringLiteral("无法打开"), why);
        }
        q.finish();
        // These two belong to the connection and aren't kept in the file, so they are set at each
        // opening. WAL mode, by contrast, stays with the file.
        QStringList setUp{QStringLiteral("pragma synchronous=full"), QStringLiteral("pragma foreign_keys=on")};
        for (const char *s : Schema)
            setUp << QString::fromLatin1(s);
        // Captures q and db by reference to release both before the connection is removed. It ends
        // in fail(), which throws, so the loops using it don't go on after an error.
        auto giveUp = [&](const QString &why) {
            q = QSqlQuery();
            db.close();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(m_connection);
            fail(QStringLiteral("无法初始化"), why);
        };
        for (const QString &s : setUp) {
            if (!q.exec(s))
                giveUp(q.lastError().text());
        }
        // A journal of an earlier version gets the columns it lacks.
        if (!q.exec(QStringLiteral("pragma table_info(entries)")))
            giveUp(q.lastError().text());
        QStringList have;
        while (q.next())
            have << q.value(1).toString();
        q.finish();
        // SQLite's "add column" fails for a column that exists, so the names in the file are
        // compared first. The index on batch is created after this loop and not in Schema, because
        // an older file has no such column until now.
        for (const auto &[name, type] : AddedColumns) {
            if (have.contains(QLatin1String(name)))
                continue;
            if (!q.exec(QStringLiteral("alter table entries add column %1 %2")
                            .arg(QLatin1String(name), QLatin1String(type))))
                giveUp(q.lastError().text());
        }
        // A batch's entries are read together (the history window, its undo).
        if (!q.exec(QStringLiteral("create index if not exists entries_by_batch on entries(batch, id) "
                                   "where batch is not null")))
            giveUp(q.lastError().text());
    }
    // The connection of outcomes: its commits are not synchronised (the next
    // entry's commit takes them to the disk) and never checkpoint the WAL,
    // so that the copies' statement doesn't wait for one after the record's.
    // The connection of entries checkpoints as its commits fill the WAL.
    QString why;
    {
        QSqlDatabase out = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_outcomeConnection);
        out.setDatabaseName(info.absoluteFilePath());
        out.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(m_busyTimeoutMs));
        if (!out.open()) {
            why = out.lastError().text();
        } else {
            QSqlQuery q(out);
            for (const char *s : {"pragma synchronous=normal", "pragma wal_autocheckpoint=0", "pragma foreign_keys=on"})
                if (why.isEmpty() && !q.exec(QLatin1String(s)))
                    why = q.lastError().text();
        }
    }
    if (why.isEmpty())
        why = prepareStatements();
    // close() copes with whatever was set up, as it skips connections that were not added. Then
    // the error is raised.
    if (!why.isEmpty()) {
        close();
        fail(QStringLiteral("无法初始化"), why);
    }
}

QString LocalJournal::prepareStatements()
{
    const QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    const QSqlDatabase out = QSqlDatabase::database(m_outcomeConnection, false);
    auto st = std::make_unique<Statements>(Statements{QSqlQuery(db),
                                                      QSqlQuery(db),
                                                      QSqlQuery(db),
                                                      QSqlQuery(db),
                                                      QSqlQuery(db),
                                                      QSqlQuery(db),
                                                      QSqlQuery(db),
                                                      QSqlQuery(out),
                                                      QSqlQuery(out),
                                                      QSqlQuery(out),
                                                      QSqlQuery(out),
                                                      QSqlQuery(out),
                                                      QSqlQuery(out),
                                                      QSqlQuery(out),
                                                      QSqlQuery(out),
                                                      nullptr,
                                                      nullptr,
                                                      {},
                                                      {}});
    const QString step =
        QStringLiteral("update entries set %1=?, message=case when ?='' then message else ? end where id=?");
    const std::pair<QSqlQuery *, QString> statements[] = {
        // The write lock at once: a transaction that reads first could find
        // it taken when it comes to write.
        {&st->begin, QStringLiteral("begin immediate")},
        {&st->commit, QStringLiteral("commit")},
        {&st->rollback, QStringLiteral("rollback")},
        {&st->insertEntryQt,
         QStringLiteral("insert into entries (%1) values (%2)")
             .arg(EntryInsertColumns, QStringList(EntryValues, QStringLiteral("?")).join(QLatin1Char(',')))},
        {&st->insertRowsQt, QStringLiteral("insert into entry_rows (entry_id, packed) values (?,?)")},
        {&st->entry, QStringLiteral("select %1 from entries where id=?").arg(EntryColumns)},
        {&st->rowsOf, QStringLiteral("select r.packed, e.copy_rows_packed from entries e "
                                     "left join entry_rows r on r.entry_id=e.id where e.id=?")},
        {&st->outcomeBegin, QStringLiteral("begin immediate")},
        {&st->outcomeCommit, QStringLiteral("commit")},
        {&st->outcomeRollback, QStringLiteral("rollback")},
        {&st->catalogueStep, step.arg(QLatin1String("catalogue_step"))},
        {&st->copyStep, step.arg(QLatin1String("copy_step"))},
        {&st->undone, QStringLiteral("update entries set undone_by=? where id=?")},
        {&st->outcome, QStringLiteral("update entries set old_catalogue_date=?, new_catalogue_date=?, "
                                      "catalogue_left_alone=?, copy_rows=?, left_alone_rows=?, "
                                      "copy_rows_packed=null where id=?")},
        {&st->outcomeRows, QStringLiteral("insert or replace into entry_rows (entry_id, packed) values (?,?)")},
    };
    for (const auto &[query, sql] : statements) {
        query->setForwardOnly(true);
        if (!query->prepare(sql))
            return query->lastError().text();
    }
#ifdef Q_OS_LINUX
    const QVariant handle = db.driver()->handle();
    if (handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0) {
        if (const SqliteCalls *calls = sqliteCallsOf(db.driver())) {
            void *connection = *static_cast<void *const *>(handle.constData());
            const QByteArray entry =
                QStringLiteral("insert into entries (%1) values (%2)")
                    .arg(EntryInsertColumns, QStringList(EntryValues, QStringLiteral("?")).join(QLatin1Char(',')))
                    .toUtf8();
            void *insertEntry = nullptr;
            void *insertRows = nullptr;
            const bool prepared =
                calls->prepare(connection, entry.constData(), int(entry.size()), &insertEntry, nullptr) == SqliteOk
                && calls->prepare(connection, "insert into entry_rows (entry_id, packed) values (?,?)", -1, &insertRows,
                                  nullptr)
                       == SqliteOk;
            Statements::Own ownEntry(calls, insertEntry);
            Statements::Own ownRows(calls, insertRows);
            if (prepared) {
                st->calls = calls;
                st->connection = connection;
                st->insertEntry = std::move(ownEntry);
                st->insertRows = std::move(ownRows);
            }
        }
    }
#endif
    m_statements = std::move(st);
    return {};
}

void LocalJournal::close()
{
    // The statements first: a connection is closed with none left on it.
    m_statements.reset();
    // The connection of entries last: closing the file's last connection
    // checkpoints the WAL.
    for (const QString &name : {m_outcomeConnection, m_connection}) {
        if (!QSqlDatabase::contains(name))
            continue;
        {
            // The inner block ends the life of db before removeDatabase(), which expects that no
            // object refers to the connection any more.
            QSqlDatabase db = QSqlDatabase::database(name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
}

void LocalJournal::ensureOpen()
{
    open();
}

qint64 LocalJournal::add(JournalEntry &e)
{
    QList<JournalEntry *> one{&e};
    addGroup(one);
    return e.id;
}

void LocalJournal::addGroup(const QList<JournalEntry *> &group)
{
    ensureOpen();
    Statements &st = *m_statements;
    if (group.isEmpty())
        return;
    // Each entry's values, as stored. The entries made without a time get
    // the moment of this commit.
    const QDateTime now = QDateTime::currentDateTime();
    const QString nowText = now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs);
    const QStringList fresh =
        newUids(std::count_if(group.cbegin(), group.cend(), [](const JournalEntry *e) { return e->uid.isEmpty(); }));
    qsizetype nextFresh = 0;
    QList<QString> uids;
    uids.reserve(group.size());
    QList<std::array<QVariant, EntryValues>> values(group.size());
    QDate lastDay;
    QVariant lastDayText;
    for (qsizetype i = 0; i < group.size(); ++i) {
        JournalEntry &e = *group.at(i);
        std::array<QVariant, EntryValues> &v = values[i];
        int c = 0;
        if (!e.at.isValid()) {
            e.at = now;
            v[c++] = nowText;
        } else {
            v[c++] = e.at.toOffsetFromUtc(e.at.offsetFromUtc()).toString(Qt::ISODateWithMs);
        }
        v[c++] = notNull(e.osUser);
        v[c++] = notNull(e.dataSource);
        v[c++] = notNull(e.bookCode);
        v[c++] = notNull(e.barcode);
        v[c++] = notNull(e.title);
        if (i == 0 || e.newDate != lastDay) {
            lastDay = e.newDate;
            lastDayText = e.newDate.isValid() ? QVariant(e.newDate.toString(Qt::ISODate))
                                              : QVariant(QMetaType(QMetaType::QString));
        }
        v[c++] = lastDayText;
        for (int d = 0; d < CorrectedDates::Count; ++d)
            v[c++] = int(e.choices.has(d));
        v[c++] = int(e.choices.allCopies);
        v[c++] = e.undoes ? QVariant(e.undoes) : QVariant(QMetaType(QMetaType::LongLong));
        v[c++] = int(e.catalogueStep);
        v[c++] = int(e.copyStep);
        v[c++] = valueOrNull(e.oldCatalogueDate);
        v[c++] = int(e.catalogueLeftAlone);
        v[c++] = e.copyRowCount;
        v[c++] = e.leftAloneCount;
        v[c++] = e.message;
        v[c++] = int(e.kind);
        v[c++] = valueOrNull(e.newCatalogueDate);
        v[c++] = CurrentFormat;
        if (e.computer.isEmpty())
            e.computer = computer();
        v[c++] = e.computer;
        uids << (e.uid.isEmpty() ? fresh.at(nextFresh++) : e.uid);
        v[c++] = uids.last();
        v[c++] = e.batch.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(e.batch);
        Q_ASSERT(c == EntryValues);
    }
    // The entries are on the disk before any statement runs: the commit
    // syncs the WAL file (synchronous=full on this connection).
    if (!st.begin.exec())
        fail(QStringLiteral("无法写入"), st.begin.lastError().text());
    QList<qint64> ids;
    ids.reserve(group.size());
    try {
        if (st.calls) {
            const SqliteCalls &c = *st.calls;
            const auto check = [&](int rc, int wanted) {
                if (rc != wanted)
                    fail(QStringLiteral("无法写入"), QString::fromUtf8(c.errmsg(st.connection)));
            };
            // The texts stay where the values array holds them until the step.
            const auto bind = [&](void *stmt, int at, const QVariant &v) {
                int rc = SqliteOk;
                if (v.isNull()
                    || (v.metaType().id() == QMetaType::QString
                        && static_cast<const QString *>(v.constData())->isNull()))
                    rc = c.bindNull(stmt, at);
                else if (v.metaType().id() == QMetaType::QString) {
                    const QString &t = *static_cast<const QString *>(v.constData());
                    rc = c.bindText16(stmt, at, t.utf16(), int(t.size() * 2), nullptr);
                } else
                    rc = c.bindInt64(stmt, at, v.toLongLong());
                check(rc, SqliteOk);
            };
            for (qsizetype i = 0; i < group.size(); ++i) {
                for (int k = 0; k < EntryValues; ++k)
                    bind(st.insertEntry.statement, k + 1, values.at(i)[k]);
                const int rc = c.step(st.insertEntry.statement);
                c.reset(st.insertEntry.statement);
                check(rc, SqliteDone);
                ids << c.lastInsertRowid(st.connection);
                if (group.at(i)->rows.isEmpty())
                    continue;
                const QByteArray packed = packRows(group.at(i)->rows);
                check(c.bindInt64(st.insertRows.statement, 1, ids.last()), SqliteOk);
                check(c.bindBlob(st.insertRows.statement, 2, packed.constData(), int(packed.size()), nullptr),
                      SqliteOk);
                const int rowsRc = c.step(st.insertRows.statement);
                c.reset(st.insertRows.statement);
                check(rowsRc, SqliteDone);
            }
        } else {
            // Qt's binding: an entry and its rows a statement each.
            for (qsizetype i = 0; i < group.size(); ++i) {
                QSqlQuery &q = st.insertEntryQt;
                for (const QVariant &v : values.at(i))
                    q.addBindValue(v);
                if (!q.exec())
                    fail(QStringLiteral("无法写入"), q.lastError().text());
                ids << q.lastInsertId().toLongLong();
                if (group.at(i)->rows.isEmpty())
                    continue;
                st.insertRowsQt.addBindValue(ids.last());
                st.insertRowsQt.addBindValue(packRows(group.at(i)->rows));
                if (!st.insertRowsQt.exec())
                    fail(QStringLiteral("无法写入"), st.insertRowsQt.lastError().text());
            }
        }
    } catch (const ZentorError &) {
        // Nothing of the group stays.
        st.rollback.exec();
        throw;
    }
    if (WriteStepHook)
        WriteStepHook(WriteStep::JournalWrite);
    if (!st.commit.exec()) {
        const QString why = st.commit.lastError().text();
        st.rollback.exec();
        fail(QStringLiteral("无法写入"), why);
    }
    for (qsizetype i = 0; i < group.size(); ++i) {
        group.at(i)->uid = uids.at(i);
        group.at(i)->format = CurrentFormat;
        group.at(i)->id = ids.at(i);
    }
}

void LocalJournal::setStep(QSqlQuery &update, qint64 id, StepState state, const QString &message)
{
    // A step's outcome survives the program's end at once, and reaches the
    // disk with the next synced commit or checkpoint; lost to a power cut,
    // the step reads "unknown" again, which undo handles like any other.
    update.addBindValue(int(state));
    update.addBindValue(notNull(message));
    update.addBindValue(notNull(message));
    update.addBindValue(id);
    // One statement in autocommit, its own transaction (or in setSteps()'s).
    if (!update.exec())
        fail(QStringLiteral("无法写入"), update.lastError().text());
}

// Runs on the connection of outcomes, so it isn't held up by a sync to the disk between the
// record's statement and the copies'. setCopyStep() works the same way on its own column, and the
// two can be recorded independently.
void LocalJournal::setCatalogueStep(qint64 id, StepState state, const QString &message)
{
    ensureOpen();
    setStep(m_statements->catalogueStep, id, state, message);
}

void LocalJournal::setCopyStep(qint64 id, StepState state, const QString &message)
{
    ensureOpen();
    setStep(m_statements->copyStep, id, state, message);
}

void Journal::setSteps(const QList<StepOutcome> &steps)
{
    for (const StepOutcome &s : steps) {
        if (s.catalogueStep)
            setCatalogueStep(s.id, s.state, s.message);
        else
            setCopyStep(s.id, s.state, s.message);
    }
}

void LocalJournal::setSteps(const QList<StepOutcome> &steps)
{
    if (steps.size() < 2) {
        Journal::setSteps(steps);
        return;
    }
    ensureOpen();
    Statements &st = *m_statements;
    // The outcomes without words, by entry: the entries whose steps came out
    // alike (a batch group's, as a rule all applied) take theirs with one
    // statement; an outcome with words is recorded on its own, as
    // setStep() does. An entry's step named twice is recorded one by one, in
    // order.
    struct Plain {
        int catalogue = -1; // StepState, or -1: not in this call
        int copy = -1;
    };
    QHash<qint64, Plain> plain;
    QList<qint64> order;
    QList<const StepOutcome *> worded;
    bool twice = false;
    for (const StepOutcome &s : steps) {
        if (!s.message.isEmpty()) {
            worded << &s;
            continue;
        }
        auto it = plain.find(s.id);
        if (it == plain.end()) {
            it = plain.insert(s.id, {});
            order << s.id;
        }
        int &state = s.catalogueStep ? it->catalogue : it->copy;
        twice = twice || state >= 0;
        state = int(s.state);
    }
    for (const StepOutcome *s : std::as_const(worded))
        twice = twice
                || (plain.contains(s->id)
                    && (s->catalogueStep ? plain.value(s->id).catalogue : plain.value(s->id).copy) >= 0);
    // In one transaction: a group's outcomes cost one commit instead of one
    // each, and reach the disk as each alone would (with the next synced
    // commit or checkpoint); all of them or none.
    if (!st.outcomeBegin.exec())
        fail(QStringLiteral("无法写入"), st.outcomeBegin.lastError().text());
    try {
        if (twice) {
            for (const StepOutcome &s : steps)
                setStep(s.catalogueStep ? st.catalogueStep : st.copyStep, s.id, s.state, s.message);
        } else {
            // Entries of the same outcomes, in the order first named.
            QList<std::pair<Plain, QStringList>> alike;
            for (qint64 id : std::as_const(order)) {
                const Plain p = plain.value(id);
                auto it = std::find_if(alike.begin(), alike.end(), [&](const auto &a) {
                    return a.first.catalogue == p.catalogue && a.first.copy == p.copy;
                });
                if (it == alike.end())
                    it = alike.insert(alike.end(), {p, {}});
                it->second << QString::number(id);
            }
            QSqlQuery q(QSqlDatabase::database(m_outcomeConnection, false));
            for (const auto &[p, ids] : std::as_const(alike)) {
                QStringList sets;
                if (p.catalogue >= 0)
                    sets << QStringLiteral("catalogue_step=%1").arg(p.catalogue);
                if (p.copy >= 0)
                    sets << QStringLiteral("copy_step=%1").arg(p.copy);
                for (qsizetype at = 0; at < ids.size(); at += MostParameters) {
                    if (!q.exec(QStringLiteral("update entries set ") + sets.join(QLatin1Char(','))
                                + QStringLiteral(" where id in (") + ids.mid(at, MostParameters).join(QLatin1Char(','))
                                + QLatin1Char(')')))
                        fail(QStringLiteral("无法写入"), q.lastError().text());
                }
            }
            for (const StepOutcome *s : std::as_const(worded))
                setStep(s->catalogueStep ? st.catalogueStep : st.copyStep, s->id, s->state, s->message);
        }
    } catch (const ZentorError &) {
        st.outcomeRollback.exec();
        throw;
    }
    if (!st.outcomeCommit.exec()) {
        const QString why = st.outcomeCommit.lastError().text();
        st.outcomeRollback.exec();
        fail(QStringLiteral("无法写入"), why);
    }
}

// Marks entry `id` as taken back by `undoId`. From then on latestUndoable() and laterWriters()
// pass it over, as both ask for entries whose undone_by is NULL.
void LocalJournal::setUndone(qint64 id, qint64 undoId)
{
    ensureOpen();
    QSqlQuery &q = m_statements->undone;
    q.addBindValue(undoId);
    q.addBindValue(id);
    if (!q.exec())
        fail(QStringLiteral("无法写入"), q.lastError().text());
}

namespace {
// Binds an entry's outcome to the journal's outcome statement: the record's
// date as found and as written, whether it was left alone, the copy counts,
// and last the entry.
void bindOutcome(QSqlQuery &q, const JournalEntry &e)
{
    q.addBindValue(valueOrNull(e.oldCatalogueDate));
    q.addBindValue(valueOrNull(e.newCatalogueDate));
    q.addBindValue(int(e.catalogueLeftAlone));
    q.addBindValue(e.copyRowCount);
    q.addBindValue(e.leftAloneCount);
    q.addBindValue(e.id);
}
} // namespace

void LocalJournal::setOutcome(const JournalEntry &e)
{
    ensureOpen();
    Statements &st = *m_statements;
    // The counts and the rows together, or neither.
    if (!st.outcomeBegin.exec())
        fail(QStringLiteral("无法写入"), st.outcomeBegin.lastError().text());
    auto rollBack = [&](const QSqlQuery &q) {
        const QString why = q.lastError().text();
        st.outcomeRollback.exec();
        fail(QStringLiteral("无法写入"), why);
    };
    QSqlQuery &q = st.outcome;
    bindOutcome(q, e);
    if (!q.exec())
        rollBack(q);
    st.outcomeRows.addBindValue(e.id);
    st.outcomeRows.addBindValue(packRows(e.rows));
    if (!st.outcomeRows.exec())
        rollBack(st.outcomeRows);
    if (!st.outcomeCommit.exec())
        rollBack(st.outcomeCommit);
}

void LocalJournal::completeOlderEntry(JournalEntry &e)
{
    // A correction wrote its date into every date it covered.
    if (e.kind != EntryKind::Undo) {
        const StoredValue written = DateText(e.newDate);
        for (JournalCopyRow &r : e.rows)
            for (int d = 0; d < CorrectedDates::CopyCount; ++d)
                if (e.choices.hasCopyDate(d))
                    r.written[d] = written;
        return;
    }
    // An undo listed the rows it left alone only: the others of its
    // correction it restored, from the correction's date to the values the
    // correction had replaced.
    const JournalEntry c = entry(e.undoes, true);
    const StoredValue date = DateText(c.newDate);
    QSet<QString> alone;
    for (const JournalCopyRow &r : std::as_const(e.rows))
        alone.insert(TrimText(r.barcode));
    QList<JournalCopyRow> rows = e.rows;
    for (JournalCopyRow &r : rows)
        r.fate = RowFate::LeftAlone;
    if (e.copyStep != StepState::NotChosen) {
        for (const JournalCopyRow &old : c.rows) {
            if (alone.contains(TrimText(old.barcode)))
                continue;
            JournalCopyRow r;
            r.barcode = old.barcode;
            for (int d = 0; d < CorrectedDates::CopyCount; ++d)
                if (c.choices.hasCopyDate(d)) {
                    r.found[d] = date;
                    r.written[d] = old.found[d];
                }
            rows.append(r);
        }
    }
    e.rows = rows;
    if (e.choices.hasRecordDate())
        e.newCatalogueDate = c.oldCatalogueDate;
}

// Raises an error when there is no such entry. Without `withRows` the copy rows stay empty, and an
// older entry isn't completed either, so code that needs the written values has to ask for the
// rows.
JournalEntry LocalJournal::entry(qint64 id, bool withRows)
{
    ensureOpen();
    // Each read is finished before the next: a statement left open would
    // keep this connection on what it saw then, without the outcomes
    // recorded since by the other.
    QSqlQuery &q = m_statements->entry;
    q.addBindValue(id);
    if (!q.exec())
        fail(QStringLiteral("无法读取"), q.lastError().text());
    if (!q.next()) {
        q.finish();
        throw ZentorError(QStringLiteral("修改记录中没有第%1号").arg(id));
    }
    JournalEntry e = entryOf(q);
    q.finish();
    if (withRows) {
        // The left join gives one row for any existing entry, with or without a blob, so getting
        // none is an error. If the blob of entry_rows is NULL, the older column is taken; if that
        // is NULL too, the entry has no copies.
        QSqlQuery &r = m_statements->rowsOf;
        r.addBindValue(id);
        if (!r.exec() || !r.next())
            fail(QStringLiteral("无法读取"), r.lastError().text());
        // An entry of an older journal keeps its rows in the entry.
        const QByteArray packed = r.value(r.isNull(0) ? 1 : 0).toByteArray();
        r.finish();
        if (!unpackRows(packed, e.rows))
            fail(QStringLiteral("无法读取"), QStringLiteral("第%1号的复本记录已损坏").arg(id));
        if (e.format < CurrentFormat)
            completeOlderEntry(e);
    }
    return e;
}

QList<JournalEntry> LocalJournal::batchEntries(const QString &batch)
{
    ensureOpen();
    // A query of its own that ends with this call, so no open read is left on the connection to
    // hide later outcomes. The entries come oldest first and without their copy rows.
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("select %1 from entries where batch=? order by id").arg(EntryColumns));
    q.addBindValue(batch);
    if (!q.exec())
        fail(QStringLiteral("无法读取"), q.lastError().text());
    QList<JournalEntry> out;
    while (q.next())
        out.append(entryOf(q));
    return out;
}

std::optional<JournalEntry> LocalJournal::latestUndoable(const QString &dataSource)
{
    ensureOpen();
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    // Written something: a step applied (2) or of unknown outcome (1).
    // A correction or a redo (an undo of an older journal has no kind).
    q.prepare(QStringLiteral("select %1 from entries where (?='' or data_source=?) "
                             "and (kind=2 or (kind=0 and undoes is null)) "
                             "and undone_by is null and (catalogue_step in (1,2) or copy_step in (1,2)) "
                             "order by id desc limit 1")
                  .arg(EntryColumns));
    // Bound twice, as the text names it twice: an empty source switches the condition off and
    // matches every entry. It must not be NULL, because in SQL NULL equals nothing, not even '',
    // and no entry would be found.
    q.addBindValue(notNull(dataSource));
    q.addBindValue(notNull(dataSource));
    if (!q.exec())
        fail(QStringLiteral("无法读取"), q.lastError().text());
    if (!q.next())
        return std::nullopt;
    return entryOf(q);
}

// The entries after `afterId` that wrote to this record and are still in effect, oldest first and
// with their rows, so that a caller can tell which values they own. Undos and entries taken back
// since are left out. The conditions are those of latestUndoable() and should change together with
// them.
QList<JournalEntry> LocalJournal::laterWriters(const QString &dataSource, const QString &bookCode, qint64 afterId)
{
    ensureOpen();
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("select id from entries where (?='' or data_source=?) and book_code=? and id>? "
                             "and (kind=2 or (kind=0 and undoes is null)) and undone_by is null "
                             "and (catalogue_step in (1,2) or copy_step in (1,2)) order by id"));
    q.addBindValue(notNull(dataSource));
    q.addBindValue(notNull(dataSource));
    q.addBindValue(bookCode);
    q.addBindValue(afterId);
    return entriesOf(q);
}

QHash<qint64, JournalEntry> Journal::entries(const QList<qint64> &ids, QHash<qint64, QString> &refused)
{
    QHash<qint64, JournalEntry> out;
    for (qint64 id : ids) {
        try {
            out.insert(id, entry(id, true));
        } catch (const ZentorError &err) {
            refused.insert(id, err.message());
        }
    }
    return out;
}

QHash<qint64, QList<JournalEntry>> Journal::laterWriters(const QString &dataSource,
                                                         const QList<std::pair<QString, qint64>> &targets)
{
    QHash<qint64, QList<JournalEntry>> out;
    for (const auto &[bookCode, afterId] : targets) {
        QList<JournalEntry> later = laterWriters(dataSource, bookCode, afterId);
        if (!later.isEmpty())
            out.insert(afterId, std::move(later));
    }
    return out;
}

QHash<qint64, QString> Journal::recordTakeBacks(const QList<TakeBackRecord> &records)
{
    QHash<qint64, QString> unrecorded;
    for (const TakeBackRecord &r : records) {
        const qint64 id = r.entry->id;
        // Each on its own: one that can't be recorded doesn't keep the others.
        auto attempt = [&](const auto &record) {
            try {
                record();
            } catch (const ZentorError &err) {
                if (!unrecorded.contains(id))
                    unrecorded.insert(id, err.message());
            }
        };
        if (r.catalogueStep != StepState::NotChosen)
            attempt([&] { setCatalogueStep(id, r.catalogueStep, r.catalogueMessage); });
        if (r.copyStep != StepState::NotChosen)
            attempt([&] { setCopyStep(id, r.copyStep, r.copyMessage); });
        attempt([&] {
            setOutcome(*r.entry);
            if (r.target != 0)
                setUndone(r.target, id);
        });
    }
    return unrecorded;
}

QHash<qint64, JournalEntry> LocalJournal::entries(const QList<qint64> &ids, QHash<qint64, QString> &refused)
{
    ensureOpen();
    QHash<qint64, JournalEntry> out;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    QList<JournalEntry> older;
    for (qsizetype at = 0; at < ids.size(); at += 500) {
        const QList<qint64> part = ids.mid(at, 500);
        QStringList numbers;
        for (qint64 id : part)
            numbers << QString::number(id);
        // The entries and their rows in one statement, finished before the next read.
        if (!q.exec(QStringLiteral("select %1, r.packed, e.copy_rows_packed from entries e "
                                   "left join entry_rows r on r.entry_id=e.id where e.id in (%2)")
                        .arg(EntryColumns, numbers.join(QLatin1Char(',')))))
            fail(QStringLiteral("无法读取"), q.lastError().text());
        const int packedColumn = q.record().count() - 2;
        while (q.next()) {
            JournalEntry e = entryOf(q);
            const QByteArray packed = q.value(q.isNull(packedColumn) ? packedColumn + 1 : packedColumn).toByteArray();
            if (!unpackRows(packed, e.rows)) {
                try {
                    fail(QStringLiteral("无法读取"), QStringLiteral("第%1号的复本记录已损坏").arg(e.id));
                } catch (const ZentorError &err) {
                    refused.insert(e.id, err.message());
                }
                continue;
            }
            if (e.format < CurrentFormat)
                older.append(std::move(e));
            else
                out.insert(e.id, std::move(e));
        }
        q.finish();
    }
    // An entry of an older journal reads what it left implied.
    for (JournalEntry &e : older) {
        try {
            completeOlderEntry(e);
            out.insert(e.id, std::move(e));
        } catch (const ZentorError &err) {
            refused.insert(e.id, err.message());
        }
    }
    for (qint64 id : ids)
        if (!out.contains(id) && !refused.contains(id))
            refused.insert(id, QStringLiteral("修改记录中没有第%1号").arg(id));
    return out;
}

QHash<qint64, QList<JournalEntry>> LocalJournal::laterWriters(const QString &dataSource,
                                                              const QList<std::pair<QString, qint64>> &targets)
{
    QHash<qint64, QList<JournalEntry>> out;
    if (targets.isEmpty())
        return out;
    ensureOpen();
    // The later writers of all the targets' records with two statements a
    // few hundred records, then each target's own.
    QHash<QString, QList<qint64>> targetsOf;
    QStringList codes;
    qint64 after = std::numeric_limits<qint64>::max();
    for (const auto &[bookCode, afterId] : targets) {
        if (!targetsOf.contains(bookCode))
            codes << bookCode;
        targetsOf[bookCode] << afterId;
        after = qMin(after, afterId);
    }
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    QList<qint64> found;
    for (qsizetype at = 0; at < codes.size(); at += 500) {
        const QStringList part = codes.mid(at, 500);
        q.prepare(
            QStringLiteral("select id, book_code from entries where (?='' or data_source=?) and book_code in (%1) "
                           "and +id>? "
                           "and (kind=2 or (kind=0 and undoes is null)) and undone_by is null "
                           "and (catalogue_step in (1,2) or copy_step in (1,2)) order by id")
                .arg(QStringList(part.size(), QStringLiteral("?")).join(QLatin1Char(','))));
        q.addBindValue(notNull(dataSource));
        q.addBindValue(notNull(dataSource));
        for (const QString &c : part)
            q.addBindValue(c);
        q.addBindValue(after);
        if (!q.exec())
            fail(QStringLiteral("无法读取"), q.lastError().text());
        // Of each record only those after its own target.
        while (q.next()) {
            const qint64 id = q.value(0).toLongLong();
            const QList<qint64> afterIds = targetsOf.value(q.value(1).toString());
            if (std::any_of(afterIds.cbegin(), afterIds.cend(), [id](qint64 afterId) { return id > afterId; }))
                found << id;
        }
        q.finish();
    }
    if (found.isEmpty())
        return out;
    std::sort(found.begin(), found.end());
    QHash<qint64, QString> refused;
    const QHash<qint64, JournalEntry> later = entries(found, refused);
    if (!refused.isEmpty())
        throw ZentorError(refused.constBegin().value());
    for (qint64 id : std::as_const(found)) {
        const JournalEntry &e = later.value(id);
        for (qint64 afterId : targetsOf.value(e.bookCode))
            if (id > afterId)
                out[afterId].append(e);
    }
    return out;
}

QHash<qint64, QString> LocalJournal::recordTakeBacks(const QList<TakeBackRecord> &records)
{
    if (records.isEmpty())
        return {};
    ensureOpen();
    Statements &st = *m_statements;
    QSqlQuery q(QSqlDatabase::database(m_outcomeConnection, false));
    // The whole group's outcomes in one transaction of the outcomes'
    // connection (not synchronised, like each step's), set-based: a
    // statement per step and outcome for a few hundred entries. An entry
    // whose rows came out otherwise than it was stored with gets its rows
    // and counts rewritten.
    bool ok = st.outcomeBegin.exec();
    // The entries whose steps come out alike (a state each, or none where a
    // step has words of its own or was not chosen): one statement for them.
    QMap<std::pair<int, int>, QStringList> stepsTo;
    QStringList undoneCases, targets;
    for (qsizetype i = 0; ok && i < records.size(); ++i) {
        const TakeBackRecord &r = records.at(i);
        const JournalEntry &e = *r.entry;
        const QString id = QString::number(e.id);
        // A step with words of its own is recorded on its own.
        std::pair<int, int> alike{-1, -1};
        const std::tuple<StepState, const QString *, int *, QSqlQuery *> recorded[] = {
            {r.catalogueStep, &r.catalogueMessage, &alike.first, &st.catalogueStep},
            {r.copyStep, &r.copyMessage, &alike.second, &st.copyStep}};
        for (const auto &[state, message, together, update] : recorded) {
            if (!ok || state == StepState::NotChosen)
                continue;
            if (message->isEmpty()) {
                *together = int(state);
                continue;
            }
            update->addBindValue(int(state));
            update->addBindValue(*message);
            update->addBindValue(*message);
            update->addBindValue(e.id);
            ok = update->exec();
        }
        if (alike != std::pair{-1, -1})
            stepsTo[alike] << id;
        if (r.target != 0) {
            undoneCases << QStringLiteral(" when %1 then %2").arg(r.target).arg(e.id);
            targets << QString::number(r.target);
        }
        if (!ok || !r.outcomeChanged)
            continue;
        QSqlQuery &o = st.outcome;
        bindOutcome(o, e);
        ok = o.exec();
        if (ok) {
            st.outcomeRows.addBindValue(e.id);
            st.outcomeRows.addBindValue(packRows(e.rows));
            ok = st.outcomeRows.exec();
        }
    }
    for (auto it = stepsTo.cbegin(); ok && it != stepsTo.cend(); ++it) {
        QStringList sets;
        if (it.key().first >= 0)
            sets << QStringLiteral("catalogue_step=%1").arg(it.key().first);
        if (it.key().second >= 0)
            sets << QStringLiteral("copy_step=%1").arg(it.key().second);
        for (qsizetype at = 0; ok && at < it.value().size(); at += 500)
            ok = q.exec(QStringLiteral("update entries set %1 where id in (%2)")
                            .arg(sets.join(QLatin1Char(',')), it.value().mid(at, 500).join(QLatin1Char(','))));
    }
    for (qsizetype at = 0; ok && at < targets.size(); at += 500)
        ok = q.exec(QStringLiteral("update entries set undone_by=case id%1 end where id in (%2)")
                        .arg(undoneCases.mid(at, 500).join(QString()), targets.mid(at, 500).join(QLatin1Char(','))));
    q.finish();
    if (ok)
        ok = st.outcomeCommit.exec();
    if (ok)
        return {};
    // One at a time, so that each keeps its own error.
    st.outcomeRollback.exec();
    return Journal::recordTakeBacks(records);
}

QList<JournalEntry> Journal::page(const QString &dataSource, qint64 beforeId, int limit)
{
    return page(JournalFilter{dataSource, {}, {}}, beforeId, limit);
}

QList<JournalEntry> Journal::exportPage(const JournalFilter &filter, qint64 beforeId, int limit)
{
    return page(filter, beforeId, limit);
}

namespace {

// The filter's conditions, each with its bound value.
QString filterWhere(const JournalFilter &f, QVariantList &values)
{
    QStringList parts;
    const std::pair<const char *, const QString *> columns[] = {
        {"data_source", &f.dataSource}, {"computer", &f.computer}, {"os_user", &f.osUser}};
    // An empty field of the filter sets no condition. Each value is appended together with its
    // "?", so a caller has to bind them in the order returned, after whatever its own text has in
    // front.
    for (const auto &[column, value] : columns) {
        if (value->isEmpty())
            continue;
        parts << QLatin1String(column) + QStringLiteral("=?");
        values << *value;
    }
    return parts.join(QStringLiteral(" and "));
}

} // namespace

QList<JournalEntry> LocalJournal::page(const JournalFilter &filter, qint64 beforeId, int limit)
{
    return pageOf(filter, QStringLiteral("id<?"), beforeId > 0 ? beforeId : std::numeric_limits<qint64>::max(),
                  QStringLiteral("desc"), limit, EntryColumns);
}

QList<JournalEntry> LocalJournal::exportPage(const JournalFilter &filter, qint64 beforeId, int limit)
{
    return pageOf(filter, QStringLiteral("id<?"), beforeId > 0 ? beforeId : std::numeric_limits<qint64>::max(),
                  QStringLiteral("desc"), limit, ExportColumns);
}

QList<JournalEntry> LocalJournal::pageAfter(const JournalFilter &filter, qint64 afterId, int limit)
{
    return pageOf(filter, QStringLiteral("id>?"), afterId, QStringLiteral("asc"), limit, EntryColumns);
}

QList<JournalEntry> LocalJournal::pageOf(const JournalFilter &filter, const QString &bound, qint64 id,
                                         const QString &order, int limit, const QString &columns)
{
    ensureOpen();
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    QVariantList values{id};
    QString where = QStringLiteral("where ") + bound;
    const QString more = filterWhere(filter, values);
    if (!more.isEmpty())
        where += QStringLiteral(" and ") + more;
    q.prepare(QStringLiteral("select %1 from entries %2 order by id %3 limit ?").arg(columns, where, order));
    for (const QVariant &v : std::as_const(values))
        q.addBindValue(v);
    q.addBindValue(limit);
    if (!q.exec())
        fail(QStringLiteral("无法读取"), q.lastError().text());
    QList<JournalEntry> out;
    out.reserve(qBound(0, limit, 1000));
    while (q.next())
        out.append(entryOf(q));
    return out;
}

QList<JournalCopyRow> Journal::rows(qint64 id, int from, int limit)
{
    return entry(id, true).rows.mid(from, limit);
}

QList<JournalEntry> Journal::list(const QString &dataSource, const QDateTime &since)
{
    return list(JournalFilter{dataSource, {}, {}}, since);
}

QList<JournalEntry> Journal::list(const JournalFilter &filter, const QDateTime &since)
{
    QList<JournalEntry> out;
    qint64 before = 0;
    // Reads pages of 1000, each starting below the last number of the one before. 2300 entries
    // take pages of 1000, 1000 and 300; exactly 2000 take a third, empty page, which ends the loop
    // before last() is used.
    for (;;) {
        const QList<JournalEntry> part = page(filter, before, 1000);
        for (const JournalEntry &e : part) {
            // The pages run by number and not by time. The first entry older than `since` ends the
            // list, even if one with a lower number should carry a later time.
            if (since.isValid() && e.at < since)
                return out;
            out.append(e);
        }
        if (part.size() < 1000)
            return out;
        before = part.last().id;
    }
}

QString ThisComputer()
{
    return QSysInfo::machineHostName();
}

QString OperatingSystemUser()
{
#ifdef Q_OS_UNIX
    // Looked up once for the account the program runs as: every correction
    // names it, and each lookup reads the user database (/etc/passwd) anew.
    static QBasicMutex lock;
    static uid_t knownUid = uid_t(-1);
    static QString knownName;
    const uid_t uid = ::geteuid();
    const QMutexLocker locked(&lock);
    if (uid != knownUid || knownName.isEmpty()) {
        const passwd *pw = ::getpwuid(uid);
        knownName = pw && pw->pw_name ? QString::fromLocal8Bit(pw->pw_name) : QString::number(uid);
        knownUid = uid;
    }
    return knownName;
#else
    return qEnvironmentVariable("USERNAME");
#endif
}

namespace {
void appendTwoDigits(QString &out, int n)
{
    // For 0 to 99 only: 7 gives "07", 42 gives "42". A larger number would run past the digits.
    out += QLatin1Char(char('0' + n / 10));
    out += QLatin1Char(char('0' + n % 10));
}

// The one form of a date or date and time that compares as text:
// "yyyy-MM-dd hh:mm:ss" with a fraction only where it is not all zeros, and
// without the time zone a server adds to a value of a time-zone column (it
// writes every value in the session's zone, a written date's midnight too);
// a text of another form stays as it is.
QString canonicalValue(const QString &text)
{
    // Group 1 is the day, 2 the time, 3 the fraction; a zone is matched and dropped. "2024-05-01"
    // gives "2024-05-01 00:00:00", and "2024-05-01T08:30:00.500+08" gives "2024-05-01 08:30:00.5".
    // Built once, as it may run for each copy of a record.
    static const QRegularExpression form(
        QStringLiteral("^([0-9]{4}-[0-9]{2}-[0-9]{2})(?:[ T]([0-9]{2}:[0-9]{2}:[0-9]{2})(?:\\.([0-9]+))?"
                       "(?:[+-][0-9]{2}(?::?[0-9]{2})?)?)?$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return text;
    QString out = m.captured(1) + QLatin1Char(' ') + (m.capturedLength(2) ? m.captured(2) : QStringLiteral("00:00:00"));
    QString fraction = m.captured(3);
    while (fraction.endsWith(QLatin1Char('0')))
        fraction.chop(1);
    if (!fraction.isEmpty())
        out += QLatin1Char('.') + fraction;
    return out;
}
} // namespace

// Digit by digit: a correction of a large record reads (and an undo compares)
// a value per copy.
StoredValue StoredValueOf(const QVariant &value)
{
    if (value.isNull() || !value.isValid())
        return std::nullopt;
    // A plain date gets no time part here; SameStoredValue() takes it as midnight when comparing
    // it with a date and time. Types other than these two keep the text Qt gives them.
    switch (value.typeId()) {
    case QMetaType::QDate:
        return DateText(value.toDate());
    case QMetaType::QDateTime: {
        const QDateTime dt = value.toDateTime();
        const QTime t = dt.time();
        QString out = DateText(dt.date());
        out.reserve(23);
        out += QLatin1Char(' ');
        appendTwoDigits(out, t.hour());
        out += QLatin1Char(':');
        appendTwoDigits(out, t.minute());
        out += QLatin1Char(':');
        appendTwoDigits(out, t.second());
        // Three digits, with zeros in front: 40 ms gives ".040". At 0 the fraction is left off
        // altogether.
        if (const int ms = t.msec()) {
            out += QLatin1Char('.');
            out += QLatin1Char(char('0' + ms / 100));
            appendTwoDigits(out, ms % 100);
        }
        return out;
    }
    default:
        return value.toString();
    }
}

bool SameStoredValue(const StoredValue &a, const StoredValue &b)
{
    // NULL is the same as NULL and differs from any text, an empty one included. The plain
    // comparison below comes first because it usually settles the matter without running the
    // regular expression twice.
    if (!a || !b)
        return !a && !b;
    return *a == *b || canonicalValue(*a) == canonicalValue(*b);
}

QString StoredValueSql(const StoredValue &v, QStringList &params)
{
    if (!v)
        return QStringLiteral("null");
    // Such a text can't end the literal or escape from it on any engine:
    // digits, ASCII letters, blanks and ":./+-" alone.
    const auto plain = [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || u == u' '
               || u == u':' || u == u'.' || u == u'/' || u == u'+' || u == u'-';
    };
    if (std::all_of(v->cbegin(), v->cend(), plain))
        return QLatin1Char('\'') + *v + QLatin1Char('\'');
    params << *v;
    return QStringLiteral("?");
}

QString StoredValueCondition(const QString &column, const StoredValue &v, QStringList &params)
{
    // NULL needs a test of its own: in SQL a comparison "= null" is not true for any row, so a row
    // holding NULL would not be found.
    if (!v)
        return column + QStringLiteral(" is null");
    return column + QLatin1Char('=') + StoredValueSql(v, params);
}

QString StoredValueText(const StoredValue &v)
{
    return v ? *v : QStringLiteral("（空）");
}

QString CopyValuesText(const CopyDateValues &values)
{
    QStringList texts;
    for (const StoredValue &v : values)
        texts << StoredValueText(v);
    return texts.join(QStringLiteral(" / "));
}

qint64 Journal::count(const QString &dataSource)
{
    return count(JournalFilter{dataSource, {}, {}});
}

// Uses the same conditions as page(), so the number fits the entries that paging with this filter
// goes through.
qint64 LocalJournal::count(const JournalFilter &filter)
{
    ensureOpen();
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    QVariantList values;
    const QString where = filterWhere(filter, values);
    q.prepare(QStringLiteral("select count(*) from entries")
              + (where.isEmpty() ? QString() : QStringLiteral(" where ") + where));
    for (const QVariant &v : std::as_const(values))
        q.addBindValue(v);
    if (!q.exec() || !q.next())
        fail(QStringLiteral("无法读取"), q.lastError().text());
    return q.value(0).toLongLong();
}

void LocalJournal::check()
{
    ensureOpen();
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // quick_check reads every page of the file: "ok", or a line per fault.
    if (!q.exec(QStringLiteral("pragma quick_check")))
        fail(QStringLiteral("无法读取"), q.lastError().text());
    QStringList faults;
    while (q.next())
        faults << q.value(0).toString();
    q.finish();
    // A sound file gives exactly one line, "ok". Anything else, no line included, is reported as
    // damage, and the word passed to fail() selects the advice for a damaged file.
    if (faults != QStringList{QStringLiteral("ok")})
        fail(QStringLiteral("已损坏"), faults.join(QLatin1String("; ")));
    // The write lock a correction takes first: a file, folder or WAL file
    // this user can't write refuses it. Nothing is written.
    if (!q.exec(QStringLiteral("begin immediate")))
        fail(QStringLiteral("无法写入"), q.lastError().text());
    q.finish();
    if (!q.exec(QStringLiteral("rollback")))
        fail(QStringLiteral("无法写入"), q.lastError().text());
}

// Runs a query that selects entry numbers and loads each entry with its rows, in the query's
// order. The numbers are collected and the query finished first, as entry() reads on the same
// connection and must not find an older read still open there.
QList<JournalEntry> LocalJournal::entriesOf(QSqlQuery &ids)
{
    if (!ids.exec())
        fail(QStringLiteral("无法读取"), ids.lastError().text());
    QList<qint64> found;
    while (ids.next())
        found << ids.value(0).toLongLong();
    ids.finish();
    QList<JournalEntry> out;
    for (qint64 id : std::as_const(found))
        out << entry(id, true);
    return out;
}

// The entries of this data source that have no number in the shared journal yet, oldest first and
// at most `limit`, with their rows. An entry stays in this list until setPushed() is called for
// it, so a push that was interrupted finds it again.
QList<JournalEntry> LocalJournal::unpushed(const QString &dataSource, int limit)
{
    ensureOpen();
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery q(db);
    // An entry of an older journal gets its identifier now, once.
    if (!q.exec(QStringLiteral("select id from entries where uid is null or uid=''")))
        fail(QStringLiteral("无法读取"), q.lastError().text());
    QList<qint64> without;
    while (q.next())
        without << q.value(0).toLongLong();
    q.finish();
    if (!without.isEmpty()) {
        // The identifiers are given in one transaction, all or none, and to entries of every data
        // source, not just the one asked for. On an error the text is read before the rollback can
        // replace it.
        if (!db.transaction())
            fail(QStringLiteral("无法写入"), db.lastError().text());
        QSqlQuery u(db);
        u.prepare(QStringLiteral("update entries set uid=? where id=?"));
        for (qint64 id : std::as_const(without)) {
            u.addBindValue(QUuid::createUuid().toString(QUuid::WithoutBraces));
            u.addBindValue(id);
            if (!u.exec()) {
                const QString why = u.lastError().text();
                db.rollback();
                fail(QStringLiteral("无法写入"), why);
            }
        }
        if (!db.commit()) {
            const QString why = db.lastError().text();
            db.rollback();
            fail(QStringLiteral("无法写入"), why);
        }
    }
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("select id from entries where pushed_as is null and data_source=? order by id limit ?"));
    q.addBindValue(notNull(dataSource));
    q.addBindValue(limit);
    return entriesOf(q);
}

// Stores the number the entry got in the shared journal. Since unpushed() asks for a NULL here,
// this should follow once the copy there exists, and not before.
void LocalJournal::setPushed(qint64 id, qint64 sharedId)
{
    ensureOpen();
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(QStringLiteral("update entries set pushed_as=? where id=?"));
    q.addBindValue(sharedId);
    q.addBindValue(id);
    if (!q.exec())
        fail(QStringLiteral("无法写入"), q.lastError().text());
}

qint64 LocalJournal::pushedAs(qint64 id)
{
    ensureOpen();
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("select pushed_as from entries where id=?"));
    q.addBindValue(id);
    if (!q.exec())
        fail(QStringLiteral("无法读取"), q.lastError().text());
    // 0 stands both for an entry not pushed yet, whose NULL converts to 0, and for one that
    // doesn't exist.
    return q.next() ? q.value(0).toLongLong() : 0;
}
