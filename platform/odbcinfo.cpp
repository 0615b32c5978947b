/*
 * Questions ODBC directly, through its wide-character calls, for what Qt SQL does not pass on.
 * Listing data sources and the trial connect start an environment of their own; server details and
 * privileges borrow the handle of a connection Qt holds, which is never freed here. Failures come
 * back as empty values, nullopt or diagnostic records. Handles allocated here are freed child
 * first, the environment last.
 */
#include "platform/odbcinfo.h"

#include "platform/database.h"

#include <QSqlDriver>
#include <QVariant>

#include "platform/odbcapi.h"

namespace OdbcInfo {
namespace {

QString fromW(const SQLWCHAR *text, qsizetype length = -1)
{
    // The cast holds only where the driver manager's wide character has 16 bits; a build with
    // wider ones stops here.
    static_assert(sizeof(SQLWCHAR) == sizeof(char16_t));
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(text), length);
}

// The text as a NUL-terminated wide string for the W functions.
std::u16string toW(const QString &text)
{
    return std::u16string(reinterpret_cast<const char16_t *>(text.utf16()), text.size());
}

SQLWCHAR *w(std::u16string &s)
{
    return reinterpret_cast<SQLWCHAR *>(s.data());
}

// Reads the records from number 1 until the driver has no more. Call it before any other call on
// the same handle, which would discard them, and before the handle is freed.
QList<Diagnostic> diagnostics(SQLSMALLINT type, SQLHANDLE handle)
{
    QList<Diagnostic> out;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLWCHAR state[SQL_SQLSTATE_SIZE + 1] = {};
        SQLINTEGER native = 0;
        SQLWCHAR message[SQL_MAX_MESSAGE_LENGTH * 2] = {};
        SQLSMALLINT length = 0;
        const SQLRETURN rc =
            SQLGetDiagRecW(type, handle, i, state, &native, message, SQLSMALLINT(std::size(message)), &length);
        if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO)
            break;
        out.append({fromW(state), int(native), fromW(message).trimmed()});
    }
    return out;
}

// An environment handle for ODBC 3, freed with the object.
struct Environment {
    SQLHENV handle = SQL_NULL_HENV;
    Environment()
    {
        // The version must be set before a connection handle is allocated from the environment;
        // ODBC refuses the allocation otherwise.
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &handle)))
            handle = SQL_NULL_HENV;
        else
            SQLSetEnvAttr(handle, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    }
    ~Environment()
    {
        if (handle)
            SQLFreeHandle(SQL_HANDLE_ENV, handle);
    }
};

SQLHDBC connectionHandle(const Database &db)
{
    const QSqlDriver *driver = db.connection().driver();
    if (!driver)
        return SQL_NULL_HDBC;
    // The variant holds the handle's value, so constData() points at a handle and has to be
    // dereferenced. Qt's driver goes on owning it.
    const QVariant h = driver->handle();
    return h.isValid() ? *static_cast<SQLHANDLE const *>(h.constData()) : SQL_NULL_HDBC;
}

QString info(SQLHDBC dbc, SQLUSMALLINT what)
{
    SQLWCHAR buffer[512] = {};
    SQLSMALLINT length = 0;
    // SQLGetInfoW takes the buffer size in bytes (512 characters are 1024), where SQLGetDiagRecW
    // counts characters. Ask only for text items: a numeric one would be read as characters.
    if (!SQL_SUCCEEDED(SQLGetInfoW(dbc, what, buffer, SQLSMALLINT(sizeof buffer), &length)))
        return {};
    return fromW(buffer).trimmed();
}

} // namespace

QByteArray dbmsName(void *dbc)
{
    return dbc ? info(static_cast<SQLHDBC>(dbc), SQL_DBMS_NAME).toLatin1() : QByteArray();
}

std::optional<QString> dataSourceDriver(const QString &dsn)
{
    Environment env;
    if (!env.handle)
        return std::nullopt;
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    for (;;) {
        SQLWCHAR name[SQL_MAX_DSN_LENGTH + 1] = {};
        SQLWCHAR description[512] = {};
        SQLSMALLINT nameLength = 0, descriptionLength = 0;
        const SQLRETURN rc = SQLDataSourcesW(env.handle, direction, name, SQLSMALLINT(std::size(name)), &nameLength,
                                             description, SQLSMALLINT(std::size(description)), &descriptionLength);
        // The end of the list (SQL_NO_DATA) is no success code either, so an unknown name ends the
        // loop here too.
        if (!SQL_SUCCEEDED(rc))
            return std::nullopt;
        // Data-source names compare without regard to case, as the driver
        // manager looks them up.
        if (fromW(name).compare(dsn.trimmed(), Qt::CaseInsensitive) == 0)
            return fromW(description);
        direction = SQL_FETCH_NEXT;
    }
}

