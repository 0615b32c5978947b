// The database layer: connection with brace-quoted login, before- and
// after-connect steps, the query's statement lines, bound parameters, fields
// by name and their text form, and the block reader against the query, on
// SQLite, PostgreSQL and MariaDB.

#include "common/unGlobal.h"
#include "common/zentorerror.h"
#include "platform/bulkread.h"
#include "platform/database.h"
#include "platform/odbcapi.h"
#include "platform/odbclogs.h"
#include "platform/query.h"
#include "support/testdb.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTest>

using TestDb::Backend;
namespace {
using TestDb::errorOf;
using TestDb::openLibDb;

// The two ways a query runs a read: through Qt's driver (open()) and on the
// driver's own handles, its rows read in blocks (openBlocks(), the lookup's).
enum class Opening { Qt, Blocks };

void openWith(Query &q, Opening opening)
{
    if (opening == Opening::Blocks)
        q.openBlocks();
    else
        q.open();
}

// A row for each engine and each opening.
void addOpeningRows()
{
    QTest::addColumn<Backend>("backend");
    QTest::addColumn<Opening>("opening");
    for (Backend b : TestDb::backends()) {
        QTest::newRow(qPrintable(TestDb::name(b))) << b << Opening::Qt;
        QTest::newRow(qPrintable(TestDb::name(b) + QStringLiteral(" in blocks"))) << b << Opening::Blocks;
    }
}
} // namespace

Q_DECLARE_METATYPE(Opening)

