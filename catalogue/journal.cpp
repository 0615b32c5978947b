#include "catalogue/journal.h"

#include "common/unGlobal.h"
#include "common/zentorerror.h"

#include <QAtomicInteger>
#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QIODevice>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QVariant>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

QAtomicInteger<int> connectionCounter;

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
    " copy_rows_packed blob)",
    "create index if not exists entries_by_source on entries(data_source, id)",
};

const QString EntryColumns = QStringLiteral(
    "id, at, os_user, data_source, book_code, barcode, title, new_date, catalogue_date, "
    "initial_registration_date, shelving_date, all_copies, undoes, undone_by, catalogue_step, copy_step, "
    "old_catalogue_date, catalogue_left_alone, copy_rows, left_alone_rows, message");

QVariant valueOrNull(const StoredValue &v)
{
    return v ? QVariant(*v) : QVariant(QMetaType(QMetaType::QString));
}

// The copy rows of an entry as one value: a version, the count, then per row
// the barcode, each date (with whether it is NULL) and the left-alone mark.
QByteArray packRows(const QList<JournalCopyRow> &rows)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out << quint8(1) << quint32(rows.size());
    for (const JournalCopyRow &r : rows) {
        out << r.barcode << bool(r.initialRegistrationDate) << r.initialRegistrationDate.value_or(QString())
            << bool(r.shelvingDate) << r.shelvingDate.value_or(QString()) << r.leftAlone;
    }
    return bytes;
}

bool unpackRows(const QByteArray &bytes, QList<JournalCopyRow> &rows)
{
    if (bytes.isEmpty())
        return true;
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_6_0);
    quint8 version = 0;
    quint32 count = 0;
    in >> version >> count;
    if (version != 1 || count > quint32(bytes.size()))
        return false;
    rows.reserve(count);
    for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        JournalCopyRow r;
        bool hasInit = false, hasLog = false;
        QString init, log;
        in >> r.barcode >> hasInit >> init >> hasLog >> log >> r.leftAlone;
        if (hasInit)
            r.initialRegistrationDate = init;
        if (hasLog)
            r.shelvingDate = log;
        rows.append(std::move(r));
    }
    return in.status() == QDataStream::Ok && quint32(rows.size()) == count;
}

// Qt binds a null string as NULL.
QString notNull(const QString &text)
{
    return text.isNull() ? QStringLiteral("") : text;
}

StoredValue storedOf(const QVariant &v)
{
    if (v.isNull())
        return std::nullopt;
    return v.toString();
}

JournalEntry entryOf(const QSqlQuery &q)
{
    JournalEntry e;
    e.id = q.value(0).toLongLong();
    e.at = QDateTime::fromString(q.value(1).toString(), Qt::ISODateWithMs);
    e.osUser = q.value(2).toString();
    e.dataSource = q.value(3).toString();
    e.bookCode = q.value(4).toString();
    e.barcode = q.value(5).toString();
    e.title = q.value(6).toString();
    e.newDate = QDate::fromString(q.value(7).toString(), Qt::ISODate);
    e.choices.catalogueDate = q.value(8).toBool();
    e.choices.initialRegistrationDate = q.value(9).toBool();
    e.choices.shelvingDate = q.value(10).toBool();
    e.choices.allCopies = q.value(11).toBool();
    e.undoes = q.value(12).toLongLong();
    e.undoneBy = q.value(13).toLongLong();
    e.catalogueStep = StepState(q.value(14).toInt());
    e.copyStep = StepState(q.value(15).toInt());
    e.oldCatalogueDate = storedOf(q.value(16));
    e.catalogueLeftAlone = q.value(17).toBool();
    e.copyRowCount = q.value(18).toInt();
    e.leftAloneCount = q.value(19).toInt();
    e.message = q.value(20).toString();
    return e;
}

} // namespace

bool JournalEntry::wroteSomething() const
{
    for (StepState s : {catalogueStep, copyStep})
        if (s == StepState::Applied || s == StepState::Pending)
            return true;
    return false;
}

bool JournalEntry::partlyApplied() const
{
    const bool pending = catalogueStep == StepState::Pending || copyStep == StepState::Pending;
    const bool applied = catalogueStep == StepState::Applied || copyStep == StepState::Applied;
    const bool failed = catalogueStep == StepState::Failed || copyStep == StepState::Failed;
    return pending || (applied && failed);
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
    else if (!wroteSomething())
        text = QStringLiteral("未写入");
    else
        text = QStringLiteral("已完成");
    if (isUndo()) {
        text = QStringLiteral("撤销第%1号：").arg(undoes) + text;
        const int alone = leftAloneCount + (catalogueLeftAlone ? 1 : 0);
        if (alone > 0)
            text += QStringLiteral("，%1处已被他人修改，保留未动").arg(alone);
    } else if (undoneBy != 0) {
        text += QStringLiteral("，已撤销（第%1号）").arg(undoneBy);
    }
    return text;
}

