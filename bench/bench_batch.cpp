// Batch corrections on the large library: a list of 10,000 barcodes, each a
// copy of a record of its own with one to three copies, on SQLite,
// PostgreSQL and MariaDB, each figure next to its floor measured in turns in
// the same run:
//   - preview: BatchLookup::lookUp of the lines, then BatchList::classify,
//     preview and totals; floor: the same lookup statements (500 barcodes,
//     then 500 records, to a statement) through plain ODBC in one thread,
//     every row read as exact text;
//   - apply: BatchRun::apply with the desk's journal (a LocalJournal in this
//     run's temporary folder) writing a day no row holds yet; floor, as a
//     database administrator writes it: for each group of 100 records, in
//     one transaction, the group's rows read with a lock (SQLite's
//     transaction, the servers' "for update": no other writer can change
//     them until it ends, as strong as the tool's conditioned statements),
//     their entries appended with one synced SQLite commit
//     (Floor::DurableLog::appendMany), then two set-based updates (the
//     group's keys as an IN list), their row counts checked;
//   - batch undo: BatchRun::takeBackBatch of that batch; floor: for each
//     group of 100 entries, newest first, in one transaction: the entries
//     read back, the group's rows read with the lock, the undos appended
//     with one synced commit, then one statement per table putting each
//     copy's own old values back (a CASE by barcode) where the row holds
//     what was written; after each side's undo every date of the lines'
//     records and copies is what it was before its apply;
//   Every statement of the floor's apply and undo is sent as it stands
//   (SQLExecDirect), as a statement of literal keys is: one trip each;
//   - peak resident memory while the batch is applied (VmHWM, reset before);
//   - the longest stall of the event loop: apply and undo run in a worker
//     thread with a connection and journal of its own, as the batch window
//     runs them, while the main thread's loop runs a 1 ms timer and takes a
//     queued progress call per record; the longest gap between two ticks is
//     the stall. The floor runs in the same worker under the same timer.
// Every figure is the median of this run's repetitions. The desk journal is
// wrapped in a journal that times each of its calls (two clock readings a
// call), which splits the apply and the undo into the journal's share and
// the rest: the breakdown is printed with the table.
//
// Inputs as for bench_journal (bench/run.sh sets them): ZENTOR_BENCH_SQLITE,
// ZENTOR_TEST_PG_*, ZENTOR_TEST_MARIADB_*, ZENTOR_BENCH_PG_DATABASE and
// ZENTOR_BENCH_MARIADB_DATABASE.
// Options: --summary=FILE writes the table (Markdown) to FILE as well;
// --tsv=FILE the lines of bench/run.sh's summary; --quick one repetition of
// apply and undo and five previews (the same 10,000 lines); --reps=N
// repetitions of apply and undo (default 3); --lines=N a shorter list (for
// a profile); --only=sqlite|postgres|mariadb one library database only.

#include "benchstats.h"
#include "catalogue/batch.h"
#include "catalogue/journal.h"
#include "common/unGlobal.h"
#include "common/zentorerror.h"
#include "platform/database.h"

#include "durablelog.h"
#include "floorwindow.h"
#include "odbcfloor.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QLocale>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace {

// Records whose journal entries go to the disk with one synced commit, as
// the tool's batch groups them (catalogue/batch.cpp).
constexpr std::size_t FloorGroup = 100;

// Barcodes (or records) per lookup statement, as BatchLookup sends them.
constexpr int PerStatement = 500;

struct Source {
    QString name, dsn, user, password;
};

double msSince(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

QString ms(double v)
{
    return QString::number(v, 'f', 2);
}

void say(const QString &what)
{
    std::fprintf(stderr, "bench_batch: %s\n", qPrintable(what));
}

[[noreturn]] void fail(const QString &what)
{
    std::fprintf(stderr, "bench_batch: %s\n", qPrintable(what));
    std::exit(1);
}

// Before each timed apply and undo, of the tool and the floor alike: the
// command in ZENTOR_BENCH_SETTLE (run.sh's), given the data source's name.
// On PostgreSQL it takes a checkpoint, so that each side's first change of
// a page after it writes that page whole into the server's log
// (full_page_writes), whichever side goes first; without it the side that
// went first paid for both.
void settle(const QString &source)
{
    const QByteArray command = qgetenv("ZENTOR_BENCH_SETTLE");
    if (command.isEmpty())
        return;
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), QString::fromLocal8Bit(command), QStringLiteral("settle"), source});
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        fail(QStringLiteral("ZENTOR_BENCH_SETTLE failed for %1").arg(source));
}

QString engineName(const QString &source)
{
    if (source == QLatin1String("sqlite"))
        return QStringLiteral("SQLite");
    if (source == QLatin1String("postgres"))
        return QStringLiteral("PostgreSQL");
    if (source == QLatin1String("mariadb"))
        return QStringLiteral("MariaDB");
    return source;
}

QString text(const Floor::Connection::Text &t)
{
    return QString::fromStdU16String(t.value);
}

std::vector<Floor::Connection::Row> rowsOf(Floor::Connection &c, const std::string &sql,
                                           const std::vector<Floor::Connection::Text> &params = {})
{
    std::vector<Floor::Connection::Row> rows;
    c.run(sql, params, &rows);
    return rows;
}

long countOf(Floor::Connection &c, const std::string &sql)
{
    const auto rows = rowsOf(c, sql);
    return rows.empty() ? -1 : text(rows[0][0]).toLong();
}

// ----------------------------------------------------------------------------
// Memory

