/*
 * Turns typed, pasted or filed barcodes into one batch of date corrections, and takes such a batch
 * back. Text is cut into barcodes, BatchList holds a line for each with the shared copies of its
 * record, BatchLookup fills in what the database holds, and BatchRun writes the lines and puts
 * each outcome back into the list. Preview, totals and the skipping of lines that need no write
 * share one comparison, StoredValueHoldsDate(), so what is shown as unchanged is also what is
 * counted and skipped as such. The marks for repeated lines come from classify(), which needs the
 * lookup's results and depends on the choices, so it has to run again when either changes. A
 * BatchRun carries one batch id for everything it does, take-backs included.
 */
#include "catalogue/batch.h"

#include "catalogue/correctionwriter.h"
#include "catalogue/lookupsession.h"
#include "catalogue/storedread.h"
#include "catalogue/takebackrunner.h"
#include "common/unGlobal.h"
#include "common/zentorerror.h"
#include "platform/database.h"
#include "platform/query.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Barcodes (or record keys) per lookup statement.
constexpr qsizetype PerStatement = 500;

// Records whose journal entries are stored with one durable commit. A cancel
// leaves at most this many entries marked as not run.

bool isHeading(const QString &field)
{
    // The whole field has to match, so "barcode1" still counts as a barcode.
    static const QString headings[] = {QStringLiteral("barcode"), QStringLiteral("tm_barcode"), QStringLiteral("条码"),
                                       QStringLiteral("条形码"), QStringLiteral("条码号")};
    for (const QString &h : headings)
        if (field.compare(h, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// The first field of a CSV line: up to the first separator outside quotes,
// the quotes taken off ("" inside stands for one).
QString firstField(const QString &line)
{
    // A quote may open or close in the middle of a field: ab"c,d"e;f gives abc,de, because the
    // comma is inside the quotes and the semicolon is not. A quote that is not closed takes in the
    // rest of the line, separators too.
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < line.size() && line.at(i + 1) == QLatin1Char('"')) {
                    // Steps over the second quote of the pair, which would otherwise be read as
                    // the closing one: "a""b" gives a"b.
                    field += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char(',') || c == QLatin1Char(';') || c == QLatin1Char('\t')) {
            break;
        } else {
            field += c;
        }
    }
    return field;
}

// Key for comparing barcodes without letter case. It serves for matching only; the line keeps the
// spelling it was given, which is also what is sent to the database.
QString sameKey(const QString &barcode)
{
    return barcode.toUpper();
}

} // namespace

QStringList BatchBarcodesOfText(const QString &text)
{
    // Blank lines are dropped, so a position in the result is not a line number of the text.
    QStringList out;
    bool first = true;
    const QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    for (const QString &line : lines) {
        const QString barcode = LookupSession::barcodeOf(firstField(line));
        if (barcode.isEmpty())
            continue;
        // Only the first barcode that isn't blank can be a heading. The same word further down is
        // kept as a barcode, since the flag is cleared by then.
        if (first && isHeading(barcode)) {
            first = false;
            continue;
        }
        first = false;
        out << barcode;
    }
    return out;
}

namespace {

// Does not return, so callers go straight on after it. It throws, so a raw descriptor has to be
// closed before the call.
[[noreturn]] void refuseFile(const QString &path, const QString &why)
{
    throw ZentorError(QStringLiteral("无法读取文件 %1：%2").arg(QDir::toNativeSeparators(path), why));
}

// Lines as the barcodes are split into them: ended by CR LF, CR or LF.
qsizetype lineCount(const QString &text)
{
    // Counts in one pass without building the list, so that a text with too many lines is refused
    // before it is split. A CR followed by LF is left for the LF to count: "a\r\nb" has one line
    // end, and the unended "b" adds the second line.
    qsizetype lines = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\n') || (c == QLatin1Char('\r') && (i + 1 == n || text.at(i + 1) != QLatin1Char('\n'))))
            ++lines;
    }
    // Text after the last line end is a line of its own; an empty text has none.
    return lines + (n > 0 && text.back() != QLatin1Char('\n') && text.back() != QLatin1Char('\r') ? 1 : 0);
}

} // namespace

