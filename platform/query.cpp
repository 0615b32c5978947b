#include "platform/query.h"

#include "common/unGlobal.h"
#include "common/zentorerror.h"
#include "platform/database.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlResult>

#include "platform/odbcapi.h"

#include <limits>
#include <vector>

struct Statement::Bound {
    // Wide texts, or UTF-8 bytes, in the order bound (either list may be empty).
    QList<QString> values;
    QList<QByteArray> bytes;
    std::vector<SQLLEN> lengths;
};

Statement::Statement(const QSqlDatabase &db) : query(db)
{
    // Every result is read front to back.
    query.setForwardOnly(true);
    // Exact numbers come back as the driver's text, so their text form is exact.
    query.setNumericalPrecisionPolicy(QSql::HighPrecision);
}

Statement::~Statement() = default;

Query::Query(const QString &name, const QString &databaseName) : m_name(name), m_databaseName(databaseName)
{}

Query::~Query() = default;

void Query::clearSql()
{
    close();
    m_lines.clear();
}

void Query::addSql(const QString &line)
{
    close();
    m_lines.append(line);
}

void Query::setSql(const QStringList &lines)
{
    close();
    m_lines = lines;
}

QString Query::statementText() const
{
    QString text;
    for (const QString &l : m_lines) {
        text += l;
        text += QLatin1String("\r\n");
    }
    return text;
}

void Query::raise(const QString &message) const
{
    throw ZentorError(QStringLiteral("%1: %2").arg(m_name, message), ZentorError::Kind::Database);
}

void Query::raiseDb(const QSqlQuery &q) const
{
    const QSqlError err = q.lastError();
    QString msg = err.databaseText().trimmed();
    if (msg.isEmpty())
        msg = err.driverText().trimmed();
    if (msg.isEmpty())
        msg = QStringLiteral("The database refused the statement");
    throw ZentorError(msg, ZentorError::Kind::Database);
}

void Query::releaseStatement(bool keep)
{
    if (!m_statement && !m_open && !m_reader && !m_cursor)
        return;
    m_open = false;
    // A cursor's statement goes back to the connection (kept) or is freed.
    m_cursor.reset();
    m_cursorRow = 0;
    m_cursorTaken = 0;
    m_columns = QSqlRecord();
    m_columnNames.clear();
    m_columnTypes.clear();
    m_reader.reset();
    m_row.clear();
    m_rowRead = false;
    m_cursorValueRead = false;
    std::unique_ptr<Statement> s = std::move(m_statement);
    if (!keep || !s || !s->prepared || s->oneRun)
        return;
    if (Database *db = Database::find(m_databaseName))
        db->keepPrepared(std::move(s));
}

Statement &Query::statement(bool mayReconnect)
{
    Database *db = Database::find(m_databaseName);
    if (!db)
        raise(QStringLiteral("Database '%1' is not open").arg(m_databaseName));
    // A connection found broken earlier is made anew before the statement;
    // when the server is still away, the driver's message says so.
    if (!db->isConnected()) {
        if (db->holdsTransaction())
            raise(QStringLiteral("The connection broke during a transaction; nothing of it was committed"));
        db->reopen();
    }
    releaseStatement(false);
    db->applyStatementTimeout();
    const QString text = statementText();
    if (m_params.isEmpty() && m_maxRows == 0) {
        // Run directly: the text goes to the server with the run, where
        // preparing it first would take a trip of its own (and freeing it
        // another).
        m_statement = std::make_unique<Statement>(db->connection());
        m_statement->text = text;
        return *m_statement;
    }
    m_statement = m_params.isEmpty() ? nullptr : db->takePrepared(text);
    if (m_statement) {
        m_statement->ranBefore = true;
    } else {
        m_statement = std::make_unique<Statement>(db->connection());
        m_statement->text = text;
        m_statement->prepared = true;
        m_statement->oneRun = m_params.isEmpty();
        // Read before preparing: a change of the tables meanwhile shows as
        // a newer version at the next run, never the other way round. A
        // statement run once is never run again on that description.
        if (!m_statement->oneRun)
            m_statement->schemaVersion = db->schemaVersion();
        if (!m_statement->query.prepare(text)) {
            const QSqlQuery failed = std::move(m_statement->query);
            releaseStatement(false);
            if (!Database::lostConnection(failed))
                raiseDb(failed);
            // Nothing has run: prepared once more on a new connection.
            db->markLost();
            if (!mayReconnect || db->holdsTransaction())
                raiseDb(failed);
            return statement(false);
        }
    }
    applyTimeout();
    if (m_statement->maxRows != m_maxRows) {
        // A driver that can't limit its results delivers them whole; the
        // reader takes the rows it wants of them all the same.
        if (const SQLHANDLE stmt = statementHandle())
            SQLSetStmtAttr(stmt, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(m_maxRows)), 0);
        m_statement->maxRows = m_maxRows;
    }
    bindParams();
    return *m_statement;
}

