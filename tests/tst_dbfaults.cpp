// Database faults met through the main window, worked from the keyboard as a
// librarian would: the PostgreSQL or MariaDB server going away and coming back, a
// statement blocked by another session's lock, tables changed under the
// window, and hostile text in the barcode box (on SQLite too where the fault
// exists there). Each fault must end in the general error report or in
// "nothing found", within the login or statement timeout, with the window
// still usable and nothing written beyond what the failed action had
// written before it failed.
//
// The server tests stop and start the test suite's own servers (PostgreSQL
// with pg_ctl as its OS user, MariaDB with its control script); cleanup()
// starts them again whatever happened.

#include "app/zentorapplication.h"
#include "common/unGlobal.h"
#include "forms/fonts.h"
#include "forms/frmZentorMain.h"
#include "platform/database.h"
#include "support/guifixture.h"
#include "support/testdb.h"

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <unistd.h>

using TestDb::Backend;
namespace {

using GuiTest::Box;
using GuiTest::BoxAnswerer;
using GuiTest::insertStoragePlaces;

using GuiTest::Done;
using GuiTest::Question;
const QDate NewDate(2021, 5, 6);

// The one general error report that `answerer` saw, checked for its looks.
#define VERIFY_ONE_REPORT(answerer, mentioning)                                                                        \
    do {                                                                                                               \
        const QList<Box> r_ = (answerer).reports();                                                                    \
        QVERIFY2(r_.size() == 1, qPrintable((answerer).texts().join(QLatin1String(" / "))));                           \
        QCOMPARE(r_.front().title, ApplicationTitle);                                                                  \
        QVERIFY2(r_.front().text.contains(QString(mentioning), Qt::CaseInsensitive), qPrintable(r_.front().text));     \
    } while (false)

// A test that failed half-way may have left tables renamed.
const QStringList LeftOvers{QStringLiteral("lib_tiaoma_away"), QStringLiteral("lib_bianma_away"),
                            QStringLiteral("lib_cunfang_away"), QStringLiteral("lib_tiaoma_old")};

// Two records; the first has two copies in two places.
// (No 高 in the texts: the fixture writes them as literals inside its
// statements, and MariaDB's ODBC driver reads a wide statement holding 高 one
// character past its end, which now and then fails the statement.)
void buildLibrary(Backend b)
{
    GuiTest::buildLibrary(b, LeftOvers, QStringLiteral("红楼梦"), QStringLiteral("曹雪芹 程伟元"));
}

// Every row and column of the three tables, as stored.
QStringList dump(Backend b)
{
    return TestDb::rows(b, QStringLiteral("select * from lib_bianma order by bm_code"))
           + TestDb::rows(b, QStringLiteral("select * from lib_tiaoma order by tm_barcode"))
           + TestDb::rows(b, QStringLiteral("select * from lib_cunfang order by cf_id"));
}

// Catalogue and copy rows with dates cut to the day (a date column and a
// date-time column read back alike).
QStringList stored(Backend b)
{
    return TestDb::storedRows(b, QStringLiteral("bm_code, bm_name, bm_date"),
                              QStringLiteral("tm_code, tm_barcode, tm_logdate, tm_initdate, tm_yydate"));
}

// `before` with the cataloguing date of record 101 set to NewDate, and with
// it the copy dates of record 101 when `copiesToo`.
QStringList written(QStringList rows, bool copiesToo)
{
    rows[0] = QStringLiteral("101|红楼梦|2021-05-06");
    if (copiesToo) {
        rows[2] = QStringLiteral("101|A00000001|2021-05-06|2021-05-06|2001-01-01");
        rows[3] = QStringLiteral("101|A00000002|2021-05-06|2021-05-06|<null>");
    }
    return rows;
}

QStringList recordLabels(const QString &date = QStringLiteral("2020-03-15"))
{
    return {QStringLiteral("红楼梦"), QStringLiteral("978-7-02-000220-7"), QStringLiteral("I242.4/C32"),
            QStringLiteral("曹雪芹 程伟元"), date};
}

QStringList emptyLabels()
{
    return QStringList(5, QString());
}

// The test server, stopped and started as its OS user, as its script says.
namespace Server {

QString env(const char *name)
{
    return qEnvironmentVariable(name);
}

int pgCtl(const QStringList &args)
{
    const QString pgCtlPath = env("ZENTOR_TEST_PG_BIN") + QStringLiteral("/pg_ctl");
    QStringList all{QStringLiteral("-D"), env("ZENTOR_TEST_PG_DIR")};
    all += args;
    QString program = pgCtlPath;
    const QString osUser = env("ZENTOR_TEST_PG_OSUSER");
    if (::geteuid() == 0 && !osUser.isEmpty() && osUser != QLatin1String("root")) {
        program = QStringLiteral("runuser");
        all = QStringList{QStringLiteral("-u"), osUser, QStringLiteral("--"), pgCtlPath} + all;
    }
    QProcess p;
    // The OS user may not be allowed into the build folder.
    p.setWorkingDirectory(QStringLiteral("/"));
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, all);
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// The MariaDB server's control script (scripts/mariadb-test-server.sh writes it).
int mariadbCtl(const QString &command)
{
    QProcess p;
    p.setWorkingDirectory(QStringLiteral("/"));
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(env("ZENTOR_TEST_MARIADB_CTL"), {command});
    if (!p.waitForFinished(90000)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

bool running(Backend b)
{
    if (b == Backend::MariaDB)
        return mariadbCtl(QStringLiteral("status")) == 0;
    return pgCtl({QStringLiteral("status")}) == 0;
}

bool stop(Backend b)
{
    if (b == Backend::MariaDB)
        return mariadbCtl(QStringLiteral("stop")) == 0;
    return pgCtl({QStringLiteral("-m"), QStringLiteral("fast"), QStringLiteral("-w"), QStringLiteral("stop")}) == 0;
}

bool start(Backend b)
{
    if (b == Backend::MariaDB) {
        if (mariadbCtl(QStringLiteral("start")) != 0)
            return false;
    } else if (pgCtl({QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("-l"),
                      env("ZENTOR_TEST_PG_LOG"), QStringLiteral("start")})
               != 0) {
        // (Always with -l: a server without a log file keeps our output open.)
        return false;
    }
    // The fixture connection died with the old server; the next use opens a new one.
    TestDb::admin(b).close();
    return true;
}

} // namespace Server

// A second session that holds a lock until it is released or goes away.
class Locker
{
public:
    // As the owner: locking a whole table takes more than the tool's rights.
    explicit Locker(Backend b) : m_backend(b)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), Name);
        db.setDatabaseName(Database::qtDatabaseName(
            Database::connectionString(TestDb::dsn(b), TestDb::ownerUser(b), TestDb::ownerPassword(b))));
        m_ok = db.open() && db.transaction();
    }
    ~Locker()
    {
        release();
        QSqlDatabase::database(Name, false).close();
        QSqlDatabase::removeDatabase(Name);
    }