// The checks go from cheap to costly: kind of file, reported size, bytes really read, number of
// lines, and only then the splitting into barcodes. Each failure throws with the path and the
// reason, so a caller gets the whole list or nothing.
QStringList BatchBarcodesOfFile(const QString &path)
{
    const QString notRegular =
        QStringLiteral("这不是普通文件（可能是文件夹、设备或管道），只能读入存有条码的文本文件或 CSV 文件");
    QFile f(path);
#ifdef Q_OS_UNIX
    // Opened without waiting for a writer (a pipe no one writes to would
    // never give end of file) and looked at before anything is read.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        refuseFile(path, QString::fromLocal8Bit(std::strerror(errno)));
    struct stat st {
    };
    // Asks about the open descriptor and not the path, so the file looked at is the one that is
    // read even if the name is given to another in between.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        refuseFile(path, notRegular);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // From here on the QFile owns the descriptor, and the refusals below close it as the QFile is
    // destroyed. If open() fails it has not taken it over, so it is closed by hand.
    if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        refuseFile(path, f.errorString());
    }
#else
    if (QFileInfo::exists(path) && !QFileInfo(path).isFile())
        refuseFile(path, notRegular);
    if (!f.open(QIODevice::ReadOnly))
        refuseFile(path, f.errorString());
#endif
    if (f.size() > BatchFileMaxBytes)
        refuseFile(path, QStringLiteral("文件有 %1 字节，超过一次批量修改可读入的 %2 字节（16 MB）；请分成几个文件")
                             .arg(f.size())
                             .arg(BatchFileMaxBytes));
    // A file that grows while it is read is read up to the limit, and
    // refused past it.
    const QByteArray bytes = f.read(BatchFileMaxBytes + 1);
    if (f.error() != QFileDevice::NoError)
        refuseFile(path, f.errorString());
    // The read asked for one byte more than the limit: a file of exactly the limit passes, and one
    // byte over shows here.
    if (bytes.size() > BatchFileMaxBytes)
        refuseFile(
            path,
            QStringLiteral("文件超过一次批量修改可读入的 %1 字节（16 MB）；请分成几个文件").arg(BatchFileMaxBytes));
    QString text;
    // A UTF-16 byte order mark settles the encoding and is cut off before decoding. Without one
    // the text is tried as UTF-8, and the code page is used only when that fails, as most code
    // page text is not valid UTF-8 while nearly any bytes decode in a code page.
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        QStringDecoder d(bytes.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
        text = d.decode(bytes.mid(2));
    } else {
        const QByteArray body = bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes;
        // Stateless makes a character cut off at the end of the file an error. A decoder that
        // keeps state would hold those bytes back for a next call, and hasError() would not show
        // them.
        QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        text = utf8.decode(body);
        // Not UTF-8: the code page of the desk's other files.
        if (utf8.hasError())
            text = FromCodePage(body);
    }
    // Blank lines count towards this limit too, although they give no barcode.
    const qsizetype lines = lineCount(text);
    if (lines > BatchFileMaxLines)
        refuseFile(path, QStringLiteral("文件有 %1 行，超过一次批量修改可读入的 %2 行；请分成几个文件")
                             .arg(lines)
                             .arg(BatchFileMaxLines));
    return BatchBarcodesOfText(text);
}

// Tells whether writing `date` would leave the stored value as it is. A wrong true makes apply()
// skip a line that needs writing, while a wrong false only costs a needless write, so everything
// doubtful counts as different.
bool StoredValueHoldsDate(const StoredValue &value, const QDate &date, bool textDates)
{
    // NULL holds no date, and an invalid date is held by nothing.
    if (!value || !date.isValid())
        return false;
    const QString day = DateText(date);
    const QString v = *value;
    if (v == day)
        return true;
    // A typed column gives midnight back for the day written; a column of
    // text keeps exactly what was written, and "yyyy-mm-dd 00:00:00" is not it.
    if (textDates || !v.startsWith(day) || v.size() <= day.size())
        return false;
    // Applied to what follows the day: "2024-05-01T00:00" and "2024-05-01 00:00:00.000" hold the
    // day, "2024-05-01 08:30:00" does not.
    static const QRegularExpression midnight(QStringLiteral("^[ T]00:00(:00(\\.0*)?)?$"));
    return midnight.match(v.mid(day.size())).hasMatch();
}

// ---- BatchList ---------------------------------------------------------------

int BatchList::add(const QString &typed)
{
    // A line without a usable barcode is kept as Empty, so that the list has a line for each one
    // added. The index returned stays right until a line before it is removed.
    BatchLine l;
    l.typed = typed;
    l.barcode = LookupSession::barcodeOf(typed);
    if (l.barcode.isEmpty())
        l.state = LineState::Empty;
    m_lines.append(l);
    return int(m_lines.size()) - 1;
}

// Later lines move up by one, so sameAs and coveredBy, which hold line indexes, are out of date
// until classify() runs again. The record's copies stay, since other lines may belong to the same
// record.
void BatchList::remove(int index)
{
    if (index >= 0 && index < m_lines.size())
        m_lines.removeAt(index);
}

void BatchList::clear()
{
    m_lines.clear();
    m_copies.clear();
}

