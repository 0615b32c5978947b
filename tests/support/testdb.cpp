/*
 * Keeps one process-wide state, a temporary folder and the text of a private odbc.ini, which
 * setUp() writes first and later data sources extend. Fixture work goes through admin(), one
 * cached owner connection per backend, on which exec(), rows() and execFile() run SQL and throw
 * std::runtime_error when a statement fails. The catalogue and journal functions build on these:
 * they drop what is there, run the schema scripts and then grant rights, because a table made anew
 * has lost its grants. openLibDb() and runAsClerk() log in with user() instead, so what runs there
 * meets the limited rights.
 */
#include "support/testdb.h"

#include "catalogue/journalschema.h"
#include "common/zentorerror.h"
#include "platform/database.h"
#include "platform/odbclogs.h"
#include "platform/query.h"

#include <QDir>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>
#include <QUuid>
#include <QDateTime>
#include <cstdlib>
#include <stdexcept>

namespace TestDb {
namespace {

// Filled in by setUp(). Before that the paths are empty, so a function that reads them needs
// setUp() to have run.
struct State {
    std::unique_ptr<QTemporaryDir> dir;
    // Where odbc.ini and the SQLite file are: the temporary folder, or the
    // one the Wine run names (see setUp()); and that folder as the drivers
    // see it.
    QString odbcDir, driverDir;
    QString iniPath;
    // The master copy of odbc.ini: sections are appended here and the file is written anew from
    // it, never read back.
    QString iniText;
    bool ready = false;
};

// Built on first use and destroyed at the end of the process, which is when QTemporaryDir removes
// the folder; the paths stay usable until then.
State &state()
{
    static State s;
    return s;
}

// Gives an empty string both for a variable that is unset and for one that is set but empty, so
// the callers treat the two alike as missing.
QString env(const char *name)
{
    return qEnvironmentVariable(name);
}

// The SQLite file as the driver opens it.
QString driverSqliteFile()
{
    return state().driverDir + QStringLiteral("/fixture.db");
}

// The section ends in a blank line, as the others do, so that sections can simply be appended to
// each other.
QString sqliteSection(const QString &dsnName)
{
    return QStringLiteral("[%1]\nDriver=SQLite3\nDatabase=%2\nTimeout=10000\n\n").arg(dsnName, driverSqliteFile());
}

// The login isn't part of the section; admin(), openLibDb() and runAsClerk() each supply their own
// when they connect.
QString pgSection(const QString &dsnName)
{
    return QStringLiteral("[%1]\nDriver=PostgreSQL Unicode\nServername=%2\nPort=%3\nDatabase=%4\n"
                          "UseServerSidePrepare=1\n\n")
        .arg(dsnName, env("ZENTOR_TEST_PG_HOST"), env("ZENTOR_TEST_PG_PORT"), env("ZENTOR_TEST_PG_DATABASE"));
}

// `extra`: further settings, one per line.
QString mariadbSection(const QString &dsnName, const QString &port, const QString &extra = {})
{
    // The line end after %5 closes the section in both cases: without `extra` it makes the blank
    // line by itself, and "CONN_TIMEOUT=5\n" becomes that setting followed by a blank line. All
    // values go in with one arg() call, so a percent sign in one of them isn't taken for a place
    // marker.
    return QStringLiteral("[%1]\nDriver=MariaDB Unicode\nServer=%2\nPort=%3\nDatabase=%4\n%5\n")
        .arg(dsnName, env("ZENTOR_TEST_MARIADB_HOST"), port, env("ZENTOR_TEST_MARIADB_DATABASE"), extra);
}

QString section(const QString &dsnName, Backend b)
{
    switch (b) {
    case Backend::SQLite:
        return sqliteSection(dsnName);
    case Backend::PostgreSQL:
        return pgSection(dsnName);
    case Backend::MariaDB:
        return mariadbSection(dsnName, env("ZENTOR_TEST_MARIADB_PORT"));
    }
    return {};
}

// ZENTOR_SOURCE_DIR is joined to the "/" at compile time, so it must be defined as a string
// literal. The scripts are read from the source tree, not from the test's folder.
QString sourceFile(const QString &relative)
{
    return QStringLiteral(ZENTOR_SOURCE_DIR "/") + relative;
}

// Replaces the whole file with iniText. The file is flushed and closed when `f` goes out of scope,
// so the text is on disk before the caller goes on to connect.
void writeIni()
{
    QFile f(state().iniPath);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(state().iniPath));
    f.write(state().iniText.toUtf8());
}
} // namespace