QString JournalEntry::choicesText() const
{
    QStringList dates;
    if (choices.catalogueDate)
        dates << QStringLiteral("编目日期");
    if (choices.initialRegistrationDate)
        dates << QStringLiteral("初始登记日");
    if (choices.shelvingDate)
        dates << QStringLiteral("注册入库日");
    QString text = dates.join(QStringLiteral("、"));
    if (choices.initialRegistrationDate || choices.shelvingDate)
        text += choices.allCopies ? QStringLiteral("；全部复本") : QStringLiteral("；本复本");
    return text;
}

Journal::Journal(const QString &filePath)
    : m_path(filePath), m_connection(QStringLiteral("ZentorJournal-%1").arg(connectionCounter.fetchAndAddRelaxed(1)))
{}

Journal::~Journal()
{
    close();
}

QString Journal::defaultPath()
{
    // The program's data folder, also when another program (the
    // administration command) asks.
    const QString own = QCoreApplication::applicationName();
    const QString program = QStringLiteral("zentor");
    if (own != program)
        QCoreApplication::setApplicationName(program);
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (own != program)
        QCoreApplication::setApplicationName(own);
    return folder + QStringLiteral("/journal.db");
}

void Journal::fail(const QString &what, const QString &detail) const
{
    throw ZentorError(QStringLiteral("The correction journal %1 %2: %3").arg(m_path, what, detail));
}

