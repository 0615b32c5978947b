#include "platform/database.h"

#include "common/unGlobal.h"
#include "common/zentorerror.h"
#include "platform/odbcinfo.h"
#include "platform/query.h"
#include "buildsettings.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlResult>
#include <QUuid>

#include <algorithm>
#include <utility>

#include "platform/odbcapi.h"

namespace {
// The open components by name. The batch window's lookups and corrections
// run in a thread of their own, on a component of their own: the register
// is shared between the threads, each component is used by one.
QHash<QString, Database *> &registry()
{
    static QHash<QString, Database *> components;
    return components;
}

QMutex &registryLock()
{
    static QMutex lock;
    return lock;
}

// A value that the connection-string syntax could misread (separators,
// braces, "=", blanks at its ends) goes in braces with "}" doubled; any other
// value stays bare, since some drivers take braces around a data source or
// user name literally.
QString quoted(const QString &value)
{
    const bool needsBraces = value.contains(QLatin1Char(';')) || value.contains(QLatin1Char('{'))
                             || value.contains(QLatin1Char('}')) || value.contains(QLatin1Char('='))
                             || (!value.isEmpty() && (value.front().isSpace() || value.back().isSpace()));
    if (!needsBraces)
        return value;
    QString v = value;
    v.replace(QLatin1Char('}'), QLatin1String("}}"));
    return QLatin1Char('{') + v + QLatin1Char('}');
}
} // namespace

Database::Database(const QString &databaseName)
    : m_databaseName(databaseName)
    , m_loginTimeout(BuildSettings::LoginTimeoutSeconds)
    , m_statementTimeout(BuildSettings::StatementTimeoutSeconds)
{}

Database::~Database()
{
    close();
}

QString Database::connectionString(const QString &dsn, const QString &user, const QString &password)
{
    return QStringLiteral("DSN=%1;UID=%2;PWD=%3").arg(quoted(dsn), quoted(user), quoted(password));
}

QString Database::qtDatabaseName(const QString &connectionString)
{
    // Qt puts "DSN=" in front of the name unless it finds "DRIVER=" or
    // "SERVER=" in it, in which case it takes the name as it stands.
    const bool takenAsIs = connectionString.contains(QLatin1String("DRIVER="), Qt::CaseInsensitive)
                           || connectionString.contains(QLatin1String("SERVER="), Qt::CaseInsensitive);
    if (takenAsIs || !connectionString.startsWith(QLatin1String("DSN="), Qt::CaseInsensitive))
        return connectionString;
    return connectionString.mid(4);
}

void Database::open()
{
    if (isConnected())
        return;
    if (beforeConnect)
        beforeConnect();

    // An empty name would let the driver manager fall back to a default
    // source of its own choosing; the program connects only where it is told.
    if (TrimText(m_aliasName).isEmpty())
        throw ZentorError(QStringLiteral("No ODBC data source name is set"), ZentorError::Kind::Database);

    const QString connStr = connectionString(m_aliasName, m_userName, m_password);
    // Qt's ODBC driver reads a connection string containing ".dsn" as a file
    // data source and prefixes it; such a value can't be passed through it
    // faithfully, so refuse it clearly instead of connecting somewhere else.
    if (connStr.contains(QLatin1String(".dsn"), Qt::CaseInsensitive)) {
        throw ZentorError(QStringLiteral("The data source name, user name or password contains \".dsn\", "
                                         "which the ODBC link cannot pass"),
                          ZentorError::Kind::Database);
    }

    connectWith(connStr);
    {
        const QMutexLocker locked(&registryLock());
        registry().insert(m_databaseName.toUpper(), this);
    }
    if (afterConnect)
        afterConnect();
}