// Port and database name decide; the host and the logins aren't looked at here.
bool postgresAvailable()
{
    return !env("ZENTOR_TEST_PG_PORT").isEmpty() && !env("ZENTOR_TEST_PG_DATABASE").isEmpty();
}

bool mariadbAvailable()
{
    return !env("ZENTOR_TEST_MARIADB_PORT").isEmpty() && !env("ZENTOR_TEST_MARIADB_DATABASE").isEmpty();
}

bool available(Backend b)
{
    switch (b) {
    case Backend::SQLite:
        return true;
    case Backend::PostgreSQL:
        return postgresAvailable();
    case Backend::MariaDB:
        return mariadbAvailable();
    }
    return false;
}

// Does its work once, and later calls return at once, so any function may call it first. It must
// run before the first ODBC connection, since it makes the data sources that dsn() names.
void setUp()
{
    State &s = state();
    if (s.ready)
        return;
    s.dir = std::make_unique<QTemporaryDir>();
    if (!s.dir->isValid())
        qFatal("no temporary folder");
    // QTemporaryDir makes its folder for the owner alone. This widens it to rwxr-xr-x, so that a
    // process under another account can enter and read it but not write.
    QFile::setPermissions(s.dir->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                             | QFileDevice::ReadOther | QFileDevice::ExeOther | QFileDevice::ReadGroup
                                             | QFileDevice::ExeGroup);
    s.odbcDir = s.driverDir = s.dir->path();
    // Under Wine the driver manager is the host's unixODBC: it reads the
    // odbc.ini that ODBCINI named when Wine started, and a change this
    // process makes to its environment never reaches it.
    // scripts/windows-tests.sh makes that file's folder and names it as this
    // program sees it (ZENTOR_TEST_ODBC_DIR) and as the drivers do
    // (ZENTOR_TEST_ODBC_DRIVER_DIR).
    if (qEnvironmentVariableIsSet("ZENTOR_TEST_ODBC_DIR")) {
        // Only this program's view of the folder gets forward slashes; the drivers' view is taken
        // as it stands, because it is a path on their side.
        s.odbcDir = QDir::fromNativeSeparators(env("ZENTOR_TEST_ODBC_DIR"));
        s.driverDir = env("ZENTOR_TEST_ODBC_DRIVER_DIR");
    }
    s.iniPath = s.odbcDir + QStringLiteral("/odbc.ini");
    // SQLite's section is there in every run. A server's is added only when it is configured;
    // otherwise the run goes on without it, unless its ZENTOR_REQUIRE_ variable is exactly "1".
    s.iniText = sqliteSection(QStringLiteral("ZentorTestSQLite"));
    if (postgresAvailable())
        s.iniText += pgSection(QStringLiteral("ZentorTestPG"));
    else if (env("ZENTOR_REQUIRE_PG") == QLatin1String("1"))
        qFatal("ZENTOR_REQUIRE_PG=1 but the PostgreSQL test server settings are not in the environment");
    if (mariadbAvailable())
        s.iniText += section(QStringLiteral("ZentorTestMariaDB"), Backend::MariaDB);
    else if (env("ZENTOR_REQUIRE_MARIADB") == QLatin1String("1"))
        qFatal("ZENTOR_REQUIRE_MARIADB=1 but the MariaDB test server settings are not in the environment");
    writeIni();
    qputenv("ODBCINI", s.iniPath.toLocal8Bit());
    // As the programs do: no psqlODBC log files in /tmp from the tests.
    QuietOdbcDriverLogs();
    // Set last, once the file is written and ODBCINI points at it.
    s.ready = true;
}

QString tempDir()
{
    setUp();
    return state().dir->path();
}

// The file as this process opens it, which under Wine can differ from driverSqliteFile(). Call
// setUp() first: this function doesn't, and odbcDir is empty until then.
QString sqliteFile()
{
    return state().odbcDir + QStringLiteral("/fixture.db");
}

void addDataSource(const QString &dsnName, Backend b)
{
    // Must come before the append: setUp() assigns iniText afresh, so a section added earlier
    // would be lost. The same holds for the other functions that add a source. `dsnName` should be
    // new, as the sections already present aren't searched for it.
    setUp();
    state().iniText += section(dsnName, b);
    writeIni();
}

