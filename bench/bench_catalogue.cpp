// Lookup and date update on a large library, through the catalogue code and
// through the main window, each next to the floor: the same statements sent
// through plain ODBC calls (odbcfloor.cpp). Between the two, the same
// statements through QSqlQuery alone, which splits the tool's time into Qt's
// and ours. Every figure is a time per operation; the summary at the end
// gives median and 99th percentile of all iterations of all repetitions, and
// the ratios of the tool's median to the others', all from this one run.
//
// Each database is reached through a data source with the driver's defaults
// and, for the record-size figures (first screen, window with ten and with
// 100,000 copies), through one whose driver reads a result as it is fetched
// (SQLite StepAPI=1, psqlODBC UseDeclareFetch=1).
//
// Inputs (bench/run.sh sets them):
//   ZENTOR_BENCH_SQLITE      the large SQLite library (bench/make-large-library.py)
//   ZENTOR_BENCH_BARCODES    its list of barcodes to look up
//   ZENTOR_TEST_PG_*         the PostgreSQL test server (scripts/pg-test-server.sh);
//   ZENTOR_BENCH_PG_DATABASE the database holding the large library there
//                            (default zentor_bench). Without them PostgreSQL is left out.
// Own options (before Google Benchmark's):
//   --summary=FILE           also write the summary table (Markdown) to FILE
//   --snapshots=DIR          save a picture of the window after each kind of window operation
//   --quick                  a quarter of the iterations, three repetitions (a quick check
//                            that everything runs, with rougher figures)
// ZENTOR_BENCH_TRACE=1 names each benchmark on stderr as it starts.

#include "benchstats.h"
#include "support/desk.h"
#include "common/unGlobal.h"
#include "common/zentorerror.h"
#include "forms/fonts.h"
#include "forms/frmZentorMain.h"
#include "platform/database.h"

#include "durablelog.h"
#include "floorwindow.h"
#include "odbcfloor.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>

