#include "platform/bulkread.h"

#include "common/zentorerror.h"
#include "platform/database.h"
#include "platform/odbcinfo.h"

#include <QHash>
#include <QSqlDriver>
#include <QVariant>

#include "platform/odbcapi.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "the driver manager's wide characters are UTF-16");

// Wide characters a text column gets per row at first, the closing NUL
// included; a longer value is read whole on its own and widens the column
// for the blocks after it.
constexpr SQLLEN FirstTextChars = 65;
constexpr SQLLEN MostTextChars = 4097;
// What one block's buffers may take, so that wide columns fetch fewer rows.
constexpr std::size_t BlockBytes = 1 << 20;
// Rows of the first block of a result.
constexpr SQLULEN FirstBlockRows = 8;

// The driver's messages for `handle`, as Qt's ODBC driver joins them.
QString diagnostics(SQLSMALLINT type, SQLHANDLE handle)
{
    QString out;
    if (!handle)
        return out;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLWCHAR state[SQL_SQLSTATE_SIZE + 1] = {};
        SQLWCHAR text[SQL_MAX_MESSAGE_LENGTH + 1] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        const SQLRETURN rc = SQLGetDiagRecW(type, handle, i, state, &native, text, SQL_MAX_MESSAGE_LENGTH, &length);
        if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO)
            break;
        const QString message = QString::fromUtf16(reinterpret_cast<const char16_t *>(text),
                                                   std::min<qsizetype>(length, SQL_MAX_MESSAGE_LENGTH));
        if (message != out) {
            if (!out.isEmpty())
                out += QLatin1Char(' ');
            out += message;
        }
    }
    return out.trimmed();
}

// SQLSTATE class 08 (connection exception) among the diagnostics of `handle`.
bool connectionLost(SQLSMALLINT type, SQLHANDLE handle)
{
    return Database::diagnosticsHold(type, handle, "08");
}

QByteArray dbmsName(SQLHDBC dbc)
{
    return OdbcInfo::dbmsName(dbc);
}

struct Column {
    QString name;
    int sqlType = 0;
    SQLULEN size = 0;
    BulkCursor::As as = BulkCursor::As::Text;
    // Per row: wide characters (Text), or a date, time or timestamp struct.
    SQLLEN width = 0; // bytes per row
    // Characters (the NUL included) that a text found longer needs.
    SQLLEN minChars = 0;
    // Not cleared before the driver writes into it (MariaDB's texts
    // excepted, which are read up to their NUL).
    std::unique_ptr<char[]> data;
    std::vector<SQLLEN> indicators;
};

} // namespace

struct BulkCursor::Private {
    QString name;
    SQLHSTMT stmt = nullptr;
    bool own = false;
    // How the own statement runs, its text, and, kept, what goes back to the
    // connection when the cursor closes (keep: it may go back).
    Run how = Run::Prepared;
    QString text;
    bool keep = false;
    Database::PreparedHandle prepared;
    // The row limit of the run (0: none).
    SQLULEN maxRows = 0;
    // A kept statement run again whose result is described as before
    // (prepared.columns): not asked again.
    bool describedBefore = false;
    // Narrow calls for the statement's text and its columns' names: the
    // SQLite driver takes no wide ones, and the driver manager would convert
    // each to the locale's bytes (see run()).
    bool narrow = false;
    bool bound = false;
    bool rebind = false;
    bool atEnd = false;
    bool ownTexts = false;
    bool sqlite = false;
    bool restarted = false;
    // The connection an own statement runs on, for its lost-connection rule.
    QString databaseName;
    std::vector<Column> columns;
    SQLULEN rowsFetched = 0;
    SQLULEN rowsPerBlock = 0;
    // The rows the next binding makes room for: a few at first, more each
    // time a block comes back full, so that the one to three copies of most
    // records cost a small buffer and a large result still few calls.
    SQLULEN wantedRows = FirstBlockRows;
    std::vector<SQLUSMALLINT> status;
    // Texts longer than their column's buffer, read whole: row * columns + column.
    QHash<qsizetype, QString> longTexts;
    // What the driver reads when the statement runs.
    QList<QString> params;
    QList<QByteArray> paramBytes;
    std::vector<SQLLEN> paramLengths;