// `b` must be a server backend: whatever isn't MariaDB gets a PostgreSQL section.
void addServerDataSource(const QString &dsnName, Backend b, quint16 port)
{
    setUp();
    // MariaDB's driver leaves the login timeout the program sets unused and
    // waits for a silent server's greeting for ever; the data source's
    // CONN_TIMEOUT bounds the wait (README: the data-source settings for
    // MariaDB).
    if (b == Backend::MariaDB)
        state().iniText += mariadbSection(dsnName, QString::number(port), QStringLiteral("CONN_TIMEOUT=5\n"));
    else
        state().iniText +=
            QStringLiteral("[%1]\nDriver=PostgreSQL Unicode\nServername=127.0.0.1\nPort=%2\nDatabase=%3\n\n")
                .arg(dsnName)
                .arg(port)
                .arg(env("ZENTOR_TEST_PG_DATABASE"));
    writeIni();
}

// Opens the same file as the ordinary SQLite source, so tables and rows made through admin() are
// seen here too.
void addSteppingSqliteDataSource(const QString &dsnName)
{
    setUp();
    state().iniText += QStringLiteral("[%1]\nDriver=SQLite3\nDatabase=%2\nTimeout=10000\nStepAPI=1\n\n")
                           .arg(dsnName, driverSqliteFile());
    writeIni();
}

void addPostgresDataSource(const QString &dsnName, quint16 port)
{
    addServerDataSource(dsnName, Backend::PostgreSQL, port);
}

QList<Backend> backends()
{
    setUp();
    QList<Backend> list{Backend::SQLite};
    return list + serverBackends();
}

// Empty when no server is configured. A _data function that loops over this list then adds no row,
// which is the case noRowsForThisTest() detects.
QList<Backend> serverBackends()
{
    setUp();
    QList<Backend> list;
    if (postgresAvailable())
        list << Backend::PostgreSQL;
    if (mariadbAvailable())
        list << Backend::MariaDB;
    return list;
}

// Also part of the connection names in admin() and runAsClerk() and the tag of each data row, so
// it must differ between backends.
QString name(Backend b)
{
    switch (b) {
    case Backend::SQLite:
        return QStringLiteral("sqlite");
    case Backend::PostgreSQL:
        return QStringLiteral("postgres");
    case Backend::MariaDB:
        return QStringLiteral("mariadb");
    }
    return {};
}

// These names must match the sections that setUp() writes.
QString dsn(Backend b)
{
    switch (b) {
    case Backend::SQLite:
        return QStringLiteral("ZentorTestSQLite");
    case Backend::PostgreSQL:
        return QStringLiteral("ZentorTestPG");
    case Backend::MariaDB:
        return QStringLiteral("ZentorTestMariaDB");
    }
    return {};
}

// SQLite has no logins, so this and the three functions below return an empty string for it.
QString user(Backend b)
{
    return b == Backend::SQLite       ? QString()
           : b == Backend::PostgreSQL ? env("ZENTOR_TEST_PG_USER")
                                      : env("ZENTOR_TEST_MARIADB_USER");
}

QString password(Backend b)
{
    return b == Backend::SQLite       ? QString()
           : b == Backend::PostgreSQL ? env("ZENTOR_TEST_PG_PASSWORD")
                                      : env("ZENTOR_TEST_MARIADB_PASSWORD");
}

QString ownerUser(Backend b)
{
    return b == Backend::SQLite       ? QString()
           : b == Backend::PostgreSQL ? env("ZENTOR_TEST_PG_OWNER")
                                      : env("ZENTOR_TEST_MARIADB_OWNER");
}

QString ownerPassword(Backend b)
{
    return b == Backend::SQLite       ? QString()
           : b == Backend::PostgreSQL ? env("ZENTOR_TEST_PG_OWNER_PASSWORD")
                                      : env("ZENTOR_TEST_MARIADB_OWNER_PASSWORD");
}

// The connection is named after its backend, such as "testdb-admin-sqlite", and kept open between
// calls. Qt allows a connection only in the thread that made it, so call this from one thread. A
// failure to open ends the process, unlike a failing statement, which exec() reports by a throw.
QSqlDatabase admin(Backend b)
{
    setUp();
    const QString conn = QStringLiteral("testdb-admin-") + name(b);
    if (QSqlDatabase::contains(conn)) {
        // database() tries to open a closed connection by default; if that fails, the code below
        // sets its name and login again and retries.
        QSqlDatabase db = QSqlDatabase::database(conn);
        if (db.isOpen())
            return db;
    }
    // A known connection is fetched without opening it, as its settings come next. Calling
    // addDatabase() again with the same name would replace the connection while copies of it may
    // still be in use.
    QSqlDatabase db = QSqlDatabase::contains(conn) ? QSqlDatabase::database(conn, false)
                                                   : QSqlDatabase::addDatabase(QStringLiteral("QODBC"), conn);
    db.setDatabaseName(Database::qtDatabaseName(Database::connectionString(dsn(b), ownerUser(b), ownerPassword(b))));
    if (!db.open())
        qFatal("admin connection to %s failed: %s", qPrintable(name(b)), qPrintable(db.lastError().text()));
    return db;
}