namespace {

using Clock = std::chrono::steady_clock;

// ----------------------------------------------------------------------------
// Settings and data sources

struct Lookups {
    QStringList random;
    QString ten, big;
};

Lookups readLookups(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        qFatal("bench: cannot read the barcode list %s", qPrintable(path));
    Lookups out;
    QTextStream in(&f);
    while (!in.atEnd()) {
        const QStringList parts = in.readLine().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (parts.size() != 2)
            continue;
        if (parts[0] == QLatin1String("random"))
            out.random << parts[1];
        else if (parts[0] == QLatin1String("ten"))
            out.ten = parts[1];
        else if (parts[0] == QLatin1String("big"))
            out.big = parts[1];
    }
    if (out.random.size() < 1000 || out.ten.isEmpty() || out.big.isEmpty())
        qFatal("bench: %s does not hold the expected barcodes", qPrintable(path));
    return out;
}

struct Source {
    QString name; // sqlite, postgres, sqlite-stepapi, postgres-declarefetch, mariadb
    QString dsn;  // data source in the private odbc.ini
    QString user, password;
    // A data source with the driver's lazy reading switched on: only the
    // record-size figures (first screen, window with ten and 100,000 copies)
    // run on it.
    bool lazyDriver = false;
    std::string connectionString() const { return Database::connectionString(dsn, user, password).toStdString(); }
};

QTemporaryDir *g_iniDir = nullptr;
Lookups g_lookups;
QString g_snapshotDir;

std::vector<Source> setUpSources()
{
    const QString sqlite = qEnvironmentVariable("ZENTOR_BENCH_SQLITE");
    if (sqlite.isEmpty() || !QFile::exists(sqlite))
        qFatal("bench: ZENTOR_BENCH_SQLITE must name the large SQLite library");
    g_lookups = readLookups(qEnvironmentVariable("ZENTOR_BENCH_BARCODES"));

    std::vector<Source> sources;
    // Data sources as a library would define them: the driver's defaults.
    // Beside each, the same with the driver reading a result as it is
    // fetched instead of whole at execution: StepAPI for the SQLite driver,
    // UseDeclareFetch for psqlODBC.
    const QString sqliteSection = QStringLiteral("Driver=SQLite3\nDatabase=%1\nTimeout=10000\n").arg(sqlite);
    QString ini = QStringLiteral("[BenchSQLite]\n") + sqliteSection + QStringLiteral("\n");
    ini += QStringLiteral("[BenchSQLiteStep]\n") + sqliteSection + QStringLiteral("StepAPI=1\n\n");
    sources.push_back({QStringLiteral("sqlite"), QStringLiteral("BenchSQLite"), {}, {}, false});
    if (!qEnvironmentVariable("ZENTOR_TEST_PG_PORT").isEmpty()) {
        QString db = qEnvironmentVariable("ZENTOR_BENCH_PG_DATABASE");
        if (db.isEmpty())
            db = QStringLiteral("zentor_bench");
        const QString pgSection =
            QStringLiteral("Driver=PostgreSQL Unicode\nServername=%1\nPort=%2\nDatabase=%3\n")
                .arg(qEnvironmentVariable("ZENTOR_TEST_PG_HOST"), qEnvironmentVariable("ZENTOR_TEST_PG_PORT"), db);
        ini += QStringLiteral("[BenchPG]\n") + pgSection + QStringLiteral("\n");
        ini += QStringLiteral("[BenchPGFetch]\n") + pgSection + QStringLiteral("UseDeclareFetch=1\nFetch=100\n\n");
        const QString user = qEnvironmentVariable("ZENTOR_TEST_PG_USER");
        const QString password = qEnvironmentVariable("ZENTOR_TEST_PG_PASSWORD");
        sources.push_back({QStringLiteral("postgres"), QStringLiteral("BenchPG"), user, password, false});
        sources.push_back(
            {QStringLiteral("postgres-declarefetch"), QStringLiteral("BenchPGFetch"), user, password, true});
    }
    if (!qEnvironmentVariable("ZENTOR_TEST_MARIADB_PORT").isEmpty()) {
        QString db = qEnvironmentVariable("ZENTOR_BENCH_MARIADB_DATABASE");
        if (db.isEmpty())
            db = QStringLiteral("zentor_bench");
        // The driver's defaults: the whole result is read at execution.
        ini += QStringLiteral("[BenchMariaDB]\nDriver=MariaDB Unicode\nServer=%1\nPort=%2\nDatabase=%3\n\n")
                   .arg(qEnvironmentVariable("ZENTOR_TEST_MARIADB_HOST"),
                        qEnvironmentVariable("ZENTOR_TEST_MARIADB_PORT"), db);
        sources.push_back({QStringLiteral("mariadb"), QStringLiteral("BenchMariaDB"),
                           qEnvironmentVariable("ZENTOR_TEST_MARIADB_USER"),
                           qEnvironmentVariable("ZENTOR_TEST_MARIADB_PASSWORD"), false});
    }
    sources.insert(sources.begin() + 1,
                   Source{QStringLiteral("sqlite-stepapi"), QStringLiteral("BenchSQLiteStep"), {}, {}, true});
    g_iniDir = new QTemporaryDir;
    const QString path = g_iniDir->filePath(QStringLiteral("odbc.ini"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        qFatal("bench: cannot write %s", qPrintable(path));
    f.write(ini.toUtf8());
    f.close();
    qputenv("ODBCINI", path.toLocal8Bit());
    return sources;
}

// ----------------------------------------------------------------------------
// Samples: every timed iteration, kept for the percentiles of the summary.

std::map<std::string, std::vector<double>> g_samples; // key -> microseconds
// ZENTOR_BENCH_TRACE=1: each benchmark run says its name on stderr.
const bool g_trace = qEnvironmentVariableIntValue("ZENTOR_BENCH_TRACE") == 1;

// Times one iteration: `work` is timed, `prepare` (run first) and `after`
// (run last: checks of what the work did) are not.
template <class Prepare, class Work, class After>
void timed(benchmark::State &state, const std::string &key, Prepare prepare, Work work, After after)
{
    std::vector<double> &samples = g_samples[key];
    if (g_trace)
        std::fprintf(stderr, "bench: %s\n", key.c_str());
    try {
        for (auto _ : state) {
            prepare();
            const auto t0 = Clock::now();
            work();
            const auto t1 = Clock::now();
            const double us = std::chrono::duration<double, std::micro>(t1 - t0).count();
            state.SetIterationTime(us / 1e6);
            samples.push_back(us);
            after();
        }
    } catch (const ZentorError &e) {
        state.SkipWithError(e.what());
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
    }
}

template <class Prepare, class Work>
void timed(benchmark::State &state, const std::string &key, Prepare prepare, Work work)
{
    timed(state, key, prepare, work, [] {});
}

// Each benchmark walks its own share of the barcode list: the tool the even
// entries, the floor the odd ones, so neither looks up a copy the other has
// just brought into the database's caches. A walk goes on where the previous
// repetition of its benchmark stopped.
std::map<std::string, size_t> g_walks;

struct Walk {
    size_t &next;
    Walk(const std::string &key, size_t start) : next(g_walks.try_emplace(key, start).first->second) {}
    QString barcode()
    {
        const QString &b = g_lookups.random.at(int(next % size_t(g_lookups.random.size())));
        next += 2;
        return b;
    }
};

// Every write of this run writes a day of its own, later than any date the
// libraries held when the run began: no update finds its rows already
// holding what it writes (which SQLite would turn into a write of nothing).
QDate g_lastDay;

QDate freshDay()
{
    g_lastDay = g_lastDay.addDays(1);
    return g_lastDay;
}

// The latest date of the library behind `connectionString`.
QDate latestDate(const std::string &connectionString)
{
    Floor::Connection c(connectionString);
    QDate last;
    for (const char *sql : {"select max(bm_date) from lib_bianma", "select max(tm_initdate) from lib_tiaoma",
                            "select max(tm_logdate) from lib_tiaoma"}) {
        std::vector<Floor::Connection::Row> rows;
        c.run(sql, {}, &rows);
        if (!rows.empty() && !rows[0].empty() && !rows[0][0].null) {
            const QDate d = QDate::fromString(QString::fromStdU16String(rows[0][0].value).left(10), Qt::ISODate);
            if (d.isValid() && (!last.isValid() || d > last))
                last = d;
        }
    }
    return last;
}

// The update wrote `date`: the copy rows read back after it hold it.
void requireWritten(const QString &shown, const QDate &date)
{
    if (shown != DateText(date))
        throw ZentorError(QStringLiteral("the rows read back hold %1, not the %2 written").arg(shown, DateText(date)));
}

void requireWritten(const Floor::CopyRow &row, const QDate &date)
{
    requireWritten(Floor::dateText(row.logdate, row.logdateNull), date);
}

// ----------------------------------------------------------------------------
// The catalogue code

struct ToolSide {
    std::unique_ptr<Database> db;
    std::unique_ptr<Desk> cat;
};

std::map<QString, ToolSide> g_tool;
std::map<QString, std::unique_ptr<Floor::Connection>> g_floor;

Desk &catalogueFor(const Source &s)
{
    ToolSide &t = g_tool[s.name];
    if (!t.cat) {
        const QString name = QStringLiteral("Bench_") + s.name;
        t.db = std::make_unique<Database>(name);
        t.db->setAliasName(s.dsn);
        t.db->setLogin(s.user, s.password);
        t.db->open();
        t.cat = std::make_unique<Desk>(name);
    }
    return *t.cat;
}

Floor::Connection &floorFor(const Source &s)
{
    auto &c = g_floor[s.name];
    if (!c)
        c = std::make_unique<Floor::Connection>(s.connectionString());
    return *c;
}

// Every cell of the copy list, as the grid asks for it.
size_t readAllRows(CopyList *m)
{
    while (m->canFetchMore())
        m->fetchMore();
    size_t chars = 0;
    const int rows = m->rowCount();
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < CopyList::ColumnCount; ++c)
            chars += size_t(m->data(m->index(r, c)).toString().size());
    return chars;
}

// The cells of the first `rows` rows only: what the first screen of the grid shows.
size_t readFirstRows(CopyList *m, int rows)
{
    size_t chars = 0;
    const int n = std::min(rows, m->rowCount());
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < CopyList::ColumnCount; ++c)
            chars += size_t(m->data(m->index(r, c)).toString().size());
    return chars;
}

std::u16string u16(const QString &s)
{
    return std::u16string(reinterpret_cast<const char16_t *>(s.utf16()), size_t(s.size()));
}

void requireFound(bool found, const QString &barcode)
{
    if (!found)
        throw ZentorError(QStringLiteral("barcode %1 not found in the large library").arg(barcode));
}

// The rows of the grid's first screen, and some.
constexpr int FirstScreenRows = 20;

void lookupTool(benchmark::State &state, const Source &s)
{
    Desk &cat = catalogueFor(s);
    Walk walk("lookup-tool" + s.name.toStdString(), 0);
    QString barcode;
    timed(
        state, "lookup|" + s.name.toStdString() + "|tool", [&] { barcode = walk.barcode(); },
        [&] {
            requireFound(cat.find(barcode), barcode);
            benchmark::DoNotOptimize(readAllRows(cat.copies()));
        });
}

void lookupFloor(benchmark::State &state, const Source &s)
{
    Floor::Connection &db = floorFor(s);
    Walk walk("lookup-floor" + s.name.toStdString(), 1);
    std::u16string barcode;
    Floor::Record rec;
    std::vector<Floor::CopyRow> rows;
    timed(
        state, "lookup|" + s.name.toStdString() + "|floor", [&] { barcode = u16(walk.barcode()); },
        [&] {
            if (!db.lookup(barcode, rec, rows))
                throw std::runtime_error("floor: barcode not found");
            benchmark::DoNotOptimize(rows.data());
        });
}

void updateTool(benchmark::State &state, const Source &s)
{
    Desk &cat = catalogueFor(s);
    Walk walk("update-tool" + s.name.toStdString(), 10000);
    QString barcode;
    QDate date;
    timed(
        state, "update|" + s.name.toStdString() + "|tool",
        [&] {
            barcode = walk.barcode();
            date = freshDay();
            requireFound(cat.find(barcode), barcode);
        },
        [&] {
            cat.writeDates(DateChoices{}, date);
            requireFound(cat.find(barcode), barcode);
            benchmark::DoNotOptimize(readAllRows(cat.copies()));
        },
        [&] {
            CopyList *m = cat.copies();
            requireWritten(
                m->data(m->index(0, (CopyList::FirstDate + CorrectedDates::gridColumnOf("tm_logdate")))).toString(),
                date);
        });
}

void updateFloor(benchmark::State &state, const Source &s)
{
    Floor::Connection &db = floorFor(s);
    Walk walk("update-floor" + s.name.toStdString(), 10001);
    std::u16string barcode;
    Floor::Record rec;
    std::vector<Floor::CopyRow> rows;
    QDate date;
    timed(
        state, "update|" + s.name.toStdString() + "|floor",
        [&] {
            barcode = u16(walk.barcode());
            date = freshDay();
            if (!db.findRecord(barcode, rec))
                throw std::runtime_error("floor: barcode not found");
        },
        [&] {
            db.writeDates(rec.code, date.toString(Qt::ISODate).toStdString());
            if (!db.lookup(barcode, rec, rows))
                throw std::runtime_error("floor: barcode not found");
            benchmark::DoNotOptimize(rows.data());
        },
        [&] { requireWritten(rows.at(0), date); });
}

// The record and the first screen of its copies, for the ten-copy record
// and the 100,000-copy one.
void firstScreenTool(benchmark::State &state, const Source &s, bool big)
{
    Desk &cat = catalogueFor(s);
    const QString barcode = big ? g_lookups.big : g_lookups.ten;
    timed(
        state, std::string("first-screen-") + (big ? "big" : "ten") + "|" + s.name.toStdString() + "|tool", [] {},
        [&] {
            requireFound(cat.find(barcode), barcode);
            benchmark::DoNotOptimize(readFirstRows(cat.copies(), FirstScreenRows));
        });
    cat.find(QString()); // lets go of the big result
}

void firstScreenFloor(benchmark::State &state, const Source &s, bool big)
{
    Floor::Connection &db = floorFor(s);
    const std::u16string barcode = u16(big ? g_lookups.big : g_lookups.ten);
    Floor::Record rec;
    std::vector<Floor::CopyRow> rows;
    timed(
        state, std::string("first-screen-") + (big ? "big" : "ten") + "|" + s.name.toStdString() + "|floor", [] {},
        [&] {
            if (!db.findRecord(barcode, rec))
                throw std::runtime_error("floor: barcode not found");
            // As many rows as the copy list reads when it opens.
            db.copies(rec.code, rows, CopyList::FetchRows);
            benchmark::DoNotOptimize(rows.data());
        });
}

// ----------------------------------------------------------------------------
// Qt SQL alone: the same statements through QSqlQuery on Qt's ODBC driver,
// with nothing of ours around them (catalogue query prepared once, results
// read front to back). It splits the tool's time into Qt's and ours.

struct QtSqlSide {
    QString connectionName;
    std::unique_ptr<QSqlQuery> find;
};

std::map<QString, QtSqlSide> g_qtsql;

QtSqlSide &qtsqlFor(const Source &s)
{
    QtSqlSide &q = g_qtsql[s.name];
    if (!q.find) {
        q.connectionName = QStringLiteral("bench-qtsql-") + s.name;
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), q.connectionName);
        db.setDatabaseName(Database::qtDatabaseName(Database::connectionString(s.dsn, s.user, s.password)));
        if (!db.open())
            throw std::runtime_error("qtsql: " + db.lastError().text().toStdString());
        q.find = std::make_unique<QSqlQuery>(db);
        q.find->setForwardOnly(true);
        if (!q.find->prepare(LookupSession::catalogueQueryStatement().join(QLatin1String("\r\n"))
                             + QLatin1String("\r\n")))
            throw std::runtime_error("qtsql: " + q.find->lastError().text().toStdString());
    }
    return q;
}