// A result is taken only while the line still holds the barcode it was looked up for. If lines
// were removed since, the index may point at another barcode, and that line must not get this
// record.
void BatchList::setFound(int index, const BatchLine &found)
{
    if (index < 0 || index >= m_lines.size() || m_lines.at(index).barcode != found.barcode)
        return;
    BatchLine &l = m_lines[index];
    l.state = found.state;
    l.message = found.message;
    l.bookCode = found.bookCode;
    l.title = found.title;
    l.catalogueDate = found.catalogueDate;
}

// Copies are kept once for each record and shared by its lines; a new lookup replaces the earlier
// list.
void BatchList::setCopies(const QString &bookCode, const QList<BatchCopy> &copies)
{
    m_copies.insert(bookCode, copies);
}

void BatchList::classify(const DateChoices &choices)
{
    QHash<QString, int> seenBarcode;
    QHash<QString, int> writtenRecord;
    for (int i = 0; i < m_lines.size(); ++i) {
        BatchLine &l = m_lines[i];
        // Both marks are cleared first, since a change of choices or a removed line can make an
        // old one wrong.
        l.sameAs = -1;
        l.coveredBy = -1;
        if (l.state == LineState::Empty)
            continue;
        const QString key = sameKey(l.barcode);
        if (const auto it = seenBarcode.constFind(key); it != seenBarcode.cend()) {
            l.sameAs = *it;
            continue;
        }
        // Entered before the state is looked at, so a second line with an unknown barcode is
        // marked as a repeat as well.
        seenBarcode.insert(key, i);
        if (l.state != LineState::Found)
            continue;
        if (choices.allCopies) {
            if (const auto it = writtenRecord.constFind(l.bookCode); it != writtenRecord.cend()) {
                l.coveredBy = *it;
                continue;
            }
            writtenRecord.insert(l.bookCode, i);
        }
    }
}

void BatchList::setOutcome(int index, LineOutcome outcome, const QString &message, qint64 entryId)
{
    if (index < 0 || index >= m_lines.size())
        return;
    BatchLine &l = m_lines[index];
    l.outcome = outcome;
    l.message = message;
    l.entryId = entryId;
}

// Repeats a successful write in memory, so that a later preview or apply() sees the new dates
// without another lookup. Call it only for a record that was written in full.
void BatchList::setWritten(int index, const DateChoices &choices, const QDate &date)
{
    if (index < 0 || index >= m_lines.size())
        return;
    BatchLine &l = m_lines[index];
    const StoredValue day = DateText(date);
    if (choices.hasRecordDate())
        l.catalogueDate = day;
    if (!choices.anyCopyDate())
        return;
    const auto it = m_copies.find(l.bookCode);
    if (it == m_copies.end())
        return;
    // Changes the shared list in place, so other lines of the same record see the new copy dates
    // too.
    for (BatchCopy &c : *it) {
        if (!choices.allCopies && c.barcode.compare(l.barcode, Qt::CaseInsensitive) != 0)
            continue;
        for (int k = 0; k < CorrectedDates::CopyCount; ++k)
            if (choices.hasCopyDate(k))
                c.dates[k] = day;
    }
}

// The copies that a write for this line reaches: every copy of its record, or at most the one with
// its barcode.
QList<BatchCopy> BatchList::coveredCopies(const BatchLine &l, bool allCopies) const
{
    const QList<BatchCopy> all = m_copies.value(l.bookCode);
    if (allCopies)
        return all;
    // The exact spelling goes first: where a record has both "ab1" and "AB1", the line gets its
    // own copy and not whichever is stored first.
    for (const BatchCopy &c : all)
        if (c.barcode == l.barcode)
            return {c};
    // Matched by a database that compares barcodes without letter case.
    for (const BatchCopy &c : all)
        if (sameKey(c.barcode) == sameKey(l.barcode))
            return {c};
    // Empty means that no copy is known, not that nothing needs writing; allHoldDate() relies on
    // that difference.
    return {};
}