    bool lock(const QString &statement)
    {
        QSqlQuery q(QSqlDatabase::database(Name, false));
        if (!m_ok || !q.exec(statement)) {
            qWarning() << "lock failed:" << q.lastError().text();
            return false;
        }
        return true;
    }
    void release()
    {
        QSqlDatabase db = QSqlDatabase::database(Name, false);
        if (db.isOpen()) {
            db.rollback();
            // MariaDB's table locks outlive the transaction.
            if (m_backend == Backend::MariaDB)
                QSqlQuery(db).exec(QStringLiteral("unlock tables"));
        }
    }

private:
    static inline const QString Name = QStringLiteral("dbfaults-locker");
    Backend m_backend;
    bool m_ok = false;
};

// The window on "LibDB", opened on the test data source of one backend, with
// NewDate in the date box.
class Fixture : public GuiTest::WindowFixture
{
public:
    explicit Fixture(Backend backend) : WindowFixture(backend, buildLibrary, NewDate) {}

    // Types text into the empty barcode box as a keyboard and an input method
    // would give it: ASCII as keys, anything else committed by the input method.
    void type(const QString &text) const
    {
        edCode()->setFocus();
        edCode()->clear();
        QString pending;
        const auto commit = [&] {
            if (pending.isEmpty())
                return;
            QInputMethodEvent e;
            e.setCommitString(pending);
            QApplication::sendEvent(edCode(), &e);
            pending.clear();
        };
        for (const QChar ch : text) {
            if (ch.unicode() >= 0x20 && ch.unicode() < 0x7f) {
                commit();
                QTest::keyClick(edCode(), ch.toLatin1());
            } else {
                pending += ch;
            }
        }
        commit();
    }

    // Types a barcode and presses Enter; returns the milliseconds it took.
    // Then looks at the result before anything else, as a person does.
    qint64 lookUp(const QString &typed) const
    {
        type(typed);
        const qint64 ms = key(Qt::Key_Return);
        readRecord();
        return ms;
    }
};

void addServerRows()
{
    QTest::addColumn<Backend>("backend");
    for (Backend b : TestDb::serverBackends())
        QTest::newRow(qPrintable(TestDb::name(b))) << b;
}