SQLHANDLE Query::statementHandle() const
{
    const QVariant h = m_statement ? m_statement->query.result()->handle() : QVariant();
    return h.isValid() ? *static_cast<SQLHANDLE const *>(h.constData()) : nullptr;
}

void Query::bindParams()
{
    static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "the driver manager's wide characters are UTF-16");
    // Bound here on the driver's statement rather than through Qt: Qt's ODBC
    // driver passes a text's length and buffer size with its terminating NUL
    // counted (10 characters for "A00000001"). Most drivers stop at the NUL;
    // MariaDB's takes the length as given and compares "A00000001\0", which
    // matches no barcode. The values stay with the statement (kept prepared
    // with it) until they are bound anew, as the driver reads them only when
    // it runs.
    for (const QString &p : std::as_const(m_params)) {
        // The ODBC link ends a text at its first NUL, so "A1\0X" would be
        // compared as "A1". Such a value can't be passed faithfully: refuse it.
        if (p.contains(QChar(0)))
            raise(QStringLiteral("A parameter value holds a NUL character, which cannot be passed to the database"));
    }
    if (m_params.isEmpty())
        return;
    const SQLHANDLE stmt = statementHandle();
    if (!stmt)
        raise(QStringLiteral("The statement has no driver handle to bind its parameters to"));
    Database *db = Database::find(m_databaseName);
    // MariaDB's driver reads a wide text as if every character whose low
    // byte is 0xD8-0xDB (高 U+9AD8, 付 U+4ED8...) began a surrogate pair: it
    // takes one more character per such character than the length says,
    // past the end of the text. On a UTF-8 session it gets the text's UTF-8
    // bytes instead, which it takes exactly.
    const bool utf8 = db && db->takesUtf8Parameters();
    // The texts bound on an earlier run stay until the new ones replace them.
    auto bound = std::make_unique<Statement::Bound>();
    bound->lengths.resize(m_params.size());
    bound->values.reserve(m_params.size());
    bound->bytes.reserve(m_params.size());
    for (qsizetype i = 0; i < m_params.size(); ++i) {
        const QString &value = m_params.at(i);
        SQLLEN &length = bound->lengths[i];
        SQLRETURN rc;
        if (utf8) {
            bound->bytes.append(value.toUtf8());
            const QByteArray &bytes = bound->bytes.back();
            length = static_cast<SQLLEN>(bytes.size());
            rc =
                SQLBindParameter(stmt, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, SQL_C_CHAR,
                                 bytes.size() > 254 ? SQL_LONGVARCHAR : SQL_VARCHAR,
                                 bytes.isEmpty() ? 1 : static_cast<SQLULEN>(bytes.size()), 0,
                                 const_cast<SQLPOINTER>(static_cast<const void *>(bytes.constData())), length, &length);
        } else {
            bound->values.append(value);
            const QString &text = bound->values.back();
            const SQLULEN characters = static_cast<SQLULEN>(text.size());
            length = static_cast<SQLLEN>(characters * sizeof(SQLWCHAR));
            // Long texts as the long kind, as Qt does; a column size of 0 is
            // refused by some drivers, so an empty text is declared as one wide.
            rc = SQLBindParameter(stmt, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, SQL_C_WCHAR,
                                  characters > 254 ? SQL_WLONGVARCHAR : SQL_WVARCHAR, characters > 0 ? characters : 1,
                                  0, const_cast<SQLPOINTER>(static_cast<const void *>(text.utf16())), length, &length);
        }
        if (!SQL_SUCCEEDED(rc)) {
            // Bound in part: the statement holds texts about to be freed.
            releaseStatement(false);
            raise(QStringLiteral("The driver refused parameter %1").arg(i + 1));
        }
    }
    m_statement->bound = std::move(bound);
}

void Query::applyTimeout()
{
    Database *db = Database::find(m_databaseName);
    const SQLHANDLE stmt = statementHandle();
    if (!db || !stmt)
        return;
    // Set on every run: a statement kept from an earlier run has the timeout
    // of then.
    SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT,
                   reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(qMax(0, db->statementTimeout()))), 0);
}

