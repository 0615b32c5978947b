#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

class Database;

// What the ODBC driver manager and a driver can tell about a data source and
// a connection, beyond what Qt SQL passes on. The administration command
// reports it; the program itself does not need it.
namespace OdbcInfo {

// One diagnostic record of a failed ODBC call.
struct Diagnostic {
    QString sqlState;
    int nativeCode = 0;
    QString message;
};

// The driver a data source is defined with, as the driver manager lists it
// (odbc.ini, or the file named by ODBCINI); nullopt when it knows no data
// source of that name.
std::optional<QString> dataSourceDriver(const QString &dsn);

// Connects once more with the data source, login and login timeout of `db`
// (as Database::open() would, the same connection string and attributes),
// straight through the ODBC API, and answers the driver's diagnostic records;
// disconnects again at once. Qt's driver keeps only the message and a native
// code of a failed connect, not the SQLSTATE. Empty when the connect
// succeeds this time.
QList<Diagnostic> connectDiagnostics(const Database &db);

struct ServerInfo {
    QString dbmsName, dbmsVersion, driverName, driverVersion, userName;
};
// SQL_DBMS_NAME of the ODBC connection handle `dbc` ("PostgreSQL", "MariaDB",
// "SQLite"...); empty when there is no handle or the driver can't tell.
// Asked with the wide call, which every driver manager has (Wine's odbc32 has
// no SQLGetInfoA).
QByteArray dbmsName(void *dbc);

// SQLGetInfo of the open connection of `db`.
ServerInfo serverInfo(const Database &db);

// The privileges (SELECT, UPDATE...) on `table` that the driver lists for
// `user`, PUBLIC or no grantee named (a driver without users); nullopt when
// it lists none for the table at all or can't be asked. Rights that come
// through a role the user belongs to are not seen.
std::optional<QStringList> tablePrivileges(const Database &db, const QString &table, const QString &user);
// The same for one column of `table` (column privileges: a right given on
// some columns only, as UPDATE of the date columns).
std::optional<QStringList> columnPrivileges(const Database &db, const QString &table, const QString &column,
                                            const QString &user);

} // namespace OdbcInfo
