/*
 * Keeps a journal of date corrections, undos and redos in two database tables, one line per entry
 * and one per copy touched, and answers what can still be taken back. Each write first passes
 * requireComplete(); then, on PostgreSQL, SQL Server and MariaDB it calls stored routines, while
 * SQLite and other engines get plain statements. An entry and its rows go in under one
 * transaction, and later calls record its steps, its outcome and the entry that undid it. Reads
 * funnel through entries() and readRows(), and an entry fetched together with its rows is held
 * against its seal by untrusted(). The methods share a single query object, so one result must be
 * read out and closed before the next statement is set. The schema state and the fates last stored
 * are remembered in the object between calls.
 */
#include "catalogue/sharedjournal.h"

#include "catalogue/writestep.h"

#include "common/unGlobal.h"
#include "common/zentorerror.h"
#include "platform/database.h"
#include "platform/query.h"

#include <limits>
#include <QSqlDriver>
#include <QSqlError>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

namespace {

// Columns that entries() reads whatever the journal's age. batch_uid, db_login and sealed_rows are
// left out here because an older table may lack them; entries() adds them, or a null under the
// same name. entryOf() reads by name, so a column added to one must be added to the other.
const QString EntryColumns =
    QStringLiteral("id, entry_uid, at_utc, computer, os_user, data_source, book_code, barcode, title, kind, new_date, ")
    + CorrectedDates::journalChoiceColumns()
    + QStringLiteral(", all_copies, undoes, undone_by, catalogue_step, copy_step, old_catalogue_date, "
                     "new_catalogue_date, catalogue_left_alone, copy_rows, left_alone_rows, message");

// A copy row's date columns: each copy date as found, then each as written.
const QString RowDateColumns = CorrectedDates::journalRowColumns();

// A correction or a redo that may have written something and is not taken
// back: what an undo must not overwrite, and what Ctrl+Z takes back.
const QString InEffect = QStringLiteral("kind in (0,2) and undone_by is null and "
                                        "(catalogue_step in (1,2) or copy_step in (1,2))");

// Rows per INSERT of an entry's rows; each statement stays within every
// engine's limits on rows (SQL Server: 1,000) and bound values (2,100).
constexpr int RowsPerInsert = 400;

// Throws when the name has no open connection, so its callers use the result without a null test.
// Methods that can do without a connection, such as location() and limited(), ask Database::find
// themselves.
Database *databaseOf(const QString &name)
{
    Database *db = Database::find(name);
    if (!db)
        throw ZentorError(QStringLiteral("数据库连接 %1 没有打开").arg(name), ZentorError::Kind::Database);
    return db;
}

// A text as it stands in a statement: a literal when it is plain, else a
// bound value (see StoredValueSql); NULL for none.
QString text(const StoredValue &v, QStringList &params)
{
    // May append to params, so calls must be made in the order in which their results stand in the
    // statement; otherwise a value is bound to another's question mark.
    return StoredValueSql(v, params);
}

// For texts that are never NULL in the table: a null QString is stored as an empty text. Pass a
// StoredValue instead where NULL has to stay apart from empty.
QString text(const QString &v, QStringList &params)
{
    return StoredValueSql(StoredValue(v.isNull() ? QStringLiteral("") : v), params);
}

QString number(qint64 n)
{
    return QString::number(n);
}

// An entry's choice columns' values, in their order: "1,0,1".
QString choiceNumbers(const DateChoices &c)
{
    QStringList out;
    for (int d = 0; d < CorrectedDates::Count; ++d)
        out << number(c.has(d));
    return out.join(QLatin1Char(','));
}

// Zero stands for "no entry" in memory and NULL in the table. Reading needs no counterpart, as a
// NULL turns into 0 through toLongLong() in entryOf().
QString idOrNull(qint64 id)
{
    return id ? QString::number(id) : QStringLiteral("null");
}

// Dates are kept as ISO text, for example 2024-03-05, which entryOf() parses back with the same
// format. An invalid date becomes NULL.
QString dateOrNull(const QDate &d, QStringList &params)
{
    return d.isValid() ? text(StoredValue(d.toString(Qt::ISODate)), params) : QStringLiteral("null");
}

// Keeps a database NULL apart from an empty text. An undo compares and restores the values as they
// were found, so the two must not be merged.
StoredValue storedOf(const QVariant &v)
{
    if (v.isNull() || !v.isValid())
        return std::nullopt;
    return v.toString();
}

// A NULL or a text that is no number gives 0, as QVariant::toInt() does.
int intOf(const Query &q, const char *field)
{
    return q.fieldValue(QLatin1String(field)).toInt();
}

// Builds an entry from the query's current row without moving it. The copy rows are not filled in
// here; entry() and the entries() overload for a list of ids add them.
JournalEntry entryOf(const Query &q)
{
    JournalEntry e;
    e.id = q.fieldValue(QStringLiteral("id")).toLongLong();
    e.uid = q.fieldText(QStringLiteral("entry_uid"));
    // The text was written in UTC with a closing Z, so parsing gives a UTC time, which is then
    // shown in local time. A text that can't be parsed leaves the time invalid rather than
    // replacing it.
    QDateTime at = QDateTime::fromString(q.fieldText(QStringLiteral("at_utc")), Qt::ISODateWithMs);
    e.at = at.isValid() ? at.toLocalTime() : at;
    e.computer = q.fieldText(QStringLiteral("computer"));
    e.osUser = q.fieldText(QStringLiteral("os_user"));
    e.dataSource = q.fieldText(QStringLiteral("data_source"));
    e.bookCode = q.fieldText(QStringLiteral("book_code"));
    e.barcode = q.fieldText(QStringLiteral("barcode"));
    e.title = q.fieldText(QStringLiteral("title"));
    // Clamped before the cast, so that a number outside the enumeration can't become a value the
    // code has no case for: a stored 7 is read as 2. The two step columns below are held to 0 to 3
    // in the same way.
    e.kind = EntryKind(qBound(0, intOf(q, "kind"), 2));
    e.newDate = QDate::fromString(q.fieldText(QStringLiteral("new_date")), Qt::ISODate);
    for (int d = 0; d < CorrectedDates::Count; ++d)
        e.choices.set(d, intOf(q, CorrectedDates::date(d).journalChoice) != 0);
    e.choices.allCopies = intOf(q, "all_copies") != 0;
    e.undoes = q.fieldValue(QStringLiteral("undoes")).toLongLong();
    e.undoneBy = q.fieldValue(QStringLiteral("undone_by")).toLongLong();
    e.catalogueStep = StepState(qBound(0, intOf(q, "catalogue_step"), 3));
    e.copyStep = StepState(qBound(0, intOf(q, "copy_step"), 3));
    e.oldCatalogueDate = storedOf(q.fieldValue(QStringLiteral("old_catalogue_date")));
    e.newCatalogueDate = storedOf(q.fieldValue(QStringLiteral("new_catalogue_date")));
    e.catalogueLeftAlone = intOf(q, "catalogue_left_alone") != 0;
    e.copyRowCount = intOf(q, "copy_rows");
    e.leftAloneCount = intOf(q, "left_alone_rows");
    e.message = q.fieldText(QStringLiteral("message"));
    e.batch = q.fieldText(QStringLiteral("batch_uid"));
    e.login = q.fieldText(QStringLiteral("db_login"));
    const QVariant sealed = q.fieldValue(QStringLiteral("sealed_rows"));
    // -1 marks an entry without a seal, which is different from one sealed with no rows (0).
    // untrusted() relies on the difference.
    e.sealedRows = sealed.isNull() ? -1 : sealed.toInt();
    e.format = 2;
    return e;
}

// Whether the server refused a statement for want of a right.
bool refusedForRight(const QString &message)
{
    // Phrases the database servers use when a right is missing, matched anywhere in the message
    // and in any case. A message with none of them gets the general advice in fail(). check()
    // words its own error with the first phrase on purpose.
    static const char *const words[] = {"permission denied", "command denied", "permission was denied",
                                        "access denied",     "not authorized", "insufficient privilege"};
    for (const char *w : words)
        if (message.contains(QLatin1String(w), Qt::CaseInsensitive))
            return true;
    return false;
}

} // namespace

// Runs no statement: the query object is only prepared, and the schema is inspected when schema()
// is first asked.
SharedJournal::SharedJournal(const QString &databaseName)
    : m_databaseName(databaseName), m_query(std::make_unique<Query>(QStringLiteral("qrSharedJournal"), databaseName))
{}