void exec(Backend b, const QString &statement)
{
    QSqlQuery q(admin(b));
    if (!q.exec(statement))
        throw std::runtime_error(QStringLiteral("fixture statement failed on %1: %2\n%3")
                                     .arg(name(b), q.lastError().text(), statement)
                                     .toStdString());
}

// Stops at the first failure, since exec() throws. No transaction is opened here, so the
// statements before it aren't rolled back by this function.
void exec(Backend b, const QStringList &statements)
{
    for (const QString &s : statements)
        exec(b, s);
}

QStringList rows(Backend b, const QString &sql)
{
    QSqlQuery q(admin(b));
    q.setForwardOnly(true);
    // Asks for numbers as text, so that a long decimal isn't rounded through a double before it is
    // compared.
    q.setNumericalPrecisionPolicy(QSql::HighPrecision);
    if (!q.exec(sql))
        throw std::runtime_error(
            QStringLiteral("fixture query failed on %1: %2\n%3").arg(name(b), q.lastError().text(), sql).toStdString());
    QStringList out;
    const QSqlRecord columns = q.record();
    while (q.next()) {
        QStringList cols;
        // NULL is tested first, because its toString() would be empty and look like an empty text.
        // A row of 101, NULL and midnight of 2 January 2020 becomes
        // "101|<null>|2020-01-02T00:00:00". Qt::ISODate leaves out fractions of a second;
        // exactColumn() is the way to see those.
        for (const QVariant &v : RowValues(q, columns)) {
            if (v.isNull())
                cols << QStringLiteral("<null>");
            else if (v.typeId() == QMetaType::QDateTime)
                cols << v.toDateTime().toString(Qt::ISODate);
            else if (v.typeId() == QMetaType::QDate)
                cols << v.toDate().toString(Qt::ISODate);
            else
                cols << v.toString();
        }
        out << cols.join(QLatin1Char('|'));
    }
    return out;
}

void execFile(Backend b, const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        throw std::runtime_error(QStringLiteral("cannot read %1").arg(path).toStdString());
    // Split as zentor-admin splits it: routines' bodies and MariaDB's
    // delimiter lines included.
    for (const QStringList &statement : JournalSchema::Statements(QString::fromUtf8(f.readAll())))
        exec(b, statement.join(QLatin1Char('\n')));
}

// "where 1=0" fetches nothing, so each query succeeds only if the table and the named column can
// be read. All three must succeed: a journal with one table gone counts as not there.
bool journalTablesExist(Backend b)
{
    QSqlQuery q(admin(b));
    return q.exec(QStringLiteral("select id from zentor_journal_entry where 1=0"))
           && q.exec(QStringLiteral("select entry_id from zentor_journal_row where 1=0"))
           && q.exec(QStringLiteral("select version from zentor_journal_version where 1=0"));
}

void grantRights(Backend b)
{
    if (b == Backend::SQLite)
        return;
    const QString engine = b == Backend::PostgreSQL ? QStringLiteral("postgresql") : QStringLiteral("mariadb");
    execFile(b, sourceFile(QStringLiteral("scripts/rights/%1-grants.sql").arg(engine)));
    // Granting on a missing table would fail and throw, so the journal's script runs only once its
    // tables exist.
    if (journalTablesExist(b))
        execFile(b, sourceFile(QStringLiteral("scripts/rights/%1-journal-grants.sql").arg(engine)));
}

void grantTestTable(Backend b, const QString &table)
{
    // A MariaDB account is a user and a host, so the grant names 'user'@'%', where % stands for
    // any host. That % is followed by a quote rather than a digit, so arg() leaves it alone.
    if (b != Backend::SQLite)
        exec(b, QStringLiteral("grant select, insert on %1 to %2")
                    .arg(table, b == Backend::MariaDB ? QStringLiteral("'%1'@'%'").arg(user(b)) : user(b)));
}