// One row for each value, not for each line: the record date and two copy dates over three copies
// give 1 + 3 * 2 = 7 rows. Values that already hold the date are included and flagged, which lets
// totals() count them apart.
QList<PreviewRow> BatchList::preview(const DateChoices &choices, const QDate &date) const
{
    QList<PreviewRow> rows;
    const QString next = DateText(date);
    for (int i = 0; i < m_lines.size(); ++i) {
        const BatchLine &l = m_lines.at(i);
        if (!l.writes())
            continue;
        auto add = [&](int which, const QString &barcode, const StoredValue &current) {
            PreviewRow r;
            r.line = i;
            r.date = which;
            r.bookCode = l.bookCode;
            r.title = l.title;
            r.barcode = barcode;
            r.current = current;
            r.next = next;
            r.unchanged = StoredValueHoldsDate(current, date, m_textDates);
            rows.append(std::move(r));
        };
        // The row of the record date has an empty barcode, by which totals() keeps it out of the
        // number of copies.
        if (choices.hasRecordDate())
            add(CorrectedDates::RecordDate, {}, l.catalogueDate);
        if (!choices.anyCopyDate())
            continue;
        for (const BatchCopy &c : coveredCopies(l, choices.allCopies)) {
            for (int k = 0; k < CorrectedDates::CopyCount; ++k)
                if (choices.hasCopyDate(k))
                    add(CorrectedDates::CopyDate[k], c.barcode, c.dates[k]);
        }
    }
    return rows;
}

BatchTotals BatchList::totals(const DateChoices &choices, const QDate &date) const
{
    BatchTotals t;
    t.lines = int(m_lines.size());
    for (const BatchLine &l : m_lines) {
        // Repeats are tested before the state, so a line is counted in one group at most: the
        // second line of an unknown barcode is a repeat, not another unknown. Found lines are
        // counted through their values below.
        if (l.sameAs >= 0 || l.coveredBy >= 0)
            ++t.repeated;
        else if (l.state == LineState::Unknown)
            ++t.unknown;
        else if (l.state == LineState::LookupFailed || l.state == LineState::Unqueryable)
            ++t.failed;
        else if (l.state == LineState::Waiting)
            ++t.waiting;
    }
    // A record or copy with several changed values is counted once. One whose values all hold the
    // date already is not counted here at all.
    QSet<QString> records;
    QSet<QString> copies;
    for (const PreviewRow &r : preview(choices, date)) {
        if (r.unchanged) {
            ++t.unchanged;
            continue;
        }
        ++t.values;
        records.insert(r.bookCode);
        // The record key is part of the entry, so equal barcodes in two records are two copies.
        // The line feed keeps key and barcode apart: without it "1" with "23" and "12" with "3"
        // would be the same entry.
        if (!r.barcode.isEmpty())
            copies.insert(r.bookCode + QLatin1Char('\n') + r.barcode);
    }
    t.records = int(records.size());
    t.copies = int(copies.size());
    return t;
}

// True only if every chosen date, on the record and on each covered copy, already holds the new
// one; apply() then sends nothing for the line. The index must be valid, as it is not checked
// here.
bool BatchList::allHoldDate(int index, const DateChoices &choices, const QDate &date) const
{
    const BatchLine &l = m_lines.at(index);
    if (choices.hasRecordDate() && !StoredValueHoldsDate(l.catalogueDate, date, m_textDates))
        return false;
    if (!choices.anyCopyDate())
        return true;
    const QList<BatchCopy> copies = coveredCopies(l, choices.allCopies);
    // No copy found to look at: the statement decides.
    if (copies.isEmpty())
        return false;
    for (const BatchCopy &c : copies) {
        for (int k = 0; k < CorrectedDates::CopyCount; ++k)
            if (choices.hasCopyDate(k) && !StoredValueHoldsDate(c.dates[k], date, m_textDates))
                return false;
    }
    return true;
}

QStringList BatchPreviewText(const BatchList &list, const DateChoices &choices, const QDate &date)
{
    QStringList out;
    for (const PreviewRow &r : list.preview(choices, date)) {
        const char *column = CorrectedDates::date(r.date).name;
        // Eight fields joined by tabs, with the line number counted from 1 as in
        // BatchLineStateText().
        out << QStringList{QString::number(r.line + 1),
                           r.barcode,
                           r.bookCode,
                           r.title,
                           QLatin1String(column),
                           r.current.value_or(QStringLiteral("NULL")),
                           r.next,
                           r.unchanged ? QStringLiteral("unchanged") : QStringLiteral("change")}
                   .join(QLatin1Char('\t'));
    }
    return out;
}

QString BatchLineStateText(const BatchLine &l)
{
    // The marks go before the state, because a repeated line can still have the state Found from
    // its lookup.
    if (l.sameAs >= 0)
        return QStringLiteral("listed twice (line %1)").arg(l.sameAs + 1);
    if (l.coveredBy >= 0)
        return QStringLiteral("covered by line %1 (all copies)").arg(l.coveredBy + 1);
    switch (l.state) {
    case LineState::Waiting:
        return QStringLiteral("not looked up");
    case LineState::Found:
        return QStringLiteral("found");
    case LineState::Unknown:
        return QStringLiteral("unknown barcode");
    case LineState::Empty:
        return QStringLiteral("blank");
    case LineState::LookupFailed:
        return QStringLiteral("lookup failed: ") + l.message;
    case LineState::Unqueryable:
        return QStringLiteral("cannot be looked up: ") + l.message;
    }
    return {};
}