    [[noreturn]] void raise(const QString &message) const
    {
        throw ZentorError(QStringLiteral("%1: %2").arg(name, message), ZentorError::Kind::Database);
    }
    // The driver's error for the statement; a lost connection of an own
    // statement is given up, so that the next statement connects anew.
    [[noreturn]] void raiseStatement()
    {
        QString msg = diagnostics(SQL_HANDLE_STMT, stmt);
        if (msg.isEmpty())
            msg = QStringLiteral("The database refused the statement");
        if (own && connectionLost(SQL_HANDLE_STMT, stmt)) {
            Database *db = Database::find(databaseName);
            if (db && db->isConnected())
                db->markLost();
        }
        throw ZentorError(msg, ZentorError::Kind::Database);
    }

    void freeStatement()
    {
        if (stmt && own)
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        stmt = nullptr;
        own = false;
        keep = false;
        prepared = {};
    }

    // Allocates (or takes the kept one), prepares and runs the statement;
    // false when the connection was found broken before anything ran (the
    // statement is freed, the connection marked lost).
    bool run(Database &db, const QStringList &values);
    // Runs the statement once more after too long a text: the same way.
    SQLRETURN runAgain();
    bool prepare();
    SQLRETURN execute();
    void bindParams(const QStringList &values, bool utf8);
    void describe();
    void bindColumns();
    void readLongText(SQLULEN row, int column);
    void setEngine(SQLHDBC dbc)
    {
        const QByteArray dbms = dbmsName(dbc);
        // MariaDB's driver gives the length of a wide text one character
        // short for every character whose UTF-16 code ends in the byte
        // 0xD8-0xDB (see RowValues in query.h): its texts are read up to
        // their closing NUL.
        ownTexts = dbms == "MariaDB";
        sqlite = dbms.startsWith("SQLite");
    }
};

BulkCursor::BulkCursor() : d(std::make_unique<Private>())
{}

BulkCursor::~BulkCursor()
{
    close();
}

void BulkCursor::setFirstBlockRows(int rows)
{
    d->wantedRows = SQLULEN(std::clamp(rows, 1, BlockRows));
}

void BulkCursor::open(const QString &name, const QString &databaseName, const QStringList &lines,
                      const QStringList &params, Run run, int maxRows)
{
    close();
    d->maxRows = SQLULEN(std::max(0, maxRows));
    d->name = name;
    d->databaseName = databaseName;
    d->how = params.isEmpty() && run == Run::Kept ? Run::Prepared : run;
    if (d->how == Run::Direct && !params.isEmpty())
        d->raise(QStringLiteral("A statement with parameters is prepared before it runs"));
    for (const QString &p : params) {
        // The ODBC link ends a text at its first NUL: such a value can't be
        // passed faithfully.
        if (p.contains(QChar(0)))
            d->raise(QStringLiteral("A parameter value holds a NUL character, which cannot be passed to the database"));
    }
    QString &text = d->text;
    text.clear();
    for (const QString &l : lines) {
        text += l;
        text += QLatin1String("\r\n");
    }
    // A read, so one that finds the connection broken runs once more on a
    // new connection, as Query::open does.
    for (bool mayReconnect = true;; mayReconnect = false) {
        Database *db = Database::find(databaseName);
        if (!db)
            d->raise(QStringLiteral("Database '%1' is not open").arg(databaseName));
        if (!db->isConnected()) {
            if (db->holdsTransaction())
                d->raise(QStringLiteral("The connection broke during a transaction; nothing of it was committed"));
            db->reopen();
        }
        if (d->run(*db, params))
            break;
        if (!mayReconnect || db->holdsTransaction())
            d->raiseStatement();
        d->freeStatement();
    }
    d->describe();
}

namespace {
// What the connection keeps a server's handle for statements sent as they
// stand under: no statement's text (each line of one ends in CR LF).
const QString &directHandleKey()
{
    static const QString key = QStringLiteral("(statements sent as they stand)");
    return key;
}

bool isAscii(const QString &text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
}

// Whether the connection is in a transaction: one the program holds, or
// autocommit off.
bool inTransaction(Database &db, SQLHDBC dbc)
{
    if (db.holdsTransaction())
        return true;
    SQLULEN autocommit = SQL_AUTOCOMMIT_ON;
    return dbc && SQL_SUCCEEDED(SQLGetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, &autocommit, 0, nullptr))
           && autocommit == SQL_AUTOCOMMIT_OFF;
}
} // namespace