void Database::connectWith(const QString &connStr)
{
    retireConnection();
    const QString name = QStringLiteral("zentor-%1-%2").arg(m_databaseName, QUuid::createUuid().toString(QUuid::Id128));
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), name);
    if (!db.isValid()) {
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
        throw ZentorError(QStringLiteral("The ODBC driver of Qt SQL is not installed"), ZentorError::Kind::Database);
    }
    // The whole login goes into the connection string, brace-quoted; the
    // driver's own user and password fields stay empty so that it adds
    // nothing unquoted.
    db.setDatabaseName(qtDatabaseName(connStr));
    QStringList options;
    if (m_loginTimeout > 0)
        options << QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=%1").arg(m_loginTimeout)
                << QStringLiteral("SQL_ATTR_CONNECTION_TIMEOUT=%1").arg(m_loginTimeout);
    db.setConnectOptions(options.join(QLatin1Char(';')));
    if (!db.open()) {
        const QSqlError err = db.lastError();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
        QString msg = err.databaseText().trimmed();
        if (msg.isEmpty())
            msg = err.driverText().trimmed();
        throw ZentorError(msg, ZentorError::Kind::Database);
    }
    m_qtConnectionName = name;
    m_connectionString = connStr;
    m_mariadb = false;
    m_engine = Engine::Other;
    m_sessionTimeout = -1;
    m_connectionTimeout = -1;
    const QVariant h = db.driver()->handle();
    if (h.isValid()) {
        SQLHANDLE dbc = *static_cast<SQLHANDLE const *>(h.constData());
        const QByteArray name = OdbcInfo::dbmsName(dbc);
        if (!name.isEmpty()) {
            m_mariadb = name == "MariaDB";
            if (m_mariadb || name == "MySQL")
                m_engine = Engine::MariaDB;
            else if (name.startsWith("SQLite"))
                m_engine = Engine::SQLite;
            else if (name == "PostgreSQL")
                m_engine = Engine::PostgreSQL;
            else if (name.contains("SQL Server"))
                m_engine = Engine::SqlServer;
        }
    }
    m_utf8Parameters = false;
    if (m_mariadb) {
        // Narrow texts are taken in the session's character set (the data
        // source's CHARSET; utf8mb4 when it names none).
        QSqlQuery q(db);
        if (q.exec(QStringLiteral("select @@character_set_client")) && q.next())
            m_utf8Parameters = q.value(0).toString().startsWith(QLatin1String("utf8"));
    }
}

QString Database::exactText(const QString &column) const
{
    switch (m_engine) {
    case Engine::SQLite:
        return QStringLiteral("cast(%1 as text)").arg(column);
    case Engine::PostgreSQL:
        return QStringLiteral("cast(%1 as varchar)").arg(column);
    case Engine::MariaDB:
        return QStringLiteral("cast(%1 as char)").arg(column);
    case Engine::SqlServer:
        // ODBC canonical with the fraction: yyyy-mm-dd hh:mi:ss.nnnnnnn for datetime2.
        return QStringLiteral("convert(varchar(27), %1, 121)").arg(column);
    case Engine::Other:
        break;
    }
    return column;
}

void Database::applyStatementTimeout()
{
    const bool connectionHasIt = m_connectionTimeout == m_statementTimeout;
    const bool sessionHasIt = !m_mariadb || m_sessionTimeout == m_statementTimeout;
    if ((connectionHasIt && sessionHasIt) || !isConnected())
        return;
    const QSqlDatabase db = connection();
    if (!connectionHasIt) {
        const QVariant h = db.driver()->handle();
        const SQLHANDLE dbc = h.isValid() ? *static_cast<SQLHANDLE const *>(h.constData()) : nullptr;
        // Seconds; 0 lifts the limit. A driver that has no use for it (SQLite's,
        // MariaDB's) says so and goes on without it.
        if (dbc)
            SQLSetConnectAttr(dbc, SQL_ATTR_QUERY_TIMEOUT,
                              reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(qMax(0, m_statementTimeout))), 0);
        m_connectionTimeout = m_statementTimeout;
    }
    if (!sessionHasIt) {
        QSqlQuery q(db);
        if (q.exec(QStringLiteral("set session max_statement_time=%1").arg(qMax(0, m_statementTimeout))))
            m_sessionTimeout = m_statementTimeout;
    }
}

std::unique_ptr<Statement> Database::takePrepared(const QString &text)
{
    const auto it = std::find_if(m_kept.begin(), m_kept.end(), [&](const auto &s) { return s->text == text; });
    if (it == m_kept.end())
        return nullptr;
    std::unique_ptr<Statement> s = std::move(*it);
    m_kept.erase(it);
    return s;
}