QStringList storedRows(Backend b, const QString &recordColumns, const QString &copyColumns)
{
    QStringList all =
        TestDb::rows(b, QStringLiteral("select %1 from lib_bianma order by bm_code").arg(recordColumns))
        + TestDb::rows(b, QStringLiteral("select %1 from lib_tiaoma order by tm_barcode").arg(copyColumns));
    // Only a midnight time is cut: "2020-01-02T00:00:00" becomes "2020-01-02", while a value with
    // "T08:30:00" keeps its time and so shows up in a comparison.
    for (QString &row : all)
        row.replace(QStringLiteral("T00:00:00"), QString());
    return all;
}

// Call it from a _data function. Only configured backends get a row, so a server that is absent is
// left out rather than failed.
void addBackendRows()
{
    QTest::addColumn<Backend>("backend");
    for (Backend b : backends())
        QTest::newRow(qPrintable(name(b))) << b;
}

// The values fill Kinds by position: integer, text, fixed9, fixed1, fixed20, dateTime, date. A new
// member has to be put at the same place in each list.
Kinds kinds(Backend b)
{
    switch (b) {
    case Backend::SQLite:
        return {QStringLiteral("integer"), QStringLiteral("varchar(200)"), QStringLiteral("char(9)"),
                QStringLiteral("char(1)"), QStringLiteral("char(20)"),     QStringLiteral("datetime"),
                QStringLiteral("datetime")};
    case Backend::PostgreSQL:
        return {QStringLiteral("integer"), QStringLiteral("varchar(200)"), QStringLiteral("char(9)"),
                QStringLiteral("char(1)"), QStringLiteral("char(20)"),     QStringLiteral("timestamp"),
                QStringLiteral("date")};
    case Backend::MariaDB:
        return {QStringLiteral("integer"), QStringLiteral("varchar(200)"), QStringLiteral("char(9)"),
                QStringLiteral("char(1)"), QStringLiteral("char(20)"),     QStringLiteral("datetime"),
                QStringLiteral("date")};
    }
    return {};
}

void dropTables(Backend b, const QStringList &extra)
{
    // The journal's rows refer to its entries: dropped first.
    QStringList tables{QStringLiteral("zentor_journal_row"),
                       QStringLiteral("zentor_journal_entry"),
                       QStringLiteral("zentor_journal_version"),
                       QStringLiteral("lib_tiaoma"),
                       QStringLiteral("lib_bianma"),
                       QStringLiteral("lib_cunfang")};
    tables << extra;
    for (const QString &t : tables)
        exec(b, QStringLiteral("drop table if exists %1").arg(t));
    dropJournalRoutines(b);
}

// The list of names asked for MariaDB serves PostgreSQL too, with "function" in place of
// "procedure"; "if exists" passes over a name that the server doesn't have.
void dropJournalRoutines(Backend b)
{
    if (b == Backend::SQLite)
        return;
    for (const QString &r : JournalSchema::Routines(JournalSchema::Engine::MariaDB)
                                + QStringList{QStringLiteral("zentor_journal_seal_entry")})
        exec(b, QStringLiteral("drop %1 if exists %2")
                    .arg(b == Backend::PostgreSQL ? QStringLiteral("function") : QStringLiteral("procedure"), r));
}

QString schemaFile(Backend b)
{
    switch (b) {
    case Backend::SQLite:
        return sourceFile(QStringLiteral("scripts/schema/sqlite.sql"));
    case Backend::PostgreSQL:
        return sourceFile(QStringLiteral("scripts/schema/postgresql.sql"));
    case Backend::MariaDB:
        return sourceFile(QStringLiteral("scripts/schema/mariadb.sql"));
    }
    return {};
}

void createCatalogue(Backend b, bool withYyDate)
{
    // This removes the shared journal as well, so setUpSharedJournal() has to come after
    // createCatalogue(), not before.
    dropTables(b);
    execFile(b, schemaFile(b));
    grantRights(b);
    // The schema script is run whole, and the variant without tm_yydate is made from its result.
    if (!withYyDate)
        exec(b, QStringLiteral("alter table lib_tiaoma drop column tm_yydate"));
}

std::unique_ptr<Database> openLibDb(Backend b, const QString &name)
{
    auto db = std::make_unique<Database>(name);
    db->setAliasName(dsn(b));
    db->setLogin(user(b), password(b));
    db->open();
    return db;
}

