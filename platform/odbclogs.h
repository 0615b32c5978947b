#pragma once

#include <QString>

// psqlODBC, the PostgreSQL driver, writes a communication log
// (/tmp/psqlodbc_<program>_<user><pid>.log, "PQfinish: 0x…") whenever its
// driver registration in the driver manager's odbcinst.ini says CommLog=1,
// and a debug log (/tmp/mylog_…) for Debug=1. Debian's odbc-postgresql
// registers the driver with CommLog=1. A data source or a connection string
// that turns the log off does not stop it: once a process's last connection
// closes, the driver goes back to the registration's setting and logs the
// disconnect.
//
// QuietOdbcDriverLogs() keeps this process's connections from writing those
// logs: when the system odbcinst.ini registers a psqlODBC driver with either
// log on, it points the driver manager (ODBCSYSINI) at a copy of the system
// files made for this process (in a folder of its own, removed when it ends),
// the same but with both logs off. Nothing is
// changed when no registration turns a log on, or when ODBCSYSINI or
// ODBCINSTINI is set already (an administrator who wants the logs sets
// ODBCSYSINI=/etc). Call it before the first ODBC call of the process;
// nothing is done on Windows, where the driver's logs are off unless turned
// on in its own settings.
void QuietOdbcDriverLogs();

// The text of an odbcinst.ini with CommLog and Debug set to 0 in every
// section whose Driver is psqlODBC's (psqlodbcw.so, psqlodbca.so, a path to
// them), every other line as it was; `changed` tells whether any log was on.
QString OdbcInstWithoutDriverLogs(const QString &odbcinst, bool *changed);