// ---- BatchLookup -------------------------------------------------------------

BatchLookup::BatchLookup(const QString &databaseName)
    : m_query(std::make_unique<Query>(QStringLiteral("qrBatch"), databaseName))
{}

BatchLookup::~BatchLookup() = default;

// StoredValueHoldsDate() compares more strictly for text dates. A connection that isn't registered
// counts as not having them.
bool BatchLookup::textDates() const
{
    const Database *db = Database::find(m_query->databaseName());
    return db && db->engine() == Database::Engine::SQLite;
}

// Works in three steps: asks for each distinct barcode, in parts of PerStatement; gives every line
// its record or the reason it has none; then reads the copies of the records found. The lines are
// changed in place and the copies returned by record key. Trouble with single barcodes is marked
// on their lines, while trouble with the connection or the statement itself is thrown.
QHash<QString, QList<BatchCopy>> BatchLookup::lookUp(QList<BatchLine> &lines)
{
    const Database *db = Database::find(m_query->databaseName());
    if (!db)
        throw ZentorError(QStringLiteral("数据库连接 %1 没有打开").arg(m_query->databaseName()),
                          ZentorError::Kind::Database);

    // Each barcode once; lines that name it get what it found. One that
    // holds a NUL can't be passed to the database at all (the ODBC link
    // would end the text there).
    QStringList barcodes;
    // Compared by exact spelling: "ab1" and "AB1" are both asked for, since a database that minds
    // letter case may know only one of them.
    QSet<QString> asked;
    QHash<QString, QString> unqueryable; // barcode: why
    for (const BatchLine &l : lines) {
        if (l.barcode.isEmpty() || asked.contains(l.barcode))
            continue;
        asked.insert(l.barcode);
        if (l.barcode.contains(QChar(0)))
            unqueryable.insert(l.barcode, QStringLiteral("不能查询：条码中有空字符（NUL）；没有字节顺序标记的 UTF-16 "
                                                         "文件会这样，请存成 UTF-8 或带字节顺序标记的文件"));
        else
            barcodes << l.barcode;
    }

    struct Found {
        QString bookCode, title;
        StoredValue catalogueDate;
    };
    QHash<QString, Found> byBarcode; // as the database gives it, blanks trimmed
    QHash<QString, Found> byKey;     // the same, without letter case
    Query &q = *m_query;
    auto select = [&](const QStringList &part) {
        // One placeholder for each barcode, so three give "in (?,?,?)". The list must not be
        // empty, which holds for all callers: the loop below stops at the last barcode, and halves
        // are made only of two or more.
        q.setSql({QStringLiteral("select tm_barcode,bm_code,bm_name,")
                      + ExactColumn(q.databaseName(), CorrectedDates::recordColumn()),
                  QStringLiteral("from lib_tiaoma,lib_bianma"),
                  QStringLiteral("where bm_code=tm_code and tm_barcode in (")
                      + QStringList(part.size(), QStringLiteral("?")).join(QLatin1Char(',')) + QLatin1Char(')')});
        q.clearParams();
        for (const QString &b : part)
            q.addParam(b);
        try {
            for (q.open(); !q.eof(); q.next()) {
                Found f{TrimText(q.fieldText(QStringLiteral("bm_code"))),
                        TrimText(q.fieldText(QStringLiteral("bm_name"))),
                        StoredValueOf(q.fieldValue(CorrectedDates::recordColumn()))};
                const QString barcode = TrimText(q.fieldText(QStringLiteral("tm_barcode")));
                // Copied into this map before the next line moves it into the other; the order
                // can't be turned round.
                byKey.insert(sameKey(barcode), f);
                byBarcode.insert(barcode, std::move(f));
            }
        } catch (...) {
            // The one Query is used again for the next part, the probe and the copies, so it is
            // closed on failure as well as at the end.
            q.close();
            throw;
        }
        q.close();
    };
    // Whether the statement runs with a barcode of plain letters and digits:
    // when it does, a part that fails fails for one of its values (a
    // character the database's encoding can't hold, most often).
    std::optional<bool> plainRuns;
    // The probe runs at most once in a lookup, and only after a part has failed; its answer is
    // kept for later failures.
    auto failsForItsValues = [&] {
        if (!plainRuns) {
            const Database *now = Database::find(m_query->databaseName());
            if (!now || !now->isConnected()) {
                // With the connection gone every part would fail. Answering false passes the error
                // on instead of marking each barcode as refused.
                plainRuns = false;
            } else {
                try {
                    select({QStringLiteral("0")});
                    plainRuns = true;
                } catch (const ZentorError &) {
                    plainRuns = false;
                }
            }
        }
        return *plainRuns;
    };
    // A part that fails is asked again in halves, down to the barcodes that
    // fail alone: those are marked, the others found.
    std::function<void(const QStringList &)> ask = [&](const QStringList &part) {
        try {
            select(part);
        } catch (const ZentorError &e) {
            // Only a database error that the values themselves cause is worth splitting for;
            // anything else goes to the caller.
            if (e.kind() != ZentorError::Kind::Database || !failsForItsValues())
                throw;
            if (part.size() == 1) {
                unqueryable.insert(part.first(),
                                   QStringLiteral("不能查询：数据库不接受这个条码（多半是其中有数据库的字符集"
                                                  "没有的字）：")
                                       + e.message().simplified());
                return;
            }
            // One refused barcode among 500 is cornered in about nine halvings, with two
            // statements each, instead of 500 single ones. Both halves hold at least one barcode,
            // so the recursion ends.
            const qsizetype half = part.size() / 2;
            ask(part.mid(0, half));
            ask(part.mid(half));
        }
    };
    // 1200 barcodes go out as 500, 500 and 200; mid() stops at the end of the list.
    for (qsizetype at = 0; at < barcodes.size(); at += PerStatement)
        ask(barcodes.mid(at, PerStatement));

    QStringList codes;
    QSet<QString> codeSet;
    for (BatchLine &l : lines) {
        if (l.barcode.isEmpty()) {
            l.state = LineState::Empty;
            continue;
        }
        if (const auto why = unqueryable.constFind(l.barcode); why != unqueryable.cend()) {
            l.state = LineState::Unqueryable;
            l.message = *why;
            // What an earlier lookup left on the line is cleared, so that no old record or date
            // stands beside the new state.
            l.bookCode.clear();
            l.title.clear();
            l.catalogueDate.reset();
            continue;
        }
        auto it = byBarcode.constFind(l.barcode);
        // The exact spelling is preferred; the key without letter case helps where the database
        // matched "ab1" to a stored "AB1".
        if (it == byBarcode.cend())
            it = byKey.constFind(sameKey(l.barcode));
        if (it == byBarcode.cend() || it == byKey.cend()) {
            l.state = LineState::Unknown;
            l.bookCode.clear();
            l.title.clear();
            l.catalogueDate.reset();
            continue;
        }
        // Only plain numbers get into `codes`, so ReadStoredCopies() is given no other keys.
        if (!IsPlainNumber(it->bookCode)) {
            l.state = LineState::LookupFailed;
            l.message = QStringLiteral("记录号“%1”不是数字，不能修改").arg(it->bookCode);
            continue;
        }
        l.state = LineState::Found;
        l.message.clear();
        l.bookCode = it->bookCode;
        l.title = it->title;
        l.catalogueDate = it->catalogueDate;
        // Several lines may lead to one record; its copies are read once, in the order in which
        // the records first appear.
        if (!codeSet.contains(l.bookCode)) {
            codeSet.insert(l.bookCode);
            codes << l.bookCode;
        }
    }

    // Every copy the copy statement of each record covers: those the copy
    // grid doesn't show (no place of their own) too.
    QHash<QString, QList<BatchCopy>> copies;
    // Every record gets its entry before any row is read: one without copies then returns an empty
    // list, and the rows below have something to be matched with.
    for (const QString &c : std::as_const(codes))
        copies.insert(c, {});
    for (StoredCopy &s : ReadStoredCopies(q, codes, {}, {}, QStringLiteral("tm_code,tm_barcode"))) {
        BatchCopy c{TrimText(s.barcode), std::move(s.dates)};
        auto it = copies.find(s.bookCode);
        // A key the database spells otherwise than bm_code ("12.0"):
        // matched by its value.
        if (it == copies.end()) {
            // Goes through all the records, but only for a key that did not match as text.
            for (auto j = copies.begin(); j != copies.end(); ++j)
                if (KeyValue(j.key()) == KeyValue(s.bookCode)) {
                    it = j;
                    break;
                }
        }
        // A row that fits none of the records asked for is left out.
        if (it != copies.end())
            it->append(std::move(c));
    }
    return copies;
}