namespace {
// Whether the connection is in a transaction: one the program holds, or
// autocommit off.
bool inTransaction(Database &db)
{
    if (db.holdsTransaction())
        return true;
    const QVariant h = db.isConnected() ? db.connection().driver()->handle() : QVariant();
    const SQLHANDLE dbc = h.isValid() ? *static_cast<SQLHANDLE const *>(h.constData()) : nullptr;
    SQLULEN autocommit = SQL_AUTOCOMMIT_ON;
    return dbc && SQL_SUCCEEDED(SQLGetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, &autocommit, 0, nullptr))
           && autocommit == SQL_AUTOCOMMIT_OFF;
}

// Whether the database refused a statement prepared before because the
// tables changed since in a way it does not follow: PostgreSQL refuses a
// plan whose result changed kind ("cached plan must not change result
// type", SQLSTATE 0A000). Prepared anew, the statement describes the tables
// as they are.
bool preparedForOldTables(const QSqlQuery &failed)
{
    const QSqlResult *r = failed.result();
    const QVariant h = r ? r->handle() : QVariant();
    const SQLHANDLE stmt = h.isValid() ? *static_cast<SQLHANDLE const *>(h.constData()) : nullptr;
    return Database::diagnosticsHold(SQL_HANDLE_STMT, stmt, "0A000");
}
} // namespace

void Query::run(bool reads)
{
    bool mayReconnect = true;
    bool mayPrepareAnew = true;
    for (;;) {
        Statement &s = statement(mayReconnect);
        if (s.prepared ? s.query.exec() : s.query.exec(s.text)) {
            // On SQLite a result's description is the one made when the
            // statement was prepared: a statement kept from before a change
            // of the tables is let go and the query prepared and run anew.
            // Versions only grow, so one unchanged since before the prepare
            // means this run read the tables the description was made from.
            if (reads && s.ranBefore && s.schemaVersion >= 0 && mayPrepareAnew) {
                Database *db = Database::find(m_databaseName);
                if (db && db->schemaVersion() != s.schemaVersion) {
                    mayPrepareAnew = false;
                    s.query.finish();
                    releaseStatement(false);
                    continue;
                }
            }
            return;
        }
        const bool ranBefore = s.ranBefore;
        const QSqlQuery failed = std::move(s.query);
        releaseStatement(false);
        Database *db = Database::find(m_databaseName);
        if (Database::lostConnection(failed)) {
            // The next statement gets a new connection (and prepares its
            // statements there). A query only reads, so it runs once more
            // on it; a statement that writes may have reached the server and
            // done its work, so it is not run again.
            db->markLost();
            if (!reads || !mayReconnect)
                raiseDb(failed);
            mayReconnect = false;
            continue;
        }
        if (ranBefore) {
            // Prepared before the failure: none of the statements kept
            // prepared since is trusted to describe the tables as they are
            // now; the next runs prepare them anew.
            db->forgetPrepared();
            // Refused for that alone, it is prepared anew and run once more
            // right away, where it is a statement of its own (in a
            // transaction the failure has ended the transaction's work).
            if (mayPrepareAnew && preparedForOldTables(failed) && !inTransaction(*db)) {
                mayPrepareAnew = false;
                continue;
            }
        }
        raiseDb(failed);
    }
}

void Query::open()
{
    close();
    run(true);
    QSqlQuery &q = m_statement->query;
    if (!q.isSelect()) {
        releaseStatement(false);
        raise(QStringLiteral("The statement returned no result set"));
    }
    // Before the first row is read: the columns alone, no values; how each
    // is read and where each name is, settled once for every row.
    m_columns = q.record();
    m_columnNames.reserve(m_columns.count());
    m_columnTypes.reserve(m_columns.count());
    for (int i = 0; i < m_columns.count(); ++i) {
        const QSqlField f = m_columns.field(i);
        m_columnNames.append(f.name());
        m_columnTypes.append(f.typeID());
    }
    m_reader = std::make_unique<RowReader>(q, m_columns);
    m_open = true;
    m_rowRead = false;
    m_cursorValueRead = false;
    if (!q.next() && q.lastError().isValid() && q.lastError().type() != QSqlError::NoError) {
        const QSqlQuery failed = std::move(q);
        releaseStatement(false);
        raiseDb(failed);
    }
}