void Database::keepPrepared(std::unique_ptr<Statement> statement)
{
    if (!statement || !isConnected() || statement->query.driver() != connection().driver()
        || (m_engine == Engine::SQLite && statement->schemaVersion < 0))
        return;
    // One statement per text: the one given back last is the one kept.
    for (auto it = m_kept.begin(); it != m_kept.end(); ++it) {
        if ((*it)->text == statement->text) {
            m_kept.erase(it);
            break;
        }
    }
    m_kept.push_back(std::move(statement));
    if (m_kept.size() > size_t(KeptStatements))
        m_kept.erase(m_kept.begin());
}

void Database::forgetPrepared()
{
    m_kept.clear();
    freeKeptHandles();
}

void Database::freeKeptHandles()
{
    for (const PreparedHandle &p : std::exchange(m_keptHandles, {}))
        SQLFreeHandle(SQL_HANDLE_STMT, p.handle);
}

void *Database::connectionHandle() const
{
    if (!isConnected())
        return nullptr;
    const QSqlDriver *driver = connection().driver();
    const QVariant h = driver ? driver->handle() : QVariant();
    return h.isValid() ? *static_cast<SQLHANDLE const *>(h.constData()) : nullptr;
}

Database::PreparedHandle Database::takePreparedHandle(const QString &text)
{
    const auto it =
        std::find_if(m_keptHandles.begin(), m_keptHandles.end(), [&](const auto &p) { return p.text == text; });
    if (it == m_keptHandles.end())
        return {};
    PreparedHandle p = std::move(*it);
    m_keptHandles.erase(it);
    return p;
}

void Database::keepPreparedHandle(PreparedHandle prepared)
{
    if (!prepared.handle)
        return;
    if (!prepared.connection || prepared.connection != connectionHandle()
        || (m_engine == Engine::SQLite && prepared.schemaVersion < 0)) {
        SQLFreeHandle(SQL_HANDLE_STMT, prepared.handle);
        return;
    }
    for (auto it = m_keptHandles.begin(); it != m_keptHandles.end(); ++it) {
        if (it->text == prepared.text) {
            SQLFreeHandle(SQL_HANDLE_STMT, it->handle);
            m_keptHandles.erase(it);
            break;
        }
    }
    m_keptHandles.push_back(std::move(prepared));
    if (m_keptHandles.size() > size_t(KeptStatements)) {
        SQLFreeHandle(SQL_HANDLE_STMT, m_keptHandles.front().handle);
        m_keptHandles.erase(m_keptHandles.begin());
    }
}

qint64 Database::schemaVersion() const
{
    if (m_engine != Engine::SQLite || !isConnected())
        return -1;
    if (!m_schemaStatement) {
        const QVariant h = connection().driver()->handle();
        const SQLHANDLE dbc = h.isValid() ? *static_cast<SQLHANDLE const *>(h.constData()) : nullptr;
        SQLHANDLE stmt = nullptr;
        if (!dbc || !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt)))
            return -1;
        // The wide call: Wine's odbc32 has no SQLPrepareA.
        static const char16_t text[] = u"pragma schema_version";
        if (!SQL_SUCCEEDED(SQLPrepareW(stmt, reinterpret_cast<SQLWCHAR *>(const_cast<char16_t *>(text)), SQL_NTS))) {
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
            return -1;
        }
        m_schemaStatement = stmt;
    }
    // Read anew at each run: the pragma reads the file's header then.
    const SQLHANDLE stmt = m_schemaStatement;
    SQLBIGINT version = -1;
    SQLLEN indicator = 0;
    if (!SQL_SUCCEEDED(SQLExecute(stmt)) || !SQL_SUCCEEDED(SQLFetch(stmt))
        || !SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_SBIGINT, &version, sizeof version, &indicator))
        || indicator == SQL_NULL_DATA)
        version = -1;
    // Read to its end: a driver that steps through a result as it is
    // fetched holds the file's read lock until then.
    while (SQL_SUCCEEDED(SQLFetch(stmt)))
        ;
    SQLFreeStmt(stmt, SQL_CLOSE);
    return version;
}