// What the report says when the server has gone: psqlODBC speaks of the
// connection; MariaDB's driver says "Server has gone away" on the old
// connection and "Can't connect to server" on a new one.
QString serverGone(Backend b)
{
    return b == Backend::MariaDB ? QStringLiteral("server") : QStringLiteral("connect");
}

} // namespace

enum class Action { LookUp, Update };
Q_DECLARE_METATYPE(Action)

class TestDbFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { TestDb::setUp(); }
    void init()
    {
        if (TestDb::noRowsForThisTest(this))
            QSKIP(TestDb::NoServerForRows);
    }
    void cleanup();

    void serverStopsAndComesBack_data() { addServerRows(); }
    void serverStopsAndComesBack();
    void serverRestartedBetweenActions_data();
    void serverRestartedBetweenActions();
    void statementBlockedByLock_data();
    void statementBlockedByLock();
    void tableChangedUnderWindow_data();
    void tableChangedUnderWindow();
    void hostileBarcode_data();
    void hostileBarcode();
    void storedBarcodeWithQuotesWritesOnlyItsCopy_data();
    void storedBarcodeWithQuotesWritesOnlyItsCopy();
    void refusedCopyDateRight_data() { addServerRows(); }
    void refusedCopyDateRight();
};

void TestDbFaults::cleanup()
{
    // Whatever a failed check left behind: the server runs again for the
    // tests that follow, in this executable and after it.
    for (Backend b : TestDb::serverBackends())
        if (!Server::running(b))
            QVERIFY(Server::start(b));
}

void TestDbFaults::serverStopsAndComesBack()
{
    QFETCH(Backend, backend);
    Fixture f(backend);
    QVERIFY(f.active);
    f.lookUp(QStringLiteral("A00000001"));
    QCOMPARE(f.labels(), recordLabels());
    const QStringList shown = f.grid();
    QCOMPARE(shown.size(), 2);
    const QStringList before = stored(f.b);

    QVERIFY(Server::stop(backend));

    // The update, twice: the question, then the report instead of the
    // completion message. The display, the copy grid included, the
    // remembered record and the focus stay, so the update can be repeated.
    for (int i = 0; i < 2; ++i) {
        BoxAnswerer answerer({QMessageBox::Yes});
        QVERIFY(f.key(Qt::Key_F5) < 5000);
        QCOMPARE(answerer.boxes.size(), 2);
        QCOMPARE(answerer.boxes.front().text, Question);
        VERIFY_ONE_REPORT(answerer, serverGone(backend));
        QCOMPARE(f.labels(), recordLabels());
        QCOMPARE(f.grid(), shown);
        QCOMPARE(f.window->CurBookCode(), QStringLiteral("101"));
        QCOMPARE(f.focus(), f.btMod());
        QVERIFY(!QApplication::overrideCursor());
    }
    // A lookup, twice: a report each time, quickly; the display is blank.
    for (int i = 0; i < 2; ++i) {
        BoxAnswerer answerer;
        QVERIFY(f.lookUp(QStringLiteral("A00000001")) < 5000);
        VERIFY_ONE_REPORT(answerer, serverGone(backend));
        QCOMPARE(f.labels(), emptyLabels());
        QVERIFY(f.window->CurBookCode().isEmpty());
        QCOMPARE(f.gridRows(), 0);
        QCOMPARE(f.focus(), f.edCode());
        QVERIFY(!QApplication::overrideCursor());
    }

    QVERIFY(Server::start(backend));
    QCOMPARE(stored(f.b), before);

    // Back without restarting the tool: the next lookup and update work.
    BoxAnswerer answerer({QMessageBox::Yes});
    f.lookUp(QStringLiteral("A00000001"));
    QVERIFY2(answerer.boxes.isEmpty(), qPrintable(answerer.texts().join(QLatin1String(" / "))));
    QCOMPARE(f.labels(), recordLabels());
    QCOMPARE(f.gridRows(), 2);
    QCOMPARE(f.focus(), f.btMod());
    f.key(Qt::Key_F5);
    QCOMPARE(answerer.texts(), (QStringList{Question, Done}));
    QCOMPARE(stored(f.b), written(before, true));
    QCOMPARE(f.labels(), recordLabels(QStringLiteral("2021-05-06")));
}

void TestDbFaults::serverRestartedBetweenActions_data()
{
    QTest::addColumn<Backend>("backend");
    QTest::addColumn<Action>("action");
    for (Backend b : TestDb::serverBackends()) {
        QTest::newRow(qPrintable(TestDb::name(b) + QStringLiteral(" lookup"))) << b << Action::LookUp;
        QTest::newRow(qPrintable(TestDb::name(b) + QStringLiteral(" update"))) << b << Action::Update;
    }
}

