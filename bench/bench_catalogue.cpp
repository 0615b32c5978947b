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
#include "catalogue/catalogue.h"
#include "common/unGlobal.h"
#include "common/zentorerror.h"
#include "forms/fonts.h"
#include "forms/frmZentorMain.h"
#include "platform/database.h"

#include "odbcfloor.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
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

// Times one iteration: `work` is timed, `prepare` (run first) is not.
template <class Prepare, class Work>
void timed(benchmark::State &state, const std::string &key, Prepare prepare, Work work)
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
        }
    } catch (const ZentorError &e) {
        state.SkipWithError(e.what());
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
    }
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

QDate nthDate(size_t n)
{
    return QDate(2030, 1, 1).addDays(qint64(n % 700));
}

// ----------------------------------------------------------------------------
// The catalogue code

struct ToolSide {
    std::unique_ptr<Database> db;
    std::unique_ptr<Catalogue> cat;
};

std::map<QString, ToolSide> g_tool;
std::map<QString, std::unique_ptr<Floor::Connection>> g_floor;

Catalogue &catalogueFor(const Source &s)
{
    ToolSide &t = g_tool[s.name];
    if (!t.cat) {
        const QString name = QStringLiteral("Bench_") + s.name;
        t.db = std::make_unique<Database>(name);
        t.db->setAliasName(s.dsn);
        t.db->setLogin(s.user, s.password);
        t.db->open();
        t.cat = std::make_unique<Catalogue>(name);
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
    Catalogue &cat = catalogueFor(s);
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
    Catalogue &cat = catalogueFor(s);
    Walk walk("update-tool" + s.name.toStdString(), 10000);
    QString barcode;
    size_t n = 0;
    timed(
        state, "update|" + s.name.toStdString() + "|tool",
        [&] {
            barcode = walk.barcode();
            requireFound(cat.find(barcode), barcode);
        },
        [&] {
            cat.writeDates(DateChoices{}, nthDate(n++));
            requireFound(cat.find(barcode), barcode);
            benchmark::DoNotOptimize(readAllRows(cat.copies()));
        });
}

void updateFloor(benchmark::State &state, const Source &s)
{
    Floor::Connection &db = floorFor(s);
    Walk walk("update-floor" + s.name.toStdString(), 10001);
    std::u16string barcode;
    Floor::Record rec;
    std::vector<Floor::CopyRow> rows;
    size_t n = 0;
    timed(
        state, "update|" + s.name.toStdString() + "|floor",
        [&] {
            barcode = u16(walk.barcode());
            if (!db.findRecord(barcode, rec))
                throw std::runtime_error("floor: barcode not found");
        },
        [&] {
            db.writeDates(rec.code, nthDate(n++).toString(Qt::ISODate).toStdString());
            if (!db.lookup(barcode, rec, rows))
                throw std::runtime_error("floor: barcode not found");
            benchmark::DoNotOptimize(rows.data());
        });
}

// The record and the first screen of its copies, for the ten-copy record
// and the 100,000-copy one.
void firstScreenTool(benchmark::State &state, const Source &s, bool big)
{
    Catalogue &cat = catalogueFor(s);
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
        if (!q.find->prepare(Catalogue::catalogueQueryStatement().join(QLatin1String("\r\n")) + QLatin1String("\r\n")))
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
    if (!list.prepare(Catalogue::copyListStatement(QString::number(code)).join(QLatin1String("\r\n"))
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
    size_t n = 0;
    timed(
        state, "update|" + s.name.toStdString() + "|qtsql",
        [&] {
            barcode = walk.barcode();
            if (!qtsqlLookup(q, barcode, code))
                throw std::runtime_error("qtsql: barcode not found");
        },
        [&] {
            const QString d = nthDate(n++).toString(Qt::ISODate);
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
// The main window: from the Enter key to the labels and the grid painted.

struct WindowSide {
    QString source;
    std::unique_ptr<Database> db;
    std::unique_ptr<TZentorMain> window;
    QLineEdit *edCode = nullptr;
    QPushButton *btMod = nullptr;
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
    g_window.grid = w->findChild<QTableView *>(QStringLiteral("dbgTiaoMa"));
    g_window.lbV1 = w->findChild<QLabel *>(QStringLiteral("lbV1"));
    auto *cbOK = w->findChild<QCheckBox *>(QStringLiteral("cbOK"));
    if (!g_window.edCode || !g_window.btMod || !g_window.grid || !g_window.lbV1 || !cbOK)
        qFatal("bench: the main window lacks edCode, btMod, dbgTiaoMa, lbV1 or cbOK");
    // No question and no completion message: the update goes straight on.
    cbOK->setChecked(false);
    w->show();
    if (!QTest::qWaitForWindowExposed(w))
        qFatal("bench: the main window was not exposed");
    return g_window;
}

// Whatever the key set off has been laid out and painted: pending events
// (layout requests, the grid's delayed relayout), then a synchronous paint
// of the whole window.
void paintNow(QWidget *w)
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    w->repaint();
}

void snapshot(WindowSide &ws, const char *what, const Source &s)
{
    if (g_snapshotDir.isEmpty())
        return;
    QDir().mkpath(g_snapshotDir);
    ws.window->grab().save(QStringLiteral("%1/%2-%3.png").arg(g_snapshotDir, QLatin1String(what), s.name));
}

void checkShown(WindowSide &ws)
{
    if (ws.window->CurBookCode().isEmpty() || ws.lbV1->text().isEmpty() || ws.grid->model()->rowCount() == 0)
        throw ZentorError(QStringLiteral("the window shows no record after the key"));
}

void windowLookup(benchmark::State &state, const Source &s, const char *kind)
{
    WindowSide &ws = windowFor(s);
    Walk walk("window-lookup" + s.name.toStdString(), 4000);
    const QString fixed = QLatin1String(kind) == QLatin1String("big")   ? g_lookups.big
                          : QLatin1String(kind) == QLatin1String("ten") ? g_lookups.ten
                                                                        : QString();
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
        });
    if (!state.error_occurred()) {
        checkShown(ws);
        snapshot(ws, kind, s);
    }
    // A list left half read keeps the driver's statement running (with
    // StepAPI, a read lock on the SQLite file that makes every other
    // connection's update wait): a lookup that finds nothing closes it.
    ws.edCode->setText(QStringLiteral("-"));
    QTest::keyClick(ws.edCode, Qt::Key_Return);
}

void windowUpdate(benchmark::State &state, const Source &s)
{
    WindowSide &ws = windowFor(s);
    Walk walk("window-update" + s.name.toStdString(), 14000);
    timed(
        state, "window-update|" + s.name.toStdString() + "|tool",
        [&] {
            ws.edCode->setText(walk.barcode());
            ws.edCode->setFocus();
            QTest::keyClick(ws.edCode, Qt::Key_Return);
            paintNow(ws.window.get());
            ws.btMod->setFocus();
            // The window takes an Enter this soon after a lookup for part of
            // the scan; a librarian looks at the record first.
            QTest::qWait(TZentorMain::ScanBurstMs + 10);
        },
        [&] {
            QTest::keyClick(ws.btMod, Qt::Key_Return);
            paintNow(ws.window.get());
        });
    if (!state.error_occurred()) {
        checkShown(ws);
        snapshot(ws, "update", s);
    }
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
    std::string floorOp; // the floor figure the tool's is compared with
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

void summary(const std::vector<Source> &sources, const QString &file)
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
            rows.push_back({"window-lookup", db, "lookup"});
            rows.push_back({"window-update", db, "update"});
        }
        rows.push_back({"window-ten", db, "first-screen-ten"});
        rows.push_back({"window-big", db, "first-screen-big"});
    }
    std::string out = "| operation | data source | tool median µs | tool p99 µs | Qt SQL alone median µs | floor "
                      "median µs | floor p99 µs "
                      "| tool / floor | tool / Qt SQL | samples tool/floor |\n"
                      "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    for (const Row &r : rows) {
        const std::string toolKey = r.op + "|" + r.db + "|tool";
        const auto tool = g_samples.find(toolKey);
        if (tool == g_samples.end() || tool->second.empty())
            continue;
        const std::string floorKey = r.floorOp + "|" + r.db + "|floor";
        const std::string qtKey = r.op + "|" + r.db + "|qtsql";
        double tm = 0, fm = 0, qm = 0;
        const std::string toolMedian = median(toolKey, &tm);
        const std::string floorMedian = median(floorKey, &fm);
        const std::string qtMedian = median(qtKey, &qm);
        const auto ratio = [](double a, double b) {
            return b > 0 ? QString::number(a / b, 'f', 2).toStdString() : std::string("–");
        };
        const auto floor = g_samples.find(floorKey);
        out += "| " + r.op + " | " + r.db + " | " + toolMedian + " | " + median(toolKey, nullptr, 0.99) + " | "
               + qtMedian + " | " + floorMedian + " | " + median(floorKey, nullptr, 0.99) + " | " + ratio(tm, fm)
               + " | " + ratio(tm, qm) + " | " + std::to_string(tool->second.size()) + " / "
               + std::to_string(floor == g_samples.end() ? 0 : floor->second.size()) + " |\n";
    }
    std::printf("\n%s", out.c_str());
    if (!file.isEmpty()) {
        QFile f(file);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(out.c_str());
    }
}

} // namespace