QList<Diagnostic> connectDiagnostics(const Database &db)
{
    Environment env;
    // Without an environment there is nothing to read records from; one is made up, as an empty
    // list would mean that the connect succeeded.
    if (!env.handle)
        return {{QString(), 0, QStringLiteral("The ODBC driver manager could not be started")}};
    SQLHDBC dbc = SQL_NULL_HDBC;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env.handle, &dbc)))
        return diagnostics(SQL_HANDLE_ENV, env.handle);
    // The attributes Database::open() sets through Qt.
    if (db.loginTimeout() > 0) {
        // An integer attribute travels in the pointer argument itself: 15 seconds is passed as the
        // pointer value 15, not as the address of a number.
        const auto seconds = reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(db.loginTimeout()));
        SQLSetConnectAttrW(dbc, SQL_ATTR_LOGIN_TIMEOUT, seconds, 0);
        SQLSetConnectAttrW(dbc, SQL_ATTR_CONNECTION_TIMEOUT, seconds, 0);
    }
    std::u16string connStr = toW(Database::connectionString(db.aliasName(), db.userName(), db.password()));
    SQLWCHAR out[1024] = {};
    SQLSMALLINT outLength = 0;
    const SQLRETURN rc = SQLDriverConnectW(dbc, nullptr, w(connStr), SQLSMALLINT(connStr.size()), out,
                                           SQLSMALLINT(std::size(out)), &outLength, SQL_DRIVER_NOPROMPT);
    QList<Diagnostic> result;
    // A connected handle must be disconnected before it can be freed; a failed one must be read
    // before it is.
    if (SQL_SUCCEEDED(rc))
        SQLDisconnect(dbc);
    else
        result = diagnostics(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    return result;
}

ServerInfo serverInfo(const Database &db)
{
    const SQLHDBC dbc = connectionHandle(db);
    if (!dbc)
        return {};
    // The order is that of ServerInfo's fields. An item the driver can't tell leaves just its own
    // field empty.
    return {info(dbc, SQL_DBMS_NAME), info(dbc, SQL_DBMS_VER), info(dbc, SQL_DRIVER_NAME), info(dbc, SQL_DRIVER_VER),
            info(dbc, SQL_USER_NAME)};
}

namespace {
// Columns 5 and 6 (table privileges) or 6 and 7 (column privileges) of the
// result on `stmt`: GRANTEE, PRIVILEGE.
std::optional<QStringList> privilegesOf(SQLHSTMT stmt, SQLUSMALLINT granteeColumn, const QString &user)
{
    QStringList found;
    // Tells a result without rows (nullopt) from one whose rows all name other grantees (an empty
    // list).
    bool any = false;
    while (SQL_SUCCEEDED(SQLFetch(stmt))) {
        any = true;
        SQLWCHAR grantee[256] = {}, privilege[64] = {};
        SQLLEN length = 0;
        // Read in ascending column order, which some drivers demand. A NULL grantee leaves the
        // zeroed buffer empty and so counts as none named.
        SQLGetData(stmt, granteeColumn, SQL_C_WCHAR, grantee, sizeof grantee, &length);
        SQLGetData(stmt, granteeColumn + 1, SQL_C_WCHAR, privilege, sizeof privilege, &length);
        QString g = fromW(grantee).trimmed();
        // MariaDB names its grantees 'user'@'host'.
        if (const qsizetype at = g.indexOf(QLatin1Char('@')); at > 0)
            g = g.left(at);
        // 'app'@'localhost' was cut at index 5 to 'app' and becomes app here. The size check keeps
        // a lone quote from counting as both ends.
        if (g.size() >= 2 && (g.front() == QLatin1Char('\'') || g.front() == QLatin1Char('`')) && g.back() == g.front())
            g = g.mid(1, g.size() - 2);
        // A driver without users (SQLite's) names no grantee.
        if (g.isEmpty() || g.compare(user, Qt::CaseInsensitive) == 0
            || g.compare(QLatin1String("PUBLIC"), Qt::CaseInsensitive) == 0)
            found.append(fromW(privilege).trimmed().toUpper());
    }
    if (!any)
        return std::nullopt;
    found.removeDuplicates();
    return found;
}
} // namespace

std::optional<QStringList> tablePrivileges(const Database &db, const QString &table, const QString &user)
{
    const SQLHDBC dbc = connectionHandle(db);
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (!dbc || !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt)))
        return std::nullopt;
    std::u16string name = toW(table);
    // Stays nullopt when the driver refuses the call, the same answer as for a result without
    // rows.
    std::optional<QStringList> held;
    if (SQL_SUCCEEDED(SQLTablePrivilegesW(stmt, nullptr, 0, nullptr, 0, w(name), SQLSMALLINT(name.size()))))
        held = privilegesOf(stmt, 5, user);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return held;
}

std::optional<QStringList> columnPrivileges(const Database &db, const QString &table, const QString &column,
                                            const QString &user)
{
    const SQLHDBC dbc = connectionHandle(db);
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (!dbc || !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt)))
        return std::nullopt;
    std::u16string name = toW(table), col = toW(column);
    std::optional<QStringList> held;
    // This result has a COLUMN_NAME ahead of the grantor, which moves the grantee from column 5 to
    // 6.
    if (SQL_SUCCEEDED(SQLColumnPrivilegesW(stmt, nullptr, 0, nullptr, 0, w(name), SQLSMALLINT(name.size()), w(col),
                                           SQLSMALLINT(col.size()))))
        held = privilegesOf(stmt, 6, user);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return held;
}

} // namespace OdbcInfo