bool BulkCursor::Private::prepare()
{
#ifndef _WIN32
    if (narrow) {
        QByteArray bytes = text.toLatin1();
        return SQL_SUCCEEDED(SQLPrepareA(stmt, reinterpret_cast<SQLCHAR *>(bytes.data()), SQLINTEGER(bytes.size())));
    }
#endif
    return SQL_SUCCEEDED(
        SQLPrepareW(stmt, reinterpret_cast<SQLWCHAR *>(const_cast<ushort *>(text.utf16())), SQLINTEGER(text.size())));
}

SQLRETURN BulkCursor::Private::execute()
{
    if (how != Run::Direct)
        return SQLExecute(stmt);
#ifndef _WIN32
    if (narrow) {
        QByteArray bytes = text.toLatin1();
        return SQLExecDirectA(stmt, reinterpret_cast<SQLCHAR *>(bytes.data()), SQLINTEGER(bytes.size()));
    }
#endif
    return SQLExecDirectW(stmt, reinterpret_cast<SQLWCHAR *>(const_cast<ushort *>(text.utf16())),
                          SQLINTEGER(text.size()));
}

SQLRETURN BulkCursor::Private::runAgain()
{
    SQLFreeStmt(stmt, SQL_CLOSE);
    return execute();
}

bool BulkCursor::Private::run(Database &db, const QStringList &values)
{
    const SQLHDBC dbc = db.connectionHandle();
    if (!dbc)
        raise(QStringLiteral("The connection has no driver handle"));
    const Database::Engine engine = db.engine();
    // MariaDB's driver gives the length of a wide text one character short
    // for every character whose UTF-16 code ends in the byte 0xD8-0xDB (see
    // RowValues in query.h): its texts are read up to their closing NUL.
    ownTexts = engine == Database::Engine::MariaDB;
    sqlite = engine == Database::Engine::SQLite;
#ifndef _WIN32
    // The SQLite driver has no wide calls: the driver manager converts a wide
    // text or name to the locale's bytes and back for every one. A text of
    // ASCII characters alone is the same in either form. (On Windows the
    // wide calls only: Wine's odbc32 has not all the narrow ones.)
    narrow = sqlite && isAscii(text);
#endif
    db.applyStatementTimeout();
    bool mayPrepareAnew = true;
    // On a server the statements sent as they stand run on one handle that
    // the connection keeps between them, as it keeps the prepared ones: a
    // handle is a few allocations and cleared buffers in the drivers. (On
    // SQLite each has one of its own: its driver, stepping through a result
    // as it is fetched, holds the file's read lock until the handle is freed.)
    const bool keptDirect = how == Run::Direct && !sqlite;
    const QString &keptAs = keptDirect ? directHandleKey() : text;
    for (;;) {
        bool ranBefore = false;
        bool reused = false;
        if (how == Run::Kept || keptDirect) {
            prepared = db.takePreparedHandle(keptAs);
            if (prepared.handle && prepared.connection != dbc) {
                SQLFreeHandle(SQL_HANDLE_STMT, prepared.handle);
                prepared = {};
            }
            reused = prepared.handle != nullptr;
            ranBefore = reused && how == Run::Kept;
        }
        if (reused) {
            stmt = static_cast<SQLHSTMT>(prepared.handle);
        } else {
            SQLHSTMT h = nullptr;
            if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h))) {
                QString msg = diagnostics(SQL_HANDLE_DBC, dbc);
                if (connectionLost(SQL_HANDLE_DBC, dbc))
                    db.markLost();
                throw ZentorError(msg.isEmpty() ? QStringLiteral("The driver gave no statement handle") : msg,
                                  ZentorError::Kind::Database);
            }
            stmt = h;
            prepared = {keptAs, h, dbc, -1, {}};
            // Read before preparing: a change of the tables meanwhile shows
            // as a newer version at the next run, never the other way round.
            if (how == Run::Kept)
                prepared.schemaVersion = db.schemaVersion();
        }
        own = true;
        keep = how == Run::Kept || keptDirect;
        // Set on every run: a statement kept from an earlier run has the
        // timeout of then.
        if (reused || db.statementTimeout() > 0)
            SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT,
                           reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(qMax(0, db.statementTimeout()))), 0);
        if (how != Run::Direct && !ranBefore && !prepare()) {
            keep = false;
            if (!connectionLost(SQL_HANDLE_STMT, stmt))
                raiseStatement();
            db.markLost();
            return false;
        }
        // A kept statement goes back without its limit (see close()).
        if (maxRows > 0)
            SQLSetStmtAttr(stmt, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(maxRows), 0);
        bindParams(values, db.takesUtf8Parameters());
        const SQLRETURN executed = execute();
        if (SQL_SUCCEEDED(executed) || executed == SQL_NO_DATA) {
            // On SQLite a result's description is the one made when the
            // statement was prepared: one kept from before a change of the
            // tables is let go and prepared and run anew.
            if (ranBefore && sqlite && mayPrepareAnew && db.schemaVersion() != prepared.schemaVersion) {
                mayPrepareAnew = false;
                keep = false;
                freeStatement();
                continue;
            }
            // Its columns are those of its first run where a change of the
            // tables is found before the run gives a result: on SQLite by
            // the schema version above, on PostgreSQL by the server, which
            // refuses a plan whose result would change (see below). MariaDB
            // prepares a statement anew by itself: described every run.
            describedBefore =
                ranBefore && !prepared.columns.isEmpty() && (sqlite || engine == Database::Engine::PostgreSQL);
            return true;
        }
        keep = false;
        if (connectionLost(SQL_HANDLE_STMT, stmt)) {
            db.markLost();
            return false;
        }
        if (ranBefore) {
            // Prepared before the failure: no statement kept since is
            // trusted to describe the tables as they are now.
            db.forgetPrepared();
            if (mayPrepareAnew && Database::diagnosticsHold(SQL_HANDLE_STMT, stmt, "0A000")
                && !inTransaction(db, dbc)) {
                mayPrepareAnew = false;
                freeStatement();
                continue;
            }
        }
        raiseStatement();
    }
}