class TestDatabase : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { TestDb::setUp(); }
    void init()
    {
        if (TestDb::noRowsForThisTest(this))
            QSKIP(TestDb::NoServerForRows);
    }

    void connectionStringQuotesEveryValue_data()
    {
        QTest::addColumn<QString>("dsn");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("expected");
        // Plain values go in without braces, and an empty password still gets its PWD= entry.
        QTest::newRow("plain") << "LibODBC"
                               << "sa"
                               << ""
                               << "DSN=LibODBC;UID=sa;PWD=";
        // Inside braces a closing brace is doubled and an opening one is left alone: a;b}c{d=e
        // becomes {a;b}}c{d=e}.
        QTest::newRow("separators and braces")
            << "Lib"
            << "u" << QStringLiteral("a;b}c{d=e 密码") << QStringLiteral("DSN=Lib;UID=u;PWD={a;b}}c{d=e 密码}");
        // The doubled brace keeps the value open, so ;DSN={Other is read as part of the user name
        // and the string holds a single DSN attribute.
        QTest::newRow("attribute smuggled in a user name") << "Lib"
                                                           << "x};DSN={Other"
                                                           << ""
                                                           << "DSN=Lib;UID={x}};DSN={Other};PWD=";
        // A leading blank or an equals sign is reason enough for braces, without any semicolon or
        // brace in the value.
        QTest::newRow("equals sign and blanks") << "Lib"
                                                << " sa"
                                                << "p=q"
                                                << "DSN=Lib;UID={ sa};PWD={p=q}";
    }
    void connectionStringQuotesEveryValue()
    {
        QFETCH(QString, dsn);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, expected);
        // Called on the class, with no Database object and no connection, so this test runs
        // without any server.
        QCOMPARE(Database::connectionString(dsn, user, password), expected);
    }

    // The registration of psqlODBC in odbcinst.ini, as the driver manager
    // is shown it: both of the driver's logs off in its sections, every other
    // line as it was.
    void driverLogsTurnedOff_data()
    {
        QTest::addColumn<QString>("odbcinst");
        QTest::addColumn<QString>("expected"); // empty: unchanged
        const QString others = QStringLiteral("[MariaDB Unicode]\nDriver=libmaodbc.so\nDebug=1\n\n"
                                              "[ODBC]\nTrace=No\n");
        QTest::newRow("Debian's registration")
            << QStringLiteral("[PostgreSQL Unicode]\nDescription=PostgreSQL ODBC driver (Unicode version)\n"
                              "Driver=psqlodbcw.so\nSetup=libodbcpsqlS.so\nDebug=0\nCommLog=1\nUsageCount=1\n\n")
                   + others
            << QStringLiteral("[PostgreSQL Unicode]\nDescription=PostgreSQL ODBC driver (Unicode version)\n"
                              "Driver=psqlodbcw.so\nSetup=libodbcpsqlS.so\nDebug=0\nCommLog=0\nUsageCount=1\n\n")
                   + others;
        QTest::newRow("a path, spaces, the ANSI driver with its debug log")
            << QStringLiteral("[pg]\nDriver = /usr/lib/x86_64-linux-gnu/odbc/psqlodbca.so\nDebug = 2\ncommlog = yes\n")
            << QStringLiteral("[pg]\nDriver = /usr/lib/x86_64-linux-gnu/odbc/psqlodbca.so\nDebug=0\ncommlog=0\n");
        QTest::newRow("logs off already")
            << QStringLiteral("[PostgreSQL Unicode]\nDriver=psqlodbcw.so\nCommLog=0\n") << QString();
        QTest::newRow("another driver's logs are its own") << others << QString();
    }
    void driverLogsTurnedOff()
    {
        QFETCH(QString, odbcinst);
        QFETCH(QString, expected);
        bool changed = false;
        const QString quiet = OdbcInstWithoutDriverLogs(odbcinst, &changed);
        QCOMPARE(changed, !expected.isEmpty());
        QCOMPARE(quiet, expected.isEmpty() ? odbcinst : expected);
    }

    // A connection to PostgreSQL, opened and closed, leaves no log file of
    // psqlODBC's behind, whatever the machine's registration of the driver
    // says (Debian's turns its communication log on).
    void postgresLeavesNoLogFile()
    {
        if (!TestDb::postgresAvailable())
            QSKIP("needs PostgreSQL (ZENTOR_TEST_PG_*)");
        {
            auto db = openLibDb(Backend::PostgreSQL);
            Query q(QStringLiteral("qrTmp"), QStringLiteral("LibDB"));
            q.setSql({QStringLiteral("select 1 as one")});
            q.open();
            QCOMPARE(q.fieldText(QStringLiteral("one")), QStringLiteral("1"));
            q.close();
            db->close();
        }
        // The logs are named after the program, the user and the process:
        // another program's log left by a process of the same number is not
        // this one's.
        const QString mine = QStringLiteral("%1.log").arg(QCoreApplication::applicationPid());
        const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        QStringList left;
        for (const QString &f :
             QDir(QStringLiteral("/tmp"))
                 .entryList({QStringLiteral("psqlodbc_%1_*").arg(program), QStringLiteral("mylog_%1_*").arg(program)}))
            if (f.endsWith(mine) && !f.at(f.size() - mine.size() - 1).isDigit())
                left << f;
        QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1String(", "))));
    }

    void openRunsStepsInOrder_data() { TestDb::addBackendRows(); }
    // The alias set first names no data source, so open can succeed just when it reads alias and
    // login after beforeConnect has run.
    void openRunsStepsInOrder()
    {
        QFETCH(Backend, backend);
        QStringList steps;
        Database db(QStringLiteral("LibDB"));
        db.setAliasName(QStringLiteral("NoSuchSource"));
        // A QVERIFY that fails in here returns from the lambda, not from the test. The alias would
        // then stay NoSuchSource and open would fail as well.
        db.beforeConnect = [&] {
            steps << QStringLiteral("before");
            QVERIFY(!db.isConnected());
            // Alias and login may still be changed here.
            db.setAliasName(TestDb::dsn(backend));
            db.setLogin(TestDb::user(backend), TestDb::password(backend));
        };
        db.afterConnect = [&] {
            steps << QStringLiteral("after");
            QVERIFY(db.isConnected());
        };
        db.open();
        QCOMPARE(steps, QStringList({"before", "after"}));
        // Lookup ignores case: the connection was created as LibDB and is found as libdb.
        QCOMPARE(Database::find(QStringLiteral("libdb")), &db);
        db.close();
        // Closing takes the connection out of the lookup although the object itself still exists.
        QCOMPARE(Database::find(QStringLiteral("LibDB")), nullptr);
    }

    void failedConnectSkipsAfterConnect_data()
    {
        QTest::addColumn<QString>("alias");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::newRow("unknown data source") << "NoSuchSource"
                                             << "sa"
                                             << "";
        QTest::newRow("empty alias") << ""
                                     << "sa"
                                     << "";
        // Login rows are added per server backend, so the number of rows depends on which servers
        // the fixture reports.
        for (Backend b : TestDb::serverBackends()) {
            const QString n = TestDb::name(b);
            QTest::newRow(qPrintable(n + " wrong password")) << TestDb::dsn(b) << TestDb::user(b) << "wrong";
            // Had the user name been pasted in unquoted, this would log in as
            // the test user with the right password.
            QTest::newRow(qPrintable(n + " attribute smuggled in the user name"))
                << TestDb::dsn(b) << QStringLiteral("nobody};UID={") + TestDb::user(b) << TestDb::password(b);
        }
    }
    // A failed open must leave nothing behind: no afterConnect call, no connected state and no
    // entry that Database::find could hand to a query.
    void failedConnectSkipsAfterConnect()
    {
        QFETCH(QString, alias);
        QFETCH(QString, user);
        QFETCH(QString, password);
        bool after = false;
        Database db(QStringLiteral("LibDB"));
        db.setAliasName(alias);
        db.setLogin(user, password);
        db.afterConnect = [&] {
            after = true;
        };
        const QString msg = errorOf([&] { db.open(); });
        // errorOf gives the text <no error> when nothing was raised. An error raised with an empty
        // message would pass this check, so the next line tests for that separately.
        QVERIFY2(msg != QLatin1String("<no error>"), "connected");
        QVERIFY(!msg.isEmpty());
        QVERIFY(!after);
        QVERIFY(!db.isConnected());
        QCOMPARE(Database::find(QStringLiteral("LibDB")), nullptr);
    }

    // The user name ends in .DSN in capitals while the message is searched for .dsn in small
    // letters. The refusal therefore ignores case, and the match cannot come from the value being
    // quoted back.
    void valueNamingAFileSourceIsRefused()
    {
        Database db(QStringLiteral("LibDB"));
        db.setAliasName(QStringLiteral("ZentorTestSQLite"));
        db.setLogin(QStringLiteral("a.DSN"), QString());
        QVERIFY(errorOf([&] { db.open(); }).contains(QLatin1String(".dsn")));
        QVERIFY(!db.isConnected());
    }

    void hostilePasswordLogsIn_data()
    {
        QTest::addColumn<Backend>("backend");
        // The two servers are asked for their encoding in different ways. The MariaDB statement
        // names its column server_encoding, as PostgreSQL's show does, so the test can read one
        // field name for both.
        QTest::addColumn<QString>("encodingQuery");
        QTest::addColumn<QString>("encoding");
        if (TestDb::postgresAvailable())
            QTest::newRow("postgres") << Backend::PostgreSQL << "show server_encoding"
                                      << "EUC_CN";
        if (TestDb::mariadbAvailable())
            QTest::newRow("mariadb") << Backend::MariaDB << "select @@character_set_database as server_encoding"
                                     << "gbk";
    }
    void hostilePasswordLogsIn()
    {
        QFETCH(Backend, backend);
        QFETCH(QString, encodingQuery);
        QFETCH(QString, encoding);
        // Separators, braces and Chinese in the least-privilege role's password.
        QVERIFY(TestDb::password(backend).contains(QLatin1Char(';')));
        // These two checks guard the test itself: with a simpler password in the fixture, the
        // login below would succeed without proving anything about quoting.
        QVERIFY(TestDb::password(backend).contains(QStringLiteral("密码")));
        auto db = openLibDb(backend);
        QVERIFY(db->isConnected());
        Query q(QStringLiteral("qrTmp"), QStringLiteral("LibDB"));
        q.setSql({encodingQuery});
        q.open();
        // Pins the encoding of the test database, so the tests with Chinese text really convert
        // between Unicode and EUC_CN or GBK.
        QCOMPARE(q.fieldText(QStringLiteral("server_encoding")), encoding);
    }

    void loginTimeoutEndsAHangingServer_data()
    {
        QTest::addColumn<Backend>("backend");
        for (Backend b : TestDb::serverBackends())
            QTest::newRow(qPrintable(TestDb::name(b))) << b;
    }
    // Covers a server that can be reached but stays mute, which differs from a refused connection:
    // that would fail at once and never need the timeout.
    void loginTimeoutEndsAHangingServer()
    {
        QFETCH(Backend, backend);
        // A listener that takes the connection and never answers.
        QTcpServer silent;
        // No port is given, so the system picks a free one. The system also completes the TCP
        // connection by itself, while the test never reads from it or answers.
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        // Backend name and port together make the data source name, so the rows for different
        // backends do not share one.
        const QString dsnName = QStringLiteral("Silent%1%2").arg(TestDb::name(backend)).arg(silent.serverPort());
        TestDb::addServerDataSource(dsnName, backend, silent.serverPort());
        Database db(QStringLiteral("LibDB"));
        db.setAliasName(dsnName);
        db.setLoginTimeout(2);
        QElapsedTimer t;
        t.start();
        const QString msg = errorOf([&] { db.open(); });
        QVERIFY(msg != QLatin1String("<no error>"));
        // The bound is far above the timeout of 2, leaving room for a slow driver or machine while
        // still failing on an endless wait.
        QVERIFY2(t.elapsed() < 20000, qPrintable(QString::number(t.elapsed())));
    }

    // A statement's text is required as its lines, each ended with CR LF.
    void statementLinesEndWithCrLf()
    {
        // No connection named LibDB is open here: building the statement text does not need one.
        Query q(QStringLiteral("qrTmp"), QStringLiteral("LibDB"));
        q.addSql(QStringLiteral("select 1 "));
        q.addSql(QStringLiteral("from x"));
        // The blank after "select 1" stays in front of the CR LF, so lines are joined as given and
        // not trimmed.
        QCOMPARE(q.statementText(), QStringLiteral("select 1 \r\nfrom x\r\n"));
        // setSql replaces both earlier lines, where addSql appended to them.
        q.setSql({QStringLiteral("a")});
        QCOMPARE(q.statementText(), QStringLiteral("a\r\n"));
        q.clearSql();
        QCOMPARE(q.statementText(), QString());
    }

    void queriesAndFields_data() { addOpeningRows(); }
    void queriesAndFields()
    {
        QFETCH(Backend, backend);
        QFETCH(Opening, opening);
        TestDb::exec(backend, QStringLiteral("drop table if exists t_fields"));
        TestDb::exec(backend,
                     QStringLiteral("create table t_fields (id integer, neg integer, dec_v numeric(12,4), "
                                    "flt double precision, fixed char(9), txt varchar(50), dt %1, nullcol integer)")
                         .arg(TestDb::kinds(backend).dateTime));
        TestDb::grantTestTable(backend, QStringLiteral("t_fields"));
        auto db = openLibDb(backend);
        Query ins(QStringLiteral("qrTmp"), QStringLiteral("LibDB"));
        ins.setSql({QStringLiteral(
            "insert into t_fields values (7, -42, 12.5000, 0.1, 'AB', ?, '2024-02-29 13:45:00', null)")});
        ins.addParam(QStringLiteral("中文'; drop table t_fields; --"));
        ins.execSql();

        Query q(QStringLiteral("qrTmp"), QStringLiteral("LibDB"));
        q.setSql(
            {QStringLiteral("select id, neg, dec_v, flt, fixed, txt, dt, nullcol"), QStringLiteral("from t_fields")});
        openWith(q, opening);
        QVERIFY(!q.eof());
        QCOMPARE(q.fieldText(QStringLiteral("ID")), QStringLiteral("7"));
        QCOMPARE(q.fieldText(QStringLiteral("neg")), QStringLiteral("-42"));
        QCOMPARE(q.fieldText(QStringLiteral("dec_v")), QStringLiteral("12.5"));
        QCOMPARE(q.fieldText(QStringLiteral("flt")), QStringLiteral("0.1"));
        QCOMPARE(TrimText(q.fieldText(QStringLiteral("fixed"))), QStringLiteral("AB"));
        QCOMPARE(q.fieldText(QStringLiteral("txt")), QStringLiteral("中文'; drop table t_fields; --"));
        QCOMPARE(q.fieldDateTime(QStringLiteral("dt")), QDateTime(QDate(2024, 2, 29), QTime(13, 45)));
        QCOMPARE(q.fieldText(QStringLiteral("nullcol")), QString());
        QVERIFY(!q.fieldDateTime(QStringLiteral("nullcol")).isValid());
        QCOMPARE(errorOf([&] { q.fieldText(QStringLiteral("missing")); }),
                 QStringLiteral("qrTmp: Field 'missing' not found"));
        q.next();
        QVERIFY(q.eof());

        // Replacing the lines closes the result.
        q.setSql({QStringLiteral("select id from t_fields where txt=?")});
        QVERIFY(!q.isOpen());
        q.addParam(QStringLiteral("no such text"));
        openWith(q, opening);
        QVERIFY(q.eof());
        q.close();
        QVERIFY(!q.isOpen());

        // The Chinese text arrived as Chinese, whatever the server's encoding.
        QCOMPARE(TestDb::rows(backend, QStringLiteral("select txt from t_fields")),
                 QStringList{QStringLiteral("中文'; drop table t_fields; --")});
        TestDb::exec(backend, QStringLiteral("drop table t_fields"));
    }

    void boundTextArrivesWhole_data()
    {
        QTest::addColumn<Backend>("backend");
        QTest::addColumn<QString>("value");
        for (Backend b : TestDb::backends()) {
            const QString n = TestDb::name(b);
            QTest::newRow(qPrintable(n + " barcode")) << b << QStringLiteral("A00000001");
            QTest::newRow(qPrintable(n + " Chinese")) << b << QStringLiteral("总馆一楼借阅室");
            QTest::newRow(qPrintable(n + " one character")) << b << QStringLiteral("A");
            // A null QString has to find the row holding ''. It must therefore be sent as an empty
            // text: sent as NULL, v=? would match no row.
            QTest::newRow(qPrintable(n + " empty")) << b << QString();
            // Longer than any other value here, yet within the varchar(400) column, so a text cut
            // to a short buffer would not be found.
            QTest::newRow(qPrintable(n + " 300 characters")) << b << QString(300, QLatin1Char('x'));
            QTest::newRow(qPrintable(n + " title with 高")) << b << QStringLiteral("高等数学（第七版）");
        }
    }
    // A bound text reaches the server as exactly its characters: the row
    // holding it is found, and a row holding it with a NUL after it (where
    // the engine can store one) is not.
    void boundTextArrivesWhole()
    {
        QFETCH(Backend, backend);
        QFETCH(QString, value);
        TestDb::exec(backend, QStringLiteral("drop table if exists t_params"));
        TestDb::exec(backend, QStringLiteral("create table t_params (id integer, v varchar(400))"));
        TestDb::grantTestTable(backend, QStringLiteral("t_params"));
        // On MariaDB the fixture's own statement is all ASCII: its ODBC driver
        // reads a wide statement text past its end after 高 (U+9AD8), as it
        // does a bound text, and the fixture would insert whatever lies there.
        const QString literal =
            backend == Backend::MariaDB
                ? QStringLiteral("convert(X'%1' using utf8mb4)").arg(QString::fromLatin1(value.toUtf8().toHex()))
                : QLatin1Char('\'') + value + QLatin1Char('\'');
        // For the value A this inserts 'A', or on MariaDB convert(X'41' using utf8mb4). Plain
        // quotes are enough because no test value contains a quote.
        TestDb::exec(backend, QStringLiteral("insert into t_params values (1, %1)").arg(literal));
        if (backend == Backend::MariaDB)
            TestDb::exec(
                backend,
                QStringLiteral("insert into t_params values (2, concat(%1, char(0 using utf8mb4)))").arg(literal));
        auto db = openLibDb(backend);
        Query q(QStringLiteral("qrTmp"), QStringLiteral("LibDB"));
        q.setSql({QStringLiteral("select id from t_params where v=? order by id")});
        q.addParam(value);
        q.open();
        QVERIFY(!q.eof());
        // If the parameter carried a closing NUL along, row 2 would match on MariaDB in place of
        // row 1. The end of the result after one row shows that row 2 was not found.
        QCOMPARE(q.fieldText(QStringLiteral("id")), QStringLiteral("1"));
        q.next();
        QVERIFY(q.eof());
        q.close();
        // The same value written through a parameter reads back the same.
        Query ins(QStringLiteral("qrTmp"), QStringLiteral("LibDB"));
        ins.setSql({QStringLiteral("insert into t_params values (3, ?)")});
        ins.addParam(value);
        ins.execSql();
        // Read back through the fixture and not through Query, so an error made alike in writing
        // and reading by Query cannot hide itself.
        QCOMPARE(TestDb::rows(backend, QStringLiteral("select v from t_params where id=3")), QStringList{value});
        // And reads back whole through a query, with columns on either side.
        Query back(QStringLiteral("qrTmp"), QStringLiteral("LibDB"));
        back.setSql({QStringLiteral("select id, v, id+1 as nxt from t_params where id=3")});
        back.open();
        // The column after v is read before v itself, so fields have to be readable in any order.
        // Its value is 3+1=4.
        QCOMPARE(back.fieldText(QStringLiteral("nxt")), QStringLiteral("4"));
        QCOMPARE(back.fieldText(QStringLiteral("v")), value);
        back.close();
        TestDb::exec(backend, QStringLiteral("drop table t_params"));
    }

    // The block reader gives every value exactly as a query reads it: NULL
    // apart from an empty text, Chinese texts in the database's code page
    // (GBK, EUC_CN) with the characters MariaDB's driver miscounts, texts
    // longer than a column's first buffer, dates with microseconds, MariaDB's
    // zero dates and SQLite's dates in other spellings, as the server's text
    // and as date and time, over many blocks.
    void bulkReadGivesWhatQueryReads_data() { TestDb::addBackendRows(); }
    void bulkReadGivesWhatQueryReads()
    {
        // A ZentorError fails the row with its message.
        const QString error = errorOf([this] { compareBulkReadWithQuery(); });
        // A failed QCOMPARE in the helper just returns from it and raises nothing, so this line
        // still sees <no error>. Qt Test has recorded the failure by then, and the row fails all
        // the same.
        QVERIFY2(error == QLatin1String("<no error>"), qPrintable(error));
    }
    // A statement the database refuses raises its message, as a query's does.
    void bulkReadRaisesDriverMessage_data() { TestDb::addBackendRows(); }
    void bulkReadRaisesDriverMessage()
    {
        QFETCH(Backend, backend);
        auto db = openLibDb(backend);
        BulkCursor bulk;
        const QString msg = errorOf([&] {
            bulk.open(QStringLiteral("qrTmp"), QStringLiteral("LibDB"),
                      {QStringLiteral("select * from no_such_table_here")});
        });
        QVERIFY2(msg.contains(QLatin1String("no_such_table_here")), qPrintable(msg));
        // The same cursor is opened again right after a refused statement, this time on a
        // connection name that does not exist. The message then starts with the name given to the
        // cursor.
        QVERIFY(errorOf([&] {
                    bulk.open(QStringLiteral("qrTmp"), QStringLiteral("NotOpen"), {QStringLiteral("select 1")});
                }).startsWith(QLatin1String("qrTmp: ")));
    }

    // Statements with parameters are kept prepared between runs. A query gets the rows of its own text and values: two
    // queries of one text open at once, one query going back and forth
    // between two texts, values of different lengths bound to a kept
    // statement.
    void preparedStatementsKeepTextsAndValuesApart_data() { addOpeningRows(); }
    void preparedStatementsKeepTextsAndValuesApart()
    {
        QFETCH(Backend, backend);
        QFETCH(Opening, opening);
        TestDb::exec(backend, QStringLiteral("drop table if exists t_kept"));
        TestDb::exec(backend, QStringLiteral("create table t_kept (id integer, v varchar(30))"));
        TestDb::exec(backend, {QStringLiteral("insert into t_kept values (1, 'A00000001')"),
                               QStringLiteral("insert into t_kept values (2, 'B')"),
                               QStringLiteral("insert into t_kept values (3, '')")});
        TestDb::grantTestTable(backend, QStringLiteral("t_kept"));
        auto db = openLibDb(backend);
        const QStringList byValue{QStringLiteral("select id from t_kept where v=?")};
        const QStringList byValueTimesTen{QStringLiteral("select id*10 as id from t_kept where v=?")};
        const auto found = [opening](Query &q, const QStringList &lines, const QString &value) {
            q.setSql(lines);
            q.clearParams();
            q.addParam(value);
            openWith(q, opening);
            return q.eof() ? QStringLiteral("none") : q.fieldText(QStringLiteral("id"));
        };
        Query first(QStringLiteral("qrTmp"), QStringLiteral("LibDB"));
        Query second(QStringLiteral("qrTiaoMa"), QStringLiteral("LibDB"));
        QCOMPARE(found(first, byValue, QStringLiteral("A00000001")), QStringLiteral("1"));
        first.close();
        // The statement kept by the first is open in the second; the first
        // prepares its own.
        QCOMPARE(found(second, byValue, QStringLiteral("B")), QStringLiteral("2"));
        QCOMPARE(found(first, byValue, QString()), QStringLiteral("3"));
        QCOMPARE(second.fieldText(QStringLiteral("id")), QStringLiteral("2"));
        second.close();
        first.close();
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(found(first, byValueTimesTen, QStringLiteral("B")), QStringLiteral("20"));
            QCOMPARE(found(first, byValue, QStringLiteral("A00000001")), QStringLiteral("1"));
            QCOMPARE(found(first, byValue, QStringLiteral("A0000000")), QStringLiteral("none"));
            QCOMPARE(found(first, byValueTimesTen, QStringLiteral("A00000001")), QStringLiteral("10"));
        }
        first.close();
        TestDb::exec(backend, QStringLiteral("drop table t_kept"));
    }

    // A statement kept prepared while a column of its result changes kind:
    // its next run reads the column as it is now, and so do the runs after it.
    void keptStatementFollowsChangedColumn_data()
    {
        QTest::addColumn<Backend>("backend");
        QTest::addColumn<QString>("toText");
        QTest::addColumn<Opening>("opening");
        for (const Opening o : {Opening::Qt, Opening::Blocks}) {
            const QString in = o == Opening::Blocks ? QStringLiteral(" in blocks") : QString();
            // SQLite changes a column's kind only by making the table anew.
            QTest::newRow(qPrintable(QStringLiteral("sqlite") + in))
                << Backend::SQLite
                << "create table t_new (id integer, v varchar(30)); insert into t_new select * from "
                   "t_kept; drop table t_kept; alter table t_new rename to t_kept"
                << o;
            if (TestDb::postgresAvailable())
                QTest::newRow(qPrintable(QStringLiteral("postgres") + in))
                    << Backend::PostgreSQL << "alter table t_kept alter column v type varchar(30)" << o;
            if (TestDb::mariadbAvailable())
                QTest::newRow(qPrintable(QStringLiteral("mariadb") + in))
                    << Backend::MariaDB << "alter table t_kept modify v varchar(30)" << o;
        }
    }
    void keptStatementFollowsChangedColumn()
    {
        QFETCH(Backend, backend);
        QFETCH(QString, toText);
        QFETCH(Opening, opening);
        TestDb::exec(backend, QStringLiteral("drop table if exists t_kept"));
        TestDb::exec(backend,
                     QStringLiteral("create table t_kept (id integer, v %1)").arg(TestDb::kinds(backend).dateTime));
        TestDb::exec(backend, QStringLiteral("insert into t_kept values (1, '2024-02-29 13:45:00')"));
        TestDb::grantTestTable(backend, QStringLiteral("t_kept"));
        auto db = openLibDb(backend);
        Query q(QStringLiteral("qrTmp"), QStringLiteral("LibDB"));
        const auto read = [&] {
            q.setSql({QStringLiteral("select id, v from t_kept where id=?")});
            q.addParam(QStringLiteral("1"));
            openWith(q, opening);
            const QVariant v = q.fieldValue(QStringLiteral("v"));
            q.close();
            return v;
        };
        QCOMPARE(read(), QVariant(QDateTime(QDate(2024, 2, 29), QTime(13, 45))));
        TestDb::exec(backend, toText.split(QStringLiteral("; ")));
        for (int i = 0; i < 2; ++i)
            QCOMPARE(read(), QVariant(QStringLiteral("2024-02-29 13:45:00")));
        TestDb::exec(backend, QStringLiteral("drop table t_kept"));
    }

    // On SQLite through a driver that steps through a result as it is
    // fetched, neither a statement kept prepared nor the check of the schema
    // version before its next run holds the file's read lock: after a lookup
    // that read one row of several, another connection can still write, and
    // the kept statement still gives the rows of its new values.
    void keptStatementLeavesSqliteFileWritable_data()
    {
        QTest::addColumn<int>("matching");
        QTest::addColumn<Opening>("opening");
        QTest::newRow("two rows") << 2 << Opening::Qt;
        QTest::newRow("forty rows") << 40 << Opening::Qt;
        QTest::newRow("two rows in blocks") << 2 << Opening::Blocks;
        QTest::newRow("forty rows in blocks") << 40 << Opening::Blocks;
    }
    void keptStatementLeavesSqliteFileWritable()
    {
        QFETCH(int, matching);
        QFETCH(Opening, opening);
        const Backend b = Backend::SQLite;
        TestDb::addSteppingSqliteDataSource(QStringLiteral("ZentorTestStepping"));
        QStringList fill{QStringLiteral("drop table if exists t_kept"),
                         QStringLiteral("create table t_kept (id integer, v varchar(30))")};
        for (int i = 1; i <= matching; ++i)
            fill << QStringLiteral("insert into t_kept values (%1, 'A')").arg(i);
        TestDb::exec(b, fill);
        Database db(QStringLiteral("LibDB"));
        db.setAliasName(QStringLiteral("ZentorTestStepping"));
        db.setLogin(TestDb::user(b), TestDb::password(b));
        db.open();
        Query q(QStringLiteral("qrTmp"), QStringLiteral("LibDB"));
        for (int round = 0; round < 2; ++round) {
            q.setSql({QStringLiteral("select id from t_kept where v=? order by id")});
            q.clearParams();
            q.addParam(QStringLiteral("A"));
            openWith(q, opening);
            QCOMPARE(q.fieldText(QStringLiteral("id")), QStringLiteral("1"));
            q.close();
            // Would wait out the data source's timeout and fail, were the file locked.
            TestDb::exec(b, QStringLiteral("insert into t_kept values (%1, 'B')").arg(100 + round));
        }
        q.setSql({QStringLiteral("select id from t_kept where v=? order by id")});
        q.clearParams();
        q.addParam(QStringLiteral("B"));
        openWith(q, opening);
        QCOMPARE(q.fieldText(QStringLiteral("id")), QStringLiteral("100"));
        q.close();
        TestDb::exec(b, QStringLiteral("drop table t_kept"));
    }

    void refusedStatementRaisesDriverMessage_data() { addOpeningRows(); }
    void refusedStatementRaisesDriverMessage()
    {
        QFETCH(Backend, backend);
        QFETCH(Opening, opening);
        auto db = openLibDb(backend);
        Query q(QStringLiteral("qrTmp"), QStringLiteral("LibDB"));
        q.setSql({QStringLiteral("select * from no_such_table_here")});
        const QString msg = errorOf([&] { openWith(q, opening); });
        QVERIFY2(msg.contains(QLatin1String("no_such_table_here")), qPrintable(msg));
        QVERIFY(!q.isOpen());
        q.setSql({QStringLiteral("update no_such_table_here set a=1")});
        QVERIFY(errorOf([&] { q.execSql(); }).contains(QLatin1String("no_such_table_here")));
    }

    // Statements without parameters read in blocks are sent as they stand;
    // on a server they run on one handle that the connection keeps between
    // them. Nothing of one run reaches the next: not its row limit, not its
    // columns; a refusal leaves the next one working; and two such results
    // open at once are each read whole.
    void statementsSentAsTheyStandLeaveNothingBehind_data() { TestDb::addBackendRows(); }
    void statementsSentAsTheyStandLeaveNothingBehind()
    {
        QFETCH(Backend, backend);
        TestDb::exec(backend, QStringLiteral("drop table if exists t_direct"));
        TestDb::exec(backend, QStringLiteral("create table t_direct (id integer, txt varchar(20), dt %1)")
                                  .arg(TestDb::kinds(backend).dateTime));
        TestDb::grantTestTable(backend, QStringLiteral("t_direct"));
        TestDb::exec(backend, QStringLiteral("insert into t_direct values (1, 'one', '2024-01-01 00:00:00'), "
                                             "(2, 'two', '2024-01-02 00:00:00'), (3, 'three', null)"));
        auto db = openLibDb(backend);
        const auto ids = [](Query &q) {
            QStringList out;
            for (; !q.eof(); q.next())
                out << q.fieldText(QStringLiteral("id"));
            return out;
        };

        Query limited(QStringLiteral("qrTmp"), QStringLiteral("LibDB"));
        limited.setSql({QStringLiteral("select id, txt, dt from t_direct order by id")});
        limited.setMaxRows(1);
        limited.openBlocks();
        QCOMPARE(ids(limited), QStringList{QStringLiteral("1")});
        limited.close();
        if (backend != Backend::SQLite) {
            // The handle the connection keeps points at nothing of the closed
            // cursor's: a driver writes the row count and the rows' states
            // through these when the handle next runs, into freed memory.
            Database *kept = Database::find(QStringLiteral("LibDB"));
            QVERIFY(kept);
            Database::PreparedHandle h = kept->takePreparedHandle(QStringLiteral("(statements sent as they stand)"));
            QVERIFY(h.handle);
            SQLPOINTER fetched = &h, states = &h;
            SQLULEN rows = 0;
            SQLGetStmtAttr(h.handle, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0, nullptr);
            SQLGetStmtAttr(h.handle, SQL_ATTR_ROW_STATUS_PTR, &states, 0, nullptr);
            SQLGetStmtAttr(h.handle, SQL_ATTR_ROW_ARRAY_SIZE, &rows, 0, nullptr);
            kept->keepPreparedHandle(std::move(h));
            QCOMPARE(fetched, nullptr);
            QCOMPARE(states, nullptr);
            QCOMPARE(rows, SQLULEN(1));
        }

        // Fewer columns, other kinds, no limit.
        Query q(QStringLiteral("qrTmp"), QStringLiteral("LibDB"));
        q.setSql({QStringLiteral("select txt, dt from t_direct order by id")});
        q.openBlocks();
        QStringList texts;
        for (; !q.eof(); q.next())
            texts << q.fieldText(QStringLiteral("txt")) + QLatin1Char(' ')
                         + q.fieldDateTime(QStringLiteral("dt")).date().toString(Qt::ISODate);
        QCOMPARE(texts, (QStringList{QStringLiteral("one 2024-01-01"), QStringLiteral("two 2024-01-02"),
                                     QStringLiteral("three ")}));
        q.close();

        Query refused(QStringLiteral("qrTmp"), QStringLiteral("LibDB"));
        refused.setSql({QStringLiteral("select nothing_here from t_direct")});
        QVERIFY(errorOf([&] { refused.openBlocks(); }).contains(QLatin1String("nothing_here")));

        // Two at once, the first still open while the second runs.
        Query first(QStringLiteral("qrTmp"), QStringLiteral("LibDB"));
        first.setSql({QStringLiteral("select id from t_direct where id<3 order by id")});
        first.openBlocks();
        Query second(QStringLiteral("qrTmp"), QStringLiteral("LibDB"));
        second.setSql({QStringLiteral("select id from t_direct where id>1 order by id")});
        second.openBlocks();
        QCOMPARE(ids(second), (QStringList{QStringLiteral("2"), QStringLiteral("3")}));
        QCOMPARE(ids(first), (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
        first.close();
        second.close();
        TestDb::exec(backend, QStringLiteral("drop table t_direct"));
    }

    // A query can be created and given its text while its connection name is unknown; the error
    // comes at open and starts with the query's name.
    void queryWithoutConnectionRaises()
    {
        Query q(QStringLiteral("qrTmp"), QStringLiteral("NotOpen"));
        q.setSql({QStringLiteral("select 1")});
        QVERIFY(errorOf([&] { q.open(); }).startsWith(QLatin1String("qrTmp: ")));
    }

    // The statement timeout cancels a statement run directly, and one kept
    // prepared from a run made before the timeout was set.
    void statementTimeoutCancels_data()
    {
        QTest::addColumn<Backend>("backend");
        QTest::addColumn<QString>("sleep");
        QTest::addColumn<QString>("quick"); // the parameter of the run before; none: run directly
        QTest::addColumn<QString>("slow");
        if (TestDb::postgresAvailable()) {
            QTest::newRow("postgres, run directly")
                << Backend::PostgreSQL << "select pg_sleep(10)" << QString() << QString();
            // The same text sleeps 0 in the first run and 10 in the second, so the statement can
            // be prepared quickly and then made to overrun.
            QTest::newRow("postgres, kept prepared") << Backend::PostgreSQL << "select pg_sleep(cast(? as float))"
                                                     << "0"
                                                     << "10";
        }
        if (TestDb::mariadbAvailable()) {
            // The load is 2000000000 rounds of md5 for each row of lib_cunfang, so the table must
            // hold at least one row.
            QTest::newRow("mariadb, run directly")
                << Backend::MariaDB << "select benchmark(2000000000, md5(cf_place)) from lib_cunfang" << QString()
                << QString();
            QTest::newRow("mariadb, kept prepared")
                << Backend::MariaDB << "select benchmark(cast(? as unsigned), md5(cf_place)) from lib_cunfang"
                << "1"
                << "2000000000";
        }
    }
    void statementTimeoutCancels()
    {
        QFETCH(Backend, backend);
        QFETCH(QString, sleep);
        QFETCH(QString, quick);
        QFETCH(QString, slow);
        TestDb::createCatalogue(backend);
        // Without this row the MariaDB statements would have nothing to evaluate and would end at
        // once.
        TestDb::exec(backend, QStringLiteral("insert into lib_cunfang values (1, 'x')"));
        auto db = openLibDb(backend);
        Query q(QStringLiteral("qrTmp"), QStringLiteral("LibDB"));
        // Rows with a quick parameter first run the statement to its end with the timeout at 0 and
        // close it, so that it is already prepared when the limit changes below.
        if (!quick.isEmpty()) {
            db->setStatementTimeout(0);
            q.setSql({sleep});
            q.addParam(quick);
            q.open();
            q.close();
        }
        // Set after the statement may have been prepared, so a limit applied just at preparation
        // would not reach it.
        db->setStatementTimeout(1);
        q.setSql({sleep});
        q.clearParams();
        if (!slow.isEmpty())
            q.addParam(slow);
        QElapsedTimer t;
        t.start();
        const QString msg = errorOf([&] { q.open(); });
        QVERIFY2(msg != QLatin1String("<no error>"), "statement was not cancelled");
        // The bound lies between the timeout of 1 and the ten seconds of pg_sleep: a sleep that
        // ran to its end would take 10000 ms and fail here.
        QVERIFY2(t.elapsed() < 8000, qPrintable(QString::number(t.elapsed())));
        // The connection is still usable afterwards.
        q.setSql({QStringLiteral("select 1 as one")});
        // Drops the slow value, since the statement that follows has no parameter mark.
        q.clearParams();
        q.open();
        QCOMPARE(q.fieldText(QStringLiteral("one")), QStringLiteral("1"));
    }

private:
    // The body of bulkReadGivesWhatQueryReads.
    void compareBulkReadWithQuery()
    {
        QFETCH(Backend, backend);
        const bool mariadb = backend == Backend::MariaDB;
        TestDb::exec(backend, QStringLiteral("drop table if exists t_bulk"));
        // MariaDB gets datetime(6), because a plain datetime there keeps no fraction and .123456
        // would be lost on insert.
        TestDb::exec(backend, QStringLiteral("create table t_bulk (id integer, v varchar(5000), dt %1)")
                                  .arg(mariadb ? QStringLiteral("datetime(6)") : TestDb::kinds(backend).dateTime));
        TestDb::grantTestTable(backend, QStringLiteral("t_bulk"));
        auto db = openLibDb(backend);
        // QString() is null and is written as NULL, while the empty literal after it is bound as
        // an empty text. The long text has 6+4990=4996 characters, just within varchar(5000).
        const QStringList texts{QStringLiteral("A00000001"),
                                QString(),
                                QStringLiteral(""),
                                QStringLiteral("高等数学（第七版）付印"),
                                QString(300, QLatin1Char('x')),
                                QStringLiteral("中文书库一楼") + QString(4990, u'库'),
                                QStringLiteral(" trailing blank ")};
        QStringList dates{QString(), QStringLiteral("2016-03-04 15:09:10.123456"),
                          QStringLiteral("2001-03-05 00:00:00")};
        if (mariadb)
            dates << QStringLiteral("0000-00-00 00:00:00");
        // SQLite keeps what it is given whatever the column's type, so it can hold these spellings
        // and even a text that is no date.
        if (backend == Backend::SQLite)
            dates << QStringLiteral("2016/3/4") << QStringLiteral("2016-03-04T05:06:07")
                  << QStringLiteral("not a date");
        // Every text with every date, written through bound parameters (the
        // statements stay ASCII), then doubled until the rows fill several blocks.
        Query ins(QStringLiteral("qrTmp"), QStringLiteral("LibDB"));
        int id = 0;
        for (const QString &t : texts) {
            for (const QString &d : dates) {
                // A null value is written as the word null and takes no parameter, so the marks
                // and the addParam calls below must follow the same two conditions. A null text
                // with a date gives values (1, null, ?) and binds the date alone.
                ins.setSql({QStringLiteral("insert into t_bulk values (%1, %2, %3)")
                                .arg(++id)
                                .arg(t.isNull() ? QStringLiteral("null") : QStringLiteral("?"),
                                     d.isNull() ? QStringLiteral("null") : QStringLiteral("?"))});
                ins.clearParams();
                if (!t.isNull())
                    ins.addParam(t);
                if (!d.isNull())
                    ins.addParam(d);
                ins.execSql();
            }
        }
        // The ids run from 1 to id without gaps, so adding id to each copy avoids duplicates: 21
        // rows (7 texts by 3 dates) become 42, then 84. It stops once there are at least three
        // blocks' worth.
        while (id < 3 * BulkCursor::BlockRows) {
            ins.setSql({QStringLiteral("insert into t_bulk select id + %1, v, dt from t_bulk").arg(id)});
            ins.clearParams();
            ins.execSql();
            id *= 2;
        }

        // Query and block reader get these same lines. The condition id>0 holds for every row but
        // makes both run with a parameter, and the order by id lets the results be compared by
        // position.
        const QStringList lines{QStringLiteral("select id, v, ") + db->exactText(QStringLiteral("dt"))
                                    + QStringLiteral(" as dt_text, dt from t_bulk"),
                                QStringLiteral("where id>? order by id")};
        Query q(QStringLiteral("qrTmp"), QStringLiteral("LibDB"));
        q.setSql(lines);
        q.addParam(QStringLiteral("0"));
        QStringList expected;
        // Brackets around the value keep an empty text, shown as [], apart from <null>, and make
        // trailing blanks visible in a failure message.
        const auto shown = [](const QVariant &v) {
            return v.isNull() ? QStringLiteral("<null>") : QStringLiteral("[%1]").arg(v.toString());
        };
        for (q.open(); !q.eof(); q.next()) {
            const QDateTime dt = q.fieldValue(QStringLiteral("dt")).toDateTime();
            expected << q.fieldText(QStringLiteral("id")) + QLatin1Char('|') + shown(q.fieldValue(QStringLiteral("v")))
                            + QLatin1Char('|') + shown(q.fieldValue(QStringLiteral("dt_text"))) + QLatin1Char('|')
                            + (q.fieldValue(QStringLiteral("dt")).isNull() ? QStringLiteral("<null>")
                                                                           : dt.toString(Qt::ISODateWithMs));
        }
        q.close();
        // id is both the highest id and the number of rows, so this shows that the query returned
        // the whole table before its result is used as the measure.
        QCOMPARE(expected.size(), id);

        BulkCursor bulk;
        bulk.open(QStringLiteral("qrTmp"), QStringLiteral("LibDB"), lines, {QStringLiteral("0")});
        // Columns are counted from 0: id, v, dt_text. The name is given in capitals to show that
        // case does not matter.
        QCOMPARE(bulk.columnIndex(QStringLiteral("DT_TEXT")), 2);
        // Asks for dt as date and time parts, which dateTime(r, 3) reads below; it is set after
        // open and before the first fetch.
        bulk.setReadAs(3, BulkCursor::As::Timestamp);
        QStringList got;
        int blocks = 0;
        while (bulk.fetch()) {
            // After a restart the rows gathered so far no longer count and are dropped, or they
            // would stand in got besides those read anew. The count of blocks goes on.
            if (bulk.restarted())
                got.clear();
            ++blocks;
            for (int r = 0; r < bulk.rows(); ++r) {
                // Must mark null and text exactly as shown does above, because the finished lines
                // are compared as strings.
                const auto text = [&](int c) {
                    return bulk.isNull(r, c) ? QStringLiteral("<null>") : QStringLiteral("[%1]").arg(bulk.text(r, c));
                };
                const BulkCursor::DateTimeParts p = bulk.dateTime(r, 3);
                // The fraction is in billionths of a second, so .123456 arrives as 123456000 and
                // gives 123 milliseconds. The remaining digits are compared through dt_text. Parts
                // that form no real date, such as zeros, give an invalid value with an empty text,
                // as an invalid date from the query does.
                const QDateTime dt(QDate(p.year, p.month, p.day),
                                   QTime(p.hour, p.minute, p.second, int(p.fraction / 1000000)));
                got << bulk.text(r, 0) + QLatin1Char('|') + text(1) + QLatin1Char('|') + text(2) + QLatin1Char('|')
                           + (bulk.isNull(r, 3) ? QStringLiteral("<null>") : dt.toString(Qt::ISODateWithMs));
            }
        }
        bulk.close();
        // Makes sure the read really crossed block borders; a result held in one block would not
        // test that.
        QVERIFY2(blocks > 2, qPrintable(QString::number(blocks)));
        // The sizes are compared first, so the loop below cannot reach past the end of expected.
        QCOMPARE(got.size(), expected.size());
        for (int i = 0; i < got.size(); ++i)
            QCOMPARE(got.at(i), expected.at(i));
        TestDb::exec(backend, QStringLiteral("drop table t_bulk"));
    }
};

// Supplies a main with an application object but no GUI, so the tests run without a display. The
// moc file is included after it because the Q_OBJECT class is declared in this source and not in a
// header.
QTEST_GUILESS_MAIN(TestDatabase)
#include "tst_database.moc"