// Takes over a schema state the caller has already read, which spares schema() a second
// inspection. The state must belong to the same database.
SharedJournal::SharedJournal(const QString &databaseName, const JournalSchema::State &state)
    : SharedJournal(databaseName)
{
    m_schema = state;
}

SharedJournal::~SharedJournal() = default;

// Used in error messages, also when the connection is gone, so it falls back to the connection's
// name instead of throwing.
QString SharedJournal::location() const
{
    const Database *db = Database::find(m_databaseName);
    return QStringLiteral("数据库 %1 中的共享修改记录（%2、%3）")
        .arg(db ? db->aliasName() : m_databaseName, QLatin1String(EntryTable), QLatin1String(RowTable));
}

// Only checks that the connection exists, by the exception databaseOf() throws. It neither
// connects nor looks at the tables.
void SharedJournal::open()
{
    databaseOf(m_databaseName);
}

void SharedJournal::close()
{
    m_query->close();
}

// Always ends in an exception; callers have no return after it and count on that. `right` and
// `table` name what the failed statement needed; leave `right` empty when the failure can't be a
// missing grant, as with a failed commit.
void SharedJournal::fail(const QString &what, const QString &detail, const QString &right, const char *table) const
{
    const QString d = detail.trimmed();
    QString advice;
    // Both are needed: the caller has named a right, and the server's message reads like a
    // refusal. A broken connection during an INSERT thus gets the connection advice, not the one
    // about grants.
    if (!right.isEmpty() && refusedForRight(d)) {
        advice = QStringLiteral("本程序的数据库用户缺少%1 %2 的 %3 权限，请管理员按 docs/database-rights.md 授权"
                                "（/usr/share/zentor/rights/ 中的 *-journal-grants.sql）。")
                     .arg(right == QLatin1String("EXECUTE") ? QStringLiteral("例程") : QStringLiteral("表"),
                          QLatin1String(table), right);
    } else {
        advice = QStringLiteral("请检查与数据库的连接；问题仍在时请联系管理员。");
    }
    throw ZentorError(QStringLiteral("%1%2：%3。%4").arg(location(), what, d, advice), ZentorError::Kind::Database);
}

// For statements without a result. Text and parameters must be set on the query beforehand; a
// failure comes out through fail() with the right and table given.
void SharedJournal::run(Query &q, const QString &right, const char *table)
{
    try {
        q.execSql();
    } catch (const ZentorError &err) {
        fail(QStringLiteral("无法写入"), err.message(), right, table);
    }
}

// SQL Server puts the row limit before the columns, the other engines after everything else, which
// is why the statement arrives in two parts. With "id from t", "order by id desc" and 1 it gives
// "select top 1 id from t order by id desc" or "select id from t order by id desc limit 1". `rest`
// has to carry the whole where and order by.
QString SharedJournal::limited(const QString &columnsAndFrom, const QString &rest, int n) const
{
    const Database *db = Database::find(m_databaseName);
    if (db && db->engine() == Database::Engine::SqlServer)
        return QStringLiteral("select top %1 %2 %3").arg(n).arg(columnsAndFrom, rest);
    return QStringLiteral("select %1 %2 limit %3").arg(columnsAndFrom, rest).arg(n);
}

qint64 SharedJournal::add(JournalEntry &e)
{
    return insert(e, false);
}

// Stores several entries or none. One transaction is opened here, and m_inGroup tells insert() not
// to begin or commit its own for each entry. On success each entry has its id; after a failure all
// ids are 0 again.
void SharedJournal::addGroup(const QList<JournalEntry *> &group)
{
    // A single entry needs no group: insert() already puts it and its rows under one transaction.
    if (group.size() == 1) {
        insert(*group.first(), false);
        return;
    }
    Database *db = databaseOf(m_databaseName);
    // Reconnecting is possible only now, before anything is written. Once the group has begun, a
    // lost connection has taken its earlier entries along, and readyToInsert() then fails instead
    // of reopening.
    if (!db->isConnected()) {
        try {
            db->reopen();
        } catch (const ZentorError &err) {
            fail(QStringLiteral("无法写入"), err.message());
        }
    }
    // Asked before the transaction: a failed probe would end it on PostgreSQL.
    keepsBatches();
    // Taken after the possible reopen, so that it refers to the connection now in use.
    QSqlDatabase connection = db->connection();
    if (!connection.transaction())
        fail(QStringLiteral("无法写入"), connection.lastError().text());
    // Set as soon as the transaction has begun and cleared on both ways out, after the commit and
    // in the catch block. A new exit from this method has to clear it as well, together with
    // m_inGroup.
    db->setHoldsTransaction(true);
    m_inGroup = true;
    try {
        for (JournalEntry *e : group)
            insert(*e, false);
        if (WriteStepHook)
            WriteStepHook(WriteStep::JournalWrite);
        // Inside the try block, so that a refused commit is rolled back and resets the ids like
        // any other failure.
        if (!connection.commit())
            fail(QStringLiteral("无法写入"), connection.lastError().text());
    } catch (...) {
        // Reset before anything else: if it stayed set, the next insert() would take itself for
        // part of a group and write without a transaction.
        m_inGroup = false;
        db->setHoldsTransaction(false);
        if (db->isConnected())
            db->connection().rollback();
        // Ids handed out inside the transaction name rows that the rollback has removed; an entry
        // that kept one would look stored.
        for (JournalEntry *e : group)
            e->id = 0;
        throw;
    }
    m_inGroup = false;
    db->setHoldsTransaction(false);
}

qint64 SharedJournal::addCopy(JournalEntry &e)
{
    return insert(e, true);
}

// Decides the write path for the whole class. Without an open connection it answers false, and the
// direct path then fails in databaseOf().
bool SharedJournal::viaRoutines() const
{
    const Database *db = Database::find(m_databaseName);
    return db && db->engine() != Database::Engine::SQLite && db->engine() != Database::Engine::Other;
}

// Inspected once and kept for the life of the object, so tables changed afterwards are not noticed
// by it. A failed inspection leaves nothing behind, and the next call tries again; since fail()
// throws, the value is present at the return.
const JournalSchema::State &SharedJournal::schema()
{
    if (!m_schema) {
        try {
            m_schema = JournalSchema::Inspect(m_databaseName);
        } catch (const ZentorError &err) {
            fail(QStringLiteral("无法读取"), err.message());
        }
    }
    return *m_schema;
}

// The gate before each kind of write: it throws with the schema's own description of the problem
// before a statement is sent. Reading does not pass through it, so an incomplete journal can still
// be shown.
void SharedJournal::requireComplete()
{
    const QString problem = schema().problem();
    if (!problem.isEmpty())
        throw ZentorError(location() + QStringLiteral("无法写入：") + problem, ZentorError::Kind::Database);
}

// Arguments are finished SQL pieces (literals, casts or question marks) and are matched by
// position. For zentor_journal_set_undone with 7 and 9 the result is "select * from
// zentor_journal_set_undone(7,9)" on PostgreSQL, "exec zentor_journal_set_undone 7,9" on SQL
// Server and "call zentor_journal_set_undone(7,9)" on MariaDB. The PostgreSQL form makes the
// function's result columns readable by name, as insert() needs.
QString SharedJournal::call(const char *routine, const QStringList &arguments) const
{
    const Database *db = Database::find(m_databaseName);
    const Database::Engine engine = db ? db->engine() : Database::Engine::Other;
    if (engine == Database::Engine::PostgreSQL)
        return QStringLiteral("select * from %1(%2)").arg(QLatin1String(routine), arguments.join(QLatin1Char(',')));
    if (engine == Database::Engine::SqlServer)
        return QStringLiteral("exec %1 %2").arg(QLatin1String(routine), arguments.join(QLatin1Char(',')));
    return QStringLiteral("call %1(%2)").arg(QLatin1String(routine), arguments.join(QLatin1Char(',')));
}

namespace {

// Rows per call of the routines that add an entry's rows, as one JSON text.
constexpr int RowsPerCall = 2000;
// Fates per call of the routine that records an undo's outcome.
constexpr int FatesPerCall = 20000;

// A missing value becomes JSON null and an empty text stays "", so the difference survives the way
// through JSON.
QJsonValue jsonOf(const StoredValue &v)
{
    return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}

// Covers rows from `from` up to but not including `to`. An empty range gives "[]", which is what
// an entry without copies sends.
QString rowsJson(const QList<JournalCopyRow> &rows, qsizetype from, qsizetype to)
{
    QJsonArray all;
    for (qsizetype i = from; i < to; ++i) {
        const JournalCopyRow &r = rows.at(i);
        // The row's columns in their order: barcode, each copy date as
        // found, each as written, fate.
        QJsonArray row{r.barcode};
        for (const StoredValue &v : r.found)
            row.append(jsonOf(v));
        for (const StoredValue &v : r.written)
            row.append(jsonOf(v));
        row.append(int(r.fate));
        all.append(row);
    }
    return QString::fromUtf8(QJsonDocument(all).toJson(QJsonDocument::Compact));
}

} // namespace