void BulkCursor::Private::bindParams(const QStringList &values, bool utf8)
{
    // As Query binds them: wide texts of their exact length, or, on a
    // MariaDB session in UTF-8, the texts' UTF-8 bytes (see Query::bindParams).
    params.clear();
    paramBytes.clear();
    paramLengths.assign(std::size_t(values.size()), 0);
    params.reserve(values.size());
    paramBytes.reserve(values.size());
    for (qsizetype i = 0; i < values.size(); ++i) {
        SQLLEN &length = paramLengths[std::size_t(i)];
        SQLRETURN rc;
        if (utf8) {
            paramBytes.append(values.at(i).toUtf8());
            const QByteArray &bytes = paramBytes.back();
            length = SQLLEN(bytes.size());
            rc = SQLBindParameter(
                stmt, SQLUSMALLINT(i + 1), SQL_PARAM_INPUT, SQL_C_CHAR,
                bytes.size() > 254 ? SQL_LONGVARCHAR : SQL_VARCHAR, bytes.isEmpty() ? 1 : SQLULEN(bytes.size()), 0,
                const_cast<SQLPOINTER>(static_cast<const void *>(bytes.constData())), length, &length);
        } else {
            params.append(values.at(i));
            const QString &value = params.back();
            const SQLULEN characters = SQLULEN(value.size());
            length = SQLLEN(characters * sizeof(SQLWCHAR));
            rc = SQLBindParameter(stmt, SQLUSMALLINT(i + 1), SQL_PARAM_INPUT, SQL_C_WCHAR,
                                  characters > 254 ? SQL_WLONGVARCHAR : SQL_WVARCHAR, characters > 0 ? characters : 1,
                                  0, const_cast<SQLPOINTER>(static_cast<const void *>(value.utf16())), length, &length);
        }
        if (!SQL_SUCCEEDED(rc))
            raise(QStringLiteral("The driver refused parameter %1").arg(i + 1));
    }
}

