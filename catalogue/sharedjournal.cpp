/*
 * Keeps the journal in two database tables, one row per entry and one per copy row of an entry.
 * insert() writes an entry with its rows in one transaction and remembers the fates it stored; the
 * setters then update steps, undo mark and outcome by the entry's number. Methods that return
 * entries build a where clause, and entries() runs it and maps the result through entryOf(). They
 * share m_query, so a result must be read to the end and closed before another statement is set.
 * JournalFor() picks this journal when both tables exist and the local one otherwise.
 */
#include "catalogue/sharedjournal.h"

#include "catalogue/catalogue.h"

#include "common/unGlobal.h"
#include "common/zentorerror.h"
#include "platform/database.h"
#include "platform/query.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QUuid>

namespace {

// batch_uid is left out here because older tables lack it; entries() adds it, or a null under the
// same name. A field that entryOf() reads must be in this list or be added there.
const QString EntryColumns = QStringLiteral(
    "id, entry_uid, at_utc, computer, os_user, data_source, book_code, barcode, title, kind, new_date, "
    "catalogue_date, initial_registration_date, shelving_date, all_copies, undoes, undone_by, catalogue_step, "
    "copy_step, old_catalogue_date, new_catalogue_date, catalogue_left_alone, copy_rows, left_alone_rows, message");

// A correction or a redo that may have written something and is not taken
// back: what an undo must not overwrite, and what Ctrl+Z takes back.
const QString InEffect = QStringLiteral("kind in (0,2) and undone_by is null and "
                                        "(catalogue_step in (1,2) or copy_step in (1,2))");

// Rows per INSERT of an entry's rows; each statement stays within every
// engine's limits on rows (SQL Server: 1,000) and bound values (2,100).
constexpr int RowsPerInsert = 400;

// Throws instead of returning null, so callers use the pointer without a test. The name is looked
// up at each call and no pointer is kept between calls.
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
    return StoredValueSql(v, params);
}

// A null QString is written as empty text, not as NULL. NULL comes only from the StoredValue
// overload, where it means that there was no value.
QString text(const QString &v, QStringList &params)
{
    return StoredValueSql(StoredValue(v.isNull() ? QStringLiteral("") : v), params);
}

// Numbers go straight into the statement text and take no place among the bound values. Flags pass
// through here too: true becomes 1 and false 0.
QString number(qint64 n)
{
    return QString::number(n);
}

// Zero stands for "no entry" in memory and NULL in the table, and reading NULL gives 0 again. A
// stored 0 in undone_by would count as undone, since InEffect asks for null.
QString idOrNull(qint64 id)
{
    return id ? QString::number(id) : QStringLiteral("null");
}

QString dateOrNull(const QDate &d, QStringList &params)
{
    return d.isValid() ? text(StoredValue(d.toString(Qt::ISODate)), params) : QStringLiteral("null");
}

// Keeps NULL apart from empty text: NULL gives nullopt, while an empty string stays a value. An
// undo can then tell a date that was missing from one that was blank.
StoredValue storedOf(const QVariant &v)
{
    if (v.isNull() || !v.isValid())
        return std::nullopt;
    return v.toString();
}

int intOf(const Query &q, const char *field)
{
    return q.fieldValue(QLatin1String(field)).toInt();
}

// Maps the current row and does not move the query. The copy rows stay empty, with just their
// count in copyRowCount; entry() loads them when asked.
JournalEntry entryOf(const Query &q)
{
    JournalEntry e;
    e.id = q.fieldValue(QStringLiteral("id")).toLongLong();
    e.uid = q.fieldText(QStringLiteral("entry_uid"));
    // The stored text ends in Z, so Qt reads it as UTC before it is turned into local time. A text
    // that can't be parsed leaves the time invalid, and the entry is still returned.
    QDateTime at = QDateTime::fromString(q.fieldText(QStringLiteral("at_utc")), Qt::ISODateWithMs);
    e.at = at.isValid() ? at.toLocalTime() : at;
    e.computer = q.fieldText(QStringLiteral("computer"));
    e.osUser = q.fieldText(QStringLiteral("os_user"));
    e.dataSource = q.fieldText(QStringLiteral("data_source"));
    e.bookCode = q.fieldText(QStringLiteral("book_code"));
    e.barcode = q.fieldText(QStringLiteral("barcode"));
    e.title = q.fieldText(QStringLiteral("title"));
    // A number outside the known range becomes the nearest known one, so 7 is read as 2 and -1 as
    // 0. The steps below and the fates in entry() are bounded the same way, to 0 through 3. A new
    // enumerator needs its bound raised here.
    e.kind = EntryKind(qBound(0, intOf(q, "kind"), 2));
    e.newDate = QDate::fromString(q.fieldText(QStringLiteral("new_date")), Qt::ISODate);
    e.choices.catalogueDate = intOf(q, "catalogue_date") != 0;
    e.choices.initialRegistrationDate = intOf(q, "initial_registration_date") != 0;
    e.choices.shelvingDate = intOf(q, "shelving_date") != 0;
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
    e.format = 2;
    return e;
}