// ---- BatchRun ----------------------------------------------------------------

BatchRun::BatchRun(const QString &databaseName, Journal *journal, int recordsPerGroup)
    : m_log(std::make_unique<CorrectionLog>(databaseName))
    , m_writer(std::make_unique<CorrectionWriter>(*m_log))
    , m_takeBacks(std::make_unique<TakeBackRunner>(*m_log))
    , m_recordsPerGroup(qMax(1, recordsPerGroup))
    , m_journal(journal)
    , m_batchId(QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    // The writer and the take-back runner were both made on this log, so the journal and the batch
    // id are set in one place. The journal may be null here; the methods that need it check for
    // that and refuse.
    m_log->setJournal(journal);
    m_log->setBatch(m_batchId);
}

BatchRun::~BatchRun() = default;

// Writes the chosen dates for the list and returns how many records were written in full; partly
// written and failed ones show only in their lines' outcomes. Everything that could stop the whole
// batch is checked before the first line is touched.
int BatchRun::apply(BatchList &list, const DateChoices &choices, const QDate &date, const std::atomic<bool> *cancel,
                    const std::function<void(int line, int done, int total)> &progress)
{
    if (!date.isValid())
        throw ZentorError(QStringLiteral("新日期无效，没有写入任何内容。"));
    if (!m_journal)
        throw ZentorError(QStringLiteral("没有打开修改记录，批量修改不能进行（无法撤销的修改不做）。"));
    // A journal that can't keep the batch: nothing at all is written.
    try {
        m_journal->open();
    } catch (const ZentorError &err) {
        throw ZentorError(QStringLiteral("没有写入任何日期。\n") + err.message(), ZentorError::Kind::Database);
    }
    if (!m_journal->keepsBatches())
        throw ZentorError(
            QStringLiteral("没有写入任何日期：") + m_journal->location()
                + QStringLiteral("还不能记下批量修改。请管理员运行 zentor-admin journal setup 添加所需的列。"),
            ZentorError::Kind::Database);
    // Done here, whatever the caller did before, so that the marks fit the choices being written.
    list.classify(choices);
    // Each apply writes the list as it stands now, for this date and these
    // choices: a line an earlier apply wrote is written again unless it
    // holds the date already (setWritten keeps what it wrote).
    QList<int> todo;
    // Every line starts as NotWritten, and that is what remains on those a cancel or a journal
    // failure keeps from being reached.
    for (int i = 0; i < list.size(); ++i) {
        list.setOutcome(i, LineOutcome::NotWritten);
        const BatchLine &l = list.line(i);
        if (l.writes())
            todo << i;
        else if (l.state != LineState::Empty)
            list.setOutcome(i, LineOutcome::Skipped, l.message);
    }
    // Records are written a group at a time: their entries reach the disk
    // with one durable commit, before the first of their statements.
    int written = 0;
    // Counts each line dealt with, whether written, failed or skipped for holding the date, so it
    // can reach `total` while `written` stays lower.
    int done = 0;
    const int total = int(todo.size());
    QList<int> pending;
    // The first groups are small, so that a cancel soon after the start
    // stops the batch early; then they grow to the full size.
    int groupSize = std::min(10, m_recordsPerGroup);
    auto writeGroup = [&]() {
        // Item k belongs to line pending[k]. The callback and the loop after it rely on that, so
        // `pending` must not change until both are done.
        QList<CorrectionWriter::GroupItem> items;
        items.reserve(pending.size());
        for (int i : std::as_const(pending)) {
            const BatchLine &l = list.line(i);
            CorrectionWriter::GroupItem item;
            item.target = {l.bookCode, l.barcode, l.title};
            items.append(std::move(item));
        }
        try {
            m_writer->writeGroup(items, choices, date, cancel, [&](int k) {
                const CorrectionWriter::GroupItem &item = items.at(k);
                if (item.written)
                    ++written;
                // Only a full write is repeated in the list; after a partial one the values in
                // memory stay as they were looked up.
                if (item.written)
                    list.setWritten(pending.at(k), choices, date);
                list.setOutcome(pending.at(k),
                                item.written  ? LineOutcome::Written
                                : item.partly ? LineOutcome::Partly
                                              : LineOutcome::Failed,
                                item.message, item.entryId);
                ++done;
                if (progress)
                    progress(pending.at(k), done, total);
            });
        } catch (const ZentorError &err) {
            // The journal could not take the group: nothing of it was
            // written, and nothing after it will be.
            for (int i : std::as_const(pending))
                list.setOutcome(i, LineOutcome::Failed, err.message());
            // Ends apply() as well: groups written earlier keep their outcomes, and lines not yet
            // in a group stay NotWritten.
            throw;
        }
        // Records the writer did not get to, as after a cancel. They keep the id of their entry,
        // so the line can still be traced to the journal.
        for (qsizetype k = 0; k < items.size(); ++k)
            if (!items.at(k).reached)
                list.setOutcome(pending.at(k), LineOutcome::NotWritten, items.at(k).message, items.at(k).entryId);
        pending.clear();
        // With 200 records to a group the sizes run 10, 40, 160, 200.
        groupSize = std::min(groupSize * 4, m_recordsPerGroup);
    };
    for (int i : std::as_const(todo)) {
        if (cancel && cancel->load())
            break;
        // Such a line takes no place in a group, but it does count as progress.
        if (list.allHoldDate(i, choices, date)) {
            list.setOutcome(i, LineOutcome::Skipped, QStringLiteral("已是该日期"));
            ++done;
            if (progress)
                progress(i, done, total);
            continue;
        }
        pending << i;
        if (pending.size() == groupSize)
            writeGroup();
    }
    // Writes the last, partly filled group. After a cancel it is dropped instead, and its lines
    // keep NotWritten.
    if (!pending.isEmpty() && !(cancel && cancel->load()))
        writeGroup();
    return written;
}