void BulkCursor::attach(const QString &name, void *statement, void *connection)
{
    close();
    d->name = name;
    d->stmt = static_cast<SQLHSTMT>(statement);
    d->own = false;
    if (!d->stmt)
        d->raise(QStringLiteral("The result has no driver handle"));
    d->setEngine(static_cast<SQLHDBC>(connection));
    d->describe();
}

void BulkCursor::Private::describe()
{
    if (std::exchange(describedBefore, false)) {
        columns.clear();
        columns.resize(std::size_t(prepared.columns.size()));
        for (qsizetype c = 0; c < prepared.columns.size(); ++c) {
            Column &col = columns[std::size_t(c)];
            col.name = prepared.columns.at(c).name;
            col.sqlType = prepared.columns.at(c).type;
            col.size = SQLULEN(prepared.columns.at(c).size);
        }
        return;
    }
    SQLSMALLINT count = 0;
    if (!SQL_SUCCEEDED(SQLNumResultCols(stmt, &count)))
        raiseStatement();
    if (count <= 0) {
        freeStatement();
        raise(QStringLiteral("The statement returned no result set"));
    }
    columns.clear();
    columns.resize(std::size_t(count));
    for (SQLSMALLINT c = 0; c < count; ++c) {
        SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        Column &col = columns[std::size_t(c)];
#ifndef _WIN32
        if (narrow) {
            SQLCHAR name[256] = {};
            if (!SQL_SUCCEEDED(SQLDescribeColA(stmt, SQLUSMALLINT(c + 1), name, 255, &nameLength, &type, &size, &digits,
                                               &nullable)))
                raiseStatement();
            const QByteArrayView bytes(reinterpret_cast<const char *>(name), std::clamp<qsizetype>(nameLength, 0, 255));
            // A name of other characters than ASCII is asked for again wide.
            if (std::all_of(bytes.begin(), bytes.end(), [](char b) { return uchar(b) < 0x80; })) {
                col.name = QString::fromLatin1(bytes);
                col.sqlType = type;
                col.size = size;
                continue;
            }
        }
#endif
        SQLWCHAR name[256] = {};
        if (!SQL_SUCCEEDED(
                SQLDescribeColW(stmt, SQLUSMALLINT(c + 1), name, 255, &nameLength, &type, &size, &digits, &nullable)))
            raiseStatement();
        col.name = QString::fromUtf16(reinterpret_cast<const char16_t *>(name), std::min<qsizetype>(nameLength, 255));
        col.sqlType = type;
        col.size = size;
    }
    if (keep && how == Run::Kept) {
        prepared.columns.clear();
        prepared.columns.reserve(count);
        for (const Column &col : columns)
            prepared.columns.append({col.name, col.sqlType, quint64(col.size)});
    }
}

int BulkCursor::columnCount() const
{
    return int(d->columns.size());
}

QString BulkCursor::columnName(int column) const
{
    return d->columns.at(std::size_t(column)).name;
}

int BulkCursor::columnType(int column) const
{
    return d->columns.at(std::size_t(column)).sqlType;
}