// The server went down and came back while the window sat idle (a restart
// overnight). The connection of the tool is gone with the old server; the
// tool opens a new one by itself. Whether the driver can tell a lost link
// from the first failed statement depends on how the old server's goodbye
// arrived, so the first action may still end in one report; the same action
// again works, and an update is written once.
void TestDbFaults::serverRestartedBetweenActions()
{
    QFETCH(Backend, backend);
    QFETCH(Action, action);
    Fixture f(backend);
    f.lookUp(QStringLiteral("A00000001"));
    QCOMPARE(f.labels(), recordLabels());
    const QStringList before = stored(f.b);

    QVERIFY(Server::stop(backend));
    QVERIFY(Server::start(backend));

    BoxAnswerer answerer({QMessageBox::Yes, QMessageBox::Ok, QMessageBox::Yes});
    const auto act = [&] {
        if (action == Action::LookUp)
            f.lookUp(QStringLiteral("A00000002"));
        else
            f.key(Qt::Key_F5);
    };
    act();
    if (!answerer.reports().isEmpty()) {
        VERIFY_ONE_REPORT(answerer, serverGone(backend));
        QCOMPARE(stored(f.b), before);
        act();
    }
    QVERIFY(answerer.reports().size() <= 1);
    QCOMPARE(f.labels(),
             recordLabels(action == Action::Update ? QStringLiteral("2021-05-06") : QStringLiteral("2020-03-15")));
    QCOMPARE(f.gridRows(), 2);
    if (action == Action::LookUp) {
        QCOMPARE(f.window->CurBarcode(), QStringLiteral("A00000002"));
        QCOMPARE(f.focus(), f.btMod());
        QCOMPARE(stored(f.b), before);
    } else {
        QCOMPARE(answerer.boxes.back().text, Done);
        QCOMPARE(f.focus(), f.edCode());
        QCOMPARE(stored(f.b), written(before, true));
    }
}

void TestDbFaults::statementBlockedByLock_data()
{
    QTest::addColumn<Backend>("backend");
    QTest::addColumn<QString>("lock");
    QTest::addColumn<Action>("action");
    QTest::addColumn<int>("writtenBeforeBlock"); // 0 nothing, 1 the cataloguing date
    QTest::addColumn<QString>("report");         // what the report says
    for (Backend b : TestDb::serverBackends()) {
        const bool pg = b == Backend::PostgreSQL;
        // PostgreSQL cancels with "statement timeout"; MariaDB's driver sets
        // the statement's max_statement_time.
        const QString report = pg ? QStringLiteral("timeout") : QStringLiteral("max_statement_time");
        const auto lockTable = [pg](const char *table) {
            return pg ? QStringLiteral("lock table %1 in access exclusive mode").arg(QLatin1String(table))
                      : QStringLiteral("lock tables %1 write").arg(QLatin1String(table));
        };
        const auto row = [b](const char *what) -> QTestData & {
            return QTest::newRow(qPrintable(TestDb::name(b) + QLatin1Char(' ') + QLatin1String(what)));
        };
        row("copy rows locked for update, update")
            << b << QStringLiteral("select * from lib_tiaoma where tm_code=101 for update") << Action::Update << 1
            << report;
        row("copy table locked exclusively, lookup") << b << lockTable("lib_tiaoma") << Action::LookUp << 0 << report;
        row("catalogue table locked exclusively, update")
            << b << lockTable("lib_bianma") << Action::Update << 0 << report;
    }
}