// Whether the server refused a statement for want of a right.
bool refusedForRight(const QString &message)
{
    // These are matched against the server's own wording, ignoring case. A message in another
    // language matches none of them and gets the general advice about the connection.
    static const char *const words[] = {"permission denied", "command denied", "permission was denied",
                                        "access denied",     "not authorized", "insufficient privilege"};
    for (const char *w : words)
        if (message.contains(QLatin1String(w), Qt::CaseInsensitive))
            return true;
    return false;
}

} // namespace

SharedJournal::SharedJournal(const QString &databaseName)
    : m_databaseName(databaseName), m_query(std::make_unique<Query>(QStringLiteral("qrSharedJournal"), databaseName))
{}

SharedJournal::~SharedJournal() = default;

// Uses find() rather than databaseOf(): fail() builds its message from this text, and a throw from
// here would hide the error being reported. Without the database, the connection's name stands in
// for its alias.
QString SharedJournal::location() const
{
    const Database *db = Database::find(m_databaseName);
    return QStringLiteral("数据库 %1 中的共享修改记录（%2、%3）")
        .arg(db ? db->aliasName() : m_databaseName, QLatin1String(EntryTable), QLatin1String(RowTable));
}

// Checks just that the connection is known by name and sends no statement. Missing rights show up
// in check() or at the first real use.
void SharedJournal::open()
{
    databaseOf(m_databaseName);
}

void SharedJournal::close()
{
    m_query->close();
}

// Ends in a throw on both paths, so code after a call is not reached. The advice about rights
// needs both a named right and a message that reads like a refusal; the table is looked at only
// then and may be left out otherwise.
void SharedJournal::fail(const QString &what, const QString &detail, const QString &right, const char *table) const
{
    const QString d = detail.trimmed();
    QString advice;
    if (!right.isEmpty() && refusedForRight(d)) {
        advice = QStringLiteral("本程序的数据库用户缺少表 %1 的 %2 权限，请管理员按 docs/database-rights.md 授权"
                                "（/usr/share/zentor/rights/ 中的 *-journal-grants.sql）。")
                     .arg(QLatin1String(table), right);
    } else {
        advice = QStringLiteral("请检查与数据库的连接；问题仍在时请联系管理员。");
    }
    // The four texts are put in by one arg() call. With chained calls, a "%1" inside the server's
    // message would be taken for a placeholder.
    throw ZentorError(QStringLiteral("%1%2：%3。%4").arg(location(), what, d, advice), ZentorError::Kind::Database);
}

// For statements that return no rows; SQL and values must already be set on the query. Within
// insert() the exception thrown here is what leads to the rollback.
void SharedJournal::run(Query &q, const QString &right, const char *table)
{
    try {
        q.execSql();
    } catch (const ZentorError &err) {
        fail(QStringLiteral("无法写入"), err.message(), right, table);
    }
}

// SQL Server takes the row limit right after "select", the others at the end. With "id from t",
// "where id=5" and 1 this gives "select top 1 id from t where id=5" or "select id from t where
// id=5 limit 1". The text in `rest` therefore has to end with any "order by".
QString SharedJournal::limited(const QString &columnsAndFrom, const QString &rest, int n) const
{
    const Database *db = Database::find(m_databaseName);
    if (db && db->engine() == Database::Engine::SqlServer)
        return QStringLiteral("select top %1 %2 %3").arg(n).arg(columnsAndFrom, rest);
    return QStringLiteral("select %1 %2 limit %3").arg(columnsAndFrom, rest).arg(n);
}

// A new entry starts out not undone: whatever e.undoneBy holds, NULL is stored.
qint64 SharedJournal::add(JournalEntry &e)
{
    return insert(e, false);
}