void setUpSharedJournal(Backend b)
{
    const QString engine = b == Backend::SQLite       ? QStringLiteral("sqlite")
                           : b == Backend::PostgreSQL ? QStringLiteral("postgresql")
                                                      : QStringLiteral("mariadb");
    // The scripts run in the order of the list, through the owner's connection.
    for (const QString &script : JournalSchema::UpgradeScripts(engine, 0))
        execFile(b, sourceFile(QStringLiteral("scripts/schema/") + script));
    // Must follow the scripts: grantRights() gives rights on the journal only when it finds the
    // tables.
    grantRights(b);
}

// Each entry's statements expect a complete journal, so it must be set up anew for each one.
// `missing` is spelt as a table, as table.column or as a routine with "()". SQLite has three
// cases, and a server has a fourth for a dropped routine.
QList<HalfJournal> halfJournals(Backend b)
{
    QList<HalfJournal> out{
        {QStringLiteral("rows table renamed"),
         {QStringLiteral("alter table zentor_journal_row rename to zentor_journal_row_x")},
         QStringLiteral("zentor_journal_row")},
        {QStringLiteral("a column dropped"),
         {QStringLiteral("alter table zentor_journal_entry drop column sealed_rows")},
         QStringLiteral("zentor_journal_entry.sealed_rows")},
        {QStringLiteral("version table dropped"),
         {QStringLiteral("drop table zentor_journal_version")},
         QStringLiteral("zentor_journal_version")},
    };
    if (b == Backend::PostgreSQL)
        out.append({QStringLiteral("a routine dropped"),
                    {QStringLiteral("drop function zentor_journal_set_undone")},
                    QStringLiteral("zentor_journal_set_undone()")});
    else if (b == Backend::MariaDB)
        out.append({QStringLiteral("a routine dropped"),
                    {QStringLiteral("drop procedure zentor_journal_set_undone")},
                    QStringLiteral("zentor_journal_set_undone()")});
    return out;
}

void dropHalfJournal(Backend b)
{
    // The renamed table isn't in the list of dropTables(), and it still refers to the entries, so
    // it has to go before they are dropped.
    exec(b, QStringLiteral("drop table if exists zentor_journal_row_x"));
    dropTables(b);
}

// An empty result means that every statement ran. A failed login is told apart by the prefix
// "connect: ". The statements share one session, and the first failure ends the run.
QString runAsClerk(Backend b, const QStringList &statements)
{
    setUp();
    const QString name = QStringLiteral("testdb-clerk-") + TestDb::name(b);
    QString failure;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), name);
        db.setDatabaseName(Database::qtDatabaseName(Database::connectionString(dsn(b), user(b), password(b))));
        if (!db.open()) {
            failure = QStringLiteral("connect: ") + db.lastError().text();
        } else {
            QSqlQuery q(db);
            for (const QString &statement : statements) {
                if (!q.exec(statement)) {
                    failure = q.lastError().text();
                    break;
                }
                // Releases the statement's result, so that an open cursor can't get in the way of
                // the next statement.
                q.finish();
            }
        }
        db.close();
    }
    // Comes after the inner block because the database handle and the query must be gone by then;
    // otherwise Qt warns that the connection is still in use.
    QSqlDatabase::removeDatabase(name);
    return failure;
}

// The server makes the text, so neither the driver nor Qt can reshape the value: bm_date on
// PostgreSQL gives "cast(bm_date as varchar)". `name` goes into the SQL as it is.
QString exactColumn(Backend b, const char *name)
{
    switch (b) {
    case Backend::SQLite:
        return QStringLiteral("cast(%1 as text)").arg(QLatin1String(name));
    case Backend::PostgreSQL:
        return QStringLiteral("cast(%1 as varchar)").arg(QLatin1String(name));
    case Backend::MariaDB:
        return QStringLiteral("cast(%1 as char)").arg(QLatin1String(name));
    }
    return QLatin1String(name);
}

// A running data row has a tag, so the answer is then no. Without a tag, a test `foo` is looked up
// as "foo_data()": found means that its data function gave no rows, and -1 means a plain test. The
// data function must be a slot, or the meta-object doesn't list it.
bool noRowsForThisTest(const QObject *test)
{
    if (QTest::currentDataTag())
        return false;
    const QByteArray dataFunction = QByteArray(QTest::currentTestFunction()) + "_data()";
    return test->metaObject()->indexOfMethod(dataFunction.constData()) >= 0;
}

// Other exceptions pass through, among them the std::runtime_error of exec(), so a broken fixture
// isn't mistaken for the error under test.
QString errorOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const ZentorError &e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

} // namespace TestDb
