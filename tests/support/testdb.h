#pragma once

#include <QList>
#include <QMetaType>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>

class QObject;

class Database;

// Real databases for the tests: SQLite through its ODBC driver, always, and
// the PostgreSQL and MariaDB servers that scripts/test.sh starts (databases
// in EUC_CN and gbk), whenever their settings are in the environment. With
// ZENTOR_REQUIRE_PG=1 or ZENTOR_REQUIRE_MARIADB=1 a missing server fails the
// test instead of leaving it out.
//
// The tests reach them through data sources of a private odbc.ini
// (ODBCINI), never the user's own:
//   ZentorTestSQLite   -> a SQLite file in a temporary folder
//   ZentorTestPG       -> the PostgreSQL test server
//   ZentorTestMariaDB  -> the MariaDB test server
//
// On the servers, the code under test logs in as the least-privilege role of
// docs/database-rights.md (user(), password()); only the fixture connection
// (admin()) logs in as the database's owner.
namespace TestDb {

enum class Backend { SQLite, PostgreSQL, MariaDB };

// Writes the private odbc.ini once and points ODBCINI at it.
void setUp();
QList<Backend> backends();
QString name(Backend b);
QString dsn(Backend b);
// The least-privilege login.
QString user(Backend b);
QString password(Backend b);
// The owner of the database, for fixtures.
QString ownerUser(Backend b);
QString ownerPassword(Backend b);
bool postgresAvailable();
bool mariadbAvailable();
bool available(Backend b);
// The backends with a server of their own (that can be stopped, that have logins).
QList<Backend> serverBackends();
QString sqliteFile();
QString tempDir();

// Adds a data source of the given name to the private odbc.ini, a copy of
// the one `b` uses.
void addDataSource(const QString &dsnName, Backend b);
// The SQLite test file as a data source whose driver reads each row from the
// engine as it is fetched (StepAPI), so that a row can fail after the first.
void addSteppingSqliteDataSource(const QString &dsnName);
// Adds a data source of server backend `b` aimed at another port of
// 127.0.0.1 (a closed one, or a listener of the test's own).
void addServerDataSource(const QString &dsnName, Backend b, quint16 port);
void addPostgresDataSource(const QString &dsnName, quint16 port);

// A Qt connection for setting fixtures up and reading them back, separate
// from the code under test.
QSqlDatabase admin(Backend b);
// Runs each statement; fails the test (QFAIL-like, via qFatal-free throw) on error.
void exec(Backend b, const QStringList &statements);
void exec(Backend b, const QString &statement);
// Rows of `sql` rendered as text, one line per row, columns joined by '|',
// NULL as "<null>"; dates and times in ISO form.
QStringList rows(Backend b, const QString &sql);
// The given columns of every catalogue row (by code) and copy row (by
// barcode), dates cut to the day (a date column and a date-time column read
// back alike).
QStringList storedRows(Backend b, const QString &recordColumns, const QString &copyColumns);

// The rows of a data-driven test: a column "backend" and a row for each
// backend, named after it.
void addBackendRows();

// Whether the running test function has a _data function that gave it no
// row: its rows are on database servers and none is configured. Called from
// init(), which skips it (QFETCH would abort the whole executable, losing
// every later case):
//   if (TestDb::noRowsForThisTest(this)) QSKIP(TestDb::NoServerForRows);
bool noRowsForThisTest(const QObject *test);
constexpr const char NoServerForRows[] =
    "its rows need a database server (ZENTOR_TEST_PG_*, ZENTOR_TEST_MARIADB_*) and none is set up";

// Runs a file of SQL statements (each ending with ";" at the end of a line;
// "--" lines are comments) on the fixture connection.
void execFile(Backend b, const QString &path);
// Gives the least-privilege role its rights on the three tables, as
// docs/database-rights.md does (scripts/rights/<engine>-grants.sql), and on
// the shared journal's tables when they exist
// (scripts/rights/<engine>-journal-grants.sql); a table made anew needs them
// again. Nothing on SQLite.
void grantRights(Backend b);
// Whether the shared journal's two tables are in the database.
bool journalTablesExist(Backend b);
// Lets the least-privilege role read and fill a table that only a test uses.
void grantTestTable(Backend b, const QString &table);

// Column kinds per database, for fixture DDL.
struct Kinds {
    QString integer, text, fixed9, fixed1, fixed20, dateTime, date;
};
Kinds kinds(Backend b);

// Drops the three tables, the shared journal's two (and any other given) if
// they exist.
void dropTables(Backend b, const QStringList &extra = {});

// Creates the three tables from scripts/schema/<engine>.sql (bm_date and
// tm_logdate date-time, tm_initdate a date on PostgreSQL and MariaDB,
// date-time on SQLite) and grants the least-privilege role its rights on them.
// `withYyDate` false leaves tm_yydate out.
void createCatalogue(Backend b, bool withYyDate = true);
// The schema file of `b`.
QString schemaFile(Backend b);

// Opens the component "LibDB" (or another name: a second desk's
// connection) on the test data source of `b`, as the data module does with
// a profile.
std::unique_ptr<Database> openLibDb(Backend b, const QString &name = QStringLiteral("LibDB"));
// Makes the tables of the journal shared by every desk in the library
// database as its owner does (scripts/schema/journal-<engine>.sql), and
// gives the least-privilege role its rights on them.
void setUpSharedJournal(Backend b);
// Drops the shared journal's routines (a server's), if there.
void dropJournalRoutines(Backend b);
// A shared journal set up and then broken in part, as the owner might
// leave it: what breaks it and the name the program must give for what is
// missing. The data rows of a backend; `cleanUp` drops what breaking made.
struct HalfJournal {
    QString name;
    QStringList statements;
    QString missing;
};
QList<HalfJournal> halfJournals(Backend b);
void dropHalfJournal(Backend b);

// Runs `statements` in order on a connection of its own, logged in as the
// least-privilege role (as a hostile clerk would at psql); the message of
// the first that fails, or nothing.
QString runAsClerk(Backend b, const QStringList &statements);

// The server's own text of a date column: every part of the value (a zero
// date, microseconds, a SQLite text in its own spelling), so that a value
// written back in another form shows.
QString exactColumn(Backend b, const char *name);
// The message of the ZentorError that `f` raises, or "<no error>".
QString errorOf(const std::function<void()> &f);

} // namespace TestDb

Q_DECLARE_METATYPE(TestDb::Backend)