// The record's six values and every copy row's five, as values.
bool qtsqlLookup(QtSqlSide &q, const QString &barcode, int &code)
{
    q.find->bindValue(0, barcode);
    if (!q.find->exec())
        throw std::runtime_error("qtsql: " + q.find->lastError().text().toStdString());
    if (!q.find->next())
        return false;
    code = q.find->value(0).toInt();
    size_t sink = 0;
    for (int i = 1; i < 5; ++i)
        sink += size_t(q.find->value(i).toString().size());
    benchmark::DoNotOptimize(q.find->value(5).toDateTime());
    q.find->finish();
    QSqlQuery list(QSqlDatabase::database(q.connectionName, false));
    list.setForwardOnly(true);
    if (!list.prepare(LookupSession::copyListStatement(QString::number(code)).join(QLatin1String("\r\n"))
                      + QLatin1String("\r\n"))
        || !list.exec())
        throw std::runtime_error("qtsql: " + list.lastError().text().toStdString());
    while (list.next()) {
        for (int i = 0; i < 3; ++i)
            sink += size_t(list.value(i).toString().size());
        benchmark::DoNotOptimize(list.value(3).toDateTime());
        benchmark::DoNotOptimize(list.value(4).toDateTime());
    }
    benchmark::DoNotOptimize(sink);
    return true;
}