// The entries of a batch that changed something and are not undone yet. Prepending turns the
// journal's order round, so entries 5, 6, 7 come out as 7, 6, 5 and a record corrected twice has
// its later correction taken back first.
QList<JournalEntry> BatchRun::inEffect(Journal *journal, const QString &batchId)
{
    QList<JournalEntry> out;
    for (const JournalEntry &e : journal->batchEntries(batchId))
        if (e.undoneBy == 0 && e.wroteSomething())
            out.prepend(e);
    return out;
}

// Takes back what is still in effect of `batchId` and returns the id of this run's own batch, not
// the one passed in. An entry that can't be taken back adds a line to `failures` and the others go
// on.
QString BatchRun::takeBackBatch(const QString &batchId, QStringList &failures, const std::atomic<bool> *cancel,
                                const std::function<void(int done, int total)> &progress)
{
    if (!m_journal)
        throw ZentorError(QStringLiteral("没有打开修改记录，无法撤销。"));
    const QList<JournalEntry> targets = inEffect(m_journal, batchId);
    if (targets.isEmpty())
        throw ZentorError(QStringLiteral("这一批修改已全部撤销（或没有写入任何内容），没有可以撤销的。"));
    // A group at a time, their undo entries stored with one durable commit;
    // a record already in the group closes it, since taking its later
    // correction back first changes what its earlier one's plan finds.
    int done = 0;
    const int total = int(targets.size());
    QList<TakeBackRunner::Item> items;
    // Points into `targets`, which is const and outlives the groups; a copied or changed list
    // would leave these pointers wrong.
    QList<const JournalEntry *> of;
    QSet<QString> records;
    auto flush = [&]() {
        if (items.isEmpty())
            return;
        m_takeBacks->takeBackGroup(items, cancel, [&](int k) {
            const TakeBackRunner::Item &item = items.at(k);
            if (!item.done)
                failures
                    << QStringLiteral("第%1号（条码 %2）：%3").arg(item.target).arg(of.at(k)->barcode, item.message);
            ++done;
            if (progress)
                progress(done, total);
        });
        items.clear();
        of.clear();
        records.clear();
    };
    for (const JournalEntry &e : targets) {
        if (cancel && cancel->load())
            break;
        // Entries for records 12, 15, 12 make two groups, {12, 15} and {12}. The group size is at
        // least 1, so a group closed here is not empty.
        if (records.contains(e.bookCode) || items.size() == m_recordsPerGroup)
            flush();
        TakeBackRunner::Item item;
        item.target = e.id;
        items << item;
        of << &e;
        records.insert(e.bookCode);
    }
    // After a cancel the entries gathered but not yet sent are left in effect.
    if (!(cancel && cancel->load()))
        flush();
    return m_batchId;
}

// Asks for the plan of each entry still in effect, in the order takeBackBatch() would use. With
// nothing to take back it returns an empty list, where takeBackBatch() throws.
QList<TakeBackPlan> BatchRun::planTakeBackBatch(const QString &batchId, QStringList &refusals,
                                                const std::atomic<bool> *cancel,
                                                const std::function<void(int done, int total)> &progress)
{
    QList<TakeBackPlan> plans;
    if (!m_journal)
        throw ZentorError(QStringLiteral("没有打开修改记录，无法撤销。"));
    const QList<JournalEntry> targets = inEffect(m_journal, batchId);
    int done = 0;
    for (const JournalEntry &e : targets) {
        if (cancel && cancel->load())
            break;
        // Caught for each entry, so one refusal doesn't hide the plans of the rest.
        try {
            plans << m_takeBacks->plan(e.id);
        } catch (const ZentorError &err) {
            refusals << QStringLiteral("第%1号（条码 %2）：%3").arg(e.id).arg(e.barcode, err.message());
        }
        ++done;
        if (progress)
            progress(done, int(targets.size()));
    }
    return plans;
}