int BulkCursor::columnIndex(const QString &name) const
{
    for (std::size_t i = 0; i < d->columns.size(); ++i)
        if (d->columns[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

void BulkCursor::setReadAs(int column, As as)
{
    d->columns.at(std::size_t(column)).as = as;
}

void BulkCursor::Private::bindColumns()
{
    std::size_t rowBytes = 0;
    for (Column &c : columns) {
        switch (c.as) {
        case As::Text: {
            // The declared size when it is known and small (SQLite keeps
            // longer texts than declared: there, as long as a result taken
            // over may need), else a date's text and then some; at least
            // what a text found longer needs. Whole blocks of 8 characters:
            // PostgreSQL's driver steps through a column's rows in its own
            // rounding of the buffer's length.
            SQLLEN chars = FirstTextChars;
            if (sqlite && !own)
                chars = MostTextChars;
            else if (c.size > 0 && c.size < SQLULEN(MostTextChars))
                chars = std::max<SQLLEN>(chars, SQLLEN(c.size) + 1);
            chars = std::max<SQLLEN>(chars, c.minChars);
            chars = (chars + 7) / 8 * 8;
            c.width = chars * SQLLEN(sizeof(SQLWCHAR));
            break;
        }
        case As::Date:
            c.width = sizeof(SQL_DATE_STRUCT);
            break;
        case As::Time:
            c.width = sizeof(SQL_TIME_STRUCT);
            break;
        case As::Timestamp:
            c.width = sizeof(SQL_TIMESTAMP_STRUCT);
            break;
        }
        rowBytes += std::size_t(c.width) + sizeof(SQLLEN);
    }
    rowsPerBlock = std::min(
        wantedRows, SQLULEN(std::clamp<std::size_t>(BlockBytes / std::max<std::size_t>(rowBytes, 1), 16, BlockRows)));
    status.assign(rowsPerBlock, SQL_ROW_NOROW);
    if (!SQL_SUCCEEDED(
            SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), 0))
        || !SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rowsPerBlock), 0))
        || !SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status.data(), 0))
        || !SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &rowsFetched, 0)))
        raiseStatement();
    for (std::size_t i = 0; i < columns.size(); ++i) {
        Column &c = columns[i];
        const std::size_t bytes = std::size_t(c.width) * rowsPerBlock;
        c.data.reset(ownTexts && c.as == As::Text ? new char[bytes]() : new char[bytes]);
        c.indicators.assign(rowsPerBlock, 0);
        SQLSMALLINT type = SQL_C_WCHAR;
        switch (c.as) {
        case As::Text:
            type = SQL_C_WCHAR;
            break;
        case As::Date:
            type = SQL_C_TYPE_DATE;
            break;
        case As::Time:
            type = SQL_C_TYPE_TIME;
            break;
        case As::Timestamp:
            type = SQL_C_TYPE_TIMESTAMP;
            break;
        }
        if (!SQL_SUCCEEDED(SQLBindCol(stmt, SQLUSMALLINT(i + 1), type, c.data.get(), c.width, c.indicators.data())))
            raiseStatement();
    }
    bound = true;
    rebind = false;
}

bool BulkCursor::fetch()
{
    d->longTexts.clear();
    d->restarted = false;
    for (;;) {
        d->rowsFetched = 0;
        if (!d->stmt || d->atEnd)
            return false;
        if (!d->bound || d->rebind)
            d->bindColumns();
        const SQLRETURN rc = SQLFetch(d->stmt);
        if (rc == SQL_NO_DATA) {
            d->rowsFetched = 0;
            d->atEnd = true;
            return false;
        }
        if (!SQL_SUCCEEDED(rc))
            d->raiseStatement();
        // Texts that did not fit their buffer; their columns are widened.
        QList<std::pair<SQLULEN, int>> cut;
        for (std::size_t c = 0; c < d->columns.size(); ++c) {
            Column &col = d->columns[c];
            if (col.as != As::Text)
                continue;
            const SQLLEN room = col.width / SQLLEN(sizeof(SQLWCHAR)) - 1; // characters, less the NUL
            for (SQLULEN r = 0; r < d->rowsFetched; ++r) {
                const SQLLEN ind = col.indicators[r];
                if (ind == SQL_NULL_DATA)
                    continue;
                bool fits = ind != SQL_NO_TOTAL && ind / SQLLEN(sizeof(SQLWCHAR)) < room;
                if (fits && d->ownTexts) {
                    // The given length may be short: the text runs on to its
                    // NUL, which a text that filled the buffer has none of
                    // before the end.
                    const auto *chars = reinterpret_cast<const char16_t *>(col.data.get() + r * SQLULEN(col.width));
                    SQLLEN n = ind / SQLLEN(sizeof(SQLWCHAR));
                    while (n < room && chars[n] != 0)
                        ++n;
                    fits = n < room;
                }
                if (fits)
                    continue;
                cut.append({r, int(c)});
                // Room for the length the driver gives, or twice as much
                // when it gives none (or may give it short).
                SQLLEN need = 2 * (room + 1);
                if (ind != SQL_NO_TOTAL && !d->ownTexts)
                    need = std::max<SQLLEN>(need, ind / SQLLEN(sizeof(SQLWCHAR)) + 1);
                col.minChars = std::max<SQLLEN>(col.minChars, need);
            }
        }
        // A row the driver could not deliver, other than for a text too long
        // for its buffer (MariaDB's driver marks a row so).
        for (SQLULEN r = 0; r < d->rowsFetched; ++r) {
            if (d->status[r] != SQL_ROW_ERROR)
                continue;
            const bool long_ = std::any_of(cut.cbegin(), cut.cend(), [r](const auto &c) { return c.first == r; });
            if (!long_)
                d->raiseStatement();
        }
        if (cut.isEmpty()) {
            // A full block: the result goes on, the next block is larger.
            if (d->rowsFetched == d->rowsPerBlock && d->rowsPerBlock < SQLULEN(BlockRows)) {
                d->wantedRows = std::min<SQLULEN>(d->rowsPerBlock * 8, BlockRows);
                d->rebind = true;
            }
            return true;
        }
        d->rebind = true;
        if (d->own) {
            // An own statement is run again, with room for the longest text
            // found; the rows read so far are read again from the first.
            const SQLRETURN again = d->runAgain();
            if (!SQL_SUCCEEDED(again) && again != SQL_NO_DATA)
                d->raiseStatement();
            d->restarted = true;
            continue;
        }
        // A result taken over can't be read again: each such text is read
        // whole on its own.
        for (const auto &[row, column] : std::as_const(cut))
            d->readLongText(row, column);
        return true;
    }
}