void Journal::open()
{
    if (QSqlDatabase::contains(m_connection) && QSqlDatabase::database(m_connection, false).isOpen())
        return;
    const QFileInfo info(m_path);
    QDir folder = info.absoluteDir();
    if (!folder.exists()) {
        if (!QDir().mkpath(folder.absolutePath()))
            fail(QStringLiteral("cannot be made"),
                 QStringLiteral("the folder %1 cannot be created").arg(folder.absolutePath()));
        QFile::setPermissions(folder.absolutePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
#ifdef Q_OS_UNIX
    // Made readable and writable by its owner only before SQLite opens it;
    // the WAL and index files SQLite adds take the same mode.
    const QByteArray native = QFile::encodeName(info.absoluteFilePath());
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        fail(QStringLiteral("cannot be opened"), QString::fromLocal8Bit(strerror(errno)));
    ::close(fd);
#endif
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
        fail(QStringLiteral("cannot be opened"), QStringLiteral("Qt's SQLite driver is not installed"));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
        db.setDatabaseName(info.absoluteFilePath());
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
        if (!db.open()) {
            const QString why = db.lastError().text();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(m_connection);
            fail(QStringLiteral("cannot be opened"), why);
        }
        QSqlQuery q(db);
        // WAL with full synchronisation: a commit is on the disk when it returns.
        if (!q.exec(QStringLiteral("pragma journal_mode=wal")) || !q.next()
            || q.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) {
            const QString why = q.lastError().isValid() ? q.lastError().text() : QStringLiteral("WAL mode refused");
            q = QSqlQuery();
            db.close();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(m_connection);
            fail(QStringLiteral("cannot be opened"), why);
        }
        q.finish();
        m_synchronousFull = true;
        QStringList setUp{QStringLiteral("pragma synchronous=full"), QStringLiteral("pragma foreign_keys=on")};
        for (const char *s : Schema)
            setUp << QString::fromLatin1(s);
        for (const QString &s : setUp) {
            if (!q.exec(s)) {
                const QString why = q.lastError().text();
                q = QSqlQuery();
                db.close();
                db = QSqlDatabase();
                QSqlDatabase::removeDatabase(m_connection);
                fail(QStringLiteral("cannot be set up"), why);
            }
        }
    }
}

void Journal::close()
{
    if (!QSqlDatabase::contains(m_connection))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

void Journal::ensureOpen()
{
    open();
}

qint64 Journal::add(JournalEntry &e)
{
    ensureOpen();
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    // The entry is on the disk before any statement runs: the commit syncs
    // the WAL file.
    setSynchronous(true);
    if (!db.transaction())
        fail(QStringLiteral("cannot be written"), db.lastError().text());
    auto rollBack = [&](const QSqlQuery &q) {
        const QString why = q.lastError().text();
        db.rollback();
        fail(QStringLiteral("cannot be written"), why);
    };
    QSqlQuery q(db);
    q.prepare(
        QStringLiteral("insert into entries (at, os_user, data_source, book_code, barcode, title, new_date, "
                       "catalogue_date, initial_registration_date, shelving_date, all_copies, undoes, "
                       "catalogue_step, copy_step, old_catalogue_date, catalogue_left_alone, copy_rows, "
                       "left_alone_rows, message, copy_rows_packed) values (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"));
    if (!e.at.isValid())
        e.at = QDateTime::currentDateTime();
    q.addBindValue(e.at.toOffsetFromUtc(e.at.offsetFromUtc()).toString(Qt::ISODateWithMs));
    q.addBindValue(notNull(e.osUser));
    q.addBindValue(notNull(e.dataSource));
    q.addBindValue(notNull(e.bookCode));
    q.addBindValue(notNull(e.barcode));
    q.addBindValue(notNull(e.title));
    q.addBindValue(e.newDate.isValid() ? QVariant(e.newDate.toString(Qt::ISODate))
                                       : QVariant(QMetaType(QMetaType::QString)));
    q.addBindValue(int(e.choices.catalogueDate));
    q.addBindValue(int(e.choices.initialRegistrationDate));
    q.addBindValue(int(e.choices.shelvingDate));
    q.addBindValue(int(e.choices.allCopies));
    q.addBindValue(e.undoes ? QVariant(e.undoes) : QVariant(QMetaType(QMetaType::LongLong)));
    q.addBindValue(int(e.catalogueStep));
    q.addBindValue(int(e.copyStep));
    q.addBindValue(valueOrNull(e.oldCatalogueDate));
    q.addBindValue(int(e.catalogueLeftAlone));
    q.addBindValue(e.copyRowCount);
    q.addBindValue(e.leftAloneCount);
    q.addBindValue(e.message);
    q.addBindValue(packRows(e.rows));
    if (!q.exec())
        rollBack(q);
    e.id = q.lastInsertId().toLongLong();
    if (Catalogue::stepHook)
        Catalogue::stepHook(WriteStep::JournalWrite);
    if (!db.commit()) {
        const QString why = db.lastError().text();
        db.rollback();
        fail(QStringLiteral("cannot be written"), why);
    }
    return e.id;
}

void Journal::setStep(qint64 id, const char *column, StepState state, const QString &message)
{
    ensureOpen();
    // A step's outcome survives the program's end at once, and reaches the
    // disk with the next synced commit or checkpoint; lost to a power cut,
    // the step reads "unknown" again, which undo handles like any other.
    setSynchronous(false);
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery q(db);
    q.prepare(QStringLiteral("update entries set %1=?, message=case when ?='' then message else ? end where id=?")
                  .arg(QLatin1String(column)));
    q.addBindValue(int(state));
    q.addBindValue(notNull(message));
    q.addBindValue(notNull(message));
    q.addBindValue(id);
    // One statement in autocommit: its own transaction.
    if (!q.exec())
        fail(QStringLiteral("cannot be written"), q.lastError().text());
}

void Journal::setSynchronous(bool full)
{
    if (m_synchronousFull == full)
        return;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (!q.exec(full ? QStringLiteral("pragma synchronous=full") : QStringLiteral("pragma synchronous=normal")))
        fail(QStringLiteral("cannot be written"), q.lastError().text());
    m_synchronousFull = full;
}

void Journal::setCatalogueStep(qint64 id, StepState state, const QString &message)
{
    setStep(id, "catalogue_step", state, message);
}

void Journal::setCopyStep(qint64 id, StepState state, const QString &message)
{
    setStep(id, "copy_step", state, message);
}

void Journal::setUndone(qint64 correctionId, qint64 undoId)
{
    ensureOpen();
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(QStringLiteral("update entries set undone_by=? where id=?"));
    q.addBindValue(undoId);
    q.addBindValue(correctionId);
    if (!q.exec())
        fail(QStringLiteral("cannot be written"), q.lastError().text());
}

JournalEntry Journal::entry(qint64 id, bool withRows)
{
    ensureOpen();
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("select %1 from entries where id=?").arg(EntryColumns));
    q.addBindValue(id);
    if (!q.exec())
        fail(QStringLiteral("cannot be read"), q.lastError().text());
    if (!q.next())
        throw ZentorError(QStringLiteral("The correction journal holds no entry %1").arg(id));
    JournalEntry e = entryOf(q);
    if (withRows) {
        QSqlQuery r(db);
        r.setForwardOnly(true);
        r.prepare(QStringLiteral("select copy_rows_packed from entries where id=?"));
        r.addBindValue(id);
        if (!r.exec() || !r.next())
            fail(QStringLiteral("cannot be read"), r.lastError().text());
        if (!unpackRows(r.value(0).toByteArray(), e.rows))
            fail(QStringLiteral("cannot be read"), QStringLiteral("the copy rows of entry %1 are damaged").arg(id));
    }
    return e;
}

std::optional<JournalEntry> Journal::latestUndoable(const QString &dataSource)
{
    ensureOpen();
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    // Written something: a step applied (2) or of unknown outcome (1).
    q.prepare(QStringLiteral("select %1 from entries where data_source=? and undoes is null and undone_by is null "
                             "and (catalogue_step in (1,2) or copy_step in (1,2)) order by id desc limit 1")
                  .arg(EntryColumns));
    q.addBindValue(dataSource);
    if (!q.exec())
        fail(QStringLiteral("cannot be read"), q.lastError().text());
    if (!q.next())
        return std::nullopt;
    return entryOf(q);
}

QList<JournalEntry> Journal::page(const QString &dataSource, qint64 beforeId, int limit)
{
    ensureOpen();
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    QString where = QStringLiteral("where id<?");
    if (!dataSource.isEmpty())
        where += QStringLiteral(" and data_source=?");
    q.prepare(QStringLiteral("select %1 from entries %2 order by id desc limit ?").arg(EntryColumns, where));
    q.addBindValue(beforeId > 0 ? beforeId : std::numeric_limits<qint64>::max());
    if (!dataSource.isEmpty())
        q.addBindValue(dataSource);
    q.addBindValue(limit);
    if (!q.exec())
        fail(QStringLiteral("cannot be read"), q.lastError().text());
    QList<JournalEntry> out;
    while (q.next())
        out.append(entryOf(q));
    return out;
}

QList<JournalEntry> Journal::list(const QString &dataSource, const QDateTime &since)
{
    QList<JournalEntry> out;
    qint64 before = 0;
    for (;;) {
        const QList<JournalEntry> part = page(dataSource, before, 1000);
        for (const JournalEntry &e : part) {
            if (since.isValid() && e.at < since)
                return out;
            out.append(e);
        }
        if (part.size() < 1000)
            return out;
        before = part.last().id;
    }
}

QString OperatingSystemUser()
{
#ifdef Q_OS_UNIX
    if (const passwd *pw = ::getpwuid(::geteuid()); pw && pw->pw_name)
        return QString::fromLocal8Bit(pw->pw_name);
    return QString::number(::geteuid());
#else
    return qEnvironmentVariable("USERNAME");
#endif
}

namespace {
void appendTwoDigits(QString &out, int n)
{
    out += QLatin1Char(char('0' + n / 10));
    out += QLatin1Char(char('0' + n % 10));
}

// The one form of a stored value that compares as text: date and time, with
// milliseconds only when there are some.
QString canonicalValue(const QString &text)
{
    if (text.size() == 10)
        return text + QLatin1String(" 00:00:00");
    if (text.size() == 23 && text.endsWith(QLatin1String(".000")))
        return text.left(19);
    return text;
}
} // namespace

// Digit by digit: a correction of a large record reads (and an undo compares)
// a value per copy.
StoredValue StoredValueOf(const QVariant &value)
{
    if (value.isNull() || !value.isValid())
        return std::nullopt;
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
    if (!a || !b)
        return !a && !b;
    return *a == *b || canonicalValue(*a) == canonicalValue(*b);
}

QString StoredValueLiteral(const StoredValue &v)
{
    if (!v)
        return QStringLiteral("null");
    static const QRegularExpression form(
        QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}( [0-9]{2}:[0-9]{2}:[0-9]{2}(\\.[0-9]{1,3})?)?$"));
    if (!form.match(*v).hasMatch())
        throw ZentorError(QStringLiteral("The stored value '%1' is not a date; it cannot be written back").arg(*v),
                          ZentorError::Kind::Database);
    return QLatin1Char('\'') + *v + QLatin1Char('\'');
}

qint64 Journal::count(const QString &dataSource)
{
    ensureOpen();
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    q.prepare(dataSource.isEmpty() ? QStringLiteral("select count(*) from entries")
                                   : QStringLiteral("select count(*) from entries where data_source=?"));
    if (!dataSource.isEmpty())
        q.addBindValue(dataSource);
    if (!q.exec() || !q.next())
        fail(QStringLiteral("cannot be read"), q.lastError().text());
    return q.value(0).toLongLong();
}

void Journal::check()
{
    ensureOpen();
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // quick_check reads every page of the file: "ok", or a line per fault.
    if (!q.exec(QStringLiteral("pragma quick_check")))
        fail(QStringLiteral("cannot be read"), q.lastError().text());
    QStringList faults;
    while (q.next())
        faults << q.value(0).toString();
    q.finish();
    if (faults != QStringList{QStringLiteral("ok")})
        fail(QStringLiteral("is damaged"), faults.join(QLatin1String("; ")));
    // The write lock a correction takes first: a file, folder or WAL file
    // this user can't write refuses it. Nothing is written.
    if (!q.exec(QStringLiteral("begin immediate")))
        fail(QStringLiteral("cannot be written"), q.lastError().text());
    q.finish();
    if (!q.exec(QStringLiteral("rollback")))
        fail(QStringLiteral("cannot be written"), q.lastError().text());
}