void qtsqlExec(QtSqlSide &q, const QStringList &lines)
{
    QSqlQuery w(QSqlDatabase::database(q.connectionName, false));
    if (!w.prepare(lines.join(QLatin1String("\r\n")) + QLatin1String("\r\n")) || !w.exec())
        throw std::runtime_error("qtsql: " + w.lastError().text().toStdString());
}

void lookupQtSql(benchmark::State &state, const Source &s)
{
    QtSqlSide &q = qtsqlFor(s);
    Walk walk("lookup-qtsql" + s.name.toStdString(), 6001);
    QString barcode;
    int code = 0;
    timed(
        state, "lookup|" + s.name.toStdString() + "|qtsql", [&] { barcode = walk.barcode(); },
        [&] {
            if (!qtsqlLookup(q, barcode, code))
                throw std::runtime_error("qtsql: barcode not found");
        });
}

void updateQtSql(benchmark::State &state, const Source &s)
{
    QtSqlSide &q = qtsqlFor(s);
    Walk walk("update-qtsql" + s.name.toStdString(), 12001);
    QString barcode;
    int code = 0;
    QDate date;
    timed(
        state, "update|" + s.name.toStdString() + "|qtsql",
        [&] {
            barcode = walk.barcode();
            date = freshDay();
            if (!qtsqlLookup(q, barcode, code))
                throw std::runtime_error("qtsql: barcode not found");
        },
        [&] {
            const QString d = date.toString(Qt::ISODate);
            const QString key = QString::number(code);
            qtsqlExec(q, {QStringLiteral("update lib_bianma set bm_date='") + d + QLatin1Char('\''),
                          QStringLiteral("where bm_code=") + key});
            qtsqlExec(q, {QStringLiteral("update lib_tiaoma set tm_yydate=tm_yydate"),
                          QStringLiteral(",tm_initdate='") + d + QLatin1Char('\''),
                          QStringLiteral(",tm_logdate='") + d + QLatin1Char('\''),
                          QStringLiteral("where tm_code=") + key});
            if (!qtsqlLookup(q, barcode, code))
                throw std::runtime_error("qtsql: barcode not found");
        });
}

// ----------------------------------------------------------------------------
// The main window: from the key to the labels and the grid painted, next to
// the floor window (floorwindow.h) doing the same on its own connection.

struct WindowSide {
    QString source;
    std::unique_ptr<Database> db;
    std::unique_ptr<TZentorMain> window;
    QLineEdit *edCode = nullptr;
    QPushButton *btMod = nullptr;
    QDateEdit *edDate = nullptr;
    QTableView *grid = nullptr;
    QLabel *lbV1 = nullptr;
};

WindowSide g_window;