// Another session holds a lock: the statement waits for the statement
// timeout, is cancelled, and the window reports it instead of freezing.
// Once the lock is gone the same action works.
void TestDbFaults::statementBlockedByLock()
{
    QFETCH(Backend, backend);
    QFETCH(QString, lock);
    QFETCH(Action, action);
    QFETCH(int, writtenBeforeBlock);
    QFETCH(QString, report);
    Fixture f(backend);
    Database::find(QStringLiteral("LibDB"))->setStatementTimeout(2);
    f.lookUp(QStringLiteral("A00000001"));
    QCOMPARE(f.labels(), recordLabels());
    const QStringList before = stored(f.b);

    Locker other(f.b);
    QVERIFY(other.lock(lock));
    {
        BoxAnswerer answerer({QMessageBox::Yes});
        const qint64 ms = action == Action::LookUp ? f.lookUp(QStringLiteral("A00000001")) : f.key(Qt::Key_F5);
        // It did wait for the lock, and no longer than the timeout allows.
        QVERIFY2(ms >= 1500 && ms < 8000, qPrintable(QString::number(ms)));
        VERIFY_ONE_REPORT(answerer, report);
        QVERIFY(!answerer.texts().contains(Done));
        // An update's report says first what it wrote.
        if (action == Action::Update) {
            const QString first = answerer.reports().first().text.section(QLatin1Char('\n'), 0, 0);
            QCOMPARE(first, writtenBeforeBlock ? QStringLiteral("编目日期已写入，复本日期没能写入。")
                                               : QStringLiteral("没有写入任何日期。"));
        }
        if (action == Action::LookUp) {
            QCOMPARE(f.labels(), emptyLabels());
            QCOMPARE(f.focus(), f.edCode());
        } else {
            // The record as the database holds it now: the cataloguing date
            // written before the copies' statement was blocked shows.
            QCOMPARE(f.labels(), writtenBeforeBlock ? recordLabels(NewDate.toString(Qt::ISODate)) : recordLabels());
            QCOMPARE(f.window->CurBookCode(), QStringLiteral("101"));
            QCOMPARE(f.focus(), f.btMod());
        }
        QVERIFY(!QApplication::overrideCursor());
    }
    other.release();
    QCOMPARE(stored(f.b), writtenBeforeBlock ? written(before, false) : before);

    BoxAnswerer answerer({QMessageBox::Yes});
    if (action == Action::LookUp) {
        f.key(Qt::Key_Return);
        QVERIFY(answerer.boxes.isEmpty());
        QCOMPARE(f.labels(), recordLabels());
        QCOMPARE(f.gridRows(), 2);
    } else {
        f.key(Qt::Key_F5);
        QCOMPARE(answerer.texts(), (QStringList{Question, Done}));
        QCOMPARE(stored(f.b), written(before, true));
    }
}

enum class LookupFails { AtCatalogueQuery, AtCopyList };
Q_DECLARE_METATYPE(LookupFails)
enum class UpdateWrites { Nothing, CatalogueDate, Everything };
Q_DECLARE_METATYPE(UpdateWrites)

void TestDbFaults::tableChangedUnderWindow_data()
{
    QTest::addColumn<Backend>("backend");
    QTest::addColumn<QStringList>("change");
    QTest::addColumn<QStringList>("restore");
    QTest::addColumn<QString>("named");       // what the report names
    QTest::addColumn<UpdateWrites>("writes"); // what an update gets written
    QTest::addColumn<LookupFails>("lookupFails");

    const auto renameColumn = [](const char *table, const char *from, const char *to) {
        return QStringList{QStringLiteral("alter table %1 rename column %2 to %3")
                               .arg(QLatin1String(table), QLatin1String(from), QLatin1String(to))};
    };
    const auto renameTable = [](const char *from, const char *to) {
        return QStringList{QStringLiteral("alter table %1 rename to %2").arg(QLatin1String(from), QLatin1String(to))};
    };
    for (Backend b : TestDb::backends()) {
        const TestDb::Kinds k = TestDb::kinds(b);
        const auto row = [b](const char *what) -> QTestData & {
            return QTest::newRow(qPrintable(TestDb::name(b) + QLatin1Char(' ') + QLatin1String(what)));
        };
        // The copy rows' values can't be read for the journal without their
        // barcodes, so their statement does not run: they could not be restored.
        row("copy barcode column renamed")
            << b << renameColumn("lib_tiaoma", "tm_barcode", "tm_barcode_x")
            << renameColumn("lib_tiaoma", "tm_barcode_x", "tm_barcode") << QStringLiteral("tm_barcode")
            << UpdateWrites::Nothing << LookupFails::AtCatalogueQuery;
        row("title column renamed") << b << renameColumn("lib_bianma", "bm_name", "bm_title")
                                    << renameColumn("lib_bianma", "bm_title", "bm_name") << QStringLiteral("bm_name")
                                    << UpdateWrites::Everything << LookupFails::AtCatalogueQuery;
        row("initial-registration date column renamed")
            << b << renameColumn("lib_tiaoma", "tm_initdate", "tm_firstdate")
            << renameColumn("lib_tiaoma", "tm_firstdate", "tm_initdate") << QStringLiteral("tm_initdate")
            << UpdateWrites::Nothing << LookupFails::AtCopyList;
        row("catalogue table renamed") << b << renameTable("lib_bianma", "lib_bianma_away")
                                       << renameTable("lib_bianma_away", "lib_bianma") << QStringLiteral("lib_bianma")
                                       << UpdateWrites::Nothing << LookupFails::AtCatalogueQuery;
        row("storage-place table dropped")
            << b << QStringList{QStringLiteral("drop table lib_cunfang")}
            << QStringList{QStringLiteral("create table lib_cunfang (cf_id %1, cf_place %2)").arg(k.integer, k.fixed20)}
            << QStringLiteral("lib_cunfang") << UpdateWrites::Everything << LookupFails::AtCopyList;

        // The shelving date turned into text: the update writes text, which
        // the database takes; the copy list refuses the column's new kind.
        QStringList toText, back;
        if (b == Backend::PostgreSQL) {
            toText << QStringLiteral("alter table lib_tiaoma alter column tm_logdate type text");
            back << QStringLiteral("alter table lib_tiaoma alter column tm_logdate type timestamp "
                                   "using tm_logdate::timestamp");
        } else if (b == Backend::MariaDB) {
            toText << QStringLiteral("alter table lib_tiaoma modify tm_logdate text");
            back << QStringLiteral("alter table lib_tiaoma modify tm_logdate datetime");
        } else {
            // SQLite changes a column's kind only by building the table anew.
            const auto rebuild = [&](const QString &logDateKind) {
                return QStringList{
                    QStringLiteral("alter table lib_tiaoma rename to lib_tiaoma_old"),
                    QStringLiteral("create table lib_tiaoma (tm_code %1, tm_barcode %2, tm_mark %3, tm_place %1, "
                                   "tm_logdate %4, tm_initdate %5, tm_yydate %6)")
                        .arg(k.integer, k.fixed9, k.fixed1, logDateKind, k.date, k.dateTime),
                    QStringLiteral("insert into lib_tiaoma select * from lib_tiaoma_old"),
                    QStringLiteral("drop table lib_tiaoma_old")};
            };
            toText = rebuild(QStringLiteral("text"));
            back = rebuild(k.dateTime);
        }
        row("shelving date column turned into text") << b << toText << back << QStringLiteral("tm_logdate")
                                                     << UpdateWrites::Everything << LookupFails::AtCopyList;
    }
}