namespace {
// The kinds whose values a block read gives as Qt's driver gives them (see
// Query::cursorValue).
enum class BlockKind { None, Text, Integer, Number, Date, Time, Timestamp };

BlockKind blockKind(int sqlType)
{
    switch (sqlType) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
        return BlockKind::Text;
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
        return BlockKind::Integer;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
        return BlockKind::Number;
    case SQL_TYPE_DATE:
    case SQL_DATE:
        return BlockKind::Date;
    case SQL_TYPE_TIME:
    case SQL_TIME:
        return BlockKind::Time;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
        return BlockKind::Timestamp;
    default:
        return BlockKind::None;
    }
}
// The type of the values cursorValue() gives for a column of the kind.
QMetaType blockMetaType(int sqlType)
{
    switch (blockKind(sqlType)) {
    case BlockKind::Integer:
        return sqlType == SQL_BIGINT ? QMetaType::fromType<qlonglong>() : QMetaType::fromType<int>();
    case BlockKind::Date:
        return QMetaType::fromType<QDate>();
    case BlockKind::Time:
        return QMetaType::fromType<QTime>();
    case BlockKind::Timestamp:
        return QMetaType::fromType<QDateTime>();
    default:
        return QMetaType::fromType<QString>();
    }
}
} // namespace

void Query::openBlocks(int firstRows)
{
    close();
    auto cursor = std::make_unique<BulkCursor>();
    cursor->open(m_name, m_databaseName, m_lines, m_params,
                 m_params.isEmpty() ? BulkCursor::Run::Direct : BulkCursor::Run::Kept, m_maxRows);
    const int count = cursor->columnCount();
    for (int c = 0; c < count; ++c) {
        switch (blockKind(cursor->columnType(c))) {
        case BlockKind::None:
            // A kind Qt's driver gives in a form of its own (bits, bytes):
            // read through it.
            cursor.reset();
            open();
            return;
        case BlockKind::Date:
            cursor->setReadAs(c, BulkCursor::As::Date);
            break;
        case BlockKind::Time:
            cursor->setReadAs(c, BulkCursor::As::Time);
            break;
        case BlockKind::Timestamp:
            cursor->setReadAs(c, BulkCursor::As::Timestamp);
            break;
        default:
            break;
        }
    }
    m_columnNames.reserve(count);
    m_columnTypes.reserve(count);
    for (int c = 0; c < count; ++c) {
        m_columnNames.append(cursor->columnName(c));
        m_columnTypes.append(cursor->columnType(c));
    }
    if (firstRows > 0)
        cursor->setFirstBlockRows(firstRows);
    m_cursor = std::move(cursor);
    m_open = true;
    m_rowRead = false;
    m_cursorValueRead = false;
    m_cursorRow = 0;
    fetchBlock();
}

void Query::fetchBlock()
{
    m_cursorRow = 0;
    m_rowRead = false;
    m_cursorValueRead = false;
    try {
        m_cursor->fetch();
    } catch (const ZentorError &) {
        releaseStatement(false);
        throw;
    }
}

QVariant Query::cursorValue(int column) const
{
    const BulkCursor &c = *m_cursor;
    const int type = m_columnTypes.value(column);
    const bool null = c.isNull(m_cursorRow, column);
    switch (blockKind(type)) {
    case BlockKind::Integer: {
        // As Qt's driver gives them: Int, LongLong for SQL_BIGINT.
        const bool big = type == SQL_BIGINT;
        if (null)
            return QVariant(big ? QMetaType::fromType<qlonglong>() : QMetaType::fromType<int>());
        const QString t = c.text(m_cursorRow, column);
        bool ok = false;
        const qlonglong n = t.toLongLong(&ok);
        if (ok)
            return !big && n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max()
                       ? QVariant(int(n))
                       : QVariant(n);
        const qulonglong u = t.toULongLong(&ok);
        return ok ? QVariant(u) : QVariant(t);
    }
    case BlockKind::Date: {
        if (null)
            return QVariant(QMetaType::fromType<QDate>());
        const BulkCursor::DateTimeParts p = c.dateTime(m_cursorRow, column);
        return QVariant(QDate(p.year, p.month, p.day));
    }
    case BlockKind::Time: {
        if (null)
            return QVariant(QMetaType::fromType<QTime>());
        const BulkCursor::DateTimeParts p = c.dateTime(m_cursorRow, column);
        return QVariant(QTime(p.hour, p.minute, p.second));
    }
    case BlockKind::Timestamp: {
        if (null)
            return QVariant(QMetaType::fromType<QDateTime>());
        const BulkCursor::DateTimeParts p = c.dateTime(m_cursorRow, column);
        return QVariant(
            QDateTime(QDate(p.year, p.month, p.day), QTime(p.hour, p.minute, p.second, int(p.fraction / 1000000))));
    }
    default:
        // Texts, and exact and floating numbers as the driver's text (Qt's
        // driver reads them so at high precision).
        if (null)
            return QVariant(QMetaType::fromType<QString>());
        return QVariant(c.text(m_cursorRow, column));
    }
}