// The window on the connection "LibDB" to this source; the window and its
// connection are made again when another source's window ran last.
WindowSide &windowFor(const Source &s)
{
    if (g_window.window && g_window.source == s.name)
        return g_window;
    g_window.window.reset();
    g_window.db.reset();
    g_window.db = std::make_unique<Database>(QStringLiteral("LibDB"));
    g_window.db->setAliasName(s.dsn);
    g_window.db->setLogin(s.user, s.password);
    g_window.db->open();
    g_window.window = std::make_unique<TZentorMain>();
    g_window.source = s.name;
    TZentorMain *w = g_window.window.get();
    g_window.edCode = w->findChild<QLineEdit *>(QStringLiteral("edCode"));
    g_window.btMod = w->findChild<QPushButton *>(QStringLiteral("btMod"));
    g_window.edDate = w->findChild<QDateEdit *>(QStringLiteral("edDate"));
    g_window.grid = w->findChild<QTableView *>(QStringLiteral("dbgTiaoMa"));
    g_window.lbV1 = w->findChild<QLabel *>(QStringLiteral("lbV1"));
    auto *cbOK = w->findChild<QCheckBox *>(QStringLiteral("cbOK"));
    if (!g_window.edCode || !g_window.btMod || !g_window.edDate || !g_window.grid || !g_window.lbV1 || !cbOK)
        qFatal("bench: the main window lacks edCode, btMod, edDate, dbgTiaoMa, lbV1 or cbOK");
    // No question and no completion message: the update goes straight on.
    cbOK->setChecked(false);
    w->show();
    if (!QTest::qWaitForWindowExposed(w))
        qFatal("bench: the main window was not exposed");
    return g_window;
}

// The floor window, with its own connection and its own journal file.
struct FloorWindowSide {
    QString source;
    std::unique_ptr<Floor::Connection> db;
    std::unique_ptr<Floor::DurableLog> log;
    std::unique_ptr<Floor::Window> window;
};

FloorWindowSide g_floorWindow;
QString g_floorLogDir;

Floor::Window &floorWindowFor(const Source &s)
{
    FloorWindowSide &f = g_floorWindow;
    if (f.window && f.source == s.name)
        return *f.window;
    f.window.reset();
    f.db = std::make_unique<Floor::Connection>(s.connectionString());
    f.log = std::make_unique<Floor::DurableLog>(g_floorLogDir + QStringLiteral("/floor-journal-") + s.name
                                                + QStringLiteral(".db"));
    f.window = std::make_unique<Floor::Window>(*f.db, f.log.get());
    f.source = s.name;
    f.window->show();
    if (!QTest::qWaitForWindowExposed(f.window.get()))
        qFatal("bench: the floor window was not exposed");
    return *f.window;
}

// Whatever the key set off has been laid out and painted: pending events
// (layout requests, the grid's delayed relayout, a queued scroll), then a
// synchronous paint of the whole window.
void paintNow(QWidget *w)
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    w->repaint();
}

void snapshot(QWidget *w, const char *what, const Source &s)
{
    if (g_snapshotDir.isEmpty())
        return;
    QDir().mkpath(g_snapshotDir);
    w->grab().save(QStringLiteral("%1/%2-%3.png").arg(g_snapshotDir, QLatin1String(what), s.name));
}

void checkShown(WindowSide &ws)
{
    if (ws.window->CurBookCode().isEmpty() || ws.lbV1->text().isEmpty() || ws.grid->model()->rowCount() == 0)
        throw ZentorError(QStringLiteral("the window shows no record after the key"));
}

void checkShown(Floor::Window &w)
{
    if (w.code() == 0 || w.firstLabel()->text().isEmpty() || w.rows().rowCount() == 0)
        throw ZentorError(QStringLiteral("the floor window shows no record after the key"));
}

QString fixedBarcode(const char *kind)
{
    return QLatin1String(kind) == QLatin1String("big")   ? g_lookups.big
           : QLatin1String(kind) == QLatin1String("ten") ? g_lookups.ten
                                                         : QString();
}

// A barcode typed and Enter pressed in the barcode box, untimed.
void enterBarcode(QLineEdit *edCode, QWidget *window, const QString &barcode)
{
    edCode->setText(barcode);
    edCode->setFocus();
    QTest::keyClick(edCode, Qt::Key_Return);
    paintNow(window);
}

void windowLookup(benchmark::State &state, const Source &s, const char *kind)
{
    WindowSide &ws = windowFor(s);
    Walk walk(std::string("window-lookup-tool") + kind + s.name.toStdString(), 4000);
    const QString fixed = fixedBarcode(kind);
    timed(
        state, std::string("window-") + kind + "|" + s.name.toStdString() + "|tool",
        [&] {
            ws.edCode->setText(fixed.isEmpty() ? walk.barcode() : fixed);
            ws.edCode->setFocus();
            QCoreApplication::processEvents();
        },
        [&] {
            QTest::keyClick(ws.edCode, Qt::Key_Return);
            paintNow(ws.window.get());
        },
        [&] { checkShown(ws); });
    if (!state.error_occurred())
        snapshot(ws.window.get(), kind, s);
    // A list left half read keeps the driver's statement running (with
    // StepAPI, a read lock on the SQLite file that makes every other
    // connection's update wait): a lookup that finds nothing closes it.
    ws.edCode->setText(QStringLiteral("-"));
    QTest::keyClick(ws.edCode, Qt::Key_Return);
}