void Database::retireConnection()
{
    // Its kept statements go now; they hold no results.
    m_kept.clear();
    freeKeptHandles();
    if (m_schemaStatement)
        SQLFreeHandle(SQL_HANDLE_STMT, std::exchange(m_schemaStatement, nullptr));
    if (m_qtConnectionName.isEmpty())
        return;
    // It is left as it is until close(): results still held on it (the copy
    // grid's) keep the rows they have, and no statement handle is freed
    // under them. The program keeps no transaction open, so a connection
    // set aside holds no locks on the server.
    m_retired.append(m_qtConnectionName);
    m_qtConnectionName.clear();
}

void Database::close()
{
    {
        const QMutexLocker locked(&registryLock());
        auto &reg = registry();
        const QString key = m_databaseName.toUpper();
        if (reg.value(key) == this)
            reg.remove(key);
    }
    retireConnection();
    for (const QString &name : std::exchange(m_retired, {}))
        QSqlDatabase::removeDatabase(name);
    m_connectionString.clear();
}

void Database::markLost()
{
    retireConnection();
}

void Database::reopen()
{
    if (isConnected())
        return;
    if (m_connectionString.isEmpty())
        throw ZentorError(QStringLiteral("Database '%1' is not open").arg(m_databaseName), ZentorError::Kind::Database);
    connectWith(m_connectionString);
}

bool Database::lostConnection(const QSqlQuery &failed)
{
    if (failed.lastError().type() == QSqlError::ConnectionError)
        return true;
    // The statement's diagnostics; when the driver gave it no statement
    // handle, those of the connection.
    SQLSMALLINT type = SQL_HANDLE_STMT;
    SQLHANDLE handle = nullptr;
    if (const QSqlResult *r = failed.result()) {
        const QVariant h = r->handle();
        if (h.isValid())
            handle = *static_cast<SQLHANDLE const *>(h.constData());
    }
    if (!handle && failed.driver()) {
        const QVariant h = failed.driver()->handle();
        if (h.isValid()) {
            type = SQL_HANDLE_DBC;
            handle = *static_cast<SQLHANDLE const *>(h.constData());
        }
    }
    // SQLSTATE class 08, connection exception: 08S01 communication link
    // failure, 08003 connection not open, 08006 connection failure...
    return diagnosticsHold(type, handle, "08");
}

bool Database::diagnosticsHold(short handleType, void *handle, const char *statePrefix)
{
    if (!handle)
        return false;
    const size_t n = qstrlen(statePrefix);
    for (SQLSMALLINT i = 1;; ++i) {
        // The wide call: Wine's odbc32 has it, not every ANSI one.
        SQLWCHAR state[SQL_SQLSTATE_SIZE + 1] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        const SQLRETURN rc = SQLGetDiagRecW(handleType, handle, i, state, &native, nullptr, 0, &length);
        if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO)
            return false;
        size_t k = 0;
        while (k < n && state[k] == SQLWCHAR(statePrefix[k]))
            ++k;
        if (k == n)
            return true;
    }
}

bool Database::isConnected() const
{
    return !m_qtConnectionName.isEmpty() && QSqlDatabase::database(m_qtConnectionName, false).isOpen();
}

QSqlDatabase Database::connection() const
{
    return QSqlDatabase::database(m_qtConnectionName, false);
}

Database *Database::find(const QString &databaseName)
{
    const QMutexLocker locked(&registryLock());
    // The few components open are looked through rather than the name made
    // upper case for the key on every statement: the name as registered
    // first, then whatever the letter case.
    const auto &reg = registry();
    for (auto it = reg.cbegin(); it != reg.cend(); ++it)
        if (it.value()->m_databaseName == databaseName)
            return it.value();
    for (auto it = reg.cbegin(); it != reg.cend(); ++it)
        if (it.key().size() == databaseName.size() && it.key().compare(databaseName, Qt::CaseInsensitive) == 0)
            return it.value();
    return nullptr;
}