// Adds the entry with its first block of rows in one routine call, then the other blocks with the
// token that call returned, and flags the last block as the closing one. On success it fills in
// e's id and returns it; on failure through the routines the id is 0 and the exception passes on.
qint64 SharedJournal::insert(JournalEntry &e, bool asItStands)
{
    requireComplete();
    if (!viaRoutines())
        return insertDirect(e, asItStands);
    // May reconnect and fills in a missing time, computer and uid, so it has to come before the
    // arguments are built and before the transaction begins.
    Database *db = readyToInsert(e);
    const bool pg = db->engine() == Database::Engine::PostgreSQL;
    QStringList params;
    // Typed where PostgreSQL would have to guess, so that the one function
    // of the name is found.
    auto str = [&](const QString &v) {
        // PostgreSQL chooses a function by its argument types, and a bare literal or placeholder
        // has none yet. The cast is left out elsewhere; SQL Server's exec, for one, takes no
        // expressions as arguments.
        const QString t = text(v, params);
        return pg ? QStringLiteral("cast(%1 as varchar)").arg(t) : t;
    };
    // Unlike str(), this keeps a missing value as NULL.
    auto stored = [&](const StoredValue &v) {
        const QString t = text(v, params);
        return pg ? QStringLiteral("cast(%1 as varchar)").arg(t) : t;
    };
    // For optional texts: an empty one is stored as NULL. PostgreSQL needs the type even then.
    auto orNull = [&](const QString &v) {
        return v.isEmpty() ? (pg ? QStringLiteral("cast(null as varchar)") : QStringLiteral("null")) : str(v);
    };
    // Always a placeholder, never a literal as text() may choose: the JSON of a block of rows can
    // be very long.
    auto bound = [&](const QString &v) {
        params << v;
        return pg ? QStringLiteral("cast(? as text)") : QStringLiteral("?");
    };
    const qsizetype firstEnd = qMin<qsizetype>(e.rows.size(), RowsPerCall);
    // Tells the routine whether more rows follow. An entry without rows has firstEnd 0, equal to
    // its size, so the first call already closes it.
    const bool complete = firstEnd == e.rows.size();
    // The order is the routine's parameter order. The elements of a braced list are evaluated from
    // left to right, so params fills in the order of the question marks; moving these calls into
    // ordinary function arguments would lose that guarantee. Names, title, message and batch are
    // cut to a length, while uid, record key and barcode go in whole, because a shortened key
    // would point at something else.
    const QStringList arguments{str(e.uid),
                                str(e.at.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"))),
                                str(e.computer.left(255)),
                                str(e.osUser.left(255)),
                                str(e.dataSource.left(255)),
                                str(e.bookCode),
                                str(e.barcode),
                                str(e.title.left(400)),
                                number(int(e.kind)),
                                e.newDate.isValid() ? str(e.newDate.toString(Qt::ISODate)) : orNull({}),
                                choiceNumbers(e.choices),
                                number(e.choices.allCopies),
                                e.undoes ? number(e.undoes)
                                         : (pg ? QStringLiteral("cast(null as bigint)") : QStringLiteral("null")),
                                number(int(e.catalogueStep)),
                                number(int(e.copyStep)),
                                stored(e.oldCatalogueDate),
                                stored(e.writtenCatalogueDate()),
                                number(e.catalogueLeftAlone),
                                number(e.copyRowCount),
                                number(e.leftAloneCount),
                                orNull(e.message.left(2000)),
                                orNull(e.batch.left(40)),
                                bound(rowsJson(e.rows, 0, firstEnd)),
                                number(complete ? 1 : 0)};

    // In a group, the group's transaction holds every entry.
    const bool own = !m_inGroup;
    QSqlDatabase connection = db->connection();
    if (own) {
        if (!connection.transaction())
            fail(QStringLiteral("无法写入"), connection.lastError().text());
        db->setHoldsTransaction(true);
    }
    try {
        // The query is shared by all methods, so the parameters of the statement before have to be
        // cleared each time a new one is set.
        Query &q = *m_query;
        q.setSql({call("zentor_journal_add", arguments)});
        q.clearParams();
        for (const QString &p : std::as_const(params))
            q.addParam(p);
        QString token;
        try {
            q.open();
            // An empty result is turned into id 0 here and rejected by the test below, inside the
            // try block, so that it is rolled back.
            e.id = q.eof() ? 0 : q.fieldValue(QStringLiteral("entry_id")).toLongLong();
            token = q.eof() ? QString() : q.fieldText(QStringLiteral("entry_token"));
            q.close();
        } catch (const ZentorError &err) {
            // Closed before the exception leaves, so that the shared query is not still open
            // during the rollback or at its next use.
            q.close();
            fail(QStringLiteral("无法写入"), err.message(), QStringLiteral("EXECUTE"), "zentor_journal_add");
        }
        if (e.id <= 0)
            fail(QStringLiteral("无法写入"), QStringLiteral("服务器没有给出新记录的编号"));
        // Runs only when the first call didn't hold all rows. With 4,500 rows the first call takes
        // 0 to 1,999, then this loop sends 2,000 to 3,999 with flag 0 and 4,000 to 4,499 with flag
        // 1. `at` is passed on as the block's starting position.
        for (qsizetype at = firstEnd; at < e.rows.size(); at += RowsPerCall) {
            const qsizetype end = qMin<qsizetype>(e.rows.size(), at + RowsPerCall);
            QStringList rowParams;
            // The token is added to the parameters before the JSON because it stands before it in
            // the call.
            const QString tokenArg = text(token, rowParams);
            rowParams << rowsJson(e.rows, at, end);
            q.setSql({call("zentor_journal_add_rows",
                           {number(e.id), pg ? QStringLiteral("cast(%1 as varchar)").arg(tokenArg) : tokenArg,
                            number(at), pg ? QStringLiteral("cast(? as text)") : QStringLiteral("?"),
                            number(end == e.rows.size() ? 1 : 0)})});
            q.clearParams();
            for (const QString &p : std::as_const(rowParams))
                q.addParam(p);
            run(q, QStringLiteral("EXECUTE"), "zentor_journal_add_rows");
        }
        // Runs when the entry and its rows are written but not yet committed. Inside a group it is
        // skipped, as addGroup() runs it once for all entries.
        if (own && WriteStepHook)
            WriteStepHook(WriteStep::JournalWrite);
        if (own && !connection.commit())
            fail(QStringLiteral("无法写入"), connection.lastError().text());
    } catch (...) {
        if (own) {
            db->setHoldsTransaction(false);
            if (db->isConnected())
                db->connection().rollback();
        }
        // The rollback has taken the row away, so the number must not stay with the entry. In a
        // group this happens too, and addGroup() does the rollback.
        e.id = 0;
        throw;
    }
    if (own)
        db->setHoldsTransaction(false);
    e.format = 2;
    e.sealedRows = int(e.rows.size());
    // Remembers the fates as stored, so that setOutcome() can send only those that differ.
    QList<RowFate> fates;
    fates.reserve(e.rows.size());
    for (const JournalCopyRow &r : std::as_const(e.rows))
        fates << r.fate;
    // Only the newest few are kept: an outcome follows its entry at once.
    if (m_storedFates.size() > 8)
        m_storedFates.clear();
    // Once nine lists are held, the next entry empties the map before its own goes in. Losing a
    // list costs only work: setOutcome() then finds none for the entry and sends every fate.
    m_storedFates.insert(e.id, fates);
    return e.id;
}

// Prepares both write paths. It changes the entry: time, computer and uid are filled in when
// missing and left alone when present, so an entry copied from another journal keeps its own.
Database *SharedJournal::readyToInsert(JournalEntry &e)
{
    Database *db = databaseOf(m_databaseName);
    // A group's transaction is gone with its connection.
    if (m_inGroup && !db->isConnected())
        fail(QStringLiteral("无法写入"), QStringLiteral("与数据库的连接在写入时断开"));
    if (!db->isConnected()) {
        try {
            db->reopen();
        } catch (const ZentorError &err) {
            fail(QStringLiteral("无法写入"), err.message());
        }
    }
    if (!e.at.isValid())
        e.at = QDateTime::currentDateTime();
    if (e.computer.isEmpty())
        e.computer = computer();
    // The uid names an entry independently of the number the server gives it. idOf() searches by
    // it, and insertDirect() uses it to find the new number on engines that can't report it.
    if (e.uid.isEmpty())
        e.uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    return db;
}

// Writes the entry and its rows with plain inserts, for engines without the routines. asItStands
// decides undone_by: an entry added by addCopy() keeps its value, a new one starts with NULL and
// so can be undone.
qint64 SharedJournal::insertDirect(JournalEntry &e, bool asItStands)
{
    Database *db = readyToInsert(e);
    const Database::Engine engine = db->engine();
    // Asked before the transaction: a failed probe would end it on PostgreSQL.
    const bool batches = keepsBatches();
    // Refused rather than stored without its batch, because batchEntries() could then never find
    // it as part of one.
    if (!e.batch.isEmpty() && !batches)
        throw ZentorError(location()
                              + QStringLiteral("无法写入：表 zentor_journal_entry 还没有批量修改所需的 batch_uid 列。"
                                               "请管理员运行 zentor-admin journal setup 添加该列。"),
                          ZentorError::Kind::Database);

    // In the order of the columns below. Names and the title as far as their
    // columns go; the keys whole, or the entry is refused.
    QStringList params;
    // Matched to the column list by position, so both must change together. rows_added and
    // sealed_rows already carry the full number although the rows follow later; the common
    // transaction makes them visible together. The last flag, outcome_recorded, is 1 for a
    // correction and for an undo or redo with neither step pending, and 0 for an undo whose copy
    // step is still pending.
    const QString values =
        QStringList{text(e.uid, params),
                    text(e.at.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")), params),
                    text(e.computer.left(255), params),
                    text(e.osUser.left(255), params),
                    text(e.dataSource.left(255), params),
                    text(e.bookCode, params),
                    text(e.barcode, params),
                    text(e.title.left(400), params),
                    number(int(e.kind)),
                    dateOrNull(e.newDate, params),
                    choiceNumbers(e.choices),
                    number(e.choices.allCopies),
                    idOrNull(e.undoes),
                    idOrNull(asItStands ? e.undoneBy : 0),
                    number(int(e.catalogueStep)),
                    number(int(e.copyStep)),
                    text(e.oldCatalogueDate, params),
                    text(e.writtenCatalogueDate(), params),
                    number(e.catalogueLeftAlone),
                    number(e.copyRowCount),
                    number(e.leftAloneCount),
                    e.message.isEmpty() ? QStringLiteral("null") : text(e.message.left(2000), params),
                    text(e.at.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")), params),
                    number(e.rows.size()),
                    number(e.rows.size()),
                    number(e.kind == EntryKind::Correction
                           || (e.catalogueStep != StepState::Pending && e.copyStep != StepState::Pending))}
            .join(QLatin1Char(','))
        + (batches ? QLatin1Char(',') + (e.batch.isEmpty() ? QStringLiteral("null") : text(e.batch.left(40), params))
                   : QString());
    // batch_uid comes last because it is optional: the column and its value are added under the
    // same condition, which keeps the two lists equally long.
    const QString columns =
        QStringLiteral(
            "insert into zentor_journal_entry (entry_uid, at_utc, computer, os_user, data_source, book_code, barcode, "
            "title, kind, new_date, %1, all_copies, undoes, undone_by, catalogue_step, copy_step, "
            "old_catalogue_date, new_catalogue_date, catalogue_left_alone, copy_rows, left_alone_rows, message, "
            "desk_at_utc, rows_added, sealed_rows, outcome_recorded%2)")
            .arg(CorrectedDates::journalChoiceColumns(), batches ? QStringLiteral(", batch_uid") : QString());
    // The server's number comes back with the insert, where the engine can
    // say it in the same statement.
    QStringList lines{columns};
    // Says whether the insert itself yields the new id. If so it must be run with open() to read
    // the result; if not, it is run with execSql() and a second query asks for the id.
    bool returning = true;
    switch (engine) {
    // SQL Server wants its output clause between the column list and the values; the returning
    // clause of the engines below goes at the end.
    case Database::Engine::SqlServer:
        lines << QStringLiteral("output inserted.id") << QStringLiteral("values (%1)").arg(values);
        break;
    case Database::Engine::PostgreSQL:
    case Database::Engine::MariaDB:
        lines << QStringLiteral("values (%1)").arg(values) << QStringLiteral("returning id");
        break;
    case Database::Engine::SQLite:
        // Its ODBC driver gives no result for an insert that returns one:
        // the number is asked for next, on the same connection.
    case Database::Engine::Other:
        lines << QStringLiteral("values (%1)").arg(values);
        returning = false;
        break;
    }

    // In a group, the group's transaction holds every entry.
    const bool own = !m_inGroup;
    QSqlDatabase connection = db->connection();
    if (own) {
        if (!connection.transaction())
            fail(QStringLiteral("无法写入"), connection.lastError().text());
        db->setHoldsTransaction(true);
    }
    try {
        Query &q = *m_query;
        q.setSql(lines);
        q.clearParams();
        for (const QString &p : std::as_const(params))
            q.addParam(p);
        try {
            if (returning) {
                q.open();
                e.id = q.eof() ? 0 : q.fieldValue(QStringLiteral("id")).toLongLong();
                q.close();
            } else {
                q.execSql();
            }
        } catch (const ZentorError &err) {
            fail(QStringLiteral("无法写入"), err.message(), QStringLiteral("INSERT"), EntryTable);
        }
        if (!returning) {
            q.clearParams();
            // last_insert_rowid() belongs to the connection, so it has to be asked on this one
            // before any row is inserted into the other table, which would replace it.
            if (engine == Database::Engine::SQLite) {
                q.setSql({QStringLiteral("select last_insert_rowid() as id")});
            } else {
                // With no common way to ask an unknown engine for its last id, the entry is found
                // again by the uid that readyToInsert() made sure of.
                q.setSql({QStringLiteral("select id from zentor_journal_entry where entry_uid=?")});
                q.addParam(e.uid);
            }
            try {
                q.open();
                e.id = q.eof() ? 0 : q.fieldValue(QStringLiteral("id")).toLongLong();
                q.close();
            } catch (const ZentorError &err) {
                fail(QStringLiteral("无法读取"), err.message(), QStringLiteral("SELECT"), EntryTable);
            }
        }
        if (e.id <= 0)
            fail(QStringLiteral("无法写入"), QStringLiteral("服务器没有给出新记录的编号"));

        // 900 rows make three statements of 400, 400 and 100; an entry without rows makes none.
        for (qsizetype at = 0; at < e.rows.size(); at += RowsPerInsert) {
            QStringList rowParams;
            QStringList tuples;
            const qsizetype end = qMin(e.rows.size(), at + RowsPerInsert);
            for (qsizetype i = at; i < end; ++i) {
                const JournalCopyRow &r = e.rows.at(i);
                // `i` is the row's seq, counted from 0 over the whole entry and not per statement.
                // setOutcome() addresses rows by this position, so e.rows must keep its order
                // between the insert and the outcome.
                QStringList values{number(e.id), number(i), text(r.barcode, rowParams)};
                for (const StoredValue &v : r.found)
                    values << text(v, rowParams);
                for (const StoredValue &v : r.written)
                    values << text(v, rowParams);
                values << number(int(r.fate));
                tuples << QLatin1Char('(') + values.join(QLatin1Char(',')) + QLatin1Char(')');
            }
            q.setSql({QStringLiteral("insert into zentor_journal_row (entry_id, seq, barcode, %1, fate)")
                          .arg(RowDateColumns),
                      QStringLiteral("values ") + tuples.join(QLatin1Char(','))});
            q.clearParams();
            for (const QString &p : std::as_const(rowParams))
                q.addParam(p);
            run(q, QStringLiteral("INSERT"), RowTable);
        }
        if (own && WriteStepHook)
            WriteStepHook(WriteStep::JournalWrite);
        if (own && !connection.commit())
            fail(QStringLiteral("无法写入"), connection.lastError().text());
    } catch (...) {
        // A transaction begun by addGroup() is left for addGroup() to roll back; ending it here
        // would cut the group in two.
        if (own) {
            db->setHoldsTransaction(false);
            if (db->isConnected())
                db->connection().rollback();
        }
        throw;
    }
    if (own)
        db->setHoldsTransaction(false);
    e.format = 2;
    QList<RowFate> fates;
    fates.reserve(e.rows.size());
    for (const JournalCopyRow &r : std::as_const(e.rows))
        fates << r.fate;
    // Only the newest few are kept: an outcome follows its entry at once.
    if (m_storedFates.size() > 8)
        m_storedFates.clear();
    m_storedFates.insert(e.id, fates);
    return e.id;
}

// `column` goes into the statement as it is and must be one of the two names that
// setCatalogueStep() and setCopyStep() pass. This is a single statement without a transaction of
// its own, so it takes effect as soon as it has run, unless the caller holds one.
void SharedJournal::setStep(qint64 id, const char *column, StepState state, const QString &message)
{
    requireComplete();
    if (viaRoutines()) {
        QStringList params;
        const bool pg = databaseOf(m_databaseName)->engine() == Database::Engine::PostgreSQL;
        const QString m = message.isEmpty() ? QStringLiteral("null") : text(message.left(2000), params);
        // The routine takes the step as a number: 0 for the catalogue step, 1 for the copy step.
        m_query->setSql(
            {call("zentor_journal_set_step",
                  {number(id),
                   QLatin1String(column) == QLatin1String("catalogue_step") ? QStringLiteral("0") : QStringLiteral("1"),
                   number(int(state)), pg ? QStringLiteral("cast(%1 as varchar)").arg(m) : m})});
        m_query->clearParams();
        for (const QString &p : std::as_const(params))
            m_query->addParam(p);
        run(*m_query, QStringLiteral("EXECUTE"), "zentor_journal_set_step");
        return;
    }
    QStringList params;
    QString set = QStringLiteral("%1=%2").arg(QLatin1String(column)).arg(int(state));
    // Without a message the column is not mentioned, so a message stored earlier stays.
    if (!message.isEmpty())
        set += QStringLiteral(", message=") + text(message.left(2000), params);
    m_query->setSql({QStringLiteral("update zentor_journal_entry set %1 where id=%2").arg(set, number(id))});
    m_query->clearParams();
    for (const QString &p : std::as_const(params))
        m_query->addParam(p);
    run(*m_query, QStringLiteral("UPDATE"), EntryTable);
}

void SharedJournal::setCatalogueStep(qint64 id, StepState state, const QString &message)
{
    setStep(id, "catalogue_step", state, message);
}

void SharedJournal::setCopyStep(qint64 id, StepState state, const QString &message)
{
    setStep(id, "copy_step", state, message);
}

// Once undone_by is set, the entry no longer meets InEffect: latestUndoable() passes over it and
// laterWriters() no longer counts it as standing in the way of an older undo.
void SharedJournal::setUndone(qint64 id, qint64 undoId)
{
    requireComplete();
    if (viaRoutines()) {
        m_query->setSql({call("zentor_journal_set_undone", {number(id), number(undoId)})});
        m_query->clearParams();
        run(*m_query, QStringLiteral("EXECUTE"), "zentor_journal_set_undone");
        return;
    }
    m_query->setSql(
        {QStringLiteral("update zentor_journal_entry set undone_by=%1 where id=%2").arg(number(undoId), number(id))});
    m_query->clearParams();
    run(*m_query, QStringLiteral("UPDATE"), EntryTable);
}

// Brings a stored entry in line with what its statements really did: the counts, the fates that
// changed and, for an undo or redo, the values found in rows it had to leave. It compares with the
// fates remembered at the insert, so e.rows must be in the order in which it was stored.
void SharedJournal::setOutcome(const JournalEntry &e)
{
    requireComplete();
    // An undo's or redo's row left alone or gone goes with what it holds
    // now, and so does the record's date when its catalogue step left it
    // alone. A correction's values stay as it read them: what it left alone
    // is its fates and counts.
    const bool held = e.kind != EntryKind::Correction;
    if (viaRoutines()) {
        // The fates the statements' counts changed (all when this object
        // didn't add the entry), a call per part; the last one closes it.
        const QList<RowFate> stored = m_storedFates.value(e.id);
        // Elements have two shapes. [-1, date] carries the record's catalogue date, -1 being no
        // possible row position; [3, fate] sets the fate of row 3, with the found dates after it
        // when the row was left alone or gone.
        QList<QJsonArray> changed;
        if (held && e.catalogueLeftAlone)
            changed << QJsonArray{-1, jsonOf(e.oldCatalogueDate)};
        for (qsizetype i = 0; i < e.rows.size(); ++i) {
            const JournalCopyRow &r = e.rows.at(i);
            // For an entry this object doesn't remember, `stored` is empty, the first test fails
            // for each row and all fates are sent.
            if (i < stored.size() && stored.at(i) == r.fate)
                continue;
            QJsonArray element{int(i), int(r.fate)};
            if (held && (r.fate == RowFate::LeftAlone || r.fate == RowFate::Gone))
                for (const StoredValue &v : r.found)
                    element.append(jsonOf(v));
            changed << element;
        }
        const bool pg = databaseOf(m_databaseName)->engine() == Database::Engine::PostgreSQL;
        qsizetype at = 0;
        // Runs at least once: with no fate changed, the counts and the closing flag still have to
        // be sent, along with "[]". 45,000 elements go as 20,000, 20,000 and 5,000, and only the
        // last call has flag 1. The counts are repeated in each call.
        do {
            QJsonArray part;
            const qsizetype end = qMin<qsizetype>(changed.size(), at + FatesPerCall);
            for (qsizetype i = at; i < end; ++i)
                part.append(changed.at(i));
            m_query->setSql(
                {call("zentor_journal_set_outcome",
                      {number(e.id), number(e.catalogueLeftAlone), number(e.copyRowCount), number(e.leftAloneCount),
                       pg ? QStringLiteral("cast(? as text)") : QStringLiteral("?"),
                       number(end == changed.size() ? 1 : 0)})});
            m_query->clearParams();
            m_query->addParam(QString::fromUtf8(QJsonDocument(part).toJson(QJsonDocument::Compact)));
            // Not through run(), because one particular refusal gets its own message below, naming
            // the remedy for outdated routines.
            try {
                m_query->execSql();
            } catch (const ZentorError &err) {
                // Routines made before a correction's outcome was taken
                // refuse it.
                if (e.kind == EntryKind::Correction
                    && err.message().contains(QLatin1String("no undo or redo"), Qt::CaseInsensitive))
                    throw ZentorError(location()
                                          + QStringLiteral("无法记下这次修改的结果：数据库中的例程 "
                                                           "zentor_journal_set_outcome 是旧版，不接受修改的结果。"
                                                           "请管理员运行 zentor-admin journal setup 重建例程"
                                                           "（所有记录和权限保持不变）。"),
                                      ZentorError::Kind::Database);
                fail(QStringLiteral("无法写入"), err.message(), QStringLiteral("EXECUTE"),
                     "zentor_journal_set_outcome");
            }
            at = end;
        } while (at < changed.size());
        m_storedFates.remove(e.id);
        return;
    }
    // The held date is the only value here that may need binding; the others are numbers written
    // into the text.
    QStringList params;
    const QString heldDate = held && e.catalogueLeftAlone
                                 ? QStringLiteral(", old_catalogue_date=%1").arg(text(e.oldCatalogueDate, params))
                                 : QString();
    m_query->setSql({QStringLiteral("update zentor_journal_entry set catalogue_left_alone=%1, copy_rows=%2, "
                                    "left_alone_rows=%3%4 where id=%5")
                         .arg(number(e.catalogueLeftAlone), number(e.copyRowCount), number(e.leftAloneCount), heldDate,
                              number(e.id))});
    m_query->clearParams();
    for (const QString &p : std::as_const(params))
        m_query->addParam(p);
    run(*m_query, QStringLiteral("UPDATE"), EntryTable);
    // The rows whose fate the statements' counts changed, a statement per
    // fate and group of rows.
    const QList<RowFate> stored = m_storedFates.value(e.id);
    // Row positions grouped by their new fate, so that rows sharing one are updated together: rows
    // 2 and 5 give a single "seq in (2,5)".
    QHash<int, QStringList> changed;
    for (qsizetype i = 0; i < e.rows.size(); ++i) {
        const RowFate f = e.rows.at(i).fate;
        if (i < stored.size() && stored.at(i) == f)
            continue;
        changed[int(f)] << number(i);
    }
    for (auto it = changed.cbegin(); it != changed.cend(); ++it) {
        for (qsizetype at = 0; at < it.value().size(); at += 1000) {
            m_query->setSql(
                {QStringLiteral("update zentor_journal_row set fate=%1 where entry_id=%2 and seq in (%3)")
                     .arg(number(it.key()), number(e.id), it.value().mid(at, 1000).join(QLatin1Char(',')))});
            m_query->clearParams();
            run(*m_query, QStringLiteral("UPDATE"), RowTable);
        }
    }
    // A correction leaves this loop at once, as `held` is part of its condition. For the others,
    // each row needs its own statement because the dates found differ from row to row.
    for (qsizetype i = 0; held && i < e.rows.size(); ++i) {
        const JournalCopyRow &r = e.rows.at(i);
        // Passes over rows whose fate is as stored, and those that were written after all: only a
        // row left alone or gone has a current value to record.
        if ((i < stored.size() && stored.at(i) == r.fate) || (r.fate != RowFate::LeftAlone && r.fate != RowFate::Gone))
            continue;
        QStringList params;
        QStringList sets;
        // CopyDate translates a position among the copy dates into one among all corrected dates,
        // where the column's name is kept. r.found uses the copy position, so the two indexes must
        // not be swapped.
        for (int d = 0; d < CorrectedDates::CopyCount; ++d)
            sets << QStringLiteral("%1=%2").arg(
                QLatin1String(CorrectedDates::All[std::size_t(CorrectedDates::CopyDate[std::size_t(d)])].journalFound),
                text(r.found[d], params));
        m_query->setSql({QStringLiteral("update zentor_journal_row set %1 where entry_id=%2 and seq=%3")
                             .arg(sets.join(QStringLiteral(", ")), number(e.id), number(i))});
        m_query->clearParams();
        for (const QString &p : std::as_const(params))
            m_query->addParam(p);
        run(*m_query, QStringLiteral("UPDATE"), RowTable);
    }
    // Remembers what the table now holds, so that a second call for the same entry compares with
    // this outcome and not with the insert.
    QList<RowFate> now;
    for (const JournalCopyRow &r : e.rows)
        now << r.fate;
    m_storedFates.insert(e.id, now);
}

// The one place where entries are read. `where` is everything after the table name, so it may also
// hold an order by or be empty, and params must follow the order of its question marks. Rows are
// not loaded, and nothing is checked against the seal.
QList<JournalEntry> SharedJournal::entries(const QString &where, const QStringList &params, int limit)
{
    Query &q = *m_query;
    // A journal of an older version is read as far as it goes.
    const bool current = schema().version >= 2
                         && !schema().missing.contains(QStringLiteral("zentor_journal_entry.db_login"))
                         && !schema().missing.contains(QStringLiteral("zentor_journal_entry.sealed_rows"));
    // Missing columns are replaced by nulls of the same name, so entryOf() works for any age of
    // journal. This must be finished before the statement is set below, because keepsBatches() may
    // run its probe on the same query object.
    const QString columns = EntryColumns
                            + (keepsBatches() ? QStringLiteral(", batch_uid") : QStringLiteral(", null as batch_uid"))
                            + (current ? QStringLiteral(", db_login, sealed_rows")
                                       : QStringLiteral(", null as db_login, null as sealed_rows"));
    q.setSql({limited(columns + QStringLiteral(" from zentor_journal_entry"), where, limit)});
    q.clearParams();
    for (const QString &p : params)
        q.addParam(p);
    // Collected completely before returning, which frees the shared query. Callers such as
    // laterWriters() run further statements while they walk through the list.
    QList<JournalEntry> out;
    try {
        for (q.open(); !q.eof(); q.next())
            out << entryOf(q);
        q.close();
    } catch (const ZentorError &err) {
        q.close();
        fail(QStringLiteral("无法读取"), err.message(), QStringLiteral("SELECT"), EntryTable);
    }
    return out;
}

// With rows, the entry is returned only if it agrees with its seal, since an undo or redo is built
// on it; otherwise this throws. Without rows it is returned unchecked and serves for display.
JournalEntry SharedJournal::entry(qint64 id, bool withRows)
{
    const QList<JournalEntry> found = entries(QStringLiteral("where id=%1").arg(number(id)), {}, 1);
    if (found.isEmpty())
        throw ZentorError(QStringLiteral("修改记录中没有第%1号").arg(id));
    JournalEntry e = found.first();
    if (!withRows)
        return e;
    e.rows = readRows(id, {});
    const QString why = untrusted(e);
    if (!why.isEmpty())
        throw ZentorError(why, ZentorError::Kind::Database);
    return e;
}

// Returns the reason for refusing the entry, or an empty text when it may be used. e.rows must be
// loaded completely first: sealed with 12 rows and passed with 11, the entry is refused.
QString SharedJournal::untrusted(const JournalEntry &e)
{
    const qint64 id = e.id;
    // Only what the server sealed is trusted: rows added or taken away
    // since (by whoever may write the tables) make the entry unusable.
    if (schema().version >= 2) {
        if (e.sealedRows < 0)
            return QStringLiteral("第%1号没有封存（写入它的事务没有完成），不予采信：不据此撤销或重做。").arg(id);
        if (e.rows.size() != e.sealedRows)
            return QStringLiteral("第%1号的复本记录与封存时不符（封存时 %2 行，现有 %3 行），不予采信："
                                  "不据此撤销或重做。请管理员查看数据库中的修改记录。")
                .arg(id)
                .arg(e.sealedRows)
                .arg(e.rows.size());
    }
    // Needs no seal, so it also covers journals older than version 2: a correction with a chosen
    // copy step must have as many rows as its own count says.
    if (e.copyStep != StepState::NotChosen && e.kind == EntryKind::Correction && e.rows.size() != e.copyRowCount)
        return QStringLiteral("第%1号记有 %2 行复本，修改记录中却有 %3 行，不予采信：不据此撤销或重做。"
                              "请管理员查看数据库中的修改记录。")
            .arg(id)
            .arg(e.copyRowCount)
            .arg(e.rows.size());
    return {};
}

// Does for many ids what entry() does for one, but a bad entry doesn't end the call: its reason
// goes into `refused` under its id, and the others are returned. Failing statements still throw.
QHash<qint64, JournalEntry> SharedJournal::entries(const QList<qint64> &ids, QHash<qint64, QString> &refused)
{
    // The entries, then their rows, a few hundred entries to a statement,
    // each held to what the server sealed as entry() holds one.
    QHash<qint64, JournalEntry> out;
    for (qsizetype at = 0; at < ids.size(); at += 500) {
        QStringList numbers;
        for (qint64 id : ids.mid(at, 500))
            numbers << number(id);
        const QString in = numbers.join(QLatin1Char(','));
        for (JournalEntry &e : entries(QStringLiteral("where id in (%1)").arg(in), {}, int(numbers.size())))
            out.insert(e.id, std::move(e));
        Query &q = *m_query;
        q.setSql({QStringLiteral("select entry_id, seq, barcode, %1, fate from zentor_journal_row where entry_id in "
                                 "(%2) order by entry_id, seq")
                      .arg(RowDateColumns, in)});
        q.clearParams();
        try {
            for (q.open(); !q.eof(); q.next()) {
                // Rows are attached by their entry's id. One whose entry was not read above is
                // passed over; ordering by seq puts the rows of each entry in their stored
                // positions.
                const auto it = out.find(q.fieldValue(QStringLiteral("entry_id")).toLongLong());
                if (it == out.end())
                    continue;
                JournalCopyRow r;
                r.barcode = q.fieldText(QStringLiteral("barcode"));
                for (int d = 0; d < CorrectedDates::CopyCount; ++d) {
                    r.found[d] = storedOf(q.fieldValue(QLatin1StringView(CorrectedDates::copyDate(d).journalFound)));
                    r.written[d] =
                        storedOf(q.fieldValue(QLatin1StringView(CorrectedDates::copyDate(d).journalWritten)));
                }
                r.fate = RowFate(qBound(0, q.fieldValue(QStringLiteral("fate")).toInt(), 3));
                it->rows << r;
            }
            q.close();
        } catch (const ZentorError &err) {
            q.close();
            fail(QStringLiteral("无法读取"), err.message(), QStringLiteral("SELECT"), RowTable);
        }
    }
    for (qint64 id : ids) {
        const auto it = out.find(id);
        if (it == out.end()) {
            refused.insert(id, QStringLiteral("修改记录中没有第%1号").arg(id));
            continue;
        }
        // Tested only after the rows of all blocks are in, because the check compares their
        // number.
        const QString why = untrusted(*it);
        if (!why.isEmpty()) {
            refused.insert(id, why);
            out.erase(it);
        }
    }
    return out;
}

// A window of rows for display, taken by position: from 100 with limit 50 gives seq 100 to 149.
// The sum is made in 64 bits, so a large limit can't overflow int. The seal is not checked, since
// a part of the rows couldn't match it.
QList<JournalCopyRow> SharedJournal::rows(qint64 id, int from, int limit)
{
    return readRows(id, QStringLiteral(" and seq>=%1 and seq<%2").arg(number(from), number(qint64(from) + limit)));
}

// andWhere is put directly after the entry's id, so it has to be empty or begin with " and ".
QList<JournalCopyRow> SharedJournal::readRows(qint64 id, const QString &andWhere)
{
    QList<JournalCopyRow> out;
    Query &q = *m_query;
    q.setSql({QStringLiteral("select seq, barcode, %1, fate from zentor_journal_row where entry_id=%2%3 order by seq")
                  .arg(RowDateColumns, number(id), andWhere)});
    q.clearParams();
    try {
        for (q.open(); !q.eof(); q.next()) {
            JournalCopyRow r;
            r.barcode = q.fieldText(QStringLiteral("barcode"));
            for (int d = 0; d < CorrectedDates::CopyCount; ++d) {
                r.found[d] = storedOf(q.fieldValue(QLatin1StringView(CorrectedDates::copyDate(d).journalFound)));
                r.written[d] = storedOf(q.fieldValue(QLatin1StringView(CorrectedDates::copyDate(d).journalWritten)));
            }
            r.fate = RowFate(qBound(0, q.fieldValue(QStringLiteral("fate")).toInt(), 3));
            out << r;
        }
        q.close();
    } catch (const ZentorError &err) {
        q.close();
        fail(QStringLiteral("无法读取"), err.message(), QStringLiteral("SELECT"), RowTable);
    }
    return out;
}

// The answer is kept after the first call. While it is unknown, the call may overwrite the shared
// query, so ask before setting a statement, and before a transaction.
bool SharedJournal::keepsBatches()
{
    if (!m_keepsBatches && schema().complete())
        m_keepsBatches = true;
    if (!m_keepsBatches) {
        // A table made before batches has no such column; nothing else
        // depends on it.
        Query &q = *m_query;
        // The condition is never true, so no row is read, yet the server must know the column to
        // accept the statement.
        q.setSql({QStringLiteral("select batch_uid from zentor_journal_entry where 1=0")});
        q.clearParams();
        try {
            q.open();
            q.close();
            m_keepsBatches = true;
        } catch (const ZentorError &) {
            q.close();
            m_keepsBatches = false;
        }
    }
    return *m_keepsBatches;
}

// Entries come in the order of their ids, without rows. A journal without the column can hold no
// batch, hence the empty list. The limit is there because limited() requires one.
QList<JournalEntry> SharedJournal::batchEntries(const QString &batch)
{
    if (!keepsBatches())
        return {};
    QStringList params;
    const QString where = QStringLiteral("where batch_uid=") + text(batch, params) + QStringLiteral(" order by id");
    return entries(where, params, 10000000);
}

// The entry with the highest id still in effect, without its rows. An empty dataSource searches
// the entries of every source.
std::optional<JournalEntry> SharedJournal::latestUndoable(const QString &dataSource)
{
    QStringList params;
    QString where = QStringLiteral("where ") + InEffect;
    if (!dataSource.isEmpty())
        where += QStringLiteral(" and data_source=") + text(dataSource, params);
    const QList<JournalEntry> found = entries(where + QStringLiteral(" order by id desc"), params, 1);
    if (found.isEmpty())
        return std::nullopt;
    return found.first();
}

// Entries newer than afterId that wrote to the same record and still stand, oldest first. Each
// carries only the rows that laterOf() finds to concern afterId's copies.
QList<JournalEntry> SharedJournal::laterWriters(const QString &dataSource, const QString &bookCode, qint64 afterId)
{
    QStringList params;
    QString where = QStringLiteral("where book_code=") + text(bookCode, params)
                    + QStringLiteral(" and id>%1 and ").arg(number(afterId)) + InEffect;
    if (!dataSource.isEmpty())
        where += QStringLiteral(" and data_source=") + text(dataSource, params);
    QList<JournalEntry> out;
    for (const JournalEntry &e : entries(where + QStringLiteral(" order by id"), params, 1000))
        out << laterOf(afterId, e);
    return out;
}

// Results are keyed by the target's entry id; a target with no later writer has no key. Several
// targets may share a record, which is then queried only once.
QHash<qint64, QList<JournalEntry>> SharedJournal::laterWriters(const QString &dataSource,
                                                               const QList<std::pair<QString, qint64>> &targets)
{
    // The later writers of all the targets' records with a statement a few
    // hundred records, then of each only what its target's take-back asks.
    QHash<qint64, QList<JournalEntry>> out;
    QHash<QString, QList<qint64>> targetsOf;
    QStringList codes;
    for (const auto &[bookCode, afterId] : targets) {
        if (!targetsOf.contains(bookCode))
            codes << bookCode;
        targetsOf[bookCode] << afterId;
    }
    for (qsizetype at = 0; at < codes.size(); at += 500) {
        const QStringList part = codes.mid(at, 500);
        // The lowest id among the block's targets, so that one statement covers them all; starting
        // from the largest value lets the first target replace it. For record A after 10 and
        // record B after 4, entries above 4 are read for both, and the comparison with each
        // afterId below drops A's entry 7 but keeps B's.
        qint64 after = std::numeric_limits<qint64>::max();
        QStringList params, keys;
        for (const QString &c : part) {
            keys << text(c, params);
            for (qint64 afterId : targetsOf.value(c))
                after = qMin(after, afterId);
        }
        QString where = QStringLiteral("where book_code in (") + keys.join(QLatin1Char(','))
                        + QStringLiteral(") and id>%1 and ").arg(number(after)) + InEffect;
        if (!dataSource.isEmpty())
            where += QStringLiteral(" and data_source=") + text(dataSource, params);
        for (const JournalEntry &e : entries(where + QStringLiteral(" order by id"), params, 10000000))
            for (qint64 afterId : targetsOf.value(e.bookCode))
                if (e.id > afterId)
                    out[afterId] << laterOf(afterId, e);
    }
    return out;
}

JournalEntry SharedJournal::laterOf(qint64 afterId, const JournalEntry &e)
{
    // An incomplete schema gets the slower way: the later entry with all its rows, checked by
    // entry(), which may throw.
    if (!schema().complete())
        return entry(e.id, true);
    // Of a later entry only what the take-back of `afterId` asks of it:
    // which of afterId's copies it wrote. However many rows it has, the
    // server answers with at most as many as afterId's, one index probe
    // each.
    JournalEntry later = e;
    Query &q = *m_query;
    // A probe per copy, as a subquery of one row: PostgreSQL makes a
    // join of an "exists", which reads all of the later entry's rows.
    const bool top = databaseOf(m_databaseName)->engine() == Database::Engine::SqlServer;
    // Walks through the rows of afterId and keeps those barcodes for which the later entry has a
    // row with fate 0. Both the SQL Server "top 1" and the "limit 1" of the others restrict the
    // inner query to one row; exactly one of the two is filled in.
    q.setSql({QStringLiteral("select t.barcode from zentor_journal_row t where t.entry_id=%1 and (select %3l.seq "
                             "from zentor_journal_row l where l.entry_id=%2 and l.barcode=t.barcode and l.fate=0%4) "
                             "is not null order by t.seq")
                  .arg(number(afterId), number(e.id), top ? QStringLiteral("top 1 ") : QString(),
                       top ? QString() : QStringLiteral(" limit 1"))});
    q.clearParams();
    try {
        for (q.open(); !q.eof(); q.next()) {
            JournalCopyRow r;
            r.barcode = q.fieldText(QStringLiteral("barcode"));
            // These rows hold a barcode and a fate and no dates. They answer which copies were
            // written again, and the entry must not be used for an undo or stored.
            r.fate = RowFate::Write;
            later.rows << r;
        }
        q.close();
    } catch (const ZentorError &err) {
        q.close();
        fail(QStringLiteral("无法读取"), err.message(), QStringLiteral("SELECT"), RowTable);
    }
    return later;
}

namespace {

// The filter's conditions, each value a literal or bound (see text()).
QStringList filterParts(const JournalFilter &filter, QStringList &params)
{
    // An empty filter field sets no condition, so an empty filter gives an empty list and the
    // callers leave out the "where" or that part of it.
    QStringList parts;
    const std::pair<const char *, const QString *> columns[] = {
        {"data_source", &filter.dataSource}, {"computer", &filter.computer}, {"os_user", &filter.osUser}};
    for (const auto &[column, value] : columns)
        if (!value->isEmpty())
            parts << QLatin1String(column) + QLatin1Char('=') + text(*value, params);
    return parts;
}

} // namespace

// Newest first, continuing below beforeId; 0 starts at the newest. Paging by id rather than by
// offset keeps pages stable while entries are added: after a page ending at 41, the next asks for
// id<41.
QList<JournalEntry> SharedJournal::page(const JournalFilter &filter, qint64 beforeId, int limit)
{
    QStringList params;
    QStringList parts;
    if (beforeId > 0)
        parts << QStringLiteral("id<%1").arg(number(beforeId));
    parts << filterParts(filter, params);
    const QString where = parts.isEmpty() ? QString() : QStringLiteral("where ") + parts.join(QStringLiteral(" and "));
    return entries(where + QStringLiteral(" order by id desc"), params, limit);
}

// The opposite direction of page(): oldest first, so the limit keeps the entries nearest to
// afterId.
QList<JournalEntry> SharedJournal::pageAfter(const JournalFilter &filter, qint64 afterId, int limit)
{
    QStringList params;
    QStringList parts{QStringLiteral("id>%1").arg(number(afterId))};
    parts << filterParts(filter, params);
    return entries(QStringLiteral("where ") + parts.join(QStringLiteral(" and ")) + QStringLiteral(" order by id"),
                   params, limit);
}

qint64 SharedJournal::count(const JournalFilter &filter)
{
    QStringList params;
    const QStringList parts = filterParts(filter, params);
    Query &q = *m_query;
    q.setSql({QStringLiteral("select count(*) as n from zentor_journal_entry")
              + (parts.isEmpty() ? QString() : QStringLiteral(" where ") + parts.join(QStringLiteral(" and ")))});
    q.clearParams();
    for (const QString &p : std::as_const(params))
        q.addParam(p);
    qint64 n = 0;
    try {
        q.open();
        // Read without an eof test, since count(*) without grouping always gives one row.
        n = q.fieldValue(QStringLiteral("n")).toLongLong();
        q.close();
    } catch (const ZentorError &err) {
        q.close();
        fail(QStringLiteral("无法读取"), err.message(), QStringLiteral("SELECT"), EntryTable);
    }
    return n;
}

// Returns 0 when no entry has this uid, a number that add() never accepts as an id.
qint64 SharedJournal::idOf(const QString &uid)
{
    QStringList params;
    const QString where = QStringLiteral("where entry_uid=") + text(uid, params);
    const QList<JournalEntry> found = entries(where, params, 1);
    return found.isEmpty() ? 0 : found.first().id;
}

// Finds out before the first correction whether this login may do what the journal needs, and
// throws at the first right that is lacking. Reading is tried on each engine; then either the
// plain writes or the right to run the routines, depending on viaRoutines().
void SharedJournal::check()
{
    requireComplete();
    // Each statement touches no row; the server checks the right all the same.
    struct Probe {
        QString sql;
        const char *right;
        const char *table;
        bool reads;
    };
    const Probe reads[] = {
        {QStringLiteral("select id, entry_uid, db_login, sealed_rows from zentor_journal_entry where 1=0"), "SELECT",
         EntryTable, true},
        {QStringLiteral("select entry_id, fate from zentor_journal_row where 1=0"), "SELECT", RowTable, true},
        {QStringLiteral("select version from zentor_journal_version where 1=0"), "SELECT", "zentor_journal_version",
         true},
    };
    // Each selects its new rows from the table itself with a condition that is never true, or
    // updates columns to their own values for no row, so even a permitted probe changes nothing.
    const Probe writes[] = {
        {QStringLiteral("insert into zentor_journal_entry (entry_uid, at_utc, computer, os_user, data_source, "
                        "book_code, barcode, title, kind, %1, all_copies, catalogue_step, copy_step, copy_rows) select "
                        "entry_uid, at_utc, computer, os_user, data_source, book_code, barcode, title, kind, %1, "
                        "all_copies, catalogue_step, copy_step, copy_rows from zentor_journal_entry where 1=0")
             .arg(CorrectedDates::journalChoiceColumns()),
         "INSERT", EntryTable, false},
        {QStringLiteral("insert into zentor_journal_row (entry_id, seq, barcode, %1, fate) select entry_id, seq, "
                        "barcode, %1, fate from zentor_journal_row where 1=0")
             .arg(RowDateColumns),
         "INSERT", RowTable, false},
        {QStringLiteral(
             "update zentor_journal_entry set catalogue_step=catalogue_step, copy_step=copy_step, "
             "undone_by=undone_by, message=message, catalogue_left_alone=catalogue_left_alone, copy_rows=copy_rows, "
             "left_alone_rows=left_alone_rows where 1=0"),
         "UPDATE", EntryTable, false},
        {QStringLiteral("update zentor_journal_row set fate=fate where 1=0"), "UPDATE", RowTable, false},
    };
    // A reading probe needs open(), a writing one execSql(). The right and table of the probe go
    // to fail(), which turns a refusal into advice on the missing grant.
    auto tryProbe = [this](const Probe &p) {
        Query &q = *m_query;
        q.setSql({p.sql});
        q.clearParams();
        try {
            if (p.reads) {
                q.open();
                q.close();
            } else {
                q.execSql();
            }
        } catch (const ZentorError &err) {
            q.close();
            fail(p.reads ? QStringLiteral("无法读取") : QStringLiteral("无法写入"), err.message(),
                 QLatin1String(p.right), p.table);
        }
    };
    for (const Probe &p : reads)
        tryProbe(p);
    // Logins that write through the routines need no INSERT or UPDATE on the tables, so those
    // probes would report rights that are not required.
    if (!viaRoutines()) {
        for (const Probe &p : writes)
            tryProbe(p);
        return;
    }
    // The routines this login may not run. MariaDB lists to a login only
    // the routines it may run: those are missing for the schema already.
    const Database::Engine engine = databaseOf(m_databaseName)->engine();
    // Asks the server's catalogue for routines the login may not execute instead of calling them,
    // as a call would write. It stays empty for MariaDB, which ends the check there.
    QString sql;
    if (engine == Database::Engine::PostgreSQL)
        sql = QStringLiteral("select p.proname as r from pg_proc p where p.proname like 'zentor%' and "
                             "pg_function_is_visible(p.oid) and not has_function_privilege(p.oid, 'EXECUTE')");
    else if (engine == Database::Engine::SqlServer)
        sql = QStringLiteral("select name as r from sys.procedures where name like 'zentor%' and "
                             "has_perms_by_name(name, 'OBJECT', 'EXECUTE') = 0");
    if (sql.isEmpty())
        return;
    QStringList denied;
    // The pattern in the statement matches by prefix and may catch routines the journal doesn't
    // use; only those on this list count as denied.
    const QStringList needed = JournalSchema::Routines(
        engine == Database::Engine::PostgreSQL ? JournalSchema::Engine::PostgreSQL : JournalSchema::Engine::SqlServer);
    Query &q = *m_query;
    q.setSql({sql});
    q.clearParams();
    try {
        for (q.open(); !q.eof(); q.next()) {
            const QString r = q.fieldText(QStringLiteral("r")).trimmed();
            if (needed.contains(r))
                denied << r;
        }
        q.close();
    } catch (const ZentorError &err) {
        q.close();
        fail(QStringLiteral("无法读取"), err.message());
    }
    // The text contains "permission denied" so that refusedForRight() recognises it and fail()
    // gives the advice on grants. All denied routines are listed in the detail, while the advice
    // names the first.
    if (!denied.isEmpty())
        fail(QStringLiteral("无法写入"),
             QStringLiteral("permission denied for %1").arg(denied.join(QStringLiteral(", "))),
             QStringLiteral("EXECUTE"), qPrintable(denied.first()));
}

bool HoldsSharedJournal(const QString &databaseName)
{
    return JournalSchema::Inspect(databaseName).any;
}

// The `any` flag decides, not completeness: a shared journal with a problem is still chosen, and
// requireComplete() then refuses its writes rather than letting them go to the local file
// unnoticed. The inspected state is handed on so that it isn't read twice.
std::unique_ptr<Journal> JournalFor(const QString &databaseName, const QString &localPath)
{
    const JournalSchema::State state = JournalSchema::Inspect(databaseName);
    if (state.any)
        return std::make_unique<SharedJournal>(databaseName, state);
    return std::make_unique<LocalJournal>(localPath);
}