void windowLookupFloor(benchmark::State &state, const Source &s, const char *kind)
{
    Floor::Window &w = floorWindowFor(s);
    Walk walk(std::string("window-lookup-floor") + kind + s.name.toStdString(), 4001);
    const QString fixed = fixedBarcode(kind);
    timed(
        state, std::string("window-") + kind + "|" + s.name.toStdString() + "|window-floor",
        [&] {
            w.edCode()->setText(fixed.isEmpty() ? walk.barcode() : fixed);
            w.edCode()->setFocus();
            QCoreApplication::processEvents();
        },
        [&] {
            QTest::keyClick(w.edCode(), Qt::Key_Return);
            paintNow(&w);
        },
        [&] {
            checkShown(w);
            // Tool and floor show the same rows: the first screen's.
            if (w.rows().rowCount() > CopyList::FetchRows)
                throw ZentorError(QStringLiteral("the floor window read more rows than the first screen"));
        });
    if (!state.error_occurred())
        snapshot(&w, (std::string(kind) + "-floor").c_str(), s);
    enterBarcode(w.edCode(), &w, QStringLiteral("-"));
}

// F5 on the update button: the correction (journaled, all dates, all
// copies) of the record on display to a day no row holds, and the record
// shown again.
void windowUpdate(benchmark::State &state, const Source &s)
{
    WindowSide &ws = windowFor(s);
    Walk walk("window-update" + s.name.toStdString(), 14000);
    QDate date;
    timed(
        state, "window-update|" + s.name.toStdString() + "|tool",
        [&] {
            enterBarcode(ws.edCode, ws.window.get(), walk.barcode());
            date = freshDay();
            ws.edDate->setDate(date);
            ws.btMod->setFocus();
            // The window takes an F5 this soon after a lookup for part of
            // the scan; a librarian looks at the record first.
            QTest::qWait(TZentorMain::ScanBurstMs + 10);
        },
        [&] {
            QTest::keyClick(ws.btMod, Qt::Key_F5);
            paintNow(ws.window.get());
        },
        [&] {
            checkShown(ws);
            requireWritten(ws.grid->model()
                               ->index(0, (CopyList::FirstDate + CorrectedDates::gridColumnOf("tm_logdate")))
                               .data()
                               .toString(),
                           date);
        });
    if (!state.error_occurred())
        snapshot(ws.window.get(), "update", s);
}

void windowUpdateFloor(benchmark::State &state, const Source &s)
{
    Floor::Window &w = floorWindowFor(s);
    Walk walk("window-update-floor" + s.name.toStdString(), 14001);
    QDate date;
    timed(
        state, "window-update|" + s.name.toStdString() + "|window-floor",
        [&] {
            enterBarcode(w.edCode(), &w, walk.barcode());
            date = freshDay();
            w.edDate()->setDate(date);
            w.btMod()->setFocus();
            QTest::qWait(TZentorMain::ScanBurstMs + 10);
        },
        [&] {
            QTest::keyClick(w.btMod(), Qt::Key_F5);
            paintNow(&w);
        },
        [&] {
            checkShown(w);
            requireWritten(w.rows().cells(0)[3], date);
        });
    if (!state.error_occurred())
        snapshot(&w, "update-floor", s);
}

// Ctrl+End in the grid of the 100,000-copy record: every copy read and the
// last ones painted.
constexpr int BigCopies = 100000;

void windowCtrlEnd(benchmark::State &state, const Source &s)
{
    WindowSide &ws = windowFor(s);
    timed(
        state, "window-ctrl-end|" + s.name.toStdString() + "|tool",
        [&] {
            enterBarcode(ws.edCode, ws.window.get(), g_lookups.big);
            ws.grid->setFocus();
            QCoreApplication::processEvents();
        },
        [&] {
            QTest::keyClick(ws.grid, Qt::Key_End, Qt::ControlModifier);
            paintNow(ws.window.get());
        },
        [&] {
            if (ws.grid->model()->rowCount() != BigCopies)
                throw ZentorError(QStringLiteral("Ctrl+End shows %1 rows").arg(ws.grid->model()->rowCount()));
        });
    if (!state.error_occurred())
        snapshot(ws.window.get(), "ctrl-end", s);
    enterBarcode(ws.edCode, ws.window.get(), QStringLiteral("-"));
}

void windowCtrlEndFloor(benchmark::State &state, const Source &s)
{
    Floor::Window &w = floorWindowFor(s);
    timed(
        state, "window-ctrl-end|" + s.name.toStdString() + "|window-floor",
        [&] {
            enterBarcode(w.edCode(), &w, g_lookups.big);
            w.grid()->setFocus();
            QCoreApplication::processEvents();
        },
        [&] {
            QTest::keyClick(w.grid(), Qt::Key_End, Qt::ControlModifier);
            paintNow(&w);
        },
        [&] {
            if (w.rows().rowCount() != BigCopies)
                throw ZentorError(QStringLiteral("Ctrl+End shows %1 floor rows").arg(w.rows().rowCount()));
        });
    if (!state.error_occurred())
        snapshot(&w, "ctrl-end-floor", s);
    enterBarcode(w.edCode(), &w, QStringLiteral("-"));
}

// ----------------------------------------------------------------------------
// Errors that escape an event handler are the benchmark's failure, not a
// message box waiting for a click.

class BenchApplication : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "bench: error in an event handler: %s\n", e.what());
            std::fflush(stderr);
            std::abort();
        }
    }
};

// ----------------------------------------------------------------------------
// Summary

struct Row {
    std::string op, db;
    std::string floorOp;             // the floor figure the tool's is compared with
    std::string floorSide = "floor"; // floor: plain ODBC; window-floor: the floor window
};

std::string median(const std::string &key, double *value = nullptr, double p = 0.5)
{
    const auto it = g_samples.find(key);
    if (it == g_samples.end() || it->second.empty())
        return "–";
    const double v = percentile(it->second, p);
    if (value)
        *value = v;
    return QString::number(v, 'f', 0).toStdString();
}

size_t sampleCount(const std::string &key)
{
    const auto it = g_samples.find(key);
    return it == g_samples.end() ? 0 : it->second.size();
}