// A table changed under the open window: the update and the lookup report
// what is missing, write no more than the statements before the failing one
// did, and work again once the table is back.
void TestDbFaults::tableChangedUnderWindow()
{
    QFETCH(Backend, backend);
    QFETCH(QStringList, change);
    QFETCH(QStringList, restore);
    QFETCH(QString, named);
    QFETCH(UpdateWrites, writes);
    QFETCH(LookupFails, lookupFails);
    Fixture f(backend);
    f.lookUp(QStringLiteral("A00000001"));
    QCOMPARE(f.labels(), recordLabels());
    const QStringList before = stored(backend);
    const bool dropsPlaces = named == QLatin1String("lib_cunfang");

    TestDb::exec(backend, change);

    // The update, with the record on display.
    {
        BoxAnswerer answerer({QMessageBox::Yes});
        f.key(Qt::Key_F5);
        VERIFY_ONE_REPORT(answerer, named);
        if (writes == UpdateWrites::Everything) {
            // Both statements went in; the lookup after them failed.
            QCOMPARE(answerer.texts().mid(0, 2), (QStringList{Question, Done}));
            QCOMPARE(f.labels(), lookupFails == LookupFails::AtCopyList ? recordLabels(QStringLiteral("2021-05-06"))
                                                                        : emptyLabels());
            QCOMPARE(f.gridRows(), 0);
        } else {
            // The copies the update would change can't be read, or a
            // statement failed: no completion message; the record as the
            // database holds it, as far as it can be read again (the
            // display as it was when not even the record can be).
            QCOMPARE(answerer.boxes.size(), 2);
            QCOMPARE(f.labels(), recordLabels());
            QCOMPARE(f.window->CurBookCode(), QStringLiteral("101"));
            QCOMPARE(f.gridRows(), lookupFails == LookupFails::AtCopyList ? 0 : 2);
        }
        QCOMPARE(f.focus(), f.btMod());
    }
    // A fresh lookup.
    {
        BoxAnswerer answerer;
        f.lookUp(QStringLiteral("A00000001"));
        VERIFY_ONE_REPORT(answerer, named);
        if (lookupFails == LookupFails::AtCopyList) {
            QCOMPARE(f.labels().mid(0, 4), recordLabels().mid(0, 4));
            QCOMPARE(f.window->CurBookCode(), QStringLiteral("101"));
        } else {
            QCOMPARE(f.labels(), emptyLabels());
            QVERIFY(f.window->CurBookCode().isEmpty());
        }
        QCOMPARE(f.gridRows(), 0);
        QCOMPARE(f.focus(), f.edCode());
        QVERIFY(!QApplication::overrideCursor());
    }

    TestDb::exec(backend, restore);
    // A table made anew has no grants on PostgreSQL.
    TestDb::grantRights(backend);
    if (dropsPlaces)
        insertStoragePlaces(backend);
    QCOMPARE(stored(backend), writes == UpdateWrites::Nothing         ? before
                              : writes == UpdateWrites::CatalogueDate ? written(before, false)
                                                                      : written(before, true));

    // Back: the same keys work.
    BoxAnswerer answerer({QMessageBox::Yes});
    f.lookUp(QStringLiteral("A00000001"));
    QVERIFY2(answerer.boxes.isEmpty(), qPrintable(answerer.texts().join(QLatin1String(" / "))));
    QCOMPARE(f.gridRows(), 2);
    f.key(Qt::Key_F5);
    QCOMPARE(answerer.texts(), (QStringList{Question, Done}));
    QCOMPARE(stored(backend), written(before, true));
    QCOMPARE(f.labels(), recordLabels(QStringLiteral("2021-05-06")));
}