std::unique_ptr<BulkCursor> Query::takeCursor()
{
    if (!isOpen())
        raise(QStringLiteral("Cannot perform this operation on a closed dataset"));
    if (!m_cursor)
        raise(QStringLiteral("The result is not read in blocks"));
    if (m_rowRead || m_cursorValueRead || m_cursorRow != 0)
        raise(QStringLiteral("The current row has been read already; the result can't be handed over"));
    std::unique_ptr<BulkCursor> cursor = std::move(m_cursor);
    releaseStatement(false);
    return cursor;
}

void Query::execSql()
{
    close();
    m_rowsAffected = -1;
    run(false);
    QSqlQuery &q = m_statement->query;
    m_rowsAffected = q.numRowsAffected();
    q.finish();
}

void Query::close()
{
    // The cursor is closed before the statement is let go (or kept
    // prepared), so that one that finds the connection broken marks it lost.
    bool closed = true;
    if (m_statement && m_statement->query.isActive())
        closed = closeCursor();
    releaseStatement(closed);
}

bool Query::closeCursor()
{
    QSqlQuery &q = m_statement->query;
    // Qt's finish() does not tell whether the cursor closed; ask the driver.
    const SQLHANDLE stmt = statementHandle();
    if (q.driver() && stmt && !SQL_SUCCEEDED(SQLFreeStmt(stmt, SQL_CLOSE))) {
        // A statement of the connection in use that finds it broken marks
        // it lost (one of a connection set aside before has nothing to say).
        Database *db = Database::find(m_databaseName);
        if (db && db->isConnected() && q.driver() == db->connection().driver() && Database::lostConnection(q))
            db->markLost();
        return false;
    }
    q.finish();
    return true;
}

bool Query::isOpen() const
{
    return m_open && (m_statement || m_cursor);
}

bool Query::eof() const
{
    if (m_cursor)
        return !m_open || m_cursorRow >= m_cursor->rows();
    return !isOpen() || !m_statement->query.isValid();
}

void Query::next()
{
    if (!isOpen())
        raise(QStringLiteral("Cannot perform this operation on a closed dataset"));
    m_rowRead = false;
    m_cursorValueRead = false;
    if (m_cursor) {
        if (m_cursorRow >= m_cursor->rows())
            return;
        if (++m_cursorRow < m_cursor->rows())
            return;
        // The rows taken so far: passed over when a fetch reads the result
        // again from its first row (BulkCursor::restarted()).
        const qsizetype passed = m_cursorTaken + m_cursor->rows();
        fetchBlock();
        qsizetype skip = m_cursor->restarted() ? passed : 0;
        while (skip > 0 && skip >= m_cursor->rows() && m_cursor->rows() > 0) {
            skip -= m_cursor->rows();
            fetchBlock();
            if (m_cursor->restarted())
                skip = passed;
        }
        m_cursorRow = int(skip);
        m_cursorTaken = passed - skip;
        return;
    }
    QSqlQuery &q = m_statement->query;
    if (!q.next() && q.lastError().type() != QSqlError::NoError)
        raiseDb(q);
}

QSqlRecord Query::record() const
{
    if (!isOpen())
        return QSqlRecord();
    if (!m_cursor)
        return m_columns;
    QSqlRecord r;
    for (qsizetype i = 0; i < m_columnNames.size(); ++i) {
        QSqlField f(m_columnNames.at(i), blockMetaType(m_columnTypes.at(i)));
        f.setSqlType(m_columnTypes.at(i));
        r.append(f);
    }
    return r;
}