QString engineName(const std::string &db)
{
    if (db == "sqlite")
        return QStringLiteral("SQLite");
    if (db == "postgres")
        return QStringLiteral("PostgreSQL");
    if (db == "mariadb")
        return QStringLiteral("MariaDB");
    return QString::fromStdString(db);
}

void summary(const std::vector<Source> &sources, const QString &file, const QString &tsvFile)
{
    std::vector<Row> rows;
    for (const Source &s : sources) {
        const std::string db = s.name.toStdString();
        if (!s.lazyDriver) {
            rows.push_back({"lookup", db, "lookup"});
            rows.push_back({"update", db, "update"});
        }
        rows.push_back({"first-screen-ten", db, "first-screen-ten"});
        rows.push_back({"first-screen-big", db, "first-screen-big"});
        if (!s.lazyDriver) {
            rows.push_back({"window-lookup", db, "window-lookup", "window-floor"});
            rows.push_back({"window-update", db, "window-update", "window-floor"});
            rows.push_back({"window-ctrl-end", db, "window-ctrl-end", "window-floor"});
        }
        rows.push_back({"window-ten", db, "window-ten", "window-floor"});
        rows.push_back({"window-big", db, "window-big", "window-floor"});
    }
    std::string out = "| operation | data source | tool median µs | tool p99 µs | Qt SQL alone median µs | floor "
                      "median µs | floor p99 µs "
                      "| tool / floor | tool / Qt SQL | samples tool/floor |\n"
                      "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    const auto ratio = [](double a, double b) {
        return b > 0 ? QString::number(a / b, 'f', 2).toStdString() : std::string("–");
    };
    for (const Row &r : rows) {
        const std::string toolKey = r.op + "|" + r.db + "|tool";
        if (sampleCount(toolKey) == 0)
            continue;
        const std::string floorKey = r.floorOp + "|" + r.db + "|" + r.floorSide;
        const std::string qtKey = r.op + "|" + r.db + "|qtsql";
        double tm = 0, fm = 0, qm = 0;
        const std::string toolMedian = median(toolKey, &tm);
        const std::string floorMedian = median(floorKey, &fm);
        const std::string qtMedian = median(qtKey, &qm);
        out += "| " + r.op + " | " + r.db + " | " + toolMedian + " | " + median(toolKey, nullptr, 0.99) + " | "
               + qtMedian + " | " + floorMedian + " | " + median(floorKey, nullptr, 0.99) + " | " + ratio(tm, fm)
               + " | " + ratio(tm, qm) + " | " + std::to_string(sampleCount(toolKey)) + " / "
               + std::to_string(sampleCount(floorKey)) + " |\n";
    }
    std::printf("\n%s", out.c_str());
    if (!file.isEmpty()) {
        QFile f(file);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(out.c_str());
    }
    if (tsvFile.isEmpty())
        return;
    // The lines of run.sh's summary: operation, engine, tool median, floor
    // median, ratio, runs; times in ms.
    const std::pair<const char *, Row> lines[] = {
        {"lookup (ms)", {"lookup", "", "lookup"}},
        {"Enter to painted (ms)", {"window-lookup", "", "window-lookup", "window-floor"}},
        {"journaled F5 to painted (ms)", {"window-update", "", "window-update", "window-floor"}},
        {"Ctrl+End, 100,000-copy record (ms)", {"window-ctrl-end", "", "window-ctrl-end", "window-floor"}},
    };
    QString tsv;
    for (const auto &[label, r] : lines) {
        for (const Source &s : sources) {
            if (s.lazyDriver)
                continue;
            const std::string db = s.name.toStdString();
            const std::string toolKey = r.op + "|" + db + "|tool";
            const std::string floorKey = r.floorOp + "|" + db + "|" + r.floorSide;
            double tm = 0, fm = 0;
            median(toolKey, &tm);
            median(floorKey, &fm);
            if (sampleCount(toolKey) == 0 || sampleCount(floorKey) == 0)
                continue;
            tsv += QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6\n")
                       .arg(QLatin1String(label), engineName(db), QString::number(tm / 1000, 'f', 2),
                            QString::number(fm / 1000, 'f', 2), QString::number(tm / fm, 'f', 2))
                       .arg(sampleCount(toolKey));
        }
    }
    QFile f(tsvFile);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(tsv.toUtf8());
}

} // namespace