enum class Entry { Typed, Set };
Q_DECLARE_METATYPE(Entry)

void TestDbFaults::hostileBarcode_data()
{
    QTest::addColumn<Backend>("backend");
    QTest::addColumn<QString>("text");
    QTest::addColumn<Entry>("entry");
    QTest::addColumn<QString>("report"); // what the report names; empty: nothing found, no report

    for (Backend b : TestDb::backends()) {
        // A character the database's character set lacks: EUC_CN refuses the
        // text, gbk its comparison; SQLite stores any text.
        const QString unstorable = b == Backend::PostgreSQL ? QStringLiteral("encoding")
                                   : b == Backend::MariaDB  ? QStringLiteral("collations")
                                                            : QString();
        const auto row = [b](const char *what) -> QTestData & {
            return QTest::newRow(qPrintable(TestDb::name(b) + QLatin1Char(' ') + QLatin1String(what)));
        };
        row("quote inside") << b << QStringLiteral("A0000'001") << Entry::Typed << QString();
        row("always-true condition") << b << QStringLiteral("' OR '1'='1") << Entry::Typed << QString();
        row("statement after a semicolon")
            << b << QStringLiteral("; drop table lib_tiaoma; --") << Entry::Typed << QString();
        // Would find the first copy if the text reached the statement.
        row("quote and line comment after a barcode")
            << b << QStringLiteral("A00000001' --") << Entry::Typed << QString();
        row("block comment inside") << b << QStringLiteral("A0000/**/0001") << Entry::Typed << QString();
        row("escaped quote") << b << QStringLiteral("A00000001\\' OR 1=1 --") << Entry::Typed << QString();
        row("parameter marker and wildcards") << b << QStringLiteral("A0000000? %_") << Entry::Typed << QString();
        row("control characters inside") << b << QStringLiteral("A0000\x01\x1b\t0001") << Entry::Set << QString();
        row("line break, then another barcode")
            << b << QStringLiteral("A00000001\nB00000001") << Entry::Set << QString();
        row("NUL inside") << b << QStringLiteral("A00000001") + QChar(0) + QStringLiteral("X") << Entry::Set
                          << QStringLiteral("NUL");
        row("emoji") << b << QStringLiteral("A0000000📚") << Entry::Typed << unstorable;
        row("ideograph beyond the basic plane") << b << QStringLiteral("𠀀") << Entry::Typed << unstorable;
        row("10,000 characters after a barcode")
            << b << QStringLiteral("A00000001") + QString(9991, QLatin1Char('X')) << Entry::Typed << QString();
    }
}

// Hostile or odd text in the barcode box: nothing is found (or the report
// says why the text can't be looked up), the record on display before goes,
// so F5 writes nothing, and every table is exactly as it was.
void TestDbFaults::hostileBarcode()
{
    QFETCH(Backend, backend);
    QFETCH(QString, text);
    QFETCH(Entry, entry);
    QFETCH(QString, report);
    Fixture f(backend);
    f.lookUp(QStringLiteral("A00000001"));
    QCOMPARE(f.labels(), recordLabels());
    const QStringList before = dump(backend);

    BoxAnswerer answerer;
    if (entry == Entry::Typed) {
        f.type(text);
        QCOMPARE(f.edCode()->text(), text.toUpper());
    } else {
        // What no keyboard gives: as a paste or a scanner would.
        f.edCode()->setFocus();
        f.edCode()->setText(text);
    }
    QVERIFY(f.key(Qt::Key_Return) < 5000);
    f.readRecord();
    if (report.isEmpty())
        QVERIFY2(answerer.boxes.isEmpty(), qPrintable(answerer.texts().join(QLatin1String(" / "))));
    else
        VERIFY_ONE_REPORT(answerer, report);
    // Nothing found: the focus stays in the box, where the text can be mended.
    QCOMPARE(f.focus(), f.edCode());
    QCOMPARE(f.labels(), emptyLabels());
    QVERIFY(f.window->CurBookCode().isEmpty());
    QCOMPARE(f.gridRows(), 0);

    // Nothing on display: F5 only brings the focus to the barcode box.
    f.key(Qt::Key_F5);
    QCOMPARE(f.focus(), f.edCode());
    QCOMPARE(answerer.boxes.size(), report.isEmpty() ? 0 : 1);
    QCOMPARE(dump(backend), before);

    // The connection took no harm.
    f.lookUp(QStringLiteral("A00000002"));
    QCOMPARE(f.labels(), recordLabels());
}