int Query::findField(const QString &field) const
{
    // The name as written first (most statements name their columns as
    // the code asks for them), then whatever the letter case.
    for (qsizetype i = 0; i < m_columnNames.size(); ++i)
        if (m_columnNames.at(i) == field)
            return int(i);
    for (qsizetype i = 0; i < m_columnNames.size(); ++i)
        if (m_columnNames.at(i).size() == field.size() && m_columnNames.at(i).compare(field, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

int Query::fieldIndex(const QString &field) const
{
    if (!isOpen())
        raise(QStringLiteral("Cannot perform this operation on a closed dataset"));
    const int i = findField(field);
    if (i < 0)
        raise(QStringLiteral("Field '%1' not found").arg(field));
    return i;
}

const QVariantList &Query::currentRow() const
{
    if (eof())
        raise(QStringLiteral("No current record"));
    if (!m_rowRead && m_cursor) {
        m_row.clear();
        m_row.reserve(m_columnTypes.size());
        for (qsizetype i = 0; i < m_columnTypes.size(); ++i)
            m_row.append(cursorValue(int(i)));
        m_rowRead = true;
    }
    if (!m_rowRead) {
        m_row = m_reader->values(m_statement->query);
        m_rowRead = true;
    }
    return m_row;
}

QVariant Query::value(int column) const
{
    if (!isOpen())
        raise(QStringLiteral("Cannot perform this operation on a closed dataset"));
    // One value of a row read in blocks is made alone: the lookup takes its
    // key and date, not the whole row's values.
    if (m_cursor && !m_rowRead && column >= 0 && column < m_columnTypes.size()) {
        if (eof())
            raise(QStringLiteral("No current record"));
        m_cursorValueRead = true;
        return cursorValue(column);
    }
    return currentRow().value(column);
}

QString Query::text(int column) const
{
    // A text read in blocks as it is: no value made of it first.
    if (m_cursor && m_open && !eof() && column >= 0 && column < m_columnTypes.size()
        && blockKind(m_columnTypes.at(column)) == BlockKind::Text)
        return m_cursor->text(m_cursorRow, column);
    return FieldTextForm(value(column), m_columnTypes.value(column));
}

QVariant Query::fieldValue(const QString &field) const
{
    return value(fieldIndex(field));
}

QString Query::fieldText(const QString &field) const
{
    return text(fieldIndex(field));
}

QDateTime Query::fieldDateTime(const QString &field) const
{
    const QVariant v = fieldValue(field);
    if (v.isNull())
        return {};
    switch (v.typeId()) {
    case QMetaType::QDateTime:
        return v.toDateTime();
    case QMetaType::QDate:
        return QDateTime(v.toDate(), QTime(0, 0));
    case QMetaType::QTime:
        return QDateTime(QDate(1899, 12, 30), v.toTime());
    default:
        break;
    }
    raise(QStringLiteral("Field '%1' is not a date and time value").arg(field));
}

QSqlQuery Query::takeResult(std::unique_ptr<RowReader> *reader)
{
    if (!isOpen())
        raise(QStringLiteral("Cannot perform this operation on a closed dataset"));
    // The taker reads the rows itself (RowReader), the current one among
    // them: a row is read from the driver once, so none is read here first.
    if (m_cursor)
        raise(QStringLiteral("The result is read in blocks; it is handed over as its cursor"));
    if (m_rowRead)
        raise(QStringLiteral("The current row has been read already; the result can't be handed over"));
    QSqlQuery q = std::move(m_statement->query);
    if (reader)
        *reader = std::move(m_reader);
    releaseStatement(false);
    return q;
}

namespace {
bool isTextKind(int sqlType)
{
    return blockKind(sqlType) == BlockKind::Text;
}

// Reads text column `column` (from 0) of the current row as wide text. The
// driver ends what it writes with a NUL; where the length it gives stops
// short of that NUL at a character that is not NUL, the text runs on to the
// NUL. A text holding NUL characters keeps those before the given length; a
// NUL past it ends the text there (the most the driver's length allows to
// tell). Null for SQL NULL; an invalid value when the driver fails.
QVariant readWideText(SQLHANDLE stmt, int column)
{
    // A catalogue's texts fit in one piece; a longer one is read in pieces.
    constexpr SQLLEN chunk = 256; // wide characters, NUL included
    SQLWCHAR buf[chunk];
    QString text;
    for (;;) {
        std::fill(std::begin(buf), std::end(buf), SQLWCHAR(0));
        SQLLEN indicator = 0;
        const SQLRETURN rc = SQLGetData(stmt, static_cast<SQLUSMALLINT>(column + 1), SQL_C_WCHAR, buf,
                                        chunk * SQLLEN(sizeof(SQLWCHAR)), &indicator);
        if (rc == SQL_NO_DATA)
            return text;
        if (!SQL_SUCCEEDED(rc))
            return {};
        if (indicator == SQL_NULL_DATA)
            return QVariant(QMetaType::fromType<QString>());
        const auto *chars = reinterpret_cast<const char16_t *>(buf);
        const bool whole = indicator != SQL_NO_TOTAL && indicator < chunk * SQLLEN(sizeof(SQLWCHAR));
        if (!whole) {
            // A part: as many characters as fit, less the NUL.
            text.append(QStringView(chars, chunk - 1));
            continue;
        }
        qsizetype n = qsizetype(indicator / SQLLEN(sizeof(SQLWCHAR)));
        while (n < chunk - 1 && chars[n] != 0)
            ++n;
        text.append(QStringView(chars, n));
        return text;
    }
}
} // namespace

struct RowReader::Column {
    enum class Read : unsigned char { Qt, Text, Integer, Date, Time, Timestamp };
    Read read = Read::Qt;
    QMetaType type;
    // Read straight from the driver with a column after it read by Qt's:
    // Qt's driver is moved past it, so that it does not read it again.
    bool movesQtPast = false;
};

RowReader::RowReader(QSqlQuery &q, const QSqlRecord &columns)
{
    const QSqlResult *r = q.result();
    const QVariant h = r ? r->handle() : QVariant();
    m_statement = h.isValid() ? *static_cast<SQLHANDLE const *>(h.constData()) : nullptr;
    m_columns.resize(size_t(columns.count()));
    for (int i = 0; i < columns.count(); ++i) {
        const QSqlField f = columns.field(i);
        Column &c = m_columns[size_t(i)];
        c.type = f.metaType();
        const int t = f.typeID();
        const int type = c.type.id();
        using Read = Column::Read;
        if (!m_statement)
            c.read = Read::Qt;
        else if (type == QMetaType::QString && isTextKind(t))
            c.read = Read::Text;
        else if ((t == SQL_INTEGER || t == SQL_SMALLINT || t == SQL_TINYINT || t == SQL_BIGINT)
                 && (type == QMetaType::Int || type == QMetaType::UInt || type == QMetaType::LongLong
                     || type == QMetaType::ULongLong))
            c.read = Read::Integer;
        else if ((t == SQL_TYPE_DATE || t == SQL_DATE) && type == QMetaType::QDate)
            c.read = Read::Date;
        else if ((t == SQL_TYPE_TIME || t == SQL_TIME) && type == QMetaType::QTime)
            c.read = Read::Time;
        else if ((t == SQL_TYPE_TIMESTAMP || t == SQL_TIMESTAMP) && type == QMetaType::QDateTime)
            c.read = Read::Timestamp;
    }
    bool qtLater = false;
    for (auto c = m_columns.rbegin(); c != m_columns.rend(); ++c) {
        c->movesQtPast = qtLater && c->read != Column::Read::Qt;
        if (c->read == Column::Read::Qt)
            qtLater = true;
    }
    m_all = !qtLater;
}

RowReader::~RowReader() = default;

int RowReader::columnCount() const
{
    return int(m_columns.size());
}

bool RowReader::readsAllColumns() const
{
    return m_all && m_statement;
}

QString RowReader::text(int column) const
{
    const QVariant v = readWideText(m_statement, column);
    return v.isValid() ? v.toString() : QString();
}

QDate RowReader::day(int column) const
{
    const auto c = static_cast<SQLUSMALLINT>(column + 1);
    SQLLEN indicator = 0;
    switch (m_columns[size_t(column)].read) {
    case Column::Read::Date: {
        SQL_DATE_STRUCT d{};
        if (!SQL_SUCCEEDED(SQLGetData(m_statement, c, SQL_C_TYPE_DATE, &d, sizeof d, &indicator))
            || indicator == SQL_NULL_DATA)
            return {};
        return QDate(d.year, d.month, d.day);
    }
    case Column::Read::Time: {
        SQL_TIME_STRUCT t{};
        if (!SQL_SUCCEEDED(SQLGetData(m_statement, c, SQL_C_TYPE_TIME, &t, sizeof t, &indicator))
            || indicator == SQL_NULL_DATA)
            return {};
        return QDate(1899, 12, 30);
    }
    default: {
        SQL_TIMESTAMP_STRUCT ts{};
        if (!SQL_SUCCEEDED(SQLGetData(m_statement, c, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &indicator))
            || indicator == SQL_NULL_DATA)
            return {};
        return QDate(ts.year, ts.month, ts.day);
    }
    }
}

QVariantList RowReader::values(QSqlQuery &q) const
{
    QVariantList values;
    values.reserve(qsizetype(m_columns.size()));
    for (size_t i = 0; i < m_columns.size(); ++i) {
        const Column &col = m_columns[i];
        const auto c = static_cast<SQLUSMALLINT>(i + 1);
        const QVariant null(col.type);
        SQLLEN indicator = 0;
        switch (col.read) {
        case Column::Read::Qt:
            values.append(q.value(int(i)));
            continue;
        case Column::Read::Text: {
            const QVariant text = readWideText(m_statement, int(i));
            values.append(text.isValid() ? text : null);
            break;
        }
        case Column::Read::Integer: {
            SQLBIGINT n = 0;
            if (!SQL_SUCCEEDED(SQLGetData(m_statement, c, SQL_C_SBIGINT, &n, sizeof n, &indicator))
                || indicator == SQL_NULL_DATA) {
                values.append(null);
                break;
            }
            switch (col.type.id()) {
            case QMetaType::Int:
                values.append(QVariant(int(n)));
                break;
            case QMetaType::UInt:
                values.append(QVariant(uint(n)));
                break;
            case QMetaType::ULongLong:
                values.append(QVariant(qulonglong(n)));
                break;
            default:
                values.append(QVariant(qlonglong(n)));
                break;
            }
            break;
        }
        case Column::Read::Date: {
            SQL_DATE_STRUCT d{};
            if (!SQL_SUCCEEDED(SQLGetData(m_statement, c, SQL_C_TYPE_DATE, &d, sizeof d, &indicator))
                || indicator == SQL_NULL_DATA)
                values.append(null);
            else
                values.append(QVariant(QDate(d.year, d.month, d.day)));
            break;
        }
        case Column::Read::Time: {
            SQL_TIME_STRUCT t{};
            if (!SQL_SUCCEEDED(SQLGetData(m_statement, c, SQL_C_TYPE_TIME, &t, sizeof t, &indicator))
                || indicator == SQL_NULL_DATA)
                values.append(null);
            else
                values.append(QVariant(QTime(t.hour, t.minute, t.second)));
            break;
        }
        case Column::Read::Timestamp: {
            SQL_TIMESTAMP_STRUCT ts{};
            if (!SQL_SUCCEEDED(SQLGetData(m_statement, c, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &indicator))
                || indicator == SQL_NULL_DATA)
                values.append(null);
            else
                values.append(QVariant(QDateTime(QDate(ts.year, ts.month, ts.day),
                                                 QTime(ts.hour, ts.minute, ts.second, int(ts.fraction / 1000000)))));
            break;
        }
        }
        // Qt's driver finds the column read (no data) and goes on to the
        // columns after it itself.
        if (col.movesQtPast)
            q.value(int(i));
    }
    return values;
}

QVariantList RowValues(QSqlQuery &q, const QSqlRecord &columns)
{
    return RowReader(q, columns).values(q);
}

namespace {
QString plainDecimal(QString s)
{
    s = s.trimmed();
    bool neg = false;
    if (s.startsWith(QLatin1Char('-'))) {
        neg = true;
        s.remove(0, 1);
    } else if (s.startsWith(QLatin1Char('+'))) {
        s.remove(0, 1);
    }
    qsizetype dot = s.indexOf(QLatin1Char('.'));
    QString intPart = dot < 0 ? s : s.left(dot);
    QString frac = dot < 0 ? QString() : s.mid(dot + 1);
    while (frac.endsWith(QLatin1Char('0')))
        frac.chop(1);
    while (intPart.size() > 1 && intPart.startsWith(QLatin1Char('0')))
        intPart.remove(0, 1);
    if (intPart.isEmpty())
        intPart = QStringLiteral("0");
    QString out = frac.isEmpty() ? intPart : intPart + QLatin1Char('.') + frac;
    if (neg && out != QLatin1String("0"))
        out.prepend(QLatin1Char('-'));
    return out;
}
} // namespace

QString FieldTextForm(const QVariant &value, int sqlType)
{
    if (value.isNull() || !value.isValid())
        return {};
    switch (value.typeId()) {
    case QMetaType::QString: {
        const QString s = value.toString();
        switch (sqlType) {
        case SQL_NUMERIC:
        case SQL_DECIMAL:
            return plainDecimal(s);
        case SQL_FLOAT:
        case SQL_REAL:
        case SQL_DOUBLE: {
            bool ok = false;
            const double d = s.toDouble(&ok);
            return ok ? QString::number(d, 'g', 15) : s;
        }
        default:
            return s;
        }
    }
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return value.toString();
    case QMetaType::Double:
    case QMetaType::Float:
        return QString::number(value.toDouble(), 'g', 15);
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::QDate:
        return DateText(value.toDate());
    case QMetaType::QDateTime: {
        const QDateTime dt = value.toDateTime();
        if (dt.time() == QTime(0, 0))
            return DateText(dt.date());
        return DateText(dt.date()) + dt.time().toString(QStringLiteral(" hh:mm:ss"));
    }
    case QMetaType::QByteArray:
        return FromCodePage(value.toByteArray());
    default:
        return value.toString();
    }
}