bool BulkCursor::restarted() const
{
    return d->restarted;
}

void BulkCursor::Private::readLongText(SQLULEN row, int column)
{
    // The row made the current one of the block, and the column read from
    // its start in parts, as Query reads a text.
    if (!SQL_SUCCEEDED(SQLSetPos(stmt, SQLSETPOSIROW(row + 1), SQL_POSITION, SQL_LOCK_NO_CHANGE)))
        raiseStatement();
    constexpr SQLLEN chunk = 4096; // wide characters, NUL included
    std::vector<SQLWCHAR> buf(chunk);
    QString text;
    for (;;) {
        std::fill(buf.begin(), buf.end(), SQLWCHAR(0));
        SQLLEN indicator = 0;
        const SQLRETURN rc = SQLGetData(stmt, SQLUSMALLINT(column + 1), SQL_C_WCHAR, buf.data(),
                                        chunk * SQLLEN(sizeof(SQLWCHAR)), &indicator);
        if (rc == SQL_NO_DATA)
            break;
        if (!SQL_SUCCEEDED(rc))
            raiseStatement();
        if (indicator == SQL_NULL_DATA) {
            text = QString();
            break;
        }
        const auto *chars = reinterpret_cast<const char16_t *>(buf.data());
        const bool whole = indicator != SQL_NO_TOTAL && indicator < chunk * SQLLEN(sizeof(SQLWCHAR));
        if (!whole) {
            text.append(QStringView(chars, chunk - 1));
            continue;
        }
        qsizetype n = qsizetype(indicator / SQLLEN(sizeof(SQLWCHAR)));
        if (ownTexts)
            while (n < chunk - 1 && chars[n] != 0)
                ++n;
        text.append(QStringView(chars, n));
        break;
    }
    longTexts.insert(qsizetype(row) * qsizetype(columns.size()) + column, text);
}

int BulkCursor::rows() const
{
    return int(d->rowsFetched);
}

bool BulkCursor::lastBlock() const
{
    return d->atEnd || (d->bound && d->rowsFetched < d->rowsPerBlock);
}

bool BulkCursor::isNull(int row, int column) const
{
    return d->columns.at(std::size_t(column)).indicators.at(std::size_t(row)) == SQL_NULL_DATA;
}