void TestDbFaults::storedBarcodeWithQuotesWritesOnlyItsCopy_data()
{
    QTest::addColumn<Backend>("backend");
    for (Backend b : TestDb::backends())
        QTest::newRow(qPrintable(TestDb::name(b))) << b;
}

// A barcode with quote and comment characters that some copy does carry is
// found, and an update of that copy alone touches that copy alone.
void TestDbFaults::storedBarcodeWithQuotesWritesOnlyItsCopy()
{
    QFETCH(Backend, backend);
    Fixture f(backend);
    TestDb::exec(backend,
                 QStringLiteral("insert into lib_tiaoma (tm_code, tm_barcode, tm_mark, tm_place, tm_logdate, "
                                "tm_initdate, tm_yydate) values (101, 'A''1;--/*''', '2', 1, null, null, null)"));
    const QStringList before = stored(backend);
    QCOMPARE(before.at(2), QStringLiteral("101|A'1;--/*'|<null>|<null>|<null>"));

    f.c<QCheckBox>("cbD4")->setChecked(false);
    BoxAnswerer answerer({QMessageBox::Yes});
    f.lookUp(QStringLiteral("A'1;--/*'"));
    QCOMPARE(f.window->CurBarcode(), QStringLiteral("A'1;--/*'"));
    QCOMPARE(f.gridRows(), 3);
    f.key(Qt::Key_F5);
    QCOMPARE(answerer.texts(), (QStringList{Question, Done}));

    QStringList expected = before;
    expected[0] = QStringLiteral("101|红楼梦|2021-05-06");
    expected[2] = QStringLiteral("101|A'1;--/*'|2021-05-06|2021-05-06|<null>");
    QCOMPARE(stored(backend), expected);
}

// The tool's login may read the tables but not write the shelving date: the
// update writes the cataloguing date, the copy statement is refused, the
// general error report carries the engine's refusal, and the window shows
// the record as it now stands.
void TestDbFaults::refusedCopyDateRight()
{
    QFETCH(Backend, backend);
    Fixture f(backend);
    f.lookUp(QStringLiteral("A00000001"));
    QCOMPARE(f.labels(), recordLabels());
    const QStringList before = stored(backend);
    TestDb::exec(
        backend,
        backend == Backend::MariaDB
            ? QStringLiteral("revoke update (tm_logdate) on lib_tiaoma from '%1'@'%'").arg(TestDb::user(backend))
            : QStringLiteral("revoke update (tm_logdate) on lib_tiaoma from %1").arg(TestDb::user(backend)));

    BoxAnswerer answerer({QMessageBox::Yes});
    f.key(Qt::Key_F5);
    // PostgreSQL: "permission denied for table lib_tiaoma"; MariaDB: "UPDATE
    // command denied to user ... for column 'tm_logdate' in table 'lib_tiaoma'".
    VERIFY_ONE_REPORT(answerer, "denied");
    QCOMPARE(answerer.boxes.size(), 2);
    QCOMPARE(answerer.boxes.front().text, Question);
    QCOMPARE(stored(backend), written(before, false));
    // The report says first what went in; the window shows it.
    QCOMPARE(answerer.reports().first().text.section(QLatin1Char('\n'), 0, 0),
             QStringLiteral("编目日期已写入，复本日期没能写入。"));
    QCOMPARE(f.labels(), recordLabels(NewDate.toString(Qt::ISODate)));
    QCOMPARE(f.window->CurBookCode(), QStringLiteral("101"));
    QCOMPARE(f.focus(), f.btMod());
    TestDb::grantRights(backend);
}

int main(int argc, char **argv)
{
    return GuiTest::runTests<TestDbFaults>(argc, argv);
}

#include "tst_dbfaults.moc"