int main(int argc, char **argv)
{
    QString summaryFile;
    std::vector<char *> args;
    bool interleaveGiven = false;
    bool quick = false;
    for (int i = 0; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (a.startsWith(QLatin1String("--summary=")))
            summaryFile = a.mid(10);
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
    InstallFontSubstitutes();
    const std::vector<Source> sources = setUpSources();

    // The floor must send what the tool sends.
    const auto joined = [](const QStringList &lines) {
        QString s;
        for (const QString &l : lines)
            s += l + QLatin1String("\r\n");
        return s.toStdString();
    };
    if (joined(Catalogue::catalogueQueryStatement()) != Floor::Connection::catalogueQueryText()
        || joined(Catalogue::copyListStatement(QStringLiteral("42"))) != Floor::Connection::copyListText(42))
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
            reg("window-update/" + n + "/tool", updates, 10, [&s](benchmark::State &st) { windowUpdate(st, s); });
        }
        reg("first-screen-ten/" + n + "/tool", 100, 10, [&s](benchmark::State &st) { firstScreenTool(st, s, false); });
        reg("first-screen-ten/" + n + "/floor", 100, 10,
            [&s](benchmark::State &st) { firstScreenFloor(st, s, false); });
        reg("first-screen-big/" + n + "/tool", bigIterations, bigRepetitions,
            [&s](benchmark::State &st) { firstScreenTool(st, s, true); });
        reg("first-screen-big/" + n + "/floor", bigIterations, bigRepetitions,
            [&s](benchmark::State &st) { firstScreenFloor(st, s, true); });
        reg("window-ten/" + n + "/tool", 50, 10, [&s](benchmark::State &st) { windowLookup(st, s, "ten"); });
        reg("window-big/" + n + "/tool", bigIterations, bigRepetitions,
            [&s](benchmark::State &st) { windowLookup(st, s, "big"); });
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
    summary(sources, summaryFile);
    return 0;
}