QString BulkCursor::text(int row, int column) const
{
    const Column &c = d->columns.at(std::size_t(column));
    const SQLLEN ind = c.indicators.at(std::size_t(row));
    if (ind == SQL_NULL_DATA)
        return QString();
    const auto found = d->longTexts.constFind(qsizetype(row) * qsizetype(d->columns.size()) + column);
    if (found != d->longTexts.constEnd())
        return *found;
    const auto *chars = reinterpret_cast<const char16_t *>(c.data.get() + std::size_t(row) * std::size_t(c.width));
    const SQLLEN room = c.width / SQLLEN(sizeof(SQLWCHAR)) - 1;
    SQLLEN n = std::min<SQLLEN>(ind / SQLLEN(sizeof(SQLWCHAR)), room);
    if (d->ownTexts)
        while (n < room && chars[n] != 0)
            ++n;
    // As Qt's driver reads a text: a closing NUL that the driver counted
    // is not part of it.
    if (n > 0 && chars[n - 1] == 0)
        --n;
    // An empty text is a null QString, as Qt's driver gives it; isNull()
    // tells it from NULL.
    return n == 0 ? QString() : QString(reinterpret_cast<const QChar *>(chars), qsizetype(n));
}

BulkCursor::DateTimeParts BulkCursor::dateTime(int row, int column) const
{
    const Column &c = d->columns.at(std::size_t(column));
    const char *p = c.data.get() + std::size_t(row) * std::size_t(c.width);
    DateTimeParts out;
    switch (c.as) {
    case As::Date: {
        SQL_DATE_STRUCT v;
        std::memcpy(&v, p, sizeof v);
        out.year = v.year;
        out.month = v.month;
        out.day = v.day;
        break;
    }
    case As::Time: {
        SQL_TIME_STRUCT v;
        std::memcpy(&v, p, sizeof v);
        out.hour = v.hour;
        out.minute = v.minute;
        out.second = v.second;
        break;
    }
    case As::Timestamp: {
        SQL_TIMESTAMP_STRUCT v;
        std::memcpy(&v, p, sizeof v);
        out.year = v.year;
        out.month = v.month;
        out.day = v.day;
        out.hour = v.hour;
        out.minute = v.minute;
        out.second = v.second;
        out.fraction = v.fraction;
        break;
    }
    case As::Text:
        break;
    }
    return out;
}

namespace {
// A handle as it was before a cursor bound it: no columns bound, a row a
// fetch, no pointers to a row count or row states.
void unbindRows(SQLHSTMT stmt)
{
    SQLFreeStmt(stmt, SQL_UNBIND);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(SQLULEN(1)), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
}
} // namespace

void BulkCursor::close()
{
    if (d->stmt) {
        if (d->own) {
            // The cursor closed before the statement is let go, so that one
            // that finds the connection broken marks it lost. (SQLite's own
            // statements, which lose no connection, are freed as they are:
            // freeing one closes its cursor.)
            Database *db = nullptr;
            if ((d->keep || !d->sqlite) && !SQL_SUCCEEDED(SQLFreeStmt(d->stmt, SQL_CLOSE))) {
                d->keep = false;
                if (connectionLost(SQL_HANDLE_STMT, d->stmt)) {
                    db = Database::find(d->databaseName);
                    if (db && db->isConnected())
                        db->markLost();
                }
            }
            if (d->keep && (db = Database::find(d->databaseName))) {
                // Back to the connection, holding nothing of this cursor's:
                // no columns bound to its buffers, no parameters to its texts,
                // and no pointers to its row count and row states, which a
                // driver writes when the handle next runs (MariaDB's at the
                // run), before the next cursor gives pointers of its own.
                unbindRows(d->stmt);
                if (d->how == Run::Kept)
                    SQLFreeStmt(d->stmt, SQL_RESET_PARAMS);
                if (d->maxRows > 0)
                    SQLSetStmtAttr(d->stmt, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(SQLULEN(0)), 0);
                Database::PreparedHandle p = std::exchange(d->prepared, {});
                d->stmt = nullptr;
                d->own = false;
                d->keep = false;
                db->keepPreparedHandle(std::move(p));
            }
        } else if (d->bound) {
            // The owner's handle as it was: no bound columns, a row per fetch.
            unbindRows(d->stmt);
        }
        d->freeStatement();
    }
    d->bound = false;
    d->rebind = false;
    d->describedBefore = false;
    d->wantedRows = FirstBlockRows;
    d->atEnd = false;
    d->rowsFetched = 0;
    d->columns.clear();
    d->longTexts.clear();
    d->status.clear();
    d->params.clear();
    d->paramBytes.clear();
    d->paramLengths.clear();
}