// Stores e.undoneBy as given. The number is not translated, so it and e.undoes must already be
// numbers of this journal.
qint64 SharedJournal::addCopy(JournalEntry &e)
{
    return insert(e, true);
}

// Stores the entry and its rows together or not at all. It also completes the caller's entry:
// time, computer and uid where missing, then id and format. The id counts only after a normal
// return, since it is set before the rows are written and a later failure rolls the insert back.
qint64 SharedJournal::insert(JournalEntry &e, bool asItStands)
{
    Database *db = databaseOf(m_databaseName);
    // Done before the transaction begins: a reopened connection would know nothing of a
    // transaction begun on the old one.
    if (!db->isConnected()) {
        try {
            db->reopen();
        } catch (const ZentorError &err) {
            fail(QStringLiteral("无法写入"), err.message());
        }
    }
    // Values the caller gave are kept, so a copied entry keeps its own time, computer and uid. The
    // uid has to be set before the insert because it is a stored column and, on some engines, the
    // key by which the new number is looked up.
    if (!e.at.isValid())
        e.at = QDateTime::currentDateTime();
    if (e.computer.isEmpty())
        e.computer = computer();
    if (e.uid.isEmpty())
        e.uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const Database::Engine engine = db->engine();
    // Asked before the transaction: a failed probe would end it on PostgreSQL.
    const bool batches = keepsBatches();
    // Refused rather than stored without its batch, because batchEntries() could then never find
    // the entry as part of it.
    if (!e.batch.isEmpty() && !batches)
        throw ZentorError(location()
                              + QStringLiteral("无法写入：表 zentor_journal_entry 还没有批量修改所需的 batch_uid 列。"
                                               "请管理员运行 zentor-admin journal setup 添加该列。"),
                          ZentorError::Kind::Database);

    // In the order of the columns below. Names and the title as far as their
    // columns go; the keys whole, or the entry is refused.
    QStringList params;
    // Elements of a braced list are evaluated from left to right, and text() may add to params as
    // it goes. The bound values of these columns thus stand in the order of their placeholders. A
    // new column must be put at the same place in both lists.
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
                    number(e.choices.catalogueDate),
                    number(e.choices.initialRegistrationDate),
                    number(e.choices.shelvingDate),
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
                    e.message.isEmpty() ? QStringLiteral("null") : text(e.message.left(2000), params)}
            .join(QLatin1Char(','))
        + (batches ? QLatin1Char(',') + (e.batch.isEmpty() ? QStringLiteral("null") : text(e.batch.left(40), params))
                   : QString());
    // batch_uid comes last here and in the values, so both lists can drop it together when the
    // table has no such column.
    const QString columns =
        QStringLiteral(
            "insert into zentor_journal_entry (entry_uid, at_utc, computer, os_user, data_source, book_code, barcode, "
            "title, kind, new_date, catalogue_date, initial_registration_date, shelving_date, all_copies, undoes, "
            "undone_by, catalogue_step, copy_step, old_catalogue_date, new_catalogue_date, catalogue_left_alone, "
            "copy_rows, left_alone_rows, message%1)")
            .arg(batches ? QStringLiteral(", batch_uid") : QString());
    // The server's number comes back with the insert, where the engine can
    // say it in the same statement.
    QStringList lines{columns};
    // Tells the code below which way the number comes: as a result row of the insert itself, or by
    // a second query after it.
    bool returning = true;
    switch (engine) {
    case Database::Engine::SqlServer:
        // SQL Server wants its output clause between the column list and the values, whereas
        // "returning" follows the values.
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

    QSqlDatabase connection = db->connection();
    if (!connection.transaction())
        fail(QStringLiteral("无法写入"), connection.lastError().text());
    // Set only once the transaction has really begun, and cleared on both ways out, after the
    // commit and in the catch block.
    db->setHoldsTransaction(true);
    try {
        Query &q = *m_query;
        q.setSql(lines);
        q.clearParams();
        for (const QString &p : std::as_const(params))
            q.addParam(p);
        try {
            // An insert that returns the number has to be opened like a select. It is closed
            // before the query is used again for the rows. An empty result gives 0, which is
            // refused below.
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
        // This must come before the rows are inserted, as last_insert_rowid() speaks of the
        // connection's latest insert and a row insert could change it. Being kept per connection,
        // it is not disturbed by other clients. Other engines find the entry by its uid.
        if (!returning) {
            q.clearParams();
            if (engine == Database::Engine::SQLite) {
                q.setSql({QStringLiteral("select last_insert_rowid() as id")});
            } else {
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
        // Without a number the rows could not be tied to their entry. The throw lands in the catch
        // block below, so the entry is taken back as well.
        if (e.id <= 0)
            fail(QStringLiteral("无法写入"), QStringLiteral("服务器没有给出新记录的编号"));

        // With 900 rows the groups are 0 to 399, 400 to 799 and 800 to 899. A row has at most five
        // bound values, so a full group binds at most 2,000. An entry without rows skips the loop.
        for (qsizetype at = 0; at < e.rows.size(); at += RowsPerInsert) {
            QStringList rowParams;
            QStringList tuples;
            const qsizetype end = qMin(e.rows.size(), at + RowsPerInsert);
            // The index runs over the whole list, not the group, and is stored as seq: the second
            // group starts at 400. setOutcome() later addresses a row by this same index.
            for (qsizetype i = at; i < end; ++i) {
                const JournalCopyRow &r = e.rows.at(i);
                tuples << QStringLiteral("(%1,%2,%3,%4,%5,%6,%7,%8)")
                              .arg(number(e.id), number(i), text(r.barcode, rowParams),
                                   text(r.initialRegistrationDate, rowParams), text(r.shelvingDate, rowParams),
                                   text(r.writtenInitialRegistrationDate, rowParams),
                                   text(r.writtenShelvingDate, rowParams), number(int(r.fate)));
            }
            q.setSql({QStringLiteral("insert into zentor_journal_row (entry_id, seq, barcode, init_before, log_before, "
                                     "init_written, log_written, fate)"),
                      QStringLiteral("values ") + tuples.join(QLatin1Char(','))});
            q.clearParams();
            for (const QString &p : std::as_const(rowParams))
                q.addParam(p);
            run(q, QStringLiteral("INSERT"), RowTable);
        }
        // Called while the transaction is still open, so an exception from the hook undoes the
        // entry and its rows.
        if (Catalogue::stepHook)
            Catalogue::stepHook(WriteStep::JournalWrite);
        if (!connection.commit())
            fail(QStringLiteral("无法写入"), connection.lastError().text());
    } catch (...) {
        // Catches whatever was thrown, the hook's exceptions included, and passes the original on
        // unchanged. The rollback is tried only while the connection still stands.
        db->setHoldsTransaction(false);
        if (db->isConnected())
            db->connection().rollback();
        throw;
    }
    db->setHoldsTransaction(false);
    e.format = 2;
    // Remembers the fates as stored, so that setOutcome() can write just those that changed. This
    // comes after the commit, so a failed insert leaves nothing behind here.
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

// The column name goes into the SQL as it is and must be a name from the code, as in the two
// callers below. An empty message leaves the stored one in place; it does not clear it.
void SharedJournal::setStep(qint64 id, const char *column, StepState state, const QString &message)
{
    QStringList params;
    QString set = QStringLiteral("%1=%2").arg(QLatin1String(column)).arg(int(state));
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

// From here on InEffect no longer matches the entry, so latestUndoable() and laterWriters() pass
// over it. undoId must be a real number: 0 would be stored as 0, not NULL, and would still mark
// the entry as undone.
void SharedJournal::setUndone(qint64 id, qint64 undoId)
{
    m_query->setSql(
        {QStringLiteral("update zentor_journal_entry set undone_by=%1 where id=%2").arg(number(undoId), number(id))});
    m_query->clearParams();
    run(*m_query, QStringLiteral("UPDATE"), EntryTable);
}

// Brings the counts and fates up to date after the work is done. e.rows must have the order it had
// at the insert, since a row's position is its seq in the table.
void SharedJournal::setOutcome(const JournalEntry &e)
{
    m_query->setSql(
        {QStringLiteral("update zentor_journal_entry set catalogue_left_alone=%1, copy_rows=%2, "
                        "left_alone_rows=%3 where id=%4")
             .arg(number(e.catalogueLeftAlone), number(e.copyRowCount), number(e.leftAloneCount), number(e.id))});
    m_query->clearParams();
    run(*m_query, QStringLiteral("UPDATE"), EntryTable);
    // The rows whose fate the statements' counts changed, a statement per
    // fate and group of rows.
    const QList<RowFate> stored = m_storedFates.value(e.id);
    QHash<int, QStringList> changed;
    // Collects the positions by new fate. If the stored fates were 0, 0, 1 and are now 0, 2, 2,
    // one statement sets fate 2 for seq 1 and 2. When nothing is remembered for the entry, all its
    // rows count as changed and are written.
    for (qsizetype i = 0; i < e.rows.size(); ++i) {
        const RowFate f = e.rows.at(i).fate;
        if (i < stored.size() && stored.at(i) == f)
            continue;
        changed[int(f)] << number(i);
    }
    for (auto it = changed.cbegin(); it != changed.cend(); ++it) {
        // The positions are listed in the statement text, 1,000 at most in each: 2,500 changed
        // rows of one fate take three statements.
        for (qsizetype at = 0; at < it.value().size(); at += 1000) {
            m_query->setSql(
                {QStringLiteral("update zentor_journal_row set fate=%1 where entry_id=%2 and seq in (%3)")
                     .arg(number(it.key()), number(e.id), it.value().mid(at, 1000).join(QLatin1Char(',')))});
            m_query->clearParams();
            run(*m_query, QStringLiteral("UPDATE"), RowTable);
        }
    }
    QList<RowFate> now;
    for (const JournalCopyRow &r : e.rows)
        now << r.fate;
    // A further call for the same entry is then compared with what this one wrote.
    m_storedFates.insert(e.id, now);
}

// Runs the select behind the lookups and pages. `where` holds all that follows the table name,
// "order by" included, and params its bound values in order. The entries come without their copy
// rows.
QList<JournalEntry> SharedJournal::entries(const QString &where, const QStringList &params, int limit)
{
    Query &q = *m_query;
    // keepsBatches() may run a statement of its own on m_query, so it is asked before the SQL is
    // set. The null under the same name lets entryOf() read batch_uid from either form of the
    // table.
    const QString columns =
        EntryColumns + (keepsBatches() ? QStringLiteral(", batch_uid") : QStringLiteral(", null as batch_uid"));
    q.setSql({limited(columns + QStringLiteral(" from zentor_journal_entry"), where, limit)});
    q.clearParams();
    for (const QString &p : params)
        q.addParam(p);
    QList<JournalEntry> out;
    try {
        for (q.open(); !q.eof(); q.next())
            out << entryOf(q);
        q.close();
    } catch (const ZentorError &err) {
        // Closed before fail() throws, so that the shared query is free for the next call.
        q.close();
        fail(QStringLiteral("无法读取"), err.message(), QStringLiteral("SELECT"), EntryTable);
    }
    return out;
}

// An unknown number raises an error rather than giving an empty entry; it is not marked as a
// database error, as those from fail() are. With withRows a second select adds the copy rows in
// seq order, the order they were inserted in.
JournalEntry SharedJournal::entry(qint64 id, bool withRows)
{
    const QList<JournalEntry> found = entries(QStringLiteral("where id=%1").arg(number(id)), {}, 1);
    if (found.isEmpty())
        throw ZentorError(QStringLiteral("修改记录中没有第%1号").arg(id));
    JournalEntry e = found.first();
    if (!withRows)
        return e;
    Query &q = *m_query;
    q.setSql({QStringLiteral("select seq, barcode, init_before, log_before, init_written, log_written, fate "
                             "from zentor_journal_row where entry_id=%1 order by seq")
                  .arg(number(id))});
    q.clearParams();
    try {
        for (q.open(); !q.eof(); q.next()) {
            JournalCopyRow r;
            r.barcode = q.fieldText(QStringLiteral("barcode"));
            r.initialRegistrationDate = storedOf(q.fieldValue(QStringLiteral("init_before")));
            r.shelvingDate = storedOf(q.fieldValue(QStringLiteral("log_before")));
            r.writtenInitialRegistrationDate = storedOf(q.fieldValue(QStringLiteral("init_written")));
            r.writtenShelvingDate = storedOf(q.fieldValue(QStringLiteral("log_written")));
            r.fate = RowFate(qBound(0, q.fieldValue(QStringLiteral("fate")).toInt(), 3));
            e.rows << r;
        }
        q.close();
    } catch (const ZentorError &err) {
        q.close();
        fail(QStringLiteral("无法读取"), err.message(), QStringLiteral("SELECT"), RowTable);
    }
    // A correction that touched copies must come with as many rows as it recorded. With copy_rows
    // 12 and 11 rows found this throws, so no caller works from a partial list. Other kinds, and
    // entries whose copy step was not chosen, are not checked.
    if (e.copyStep != StepState::NotChosen && e.kind == EntryKind::Correction && e.rows.size() != e.copyRowCount)
        fail(QStringLiteral("无法读取"),
             QStringLiteral("第%1号应有 %2 行复本记录，只找到 %3 行").arg(id).arg(e.copyRowCount).arg(e.rows.size()));
    return e;
}

// Asks the server once and keeps the answer as long as this object lives; a column added meanwhile
// is seen only by a new SharedJournal. The condition 1=0 returns no rows, yet the server still has
// to resolve the column's name.
bool SharedJournal::keepsBatches()
{
    if (!m_keepsBatches) {
        // A table made before batches has no such column; nothing else
        // depends on it.
        Query &q = *m_query;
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

// Without the column no entry can have a batch, and naming it in the where clause would be an
// error, hence the early return. Entries come oldest first; the large limit is there because
// entries() requires one.
QList<JournalEntry> SharedJournal::batchEntries(const QString &batch)
{
    if (!keepsBatches())
        return {};
    QStringList params;
    const QString where = QStringLiteral("where batch_uid=") + text(batch, params) + QStringLiteral(" order by id");
    return entries(where, params, 10000000);
}

// "Latest" goes by the entry's number, not its time, so differing clocks on the computers don't
// matter. An empty dataSource searches all of them. The result has no copy rows; entry() gives
// those.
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

// Gives the entries still in effect that were written for the book after afterId, oldest first,
// with their rows. The afterId entry itself is left out, and at most 1,000 are returned.
QList<JournalEntry> SharedJournal::laterWriters(const QString &dataSource, const QString &bookCode, qint64 afterId)
{
    QStringList params;
    QString where = QStringLiteral("where book_code=") + text(bookCode, params)
                    + QStringLiteral(" and id>%1 and ").arg(number(afterId)) + InEffect;
    if (!dataSource.isEmpty())
        where += QStringLiteral(" and data_source=") + text(dataSource, params);
    QList<JournalEntry> out;
    // The list is complete and the query closed before the loop starts, so entry() can use m_query
    // again. It takes two selects per entry found: three entries cost seven in all.
    for (const JournalEntry &e : entries(where + QStringLiteral(" order by id"), params, 1000))
        out << entry(e.id, true);
    return out;
}

namespace {

// The filter's conditions, each value a literal or bound (see text()).
QStringList filterParts(const JournalFilter &filter, QStringList &params)
{
    // An empty filter field adds no condition, and an empty filter gives an empty list, so callers
    // must leave out "where" themselves. Conditions and bound values are added in the same order.
    QStringList parts;
    const std::pair<const char *, const QString *> columns[] = {
        {"data_source", &filter.dataSource}, {"computer", &filter.computer}, {"os_user", &filter.osUser}};
    for (const auto &[column, value] : columns)
        if (!value->isEmpty())
            parts << QLatin1String(column) + QLatin1Char('=') + text(*value, params);
    return parts;
}

} // namespace

// Pages by number, not by offset, so entries added meanwhile don't shift the next page. With
// numbers 1 to 25 and a limit of 10, the first call gives 25 to 16, and a beforeId of 16 then
// gives 15 to 6. Zero starts at the newest.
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

// The same paging in the other direction, oldest first. An afterId of 0 starts at the beginning,
// as insert() accepts only numbers above zero.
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
        // Read without asking eof(), because count(*) without grouping gives one row even for an
        // empty table.
        n = q.fieldValue(QStringLiteral("n")).toLongLong();
        q.close();
    } catch (const ZentorError &err) {
        q.close();
        fail(QStringLiteral("无法读取"), err.message(), QStringLiteral("SELECT"), EntryTable);
    }
    return n;
}

// Returns 0 when no entry has this uid; a stored entry's number is above zero, so the two can't be
// confused.
qint64 SharedJournal::idOf(const QString &uid)
{
    QStringList params;
    const QString where = QStringLiteral("where entry_uid=") + text(uid, params);
    const QList<JournalEntry> found = entries(where, params, 1);
    return found.isEmpty() ? 0 : found.first().id;
}

// Tries reading, inserting and updating on both tables and throws at the first failure, naming the
// right and table concerned. Deleting is not tried, as nothing here deletes.
void SharedJournal::check()
{
    // Each statement touches no row; the server checks the right all the same.
    struct Probe {
        const char *sql;
        const char *right;
        const char *table;
        bool reads;
    };
    // The columns are named one by one, so a missing column, or a right granted on some columns
    // only, fails here as well. The update of the entry table lists the columns the setters write;
    // a setter that writes another needs it added.
    const Probe probes[] = {
        {"select id, entry_uid from zentor_journal_entry where 1=0", "SELECT", EntryTable, true},
        {"select entry_id, fate from zentor_journal_row where 1=0", "SELECT", RowTable, true},
        {"insert into zentor_journal_entry (entry_uid, at_utc, computer, os_user, data_source, book_code, barcode, "
         "title, kind, catalogue_date, initial_registration_date, shelving_date, all_copies, catalogue_step, "
         "copy_step, copy_rows) select entry_uid, at_utc, computer, os_user, data_source, book_code, barcode, title, "
         "kind, catalogue_date, initial_registration_date, shelving_date, all_copies, catalogue_step, copy_step, "
         "copy_rows from zentor_journal_entry where 1=0",
         "INSERT", EntryTable, false},
        {"insert into zentor_journal_row (entry_id, seq, barcode, init_before, log_before, init_written, log_written, "
         "fate) select entry_id, seq, barcode, init_before, log_before, init_written, log_written, fate from "
         "zentor_journal_row where 1=0",
         "INSERT", RowTable, false},
        {"update zentor_journal_entry set catalogue_step=catalogue_step, copy_step=copy_step, "
         "undone_by=undone_by, message=message, catalogue_left_alone=catalogue_left_alone, copy_rows=copy_rows, "
         "left_alone_rows=left_alone_rows where 1=0",
         "UPDATE", EntryTable, false},
        {"update zentor_journal_row set fate=fate where 1=0", "UPDATE", RowTable, false},
    };
    for (const Probe &p : probes) {
        Query &q = *m_query;
        q.setSql({QLatin1String(p.sql)});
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
    }
}

// Both tables must be there; one alone counts as no shared journal. Errors are passed on and not
// turned into false, so JournalFor() does not fall back to the local journal when the database
// can't be asked.
bool HoldsSharedJournal(const QString &databaseName)
{
    Database *db = databaseOf(databaseName);
    QString sql;
    switch (db->engine()) {
    case Database::Engine::SQLite:
        sql = QStringLiteral("select count(*) as n from sqlite_master where type='table' and name in "
                             "('zentor_journal_entry','zentor_journal_row')");
        break;
    case Database::Engine::PostgreSQL:
        // As the connection's search path finds them.
        sql = QStringLiteral("select (case when to_regclass('zentor_journal_entry') is null then 0 else 1 end) + "
                             "(case when to_regclass('zentor_journal_row') is null then 0 else 1 end) as n");
        break;
    case Database::Engine::MariaDB:
        // Limited to the current database, since tables of the same names in another one would
        // push the count past 2 and make the test fail.
        sql = QStringLiteral("select count(*) as n from information_schema.tables where table_schema=database() "
                             "and table_name in ('zentor_journal_entry','zentor_journal_row')");
        break;
    case Database::Engine::SqlServer:
        sql = QStringLiteral("select (case when object_id('zentor_journal_entry','U') is null then 0 else 1 end) + "
                             "(case when object_id('zentor_journal_row','U') is null then 0 else 1 end) as n");
        break;
    case Database::Engine::Other: {
        // For an unknown engine the driver lists the tables. Case is ignored because some engines
        // report names in capitals.
        const QStringList tables = db->connection().tables();
        int n = 0;
        for (const QString &t : tables)
            if (t.compare(QLatin1String("zentor_journal_entry"), Qt::CaseInsensitive) == 0
                || t.compare(QLatin1String("zentor_journal_row"), Qt::CaseInsensitive) == 0)
                ++n;
        return n == 2;
    }
    }
    Query q(QStringLiteral("qrJournalTables"), databaseName);
    q.setSql({sql});
    q.open();
    const int n = q.fieldValue(QStringLiteral("n")).toInt();
    q.close();
    return n == 2;
}

// The choice is made at the time of the call: tables set up later are noticed at the next call,
// not by a journal already handed out. localPath is not used when the shared journal is chosen.
// The caller owns the result.
std::unique_ptr<Journal> JournalFor(const QString &databaseName, const QString &localPath)
{
    if (HoldsSharedJournal(databaseName))
        return std::make_unique<SharedJournal>(databaseName);
    return std::make_unique<LocalJournal>(localPath);
}