int main(int argc, char **argv)
{
    QString summaryFile, tsvFile;
    std::vector<char *> args;
    bool interleaveGiven = false;
    bool quick = false;
    for (int i = 0; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (a.startsWith(QLatin1String("--summary=")))
            summaryFile = a.mid(10);
        else if (a.startsWith(QLatin1String("--tsv=")))
            tsvFile = a.mid(6);
        else if (a.startsWith(QLatin1String("--snapshots=")))
            g_snapshotDir = a.mid(12);
        else if (a == QLatin1String("--quick"))
            quick = true;
        else
            args.push_back(argv[i]);
        if (a.startsWith(QLatin1String("--benchmark_enable_random_interleaving")))
            interleaveGiven = true;
    }
    // Repetitions of different benchmarks take turns, so that a busy moment
    // of the shared machine falls on tool and floor alike.
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    if (!interleaveGiven)
        args.push_back(interleave);
    int bargc = int(args.size());
    args.push_back(nullptr);

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The window journals its corrections: into a folder of this run, never
    // into the journal of whoever runs the benchmark.
    QTemporaryDir dataHome;
    if (!dataHome.isValid())
        qFatal("bench: no temporary folder for the window's journal");
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome.path()));
    int qargc = 1;
    BenchApplication app(qargc, argv);
    // The process as the program sets it up.
    ReadTimeZoneOnce();
    InstallFontSubstitutes();
    const std::vector<Source> sources = setUpSources();
    g_floorLogDir = dataHome.path();
    for (const Source &s : sources) {
        const QDate last = latestDate(s.connectionString());
        if (last.isValid() && (!g_lastDay.isValid() || last > g_lastDay))
            g_lastDay = last;
    }
    if (!g_lastDay.isValid())
        qFatal("bench: the libraries hold no dates");
    // Far from the end of MariaDB's datetime range (9999) for many runs.
    if (g_lastDay.year() > 9000)
        qFatal("bench: the library's dates reach %s: make it anew", qPrintable(g_lastDay.toString(Qt::ISODate)));

    // The floor must send what the tool sends.
    const auto joined = [](const QStringList &lines) {
        QString s;
        for (const QString &l : lines)
            s += l + QLatin1String("\r\n");
        return s.toStdString();
    };
    if (joined(LookupSession::catalogueQueryStatement()) != Floor::Connection::catalogueQueryText()
        || joined(LookupSession::copyListStatement(QStringLiteral("42"))) != Floor::Connection::copyListText("42"))
        qFatal("bench: the floor's statements differ from the catalogue's");

    benchmark::Initialize(&bargc, args.data());
    if (benchmark::ReportUnrecognizedArguments(bargc, args.data()))
        return 1;

    const auto reg = [quick](const std::string &name, int iterations, int repetitions, auto fn) {
        benchmark::RegisterBenchmark(name.c_str(), fn)
            ->Iterations(quick ? std::max(1, iterations / 4) : iterations)
            ->Repetitions(quick ? std::min(3, repetitions) : repetitions)
            ->UseManualTime()
            ->ReportAggregatesOnly(true)
            ->Unit(benchmark::kMicrosecond);
    };
    for (const Source &s : sources) {
        const std::string n = s.name.toStdString();
        const bool sqlite = s.name.startsWith(QLatin1String("sqlite"));
        const int updates = sqlite ? 20 : 40;
        // The 100,000-copy record takes a tenth of a second or more while the
        // driver reads the whole result; with lazy reading, as long as ten copies.
        const int bigIterations = s.lazyDriver ? 50 : 5;
        const int bigRepetitions = s.lazyDriver ? 10 : 6;
        if (!s.lazyDriver) {
            reg("lookup/" + n + "/tool", 200, 10, [&s](benchmark::State &st) { lookupTool(st, s); });
            reg("lookup/" + n + "/qtsql", 200, 10, [&s](benchmark::State &st) { lookupQtSql(st, s); });
            reg("lookup/" + n + "/floor", 200, 10, [&s](benchmark::State &st) { lookupFloor(st, s); });
            reg("update/" + n + "/tool", updates, 10, [&s](benchmark::State &st) { updateTool(st, s); });
            reg("update/" + n + "/qtsql", updates, 10, [&s](benchmark::State &st) { updateQtSql(st, s); });
            reg("update/" + n + "/floor", updates, 10, [&s](benchmark::State &st) { updateFloor(st, s); });
            reg("window-lookup/" + n + "/tool", 100, 10, [&s](benchmark::State &st) { windowLookup(st, s, "lookup"); });
            reg("window-lookup/" + n + "/window-floor", 100, 10,
                [&s](benchmark::State &st) { windowLookupFloor(st, s, "lookup"); });
            reg("window-update/" + n + "/tool", updates, 10, [&s](benchmark::State &st) { windowUpdate(st, s); });
            reg("window-update/" + n + "/window-floor", updates, 10,
                [&s](benchmark::State &st) { windowUpdateFloor(st, s); });
            reg("window-ctrl-end/" + n + "/tool", 4, bigRepetitions,
                [&s](benchmark::State &st) { windowCtrlEnd(st, s); });
            reg("window-ctrl-end/" + n + "/window-floor", 4, bigRepetitions,
                [&s](benchmark::State &st) { windowCtrlEndFloor(st, s); });
        }
        reg("first-screen-ten/" + n + "/tool", 100, 10, [&s](benchmark::State &st) { firstScreenTool(st, s, false); });
        reg("first-screen-ten/" + n + "/floor", 100, 10,
            [&s](benchmark::State &st) { firstScreenFloor(st, s, false); });
        reg("first-screen-big/" + n + "/tool", bigIterations, bigRepetitions,
            [&s](benchmark::State &st) { firstScreenTool(st, s, true); });
        reg("first-screen-big/" + n + "/floor", bigIterations, bigRepetitions,
            [&s](benchmark::State &st) { firstScreenFloor(st, s, true); });
        reg("window-ten/" + n + "/tool", 50, 10, [&s](benchmark::State &st) { windowLookup(st, s, "ten"); });
        reg("window-ten/" + n + "/window-floor", 50, 10,
            [&s](benchmark::State &st) { windowLookupFloor(st, s, "ten"); });
        reg("window-big/" + n + "/tool", bigIterations, bigRepetitions,
            [&s](benchmark::State &st) { windowLookup(st, s, "big"); });
        reg("window-big/" + n + "/window-floor", bigIterations, bigRepetitions,
            [&s](benchmark::State &st) { windowLookupFloor(st, s, "big"); });
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    g_window.window.reset();
    g_window.db.reset();
    g_tool.clear();
    g_floor.clear();
    for (auto &[name, q] : g_qtsql) {
        q.find.reset();
        QSqlDatabase::removeDatabase(q.connectionName);
    }
    g_floorWindow.window.reset();
    g_floorWindow.log.reset();
    g_floorWindow.db.reset();
    summary(sources, summaryFile, tsvFile);
    return 0;
}