// Resident and peak resident memory of this process in KiB, from /proc.
long statusKiB(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Gives freed heap back and starts the peak (VmHWM) afresh from what is
// resident now, so that the next reading is the peak of what runs between.
void resetPeak()
{
    malloc_trim(0);
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (!f.open(QIODevice::WriteOnly) || f.write("5") != 1)
        fail(QStringLiteral("cannot reset the peak resident memory (/proc/self/clear_refs)"));
}

// ----------------------------------------------------------------------------
// The desk journal, timed call by call

// A LocalJournal whose every call is timed: where the batch's time goes
// between the journal and the library database.
class TimedJournal final : public Journal
{
public:
    enum Part { Entry, Steps, Reads, Outcomes, Other, PartCount };
    static constexpr const char *PartNames[PartCount] = {"entries added (synced commit)", "step outcomes recorded",
                                                         "entries read back", "undo outcomes recorded", "other calls"};

private:
    // Runs f, its time and the call added to part p.
    template <typename F>
    auto timed(Part p, F f)
    {
        QElapsedTimer t;
        t.start();
        struct Add {
            QElapsedTimer &t;
            qint64 &ns;
            long &calls;
            ~Add()
            {
                ns += t.nsecsElapsed();
                ++calls;
            }
        } add{t, m_ns[p], m_calls[p]};
        return f();
    }

public:
    explicit TimedJournal(const QString &path) : m_j(path) { setComputer(m_j.computer()); }

    double total(Part p) const { return double(m_ns[p]) / 1e6; }
    long calls(Part p) const { return m_calls[p]; }
    void reset()
    {
        std::fill(std::begin(m_ns), std::end(m_ns), 0);
        std::fill(std::begin(m_calls), std::end(m_calls), 0);
    }

    bool isShared() const override { return false; }
    QString location() const override { return m_j.location(); }
    void open() override
    {
        timed(Other, [&] { m_j.open(); });
    }
    void close() override { m_j.close(); }
    qint64 add(JournalEntry &entry) override
    {
        return timed(Entry, [&] { return m_j.add(entry); });
    }
    void addGroup(const QList<JournalEntry *> &group) override
    {
        timed(Entry, [&] { m_j.addGroup(group); });
    }
    void setCatalogueStep(qint64 id, StepState state, const QString &message) override
    {
        timed(Steps, [&] { m_j.setCatalogueStep(id, state, message); });
    }
    void setCopyStep(qint64 id, StepState state, const QString &message) override
    {
        timed(Steps, [&] { m_j.setCopyStep(id, state, message); });
    }
    void setSteps(const QList<StepOutcome> &steps) override
    {
        timed(Steps, [&] { m_j.setSteps(steps); });
    }
    void setUndone(qint64 id, qint64 undoId) override
    {
        timed(Outcomes, [&] { m_j.setUndone(id, undoId); });
    }
    void setOutcome(const JournalEntry &e) override
    {
        timed(Outcomes, [&] { m_j.setOutcome(e); });
    }
    JournalEntry entry(qint64 id, bool withRows) override
    {
        return timed(Reads, [&] { return m_j.entry(id, withRows); });
    }
    std::optional<JournalEntry> latestUndoable(const QString &dataSource) override
    {
        return timed(Reads, [&] { return m_j.latestUndoable(dataSource); });
    }
    QList<JournalEntry> laterWriters(const QString &dataSource, const QString &bookCode, qint64 afterId) override
    {
        return timed(Reads, [&] { return m_j.laterWriters(dataSource, bookCode, afterId); });
    }
    QHash<qint64, JournalEntry> entries(const QList<qint64> &ids, QHash<qint64, QString> &refused) override
    {
        return timed(Reads, [&] { return m_j.entries(ids, refused); });
    }
    QHash<qint64, QList<JournalEntry>> laterWriters(const QString &dataSource,
                                                    const QList<std::pair<QString, qint64>> &targets) override
    {
        return timed(Reads, [&] { return m_j.laterWriters(dataSource, targets); });
    }
    QHash<qint64, QString> recordTakeBacks(const QList<TakeBackRecord> &records) override
    {
        return timed(Outcomes, [&] { return m_j.recordTakeBacks(records); });
    }
    using Journal::page;
    QList<JournalEntry> page(const JournalFilter &filter, qint64 beforeId, int limit) override
    {
        return m_j.page(filter, beforeId, limit);
    }
    QList<JournalEntry> pageAfter(const JournalFilter &filter, qint64 afterId, int limit) override
    {
        return m_j.pageAfter(filter, afterId, limit);
    }
    QList<JournalEntry> batchEntries(const QString &batch) override
    {
        return timed(Reads, [&] { return m_j.batchEntries(batch); });
    }
    bool keepsBatches() override { return m_j.keepsBatches(); }
    using Journal::count;
    qint64 count(const JournalFilter &filter) override { return m_j.count(filter); }
    void check() override { m_j.check(); }

private:
    LocalJournal m_j;
    qint64 m_ns[PartCount] = {};
    long m_calls[PartCount] = {};
};

// ----------------------------------------------------------------------------
// The worker thread

// The processor time of the calling thread: what a batch spends working
// rather than waiting for a disk or a server.
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// A thread that does the batch's writing as the batch window's worker does:
// a connection of its own to the same data source (Qt's connections belong
// to the thread that made them) and the desk journal, made and used there.
// The main thread meanwhile runs its event loop with a 1 ms timer.
class Worker
{
public:
    Worker() : m_context(new QObject)
    {
        m_context->moveToThread(&m_thread);
        m_thread.start();
    }
    ~Worker()
    {
        QMetaObject::invokeMethod(
            m_context, [c = m_context] { delete c; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    // Runs `work` in the worker and waits for it: blocked, no loop.
    void setUp(const std::function<void()> &work)
    {
        QString error;
        QMetaObject::invokeMethod(
            m_context, [&] { error = guarded(work); }, Qt::BlockingQueuedConnection);
        if (!error.isEmpty())
            fail(error);
    }

    struct Timing {
        double ms = 0;         // the work, timed in the worker
        double cpuMs = 0;      // the worker thread's processor time meanwhile
        double longestGap = 0; // between two ticks of the main thread's timer
        long ticks = 0;
    };

    // Runs `work` in the worker while the main thread's loop runs: the
    // time it took there and the longest gap between the timer's ticks.
    // `work` gets a function to call after each record, which queues a
    // call to the main thread as a window's progress bar would get.
    Timing run(const std::function<void(const std::function<void(int)> &progress)> &work)
    {
        Timing out;
        QEventLoop loop;
        QString error;
        int shown = 0;
        QObject receiver;
        QElapsedTimer sinceTick;
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            out.longestGap = std::max(out.longestGap, msSince(sinceTick));
            sinceTick.restart();
            ++out.ticks;
        });
        const auto progress = [&receiver, &shown](int done) {
            QMetaObject::invokeMethod(
                &receiver, [&shown, done] { shown = done; }, Qt::QueuedConnection);
        };
        QMetaObject::invokeMethod(
            m_context,
            [&] {
                QElapsedTimer t;
                t.start();
                const double cpu = threadCpuMs();
                error = guarded([&] { work(progress); });
                out.ms = msSince(t);
                out.cpuMs = threadCpuMs() - cpu;
                QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
        sinceTick.start();
        timer.start();
        loop.exec();
        timer.stop();
        // The progress calls still queued.
        QCoreApplication::sendPostedEvents(&receiver);
        if (!error.isEmpty())
            fail(error);
        return out;
    }

private:
    static QString guarded(const std::function<void()> &work)
    {
        try {
            work();
        } catch (const ZentorError &e) {
            return e.message();
        } catch (const std::exception &e) {
            return QString::fromLocal8Bit(e.what());
        }
        return {};
    }

    QThread m_thread;
    QObject *m_context;
};

// ----------------------------------------------------------------------------
// The lines and the floor's side

struct Line {
    QString barcode;
    long code = 0;
    int copies = 0;
};

// `n` copies, each of a record of its own with one to three copies (the
// first barcode of each such record), in an order shuffled by a fixed seed:
// the same list on every engine.
std::vector<Line> pickLines(Floor::Connection &c, int n)
{
    const auto rows = rowsOf(c, "select tm_code,min(tm_barcode),count(*) from lib_tiaoma\r\n"
                                "group by tm_code having count(*)<=3\r\n");
    std::vector<Line> all;
    all.reserve(rows.size());
    for (const auto &r : rows)
        all.push_back({text(r[1]).trimmed(), text(r[0]).toLong(), int(text(r[2]).toLong())});
    std::sort(all.begin(), all.end(), [](const Line &a, const Line &b) { return a.code < b.code; });
    std::mt19937 rng(20240607);
    std::shuffle(all.begin(), all.end(), rng);
    if (all.size() < std::size_t(n))
        fail(QStringLiteral("the library has only %1 records of one to three copies").arg(all.size()));
    all.resize(std::size_t(n));
    return all;
}

// The first day after every date the library holds.
QDate firstUnheldDay(Floor::Connection &c)
{
    QDate last(2031, 1, 1);
    for (const char *sql : {"select max(bm_date) from lib_bianma", "select max(tm_initdate) from lib_tiaoma",
                            "select max(tm_logdate) from lib_tiaoma"}) {
        const auto rows = rowsOf(c, sql);
        const QDate d = rows.empty() ? QDate() : QDate::fromString(text(rows[0][0]).left(10), Qt::ISODate);
        if (d.isValid() && d > last)
            last = d;
    }
    if (last.year() > 9000)
        fail(QStringLiteral("the library's dates reach %1: make it anew").arg(last.toString(Qt::ISODate)));
    return last.addDays(1);
}

// What the floor's preview read: each barcode's record (its key and title)
// and how many copy rows came back.
struct FloorPreview {
    struct Found {
        long code = 0;
        QString title;
    };
    QHash<QString, Found> byBarcode;
    long copyRows = 0;
};

// The preview's statements, as BatchLookup sends them, through plain ODBC:
// the records of 500 barcodes bound as texts a statement, then the copies
// of 500 records a statement, every value as the server's exact text.
FloorPreview floorPreview(Floor::Connection &c, const Database &db, const QStringList &barcodes)
{
    const auto exact = [&db](const char *column) {
        return db.exactText(QLatin1String(column)).toStdString() + " as " + column;
    };
    FloorPreview out;
    std::vector<Floor::Connection::Row> rows;
    std::vector<long> codes;
    QSet<long> seen;
    for (qsizetype at = 0; at < barcodes.size(); at += PerStatement) {
        const QStringList part = barcodes.mid(at, PerStatement);
        std::vector<Floor::Connection::Text> params;
        std::string marks;
        for (const QString &b : part) {
            params.push_back({b.toStdU16String(), false});
            marks += marks.empty() ? "?" : ",?";
        }
        c.run("select tm_barcode,bm_code,bm_name," + exact("bm_date") + "\r\nfrom lib_tiaoma,lib_bianma\r\n"
                  + "where bm_code=tm_code and tm_barcode in (" + marks + ")\r\n",
              params, &rows);
        for (const auto &r : rows) {
            const long code = text(r[1]).toLong();
            out.byBarcode.insert(text(r[0]).trimmed(), {code, text(r[2]).trimmed()});
            if (!seen.contains(code)) {
                seen.insert(code);
                codes.push_back(code);
            }
        }
    }
    for (std::size_t at = 0; at < codes.size(); at += PerStatement) {
        std::string list;
        for (std::size_t i = at; i < std::min(codes.size(), at + PerStatement); ++i)
            list += (i == at ? "" : ",") + std::to_string(codes[i]);
        out.copyRows +=
            c.run("select tm_code,tm_barcode," + exact("tm_initdate") + "," + exact("tm_logdate")
                      + "\r\nfrom lib_tiaoma\r\nwhere tm_code in (" + list + ") order by tm_code,tm_barcode\r\n",
                  {}, &rows);
    }
    return out;
}

// ----------------------------------------------------------------------------
// Durable commits

// The library database's settings that make a commit durable, as text, read
// on the floor's connection (the tool's connects to the same data source
// with the same login). A run whose commits would not reach the disk stops:
// its writing rows would measure less than either side does for a library.
QString durableCommits(Floor::Connection &c)
{
    std::vector<Floor::Connection::Row> rows;
    QString settings;
    bool durable = false;
    if (c.dbms() == "PostgreSQL") {
        c.direct("select current_setting('fsync'),current_setting('synchronous_commit')", &rows);
        settings = QStringLiteral("fsync=%1, synchronous_commit=%2").arg(text(rows.at(0)[0]), text(rows.at(0)[1]));
        durable = text(rows.at(0)[0]) == QLatin1String("on") && text(rows.at(0)[1]) == QLatin1String("on");
    } else if (c.dbms() == "SQLite") {
        c.direct("pragma synchronous", &rows);
        settings = QStringLiteral("synchronous=%1").arg(text(rows.at(0)[0]));
        // NORMAL (1, the driver's default, as on a desk) or more: every
        // commit of the library file (a rollback journal) synced; OFF never.
        durable = text(rows.at(0)[0]).toInt() >= 1;
    } else {
        c.direct("select @@global.innodb_flush_log_at_trx_commit", &rows);
        settings = QStringLiteral("innodb_flush_log_at_trx_commit=%1").arg(text(rows.at(0)[0]));
        durable = text(rows.at(0)[0]) == QLatin1String("1");
    }
    if (!durable)
        fail(QStringLiteral("the library's commits are not durable (%1): turn them on (bench/run.sh does)")
                 .arg(settings));
    return settings;
}

// ----------------------------------------------------------------------------
// The floor's apply and undo, as a database administrator writes them

// Keys or quoted texts joined by commas, for an IN list.
std::string joined(const std::vector<std::string> &items)
{
    std::string out;
    for (const std::string &i : items) {
        if (!out.empty())
            out += ',';
        out += i;
    }
    return out;
}

// A text as an SQL literal; NULL for a value the row does not hold.
std::string literal(const Floor::Connection::Text &t)
{
    if (t.null)
        return "null";
    std::string out = "'";
    for (char c : QString::fromStdU16String(t.value).toStdString()) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    return out + "'";
}

// The group's rows read with the lock that keeps every other writer off them
// until the group's transaction ends (SQLite's transaction takes the file's
// lock; the servers lock the rows read): the values read are what the
// statements replace, so no statement needs to name them. The records' dates
// by key, and every copy of the records.
struct LockedRows {
    QHash<long, Floor::Connection::Text> catalogue;
    std::vector<Floor::Connection::Row> copies; // tm_code, tm_barcode, tm_initdate, tm_logdate
};

LockedRows readLocked(Floor::Connection &c, const std::string &keys)
{
    const std::string lock = c.dbms() == "SQLite" ? "" : " for update";
    LockedRows out;
    std::vector<Floor::Connection::Row> rows;
    c.direct("select bm_code,bm_date from lib_bianma where bm_code in (" + keys + ")" + lock, &rows);
    for (const auto &r : rows)
        out.catalogue.insert(text(r[0]).toLong(), r[1]);
    c.direct("select tm_code,tm_barcode,tm_initdate,tm_logdate from lib_tiaoma where tm_code in (" + keys + ")" + lock,
             &out.copies);
    return out;
}

QByteArray utf8(const Floor::Connection::Text &t)
{
    return t.null ? QByteArray() : QString::fromStdU16String(t.value).toUtf8();
}

// A correction of all three dates of every copy of a group of records to
// `date`, in one transaction: the rows read and locked, every record's entry
// (what is written over what, one line per copy with the two dates it held)
// appended to `log` with one synced commit, then one statement per table for
// the group, their row counts checked against the rows read. Returns the
// entries' numbers, in the order of `codes`.
std::vector<qint64> floorApplyGroup(Floor::Connection &c, Floor::DurableLog &log, const std::vector<long> &codes,
                                    const std::vector<QString> &barcodes, const std::vector<QString> &titles,
                                    const QDate &date, Floor::Split &split)
{
    QElapsedTimer t;
    t.start();
    std::vector<std::string> keyList;
    for (long code : codes)
        keyList.push_back(std::to_string(code));
    const std::string keys = joined(keyList);
    c.begin();
    const LockedRows held = readLocked(c, keys);
    QHash<long, QByteArray> copyLines;
    for (const auto &r : held.copies)
        copyLines[text(r[0]).toLong()] += utf8(r[1]) + '\t' + utf8(r[2]) + '\t' + utf8(r[3]) + '\n';
    const QByteArray w = date.toString(Qt::ISODate).toUtf8();
    const QByteArray when = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toUtf8();
    std::vector<QByteArray> entries;
    entries.reserve(codes.size());
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const auto cat = held.catalogue.constFind(codes[i]);
        if (cat == held.catalogue.cend())
            fail(QStringLiteral("the floor found record %1 gone").arg(codes[i]));
        entries.push_back(when + '\t' + QByteArray::number(qint64(codes[i])) + '\t' + barcodes[i].toUtf8() + '\t'
                          + titles[i].toUtf8() + '\t' + w + '\t' + utf8(*cat) + '\n' + copyLines.value(codes[i]));
    }
    split.reads += t.nsecsElapsed();
    t.restart();
    const std::vector<qint64> ids = log.appendMany(entries);
    split.appends += t.nsecsElapsed();
    t.restart();
    const std::string d = w.toStdString();
    const long records = c.direct("update lib_bianma set bm_date='" + d + "' where bm_code in (" + keys + ")");
    const long copyRows = c.direct("update lib_tiaoma set tm_initdate='" + d + "',tm_logdate='" + d
                                   + "' where tm_code in (" + keys + ")");
    if (records != long(codes.size()) || copyRows != long(held.copies.size()))
        fail(QStringLiteral("the floor's group wrote %1 records and %2 copies of %3 and %4")
                 .arg(records)
                 .arg(copyRows)
                 .arg(codes.size())
                 .arg(held.copies.size()));
    c.commit();
    split.updates += t.nsecsElapsed();
    return ids;
}

// The undo of a group of entries that floorApplyGroup() made (`ids`, of the
// records `codes`), in one transaction: the entries read back, the rows read
// and locked, each value put back where the row still holds what its entry
// wrote (a value changed since is left alone); the undos appended to `log`
// with one synced commit, naming what each puts back, then one statement per
// table for the group (a CASE of the values by key or barcode: each copy its
// own), their row counts checked against the values to put back.
void floorUndoGroup(Floor::Connection &c, Floor::DurableLog &log, const std::vector<qint64> &ids,
                    const std::vector<long> &codes, Floor::Split &split)
{
    QElapsedTimer t;
    t.start();
    struct Old {
        QByteArray written, catalogue;
        QHash<QByteArray, std::pair<QByteArray, QByteArray>> copies; // barcode: initdate, logdate
    };
    std::vector<Old> olds(ids.size());
    std::vector<std::string> keyList;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const QList<QByteArray> lines = log.read(ids[i]).split('\n');
        const QList<QByteArray> head = lines.value(0).split('\t');
        if (head.size() < 6)
            fail(QStringLiteral("the floor's entry %1 is damaged").arg(ids[i]));
        olds[i].written = head[4];
        olds[i].catalogue = head[5];
        for (qsizetype l = 1; l < lines.size(); ++l) {
            const QList<QByteArray> f = lines[l].split('\t');
            if (f.size() == 3)
                olds[i].copies.insert(f[0], {f[1], f[2]});
        }
        keyList.push_back(std::to_string(codes[i]));
    }
    QHash<long, std::size_t> entryOf;
    for (std::size_t i = 0; i < codes.size(); ++i)
        entryOf.insert(codes[i], i);
    const auto value = [](const QByteArray &v) {
        return v.isEmpty() ? std::string("null") : "'" + v.toStdString() + "'";
    };
    c.begin();
    const LockedRows held = readLocked(c, joined(keyList));
    std::string catalogueCase;
    std::vector<std::string> catalogueKeys;
    std::vector<QByteArray> entries(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        entries[i] = "undo " + QByteArray::number(ids[i]) + '\n';
        const auto now = held.catalogue.constFind(codes[i]);
        if (now != held.catalogue.cend() && utf8(*now).startsWith(olds[i].written)) {
            catalogueCase += " when " + keyList[i] + " then " + value(olds[i].catalogue);
            catalogueKeys.push_back(keyList[i]);
            entries[i] += "bm_date\t" + olds[i].catalogue + '\n';
        }
    }
    // Each copy's two dates put back, a column at a time where only one
    // still holds what was written.
    struct Back {
        std::string barcode, init, log;
    };
    std::vector<Back> backs;
    for (const auto &r : held.copies) {
        const std::size_t i = entryOf.value(text(r[0]).toLong());
        const auto old = olds[i].copies.constFind(utf8(r[1]));
        if (old == olds[i].copies.cend())
            continue;
        Back b;
        b.barcode = literal(r[1]);
        if (utf8(r[2]).startsWith(olds[i].written))
            b.init = value(old->first);
        if (utf8(r[3]).startsWith(olds[i].written))
            b.log = value(old->second);
        if (b.init.empty() && b.log.empty())
            continue;
        entries[i] += utf8(r[1]) + '\t' + (b.init.empty() ? QByteArray("-") : old->first) + '\t'
                      + (b.log.empty() ? QByteArray("-") : old->second) + '\n';
        backs.push_back(std::move(b));
    }
    split.reads += t.nsecsElapsed();
    t.restart();
    log.appendMany(entries);
    split.appends += t.nsecsElapsed();
    t.restart();
    if (!catalogueKeys.empty()) {
        const long n = c.direct("update lib_bianma set bm_date=case bm_code" + catalogueCase
                                + " else bm_date end where bm_code in (" + joined(catalogueKeys) + ")");
        if (n != long(catalogueKeys.size()))
            fail(QStringLiteral("the floor's undo put back %1 of %2 record dates").arg(n).arg(catalogueKeys.size()));
    }
    for (std::size_t at = 0; at < backs.size(); at += PerStatement) {
        std::string init, logd;
        std::vector<std::string> barcodeList;
        for (std::size_t k = at; k < std::min(backs.size(), at + PerStatement); ++k) {
            const Back &b = backs[k];
            if (!b.init.empty())
                init += " when " + b.barcode + " then " + b.init;
            if (!b.log.empty())
                logd += " when " + b.barcode + " then " + b.log;
            barcodeList.push_back(b.barcode);
        }
        std::string sets;
        if (!init.empty())
            sets += "tm_initdate=case tm_barcode" + init + " else tm_initdate end";
        if (!logd.empty())
            sets += std::string(sets.empty() ? "" : ",") + "tm_logdate=case tm_barcode" + logd + " else tm_logdate end";
        const long n = c.direct("update lib_tiaoma set " + sets + " where tm_barcode in (" + joined(barcodeList)
                                + ") and tm_code in (" + joined(keyList) + ")");
        if (n != long(barcodeList.size()))
            fail(QStringLiteral("the floor's undo put back %1 of %2 copies").arg(n).arg(barcodeList.size()));
    }
    c.commit();
    split.updates += t.nsecsElapsed();
}

// ----------------------------------------------------------------------------
// The table

QString g_tsv;
QString g_durable;
QString g_table = QStringLiteral("| operation | data source | tool median | tool p99 | floor median | ratio | runs |\n"
                                 "|---|---|---|---|---|---|---|\n");

void line(const QString &what, const QString &source, const std::vector<double> &tool, const std::vector<double> &floor,
          bool tsv = true)
{
    if (tool.empty() || floor.empty())
        return;
    const double tm = percentile(tool, 0.5), fm = percentile(floor, 0.5);
    const QString ratio = fm > 0 ? QString::number(tm / fm, 'f', 2) : QStringLiteral("–");
    g_table += QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 | %7 |\n")
                   .arg(what, source, ms(tm), ms(percentile(tool, 0.99)), ms(fm), ratio)
                   .arg(tool.size());
    if (tsv)
        g_tsv += QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6\n")
                     .arg(what, engineName(source), ms(tm), ms(fm), ratio)
                     .arg(tool.size());
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ReadTimeZoneOnce();
    QString summaryFile, tsvFile, only;
    bool quick = false;
    int reps = 0;
    int lineCount = 10000;
    for (const QString &a : app.arguments().mid(1)) {
        if (a.startsWith(QLatin1String("--summary=")))
            summaryFile = a.mid(10);
        else if (a.startsWith(QLatin1String("--tsv=")))
            tsvFile = a.mid(6);
        else if (a == QLatin1String("--quick"))
            quick = true;
        else if (a.startsWith(QLatin1String("--reps=")))
            reps = a.mid(7).toInt();
        else if (a.startsWith(QLatin1String("--lines=")))
            lineCount = a.mid(8).toInt();
        else if (a.startsWith(QLatin1String("--only=")))
            only = a.mid(7);
        else
            fail(QStringLiteral("unknown argument %1").arg(a));
    }
    if (reps <= 0)
        reps = quick ? 1 : 3;
    const int previewReps = quick ? 5 : 15;
    if (lineCount <= 0)
        fail(QStringLiteral("--lines must be positive"));

    const QString sqlite = qEnvironmentVariable("ZENTOR_BENCH_SQLITE");
    if (sqlite.isEmpty() || !QFile::exists(sqlite))
        fail(QStringLiteral("ZENTOR_BENCH_SQLITE must name the large SQLite library"));
    // The desk journals and the floor's journal files: in a folder of this
    // run (itself in the run's home when bench/run.sh starts it), removed at
    // the end.
    QTemporaryDir dir;
    if (!dir.isValid())
        fail(QStringLiteral("cannot make a temporary folder"));
    QString ini = QStringLiteral("[BenchSQLite]\nDriver=SQLite3\nDatabase=%1\nTimeout=10000\n\n").arg(sqlite);
    std::vector<Source> sources{{QStringLiteral("sqlite"), QStringLiteral("BenchSQLite"), {}, {}}};
    if (!qEnvironmentVariable("ZENTOR_TEST_PG_PORT").isEmpty()) {
        QString db = qEnvironmentVariable("ZENTOR_BENCH_PG_DATABASE");
        if (db.isEmpty())
            db = QStringLiteral("zentor_bench");
        ini += QStringLiteral("[BenchPG]\nDriver=PostgreSQL Unicode\nServername=%1\nPort=%2\nDatabase=%3\n\n")
                   .arg(qEnvironmentVariable("ZENTOR_TEST_PG_HOST"), qEnvironmentVariable("ZENTOR_TEST_PG_PORT"), db);
        sources.push_back({QStringLiteral("postgres"), QStringLiteral("BenchPG"),
                           qEnvironmentVariable("ZENTOR_TEST_PG_USER"),
                           qEnvironmentVariable("ZENTOR_TEST_PG_PASSWORD")});
    }
    if (!qEnvironmentVariable("ZENTOR_TEST_MARIADB_PORT").isEmpty()) {
        QString db = qEnvironmentVariable("ZENTOR_BENCH_MARIADB_DATABASE");
        if (db.isEmpty())
            db = QStringLiteral("zentor_bench");
        ini += QStringLiteral("[BenchMariaDB]\nDriver=MariaDB Unicode\nServer=%1\nPort=%2\nDatabase=%3\n\n")
                   .arg(qEnvironmentVariable("ZENTOR_TEST_MARIADB_HOST"),
                        qEnvironmentVariable("ZENTOR_TEST_MARIADB_PORT"), db);
        sources.push_back({QStringLiteral("mariadb"), QStringLiteral("BenchMariaDB"),
                           qEnvironmentVariable("ZENTOR_TEST_MARIADB_USER"),
                           qEnvironmentVariable("ZENTOR_TEST_MARIADB_PASSWORD")});
    }
    {
        QFile f(dir.filePath(QStringLiteral("odbc.ini")));
        if (!f.open(QIODevice::WriteOnly))
            fail(QStringLiteral("cannot write odbc.ini"));
        f.write(ini.toUtf8());
    }
    qputenv("ODBCINI", dir.filePath(QStringLiteral("odbc.ini")).toLocal8Bit());

    const DateChoices choices; // all three dates, all copies
    const QString count = QLocale(QLocale::English).toString(lineCount);
    QString breakdown;
    try {
        for (const Source &s : sources) {
            if (!only.isEmpty() && s.name != only)
                continue;
            const QString name = QStringLiteral("Bench_") + s.name;
            const QString workerName = name + QStringLiteral("_worker");
            Database db(name);
            db.setAliasName(s.dsn);
            db.setLogin(s.user, s.password);
            db.open();
            Floor::Connection floor(Database::connectionString(s.dsn, s.user, s.password).toStdString());
            const std::vector<Line> lines = pickLines(floor, lineCount);
            QStringList barcodes;
            long copies = 0;
            for (const Line &l : lines) {
                barcodes << l.barcode;
                copies += l.copies;
            }
            const QDate firstDay = firstUnheldDay(floor);
            const QString durable = durableCommits(floor);
            g_durable += QStringLiteral("%1: durable commits, tool and floor alike (%2); their journals SQLite WAL "
                                        "files with synchronous=full\n")
                             .arg(s.name, durable);
            say(QStringLiteral("%1: %2 lines, %3 copies, days from %4")
                    .arg(s.name)
                    .arg(lines.size())
                    .arg(copies)
                    .arg(firstDay.toString(Qt::ISODate)));

            // The worker's connection and desk journal, made in its thread;
            // the floor's journal file.
            Worker worker;
            std::unique_ptr<Database> workerDb;
            std::unique_ptr<TimedJournal> journal;
            worker.setUp([&] {
                workerDb = std::make_unique<Database>(workerName);
                workerDb->setAliasName(s.dsn);
                workerDb->setLogin(s.user, s.password);
                workerDb->open();
                journal = std::make_unique<TimedJournal>(dir.filePath(s.name + QStringLiteral("-journal.db")));
                journal->open();
            });
            Floor::DurableLog floorLog(dir.filePath(s.name + QStringLiteral("-floor-journal.db")));
            BatchLookup lookup(name);

            // How many of the lines' records, and of their copies, hold `day`
            // in every date: all after a correction, none after its undo.
            const auto holding = [&](const QDate &day) {
                const std::string d = DateText(day).toStdString();
                return std::pair(countOf(floor, "select count(*) from lib_bianma where bm_date='" + d + "'"),
                                 countOf(floor, "select count(*) from lib_tiaoma where tm_initdate='" + d
                                                    + "' and tm_logdate='" + d + "'"));
            };
            const auto expectHolding = [&](const QDate &day, bool all, const char *what) {
                const auto [records, copyRows] = holding(day);
                const long wantRecords = all ? long(lines.size()) : 0, wantCopies = all ? copies : 0;
                if (records != wantRecords || copyRows != wantCopies)
                    fail(QStringLiteral("%1 left %2 records and %3 copies holding %4, not %5 and %6")
                             .arg(QLatin1String(what))
                             .arg(records)
                             .arg(copyRows)
                             .arg(day.toString(Qt::ISODate))
                             .arg(wantRecords)
                             .arg(wantCopies));
            };

            // Every date of the lines' records and copies, as text: an undo
            // gives back what its apply found.
            const auto datesHeld = [&] {
                QStringList out;
                std::vector<Floor::Connection::Row> rows;
                for (std::size_t at = 0; at < lines.size(); at += PerStatement) {
                    std::vector<std::string> keys;
                    for (std::size_t i = at; i < std::min(lines.size(), at + PerStatement); ++i)
                        keys.push_back(std::to_string(lines[i].code));
                    const std::string in = joined(keys);
                    floor.direct("select bm_code,bm_date from lib_bianma where bm_code in (" + in + ")", &rows);
                    for (const auto &r : rows)
                        out << text(r[0]) + QLatin1Char('\t') + text(r[1]);
                    floor.direct("select tm_code,tm_barcode,tm_initdate,tm_logdate from lib_tiaoma where tm_code in ("
                                     + in + ")",
                                 &rows);
                    for (const auto &r : rows)
                        out << text(r[0]) + QLatin1Char('\t') + text(r[1]) + QLatin1Char('\t') + text(r[2])
                                   + QLatin1Char('\t') + text(r[3]);
                }
                out.sort();
                return out;
            };
            const QStringList before = datesHeld();
            const auto expectAsBefore = [&](const char *what) {
                const QStringList now = datesHeld();
                if (now != before) {
                    const QSet<QString> was(before.cbegin(), before.cend());
                    fail(QStringLiteral("%1 left %2 rows of the lines' records otherwise than it found them")
                             .arg(QLatin1String(what))
                             .arg(std::count_if(now.cbegin(), now.cend(),
                                                [&](const QString &r) { return !was.contains(r); })));
                }
            };
            {
                // The undo puts back each copy's own dates: how many of the
                // lines' records hold copies of differing dates.
                QHash<QString, QSet<QString>> held;
                for (const QString &r : before) {
                    const QStringList f = r.split(QLatin1Char('\t'));
                    if (f.size() == 4)
                        held[f[0]] << f[2] + QLatin1Char('\t') + f[3];
                }
                const auto differing =
                    std::count_if(held.cbegin(), held.cend(), [](const QSet<QString> &d) { return d.size() > 1; });
                say(QStringLiteral("%1: %2 of the lines' records hold copies of differing dates")
                        .arg(s.name)
                        .arg(differing));
            }

            std::vector<double> preview, floorPreviewMs, apply, floorApply, undo, floorUndo, rss, floorRss, stall,
                floorStall, undoStall, floorUndoStall;
            // Where the tool's apply and undo time goes, summed over the repetitions.
            double applyJournal[TimedJournal::PartCount] = {}, undoJournal[TimedJournal::PartCount] = {};
            long applyCalls[TimedJournal::PartCount] = {}, undoCalls[TimedJournal::PartCount] = {};
            double applyTotal = 0, undoTotal = 0, floorApplyTotal = 0, floorUndoTotal = 0;
            double applyCpu = 0, undoCpu = 0, floorApplyCpu = 0, floorUndoCpu = 0;
            Floor::Split floorApplySplit, floorUndoSplit;

            BatchList list;
            BatchTotals totals;
            // The tool's preview: the list made, looked up, classified, its
            // preview and totals worked out for `date`.
            const auto toolPreview = [&](const QDate &date) {
                QElapsedTimer t;
                t.start();
                list.clear();
                for (const QString &b : std::as_const(barcodes))
                    list.add(b);
                QList<BatchLine> found = list.lines();
                const QHash<QString, QList<BatchCopy>> copiesFound = lookup.lookUp(found);
                for (int i = 0; i < found.size(); ++i)
                    list.setFound(i, found.at(i));
                for (auto it = copiesFound.cbegin(); it != copiesFound.cend(); ++it)
                    list.setCopies(it.key(), it.value());
                list.setTextDates(lookup.textDates());
                list.classify(choices);
                const QList<PreviewRow> rows = list.preview(choices, date);
                totals = list.totals(choices, date);
                preview.push_back(msSince(t));
                if (totals.records != int(lines.size()) || totals.copies != copies || totals.unknown != 0
                    || totals.repeated != 0 || totals.unchanged != 0
                    || rows.size() != qsizetype(lines.size()) + 2 * copies)
                    fail(QStringLiteral("the preview found %1 records and %2 copies (%3 unknown, %4 repeated, %5 "
                                        "unchanged) in %6 rows")
                             .arg(totals.records)
                             .arg(totals.copies)
                             .arg(totals.unknown)
                             .arg(totals.repeated)
                             .arg(totals.unchanged)
                             .arg(rows.size()));
            };
            FloorPreview floorFound;
            const auto floorSidePreview = [&] {
                QElapsedTimer t;
                t.start();
                floorFound = floorPreview(floor, db, barcodes);
                floorPreviewMs.push_back(msSince(t));
                if (floorFound.byBarcode.size() != qsizetype(lines.size()) || floorFound.copyRows != copies)
                    fail(QStringLiteral("the floor's preview found %1 barcodes and %2 copies")
                             .arg(floorFound.byBarcode.size())
                             .arg(floorFound.copyRows));
            };

            for (int i = 0; i < previewReps; ++i) {
                if (i % 2) {
                    floorSidePreview();
                    toolPreview(firstDay);
                } else {
                    toolPreview(firstDay);
                    floorSidePreview();
                }
            }
            line(QStringLiteral("batch preview, %1 barcodes (ms)").arg(count), s.name, preview, floorPreviewMs);

            // Apply and undo, tool and floor in turns, each writing a day of
            // its own that no row holds.
            for (int rep = 0; rep < reps; ++rep) {
                const auto toolSide = [&](const QDate &date) {
                    say(QStringLiteral("%1: tool apply and undo, %2").arg(s.name, date.toString(Qt::ISODate)));
                    toolPreview(date);
                    journal->reset();
                    QString batchId;
                    int written = 0;
                    resetPeak();
                    settle(s.name);
                    const Worker::Timing a = worker.run([&](const std::function<void(int)> &progress) {
                        BatchList here = list;
                        BatchRun run(workerName, journal.get());
                        written = run.apply(here, choices, date, nullptr, [&](int, int done, int) { progress(done); });
                        batchId = run.batchId();
                    });
                    rss.push_back(double(statusKiB("VmHWM:")) / 1024);
                    apply.push_back(a.ms);
                    say(QStringLiteral("%1: tool apply %2 ms").arg(s.name, ms(a.ms)));
                    stall.push_back(a.longestGap);
                    applyTotal += a.ms;
                    applyCpu += a.cpuMs;
                    for (int p = 0; p < TimedJournal::PartCount; ++p) {
                        applyJournal[p] += journal->total(TimedJournal::Part(p));
                        applyCalls[p] += journal->calls(TimedJournal::Part(p));
                    }
                    if (written != int(lines.size()))
                        fail(QStringLiteral("the batch wrote %1 of %2 lines").arg(written).arg(lines.size()));
                    expectHolding(date, true, "the batch");

                    journal->reset();
                    QStringList failures;
                    settle(s.name);
                    const Worker::Timing u = worker.run([&](const std::function<void(int)> &progress) {
                        BatchRun run(workerName, journal.get());
                        run.takeBackBatch(batchId, failures, nullptr, [&](int done, int) { progress(done); });
                    });
                    undo.push_back(u.ms);
                    say(QStringLiteral("%1: tool undo %2 ms").arg(s.name, ms(u.ms)));
                    undoStall.push_back(u.longestGap);
                    undoTotal += u.ms;
                    undoCpu += u.cpuMs;
                    for (int p = 0; p < TimedJournal::PartCount; ++p) {
                        undoJournal[p] += journal->total(TimedJournal::Part(p));
                        undoCalls[p] += journal->calls(TimedJournal::Part(p));
                    }
                    if (!failures.isEmpty())
                        fail(QStringLiteral("the batch undo failed: %1").arg(failures.first()));
                    expectHolding(date, false, "the batch undo");
                    expectAsBefore("the batch undo");
                };
                const auto floorSide = [&](const QDate &date) {
                    say(QStringLiteral("%1: floor apply and undo, %2").arg(s.name, date.toString(Qt::ISODate)));
                    floorSidePreview();
                    std::vector<std::pair<qint64, long>> entries;
                    entries.reserve(lines.size());
                    resetPeak();
                    settle(s.name);
                    const Worker::Timing a = worker.run([&](const std::function<void(int)> &progress) {
                        // As the tool groups its records: a hundred to a
                        // transaction, their entries durable before their
                        // statements.
                        for (std::size_t at = 0; at < std::size_t(lines.size()); at += FloorGroup) {
                            std::vector<long> codes;
                            std::vector<QString> groupBarcodes, titles;
                            for (std::size_t i = at; i < std::min(std::size_t(lines.size()), at + FloorGroup); ++i) {
                                const Line &l = lines[qsizetype(i)];
                                const FloorPreview::Found f = floorFound.byBarcode.value(l.barcode);
                                codes.push_back(f.code);
                                groupBarcodes.push_back(l.barcode);
                                titles.push_back(f.title);
                            }
                            const std::vector<qint64> ids =
                                floorApplyGroup(floor, floorLog, codes, groupBarcodes, titles, date, floorApplySplit);
                            for (std::size_t i = 0; i < codes.size(); ++i) {
                                entries.emplace_back(ids[i], codes[i]);
                                progress(int(entries.size()));
                            }
                        }
                    });
                    floorRss.push_back(double(statusKiB("VmHWM:")) / 1024);
                    floorApply.push_back(a.ms);
                    say(QStringLiteral("%1: floor apply %2 ms").arg(s.name, ms(a.ms)));
                    floorApplyTotal += a.ms;
                    floorApplyCpu += a.cpuMs;
                    floorStall.push_back(a.longestGap);
                    expectHolding(date, true, "the floor's batch");
                    settle(s.name);
                    const Worker::Timing u = worker.run([&](const std::function<void(int)> &progress) {
                        // The newest entries first, a hundred to a transaction.
                        int done = 0;
                        for (auto it = entries.crbegin(); it != entries.crend();) {
                            std::vector<qint64> ids;
                            std::vector<long> codes;
                            for (; it != entries.crend() && ids.size() < FloorGroup; ++it) {
                                ids.push_back(it->first);
                                codes.push_back(it->second);
                            }
                            floorUndoGroup(floor, floorLog, ids, codes, floorUndoSplit);
                            for (std::size_t i = 0; i < ids.size(); ++i)
                                progress(++done);
                        }
                    });
                    floorUndo.push_back(u.ms);
                    say(QStringLiteral("%1: floor undo %2 ms").arg(s.name, ms(u.ms)));
                    floorUndoTotal += u.ms;
                    floorUndoCpu += u.cpuMs;
                    floorUndoStall.push_back(u.longestGap);
                    expectHolding(date, false, "the floor's batch undo");
                    expectAsBefore("the floor's batch undo");
                };
                const QDate toolDay = firstDay.addDays(2 * rep), floorDay = firstDay.addDays(2 * rep + 1);
                if (rep % 2) {
                    floorSide(floorDay);
                    toolSide(toolDay);
                } else {
                    toolSide(toolDay);
                    floorSide(floorDay);
                }
            }
            line(QStringLiteral("batch apply, %1 barcodes, local journal (ms)").arg(count), s.name, apply, floorApply);
            line(QStringLiteral("batch undo, %1 barcodes, local journal (ms)").arg(count), s.name, undo, floorUndo);
            line(QStringLiteral("batch apply, peak RSS (MiB)"), s.name, rss, floorRss);
            line(QStringLiteral("batch apply, longest event-loop stall (ms)"), s.name, stall, floorStall);
            line(QStringLiteral("batch undo, longest event-loop stall (ms)"), s.name, undoStall, floorUndoStall, false);

            // Where the tool's time went: the journal's calls, and the rest
            // (the library database's statements and the program's own work).
            const auto parts = [&](const char *what, const double *journalMs, const long *calls, double total,
                                   double cpu) {
                breakdown += QStringLiteral("\n%1, %2 (all %3 repetitions): %4 ms in all, %5 ms of it the worker "
                                            "thread's processor time\n")
                                 .arg(QLatin1String(what), s.name)
                                 .arg(reps)
                                 .arg(ms(total), ms(cpu));
                double inJournal = 0;
                for (int p = 0; p < TimedJournal::PartCount; ++p) {
                    if (calls[p] == 0)
                        continue;
                    inJournal += journalMs[p];
                    breakdown += QStringLiteral("- journal, %1: %2 calls, %3 ms (%4 ms a call, %5 %)\n")
                                     .arg(QLatin1String(TimedJournal::PartNames[p]))
                                     .arg(calls[p])
                                     .arg(ms(journalMs[p]))
                                     .arg(journalMs[p] / double(calls[p]), 0, 'f', 3)
                                     .arg(100 * journalMs[p] / total, 0, 'f', 1);
                }
                breakdown += QStringLiteral("- the rest (statements on the library database, the program's own "
                                            "work): %1 ms (%2 ms a line, %3 %)\n")
                                 .arg(ms(total - inJournal))
                                 .arg((total - inJournal) / double(reps) / double(lines.size()), 0, 'f', 3)
                                 .arg(100 * (total - inJournal) / total, 0, 'f', 1);
            };
            // The floor's, part by part.
            const auto floorParts = [&](const char *what, const Floor::Split &split, double total, double cpu) {
                const double n = double(reps) * double(lines.size());
                breakdown += QStringLiteral("\n%1, %2, floor (all %3 repetitions): %4 ms in all, %5 ms of it the "
                                            "worker thread's processor time\n")
                                 .arg(QLatin1String(what), s.name)
                                 .arg(reps)
                                 .arg(ms(total), ms(cpu));
                const std::pair<const char *, qint64> partsOf[] = {{"reads before the writes", split.reads},
                                                                   {"durable appends (synced commit)", split.appends},
                                                                   {"update statements", split.updates}};
                double inParts = 0;
                for (const auto &[name, ns] : partsOf) {
                    const double v = double(ns) / 1e6;
                    inParts += v;
                    breakdown += QStringLiteral("- %1: %2 ms (%3 ms a line, %4 %)\n")
                                     .arg(QLatin1String(name), ms(v))
                                     .arg(v / n, 0, 'f', 3)
                                     .arg(100 * v / total, 0, 'f', 1);
                }
                breakdown += QStringLiteral("- the rest: %1 ms\n").arg(ms(total - inParts));
            };
            parts("batch apply", applyJournal, applyCalls, applyTotal, applyCpu);
            floorParts("batch apply", floorApplySplit, floorApplyTotal, floorApplyCpu);
            parts("batch undo", undoJournal, undoCalls, undoTotal, undoCpu);
            floorParts("batch undo", floorUndoSplit, floorUndoTotal, floorUndoCpu);

            worker.setUp([&] {
                journal.reset();
                workerDb.reset();
            });
        }
    } catch (const ZentorError &e) {
        fail(e.message());
    } catch (const std::exception &e) {
        fail(QString::fromLocal8Bit(e.what()));
    }
    const QString out =
        g_durable + QLatin1Char('\n') + g_table + QStringLiteral("\nWhere the tool's time goes:\n") + breakdown;
    std::fputs(qPrintable(out), stdout);
    if (!tsvFile.isEmpty()) {
        QFile f(tsvFile);
        if (f.open(QIODevice::WriteOnly))
            f.write(g_tsv.toUtf8());
    }
    if (!summaryFile.isEmpty()) {
        QFile f(summaryFile);
        if (f.open(QIODevice::WriteOnly))
            f.write(out.toUtf8());
    }
    return 0;
}
