// What the journal of corrections costs, on the large library:
//   - the F5 road (the update statements of one correction) with no journal,
//     with this desk's journal file (LocalJournal) and with the journal in
//     the library database itself (SharedJournal), on SQLite, PostgreSQL and
//     MariaDB, next to plain ODBC: the bare update statements, and the same
//     statements with the shared journal's reads and writes around them;
//   - an all-copies correction and its undo on the 100,000-copy record, each
//     next to the same statements through plain ODBC;
//   - the history window's first screen on a desk's journal of 100,000
//     entries, and on a shared journal of 1,000,000 entries (PostgreSQL and
//     MariaDB), every computer's entries and this computer's only.
// Every figure is the median (and 99th percentile) of this run's iterations.
//
// Inputs as for bench_catalogue (bench/run.sh sets them): ZENTOR_BENCH_SQLITE,
// ZENTOR_BENCH_BARCODES, ZENTOR_TEST_PG_*, ZENTOR_TEST_MARIADB_*,
// ZENTOR_BENCH_PG_DATABASE and ZENTOR_BENCH_MARIADB_DATABASE. The shared
// journal's tables are made afresh in each library database as the owner
// would make them (scripts/schema/journal-*.sql, then
// scripts/rights/*-journal-grants.sql), the program's side logs in as the
// clerk, and the tables are dropped again at the end.
// Options: --summary=FILE writes the table (Markdown) to FILE as well;
// --road=N corrections per side of the F5 road (default 300); --quick fewer
// of everything (the road 60 per side unless --road says otherwise);
// --only=sqlite|postgres|mariadb one library database only.

#include "benchstats.h"
#include "catalogue/catalogue.h"
#include "catalogue/journal.h"
#include "catalogue/sharedjournal.h"
#include "common/unGlobal.h"
#include "common/zentorerror.h"
#include "forms/frmHistory.h"
#include "platform/database.h"

#include "odbcfloor.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextStream>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

struct Source {
    QString name, dsn, user, password;
    // The login that owns the library database (none for SQLite) and the
    // engine's word in the names of the journal scripts.
    QString owner, ownerPassword, scripts;
};

double msSince(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

QString ms(double v)
{
    return QString::number(v, 'f', 2);
}

QString row(const QString &what, const QString &source, std::vector<double> &tool, std::vector<double> &other,
            const QString &otherName)
{
    const double tm = percentile(tool, 0.5), om = percentile(other, 0.5);
    return QStringLiteral("| %1 | %2 | %3 | %4 | %5: %6 | %7 |\n")
        .arg(what, source, ms(tm), ms(percentile(tool, 0.99)), otherName, ms(om),
             om > 0 ? QString::number(tm / om, 'f', 2) : QStringLiteral("-"));
}

// Progress on stderr, so a long run shows where it is.
void say(const QString &what)
{
    std::fprintf(stderr, "bench_journal: %s\n", qPrintable(what));
}

// What a failed run must still undo in the library databases (the shared
// journal's tables), newest first.
std::vector<std::function<void()>> g_cleanups;

void runCleanups()
{
    while (!g_cleanups.empty()) {
        const std::function<void()> f = std::move(g_cleanups.back());
        g_cleanups.pop_back();
        f();
    }
}

[[noreturn]] void fail(const QString &what)
{
    std::fprintf(stderr, "bench_journal: %s\n", qPrintable(what));
    runCleanups();
    std::exit(1);
}

QString sourceFile(const QString &relative)
{
    QString root = qEnvironmentVariable("ZENTOR_SOURCE_DIR");
    if (root.isEmpty())
        root = QStringLiteral(ZENTOR_SOURCE_DIR);
    return root + QLatin1Char('/') + relative;
}

void exec(QSqlDatabase &db, const QString &statement)
{
    QSqlQuery q(db);
    if (!q.exec(statement))
        fail(QStringLiteral("%1\n%2").arg(q.lastError().text(), statement));
}

// A script of statements each ending with ";" at the end of a line, as
// zentor-admin journal setup runs them.
void execScript(QSqlDatabase &db, const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        fail(QStringLiteral("cannot read %1").arg(path));
    QString statement;
    for (const QString &line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1String("--")))
            continue;
        statement += line + QLatin1Char('\n');
        if (trimmed.endsWith(QLatin1Char(';'))) {
            statement = statement.trimmed();
            statement.chop(1);
            exec(db, statement);
            statement.clear();
        }
    }
}

QStringList column(QSqlDatabase &db, const QString &sql)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(sql))
        fail(QStringLiteral("%1\n%2").arg(q.lastError().text(), sql));
    QStringList out;
    while (q.next())
        out << q.value(0).toString();
    return out;
}

void dropSharedJournal(QSqlDatabase &db)
{
    // The rows refer to the entries: dropped first.
    for (const char *t : {"zentor_journal_row", "zentor_journal_entry"}) {
        QSqlQuery q(db);
        q.exec(QStringLiteral("drop table if exists %1").arg(QLatin1String(t)));
    }
}

// The shared journal's tables made afresh by the owner, with the clerk's rights.
void makeSharedJournal(QSqlDatabase &db, const Source &s)
{
    dropSharedJournal(db);
    execScript(db, sourceFile(QStringLiteral("scripts/schema/journal-%1.sql").arg(s.scripts)));
    if (s.scripts != QLatin1String("sqlite"))
        execScript(db, sourceFile(QStringLiteral("scripts/rights/%1-journal-grants.sql").arg(s.scripts)));
}

Floor::Connection::Text wide(const QString &text)
{
    return {text.toStdU16String(), false};
}

std::string lines(std::initializer_list<std::string> ls)
{
    std::string out;
    for (const std::string &l : ls)
        out += l + "\r\n";
    return out;
}

// A shared-journal correction through plain ODBC: the same reads of the
// values to be replaced, the entry (its number returned by the insert, on
// SQLite asked for next) and its rows inserted and committed in one
// transaction before the first update, then each update followed by the
// UPDATE that records its outcome. All three dates, all copies; each
// statement prepared and executed once, as the plain-ODBC update does.
class FloorJournal
{
public:
    FloorJournal(Floor::Connection &c, const Database &db) : m_c(c), m_db(db) {}

    void correct(long code, const QString &barcode, const QString &title, const QString &dataSource, const QDate &date)
    {
        using Text = Floor::Connection::Text;
        const std::string k = std::to_string(code);
        const QString w = DateText(date);
        const std::string ws = w.toStdString();
        std::vector<Floor::Connection::Row> cat, copies, id;
        m_c.run(lines({"select " + exact("bm_date") + " from lib_bianma", "where bm_code=" + k}), {}, &cat);
        m_c.run(lines({"select tm_barcode," + exact("tm_initdate") + "," + exact("tm_logdate") + " from lib_tiaoma",
                       "where tm_code=" + k}),
                {}, &copies);
        if (cat.empty() || copies.empty() || copies.size() > 400)
            fail(QStringLiteral("floor: record %1 has no copies or too many").arg(code));

        // Plain texts go into the statements as literals, others are bound:
        // the rule of the program's own statements (StoredValueSql).
        QStringList bound;
        const auto sql = [&bound](const StoredValue &v) {
            return StoredValueSql(v, bound).toStdString();
        };
        const auto stored = [](const Text &t) {
            return t.null ? StoredValue() : StoredValue(QString::fromStdU16String(t.value));
        };
        const auto params = [&bound] {
            std::vector<Text> out;
            for (const QString &p : std::as_const(bound))
                out.push_back(wide(p));
            bound.clear();
            return out;
        };
        const std::string values =
            sql(QUuid::createUuid().toString(QUuid::WithoutBraces)) + ","
            + sql(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"))) + ","
            + sql(m_computer) + "," + sql(m_osUser) + "," + sql(dataSource) + "," + sql(QString::number(code)) + ","
            + sql(barcode) + "," + sql(title) + ",0," + sql(w) + ",1,1,1,1,null,null,1,1," + sql(stored(cat[0][0]))
            + "," + sql(w) + ",0," + std::to_string(copies.size()) + ",0,null";
        const std::string insert =
            lines({"insert into zentor_journal_entry (entry_uid, at_utc, computer, os_user, data_source, book_code, "
                   "barcode, title, kind, new_date, catalogue_date, initial_registration_date, shelving_date, "
                   "all_copies, undoes, undone_by, catalogue_step, copy_step, old_catalogue_date, "
                   "new_catalogue_date, catalogue_left_alone, copy_rows, left_alone_rows, message)",
                   "values (" + values + ")"});
        m_c.begin();
        if (m_db.engine() == Database::Engine::SQLite) {
            m_c.run(insert, params());
            m_c.run("select last_insert_rowid()", {}, &id);
        } else {
            m_c.run(insert + "returning id\r\n", params(), &id);
        }
        if (id.empty())
            fail(QStringLiteral("floor: no entry number"));
        const std::string entry = QString::fromStdU16String(id.front().front().value).toStdString();
        std::string tuples;
        for (std::size_t i = 0; i < copies.size(); ++i) {
            tuples += (i ? ",(" : "(") + entry + "," + std::to_string(i) + "," + sql(stored(copies[i][0])) + ","
                      + sql(stored(copies[i][1])) + "," + sql(stored(copies[i][2])) + "," + sql(w) + "," + sql(w)
                      + ",0)";
        }
        m_c.run(lines({"insert into zentor_journal_row (entry_id, seq, barcode, init_before, log_before, "
                       "init_written, log_written, fate)",
                       "values " + tuples}),
                params());
        m_c.commit();

        m_c.execText(Floor::Connection::catalogueDateText(code, ws));
        m_c.run(lines({"update zentor_journal_entry set catalogue_step=2 where id=" + entry}));
        m_c.execText(Floor::Connection::copyDateText(code, ws));
        m_c.run(lines({"update zentor_journal_entry set copy_step=2 where id=" + entry}));
    }

private:
    std::string exact(const char *c) const { return m_db.exactText(QLatin1String(c)).toStdString() + " as " + c; }

    Floor::Connection &m_c;
    const Database &m_db;
    const QString m_computer = ThisComputer();
    const QString m_osUser = OperatingSystemUser();
};

// The first day after every date the library holds: a correction writing
// it, or a later day, writes a date no row holds yet.
QDate firstUnheldDay(QSqlDatabase &db)
{
    QDate last(2031, 1, 1);
    for (const QString &sql : {QStringLiteral("select max(bm_date) from lib_bianma"),
                               QStringLiteral("select max(tm_initdate) from lib_tiaoma"),
                               QStringLiteral("select max(tm_logdate) from lib_tiaoma")}) {
        const QStringList v = column(db, sql);
        const QDate d = v.isEmpty() ? QDate() : QDate::fromString(v.first().left(10), Qt::ISODate);
        if (d.isValid() && d > last)
            last = d;
    }
    // Far from the end of MariaDB's datetime range (9999) for thousands of runs.
    if (last.year() > 9000)
        fail(QStringLiteral("the library's dates reach %1: make it anew").arg(last.toString(Qt::ISODate)));
    return last.addDays(1);
}

// The computer whose entries the "this computer" list shows: one in a hundred.
const QString ThisDesk = QStringLiteral("bench-this-desk");

// A shared journal of `n` entries, made by the owner with one statement: a
// hundred desks' corrections, ThisDesk's every hundredth.
void fillSharedJournal(QSqlDatabase &db, const QString &dataSource, int digits)
{
    const QString d = QStringLiteral("(select 0 as n union all select 1 union all select 2 union all select 3 "
                                     "union all select 4 union all select 5 union all select 6 union all select 7 "
                                     "union all select 8 union all select 9)");
    QStringList from, sum;
    qint64 scale = 1;
    for (int i = 0; i < digits; ++i) {
        from << d + QStringLiteral(" d%1").arg(i);
        sum << QStringLiteral("d%1.n*%2").arg(i).arg(scale);
        scale *= 10;
    }
    exec(db, QStringLiteral(
                 "insert into zentor_journal_entry (entry_uid, at_utc, computer, os_user, data_source, book_code, "
                 "barcode, title, kind, new_date, catalogue_date, initial_registration_date, shelving_date, "
                 "all_copies, catalogue_step, copy_step, old_catalogue_date, new_catalogue_date, copy_rows) "
                 "select concat('bench-', i), '2025-06-01T08:00:00.000Z', "
                 "case when i % 100 = 42 then '%1' else concat('desk-', i % 100) end, 'librarian', '%2', "
                 "concat('', 1000001 + i % 300000), concat('A', 10000001 + i), '大学计算机基础（第5版）', 0, "
                 "'2031-05-06', 1, 1, 1, 1, 2, 2, '2020-01-01 00:00:00', '2031-05-06', 3 "
                 "from (select %3 as i from %4) s order by i")
                 .arg(ThisDesk, dataSource, sum.join(QLatin1Char('+')), from.join(QStringLiteral(", "))));
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QString summaryFile;
    int roadRuns = 0;
    bool quick = false;
    QString only;
    for (const QString &a : app.arguments().mid(1)) {
        if (a.startsWith(QLatin1String("--summary=")))
            summaryFile = a.mid(10);
        else if (a.startsWith(QLatin1String("--road=")))
            roadRuns = a.mid(7).toInt();
        else if (a == QLatin1String("--quick"))
            quick = true;
        else if (a.startsWith(QLatin1String("--only=")))
            only = a.mid(7);
    }
    if (roadRuns <= 0)
        roadRuns = quick ? 60 : 300;
    const int windowRuns = quick ? 10 : 20;
    const int bigRuns = quick ? 2 : 5;

    const QString sqlite = qEnvironmentVariable("ZENTOR_BENCH_SQLITE");
    if (sqlite.isEmpty() || !QFile::exists(sqlite))
        fail(QStringLiteral("ZENTOR_BENCH_SQLITE must name the large SQLite library"));
    QStringList random;
    QString big;
    {
        QFile f(qEnvironmentVariable("ZENTOR_BENCH_BARCODES"));
        if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
            fail(QStringLiteral("cannot read ZENTOR_BENCH_BARCODES"));
        QTextStream in(&f);
        while (!in.atEnd()) {
            const QStringList parts = in.readLine().split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (parts.size() == 2 && parts[0] == QLatin1String("random"))
                random << parts[1];
            else if (parts.size() == 2 && parts[0] == QLatin1String("big"))
                big = parts[1];
        }
    }
    // The F5 road's sides, each correcting records of its own.
    enum Side { NoJournal, Local, Shared, PlainOdbc, OdbcWithJournal, SideCount };
    if (random.size() < SideCount * roadRuns || big.isEmpty())
        fail(QStringLiteral("the barcode list is too short"));

    QTemporaryDir dir;
    QString ini = QStringLiteral("[BenchSQLite]\nDriver=SQLite3\nDatabase=%1\nTimeout=10000\n\n").arg(sqlite);
    std::vector<Source> sources{
        {QStringLiteral("sqlite"), QStringLiteral("BenchSQLite"), {}, {}, {}, {}, QStringLiteral("sqlite")}};
    if (!qEnvironmentVariable("ZENTOR_TEST_PG_PORT").isEmpty()) {
        QString db = qEnvironmentVariable("ZENTOR_BENCH_PG_DATABASE");
        if (db.isEmpty())
            db = QStringLiteral("zentor_bench");
        ini += QStringLiteral("[BenchPG]\nDriver=PostgreSQL Unicode\nServername=%1\nPort=%2\nDatabase=%3\n\n")
                   .arg(qEnvironmentVariable("ZENTOR_TEST_PG_HOST"), qEnvironmentVariable("ZENTOR_TEST_PG_PORT"), db);
        sources.push_back({QStringLiteral("postgres"), QStringLiteral("BenchPG"),
                           qEnvironmentVariable("ZENTOR_TEST_PG_USER"), qEnvironmentVariable("ZENTOR_TEST_PG_PASSWORD"),
                           qEnvironmentVariable("ZENTOR_TEST_PG_OWNER"),
                           qEnvironmentVariable("ZENTOR_TEST_PG_OWNER_PASSWORD"), QStringLiteral("postgresql")});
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
                           qEnvironmentVariable("ZENTOR_TEST_MARIADB_PASSWORD"),
                           qEnvironmentVariable("ZENTOR_TEST_MARIADB_OWNER"),
                           qEnvironmentVariable("ZENTOR_TEST_MARIADB_OWNER_PASSWORD"), QStringLiteral("mariadb")});
    }
    {
        QFile f(dir.filePath(QStringLiteral("odbc.ini")));
        if (!f.open(QIODevice::WriteOnly))
            fail(QStringLiteral("cannot write odbc.ini"));
        f.write(ini.toUtf8());
    }
    qputenv("ODBCINI", dir.filePath(QStringLiteral("odbc.ini")).toLocal8Bit());

    QString table =
        QStringLiteral("| operation | data source | median ms | p99 ms | compared with: median ms | ratio |\n"
                       "|---|---|---|---|---|---|\n");
    try {
        for (const Source &s : sources) {
            if (!only.isEmpty() && s.name != only)
                continue;
            const QString name = QStringLiteral("Bench_") + s.name;
            // The owner's connection: makes and drops the shared journal's tables.
            const QString ownerName = QStringLiteral("bench-owner-") + s.name;
            QSqlDatabase owner = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), ownerName);
            owner.setDatabaseName(
                Database::qtDatabaseName(Database::connectionString(s.dsn, s.owner, s.ownerPassword)));
            if (!owner.open())
                fail(owner.lastError().text());
            makeSharedJournal(owner, s);
            g_cleanups.push_back([ownerName] {
                QSqlDatabase db = QSqlDatabase::database(ownerName);
                dropSharedJournal(db);
            });
            const QDate firstDay = firstUnheldDay(owner);

            Database db(name);
            db.setAliasName(s.dsn);
            db.setLogin(s.user, s.password);
            db.open();
            LocalJournal journal(dir.filePath(s.name + QStringLiteral("-journal.db")));
            SharedJournal shared(name);
            if (!HoldsSharedJournal(name))
                fail(QStringLiteral("the clerk does not see the shared journal's tables"));
            shared.check();
            Catalogue plain(name);
            Catalogue journaled(name);
            journaled.setJournal(&journal);
            Catalogue inDatabase(name);
            inDatabase.setJournal(&shared);
            Floor::Connection floor(Database::connectionString(s.dsn, s.user, s.password).toStdString());
            FloorJournal floorJournal(floor, db);

            say(s.name + QStringLiteral(": F5 road from %1").arg(firstDay.toString(Qt::ISODate)));
            // The F5 road: each side corrects its own records, in turns; each
            // round writes a day no row holds yet.
            std::vector<double> times[SideCount];
            for (int i = 0; i < roadRuns; ++i) {
                const QDate date = firstDay.addDays(i);
                for (int side = 0; side < SideCount; ++side) {
                    const QString barcode = random.at(SideCount * i + side);
                    Catalogue &cat = side == Local ? journaled : side == Shared ? inDatabase : plain;
                    if (!cat.find(barcode))
                        fail(QStringLiteral("barcode %1 not found").arg(barcode));
                    QElapsedTimer t;
                    t.start();
                    switch (side) {
                    case PlainOdbc:
                        floor.writeDates(cat.CurBookCode.toLong(), date.toString(Qt::ISODate).toStdString());
                        break;
                    case OdbcWithJournal:
                        floorJournal.correct(cat.CurBookCode.toLong(), cat.CurBarcode, cat.labels[Catalogue::Title],
                                             s.dsn, date);
                        break;
                    default:
                        cat.writeDates(DateChoices{}, date);
                    }
                    times[side].push_back(msSince(t));
                }
            }
            const qint64 entries = shared.count(JournalFilter{});
            if (entries != 2 * roadRuns)
                fail(QStringLiteral("the shared journal holds %1 entries, not %2").arg(entries).arg(2 * roadRuns));
            const QString f5 = QStringLiteral("F5 (one record, all dates, all copies)");
            table += row(f5 + QStringLiteral(", local journal"), s.name, times[Local], times[NoJournal],
                         QStringLiteral("no journal"));
            table += row(f5 + QStringLiteral(", no journal"), s.name, times[NoJournal], times[PlainOdbc],
                         QStringLiteral("plain ODBC"));
            table += row(f5 + QStringLiteral(", shared journal"), s.name, times[Shared], times[OdbcWithJournal],
                         QStringLiteral("plain ODBC with the same journal writes"));
            table += row(f5 + QStringLiteral(", shared journal"), s.name, times[Shared], times[Local],
                         QStringLiteral("local journal"));
            table += row(f5 + QStringLiteral(", shared journal"), s.name, times[Shared], times[NoJournal],
                         QStringLiteral("no journal"));
            table += row(QStringLiteral("plain ODBC with the shared journal's writes"), s.name, times[OdbcWithJournal],
                         times[PlainOdbc], QStringLiteral("plain ODBC"));
            {
                // What the shared journal adds to a correction, against what
                // its reads and writes cost through plain ODBC.
                const double added = percentile(times[Shared], 0.5) - percentile(times[NoJournal], 0.5);
                const double floorAdded = percentile(times[OdbcWithJournal], 0.5) - percentile(times[PlainOdbc], 0.5);
                table += QStringLiteral("| shared journal's share of F5 (median with − median without) | %1 | %2 | - | "
                                        "the same through plain ODBC: %3 | %4 |\n")
                             .arg(s.name, ms(added), ms(floorAdded),
                                  floorAdded > 0 ? QString::number(added / floorAdded, 'f', 2) : QStringLiteral("-"));
            }

            say(s.name + QStringLiteral(": the 100,000-copy record"));
            // The 100,000-copy record: correction and undo, in turns with plain ODBC.
            if (!journaled.find(big))
                fail(QStringLiteral("the big record's barcode is not found"));
            const long code = journaled.CurBookCode.toLong();
            std::vector<double> correct, undo, rawCorrect, rawUndo;
            for (int i = 0; i < bigRuns; ++i) {
                const QDate date = firstDay.addDays(roadRuns + i);
                QElapsedTimer t;
                t.start();
                journaled.writeDates(DateChoices{}, date);
                correct.push_back(msSince(t));
                say(QStringLiteral("correction %1 ms").arg(correct.back()));
                const qint64 id = *journaled.latestUndoable();
                t.restart();
                const TakeBackResult out = journaled.takeBack(id);
                undo.push_back(msSince(t));
                say(QStringLiteral("undo %1 ms").arg(undo.back()));
                if (out.plan.leftAlone() > 0 || out.restored() < 100000)
                    fail(QStringLiteral("the undo of the big record left rows alone"));

                // The same statements through plain ODBC.
                const JournalEntry e = journal.entry(id);
                const std::string w = DateText(date).toStdString();
                QStringList unbound;
                const std::string oldCat = StoredValueSql(e.oldCatalogueDate, unbound).toStdString();
                const std::string oldInit =
                    StoredValueSql(e.rows.first().initialRegistrationDate, unbound).toStdString();
                const std::string oldLog = StoredValueSql(e.rows.first().shelvingDate, unbound).toStdString();
                if (!unbound.isEmpty())
                    fail(QStringLiteral("the big record's dates are not plain dates"));
                t.restart();
                floor.writeDates(code, w);
                rawCorrect.push_back(msSince(t));
                t.restart();
                floor.execText("update lib_bianma set bm_date=" + oldCat + "\r\nwhere bm_code=" + std::to_string(code)
                               + "\r\nand bm_date='" + w + "'\r\n");
                floor.execText("update lib_tiaoma set tm_initdate=" + oldInit + ",tm_logdate=" + oldLog
                               + "\r\nwhere tm_code=" + std::to_string(code) + "\r\nand tm_initdate='" + w
                               + "'\r\nand tm_logdate='" + w + "'\r\n");
                rawUndo.push_back(msSince(t));
            }
            table += row(QStringLiteral("100,000-copy record: correction, all dates, all copies, local journal"),
                         s.name, correct, rawCorrect, QStringLiteral("plain ODBC"));
            table += row(QStringLiteral("100,000-copy record: its undo"), s.name, undo, rawUndo,
                         QStringLiteral("plain ODBC"));
            journaled.find(QString());
            plain.find(QString());
            inDatabase.find(QString());

            if (s.scripts != QLatin1String("sqlite")) {
                // A shared journal of 1,000,000 entries and the history
                // window: its first screen (every computer's entries), then
                // this computer's only.
                say(s.name + QStringLiteral(": a shared journal of 1,000,000 entries"));
                shared.close();
                makeSharedJournal(owner, s);
                QElapsedTimer t;
                t.start();
                fillSharedJournal(owner, s.dsn, 6);
                exec(owner, s.scripts == QLatin1String("mariadb") ? QStringLiteral("analyze table zentor_journal_entry")
                                                                  : QStringLiteral("analyze zentor_journal_entry"));
                say(QStringLiteral("filled in %1 s").arg(msSince(t) / 1000, 0, 'f', 1));
                const QString columns = QStringLiteral(
                    "id, entry_uid, at_utc, computer, os_user, data_source, book_code, barcode, title, kind, "
                    "new_date, catalogue_date, initial_registration_date, shelving_date, all_copies, undoes, "
                    "undone_by, catalogue_step, copy_step, old_catalogue_date, new_catalogue_date, "
                    "catalogue_left_alone, copy_rows, left_alone_rows, message");
                const QString firstPage =
                    QStringLiteral("select %1 from zentor_journal_entry order by id desc limit %2")
                        .arg(columns)
                        .arg(JournalListModel::PageSize);
                const QString deskPage = QStringLiteral("select %1 from zentor_journal_entry where computer='%2' "
                                                        "order by id desc limit %3")
                                             .arg(columns, ThisDesk)
                                             .arg(JournalListModel::PageSize);
                for (const QString &sql : {firstPage, deskPage}) {
                    const QString prefix = s.scripts == QLatin1String("mariadb")
                                               ? QStringLiteral("analyze format=json ")
                                               : QStringLiteral("explain analyze ");
                    say(QStringLiteral("plan of: %1\n%2")
                            .arg(sql, column(owner, prefix + sql).join(QLatin1Char('\n'))));
                }

                std::vector<double> screen, deskScreen, rawPage, rawDeskPage;
                std::vector<Floor::Connection::Row> rows;
                for (int i = 0; i < windowRuns; ++i) {
                    t.restart();
                    {
                        SharedJournal j(name);
                        j.setComputer(ThisDesk);
                        THistory h(&j, QString(), {});
                        h.show();
                        QApplication::processEvents();
                        auto *view = h.findChild<QTableView *>(QStringLiteral("tvEntries"));
                        if (view->model()->rowCount() < 20)
                            fail(QStringLiteral("the history window shows %1 rows").arg(view->model()->rowCount()));
                        h.grab();
                        screen.push_back(msSince(t));
                        // This computer's entries only: from ticking the box
                        // to the list drawn again.
                        t.restart();
                        h.findChild<QCheckBox *>(QStringLiteral("cbThisComputer"))->setChecked(true);
                        QApplication::processEvents();
                        h.grab();
                        deskScreen.push_back(msSince(t));
                        if (h.model()->rowCount() < 20
                            || h.model()->entryAt(h.model()->rowCount() - 1).computer != ThisDesk)
                            fail(QStringLiteral("the list of this computer's entries is wrong"));
                    }
                    // The same statements through plain ODBC, every row read.
                    t.restart();
                    floor.run(firstPage.toStdString(), {}, &rows);
                    rawPage.push_back(msSince(t));
                    t.restart();
                    floor.run(deskPage.toStdString(), {}, &rows);
                    rawDeskPage.push_back(msSince(t));
                    if (rows.size() != std::size_t(JournalListModel::PageSize))
                        fail(QStringLiteral("plain ODBC read %1 rows of this computer").arg(rows.size()));
                }
                table += row(QStringLiteral("history window, first screen, shared journal of 1,000,000 entries"),
                             s.name, screen, rawPage, QStringLiteral("its page through plain ODBC"));
                table += row(QStringLiteral("history window, this computer only (1 % of the entries)"), s.name,
                             deskScreen, rawDeskPage, QStringLiteral("its page through plain ODBC"));
            }
            dropSharedJournal(owner);
            g_cleanups.pop_back();
            owner.close();
            owner = QSqlDatabase();
            QSqlDatabase::removeDatabase(ownerName);
        }

        // A journal of 100,000 entries, and the history window's first screen.
        const QString path = dir.filePath(QStringLiteral("history-journal.db"));
        {
            LocalJournal j(path);
            j.open();
        }
        {
            QSqlDatabase fill = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench-fill"));
            fill.setDatabaseName(path);
            if (!fill.open())
                fail(fill.lastError().text());
            fill.transaction();
            QSqlQuery q(fill);
            q.prepare(QStringLiteral(
                "insert into entries (at, os_user, data_source, book_code, barcode, title, new_date, catalogue_date, "
                "initial_registration_date, shelving_date, all_copies, catalogue_step, copy_step, "
                "old_catalogue_date, copy_rows) values (?, 'librarian', 'BenchSQLite', ?, ?, ?, '2031-05-06', 1, 1, 1, "
                "1, 2, 2, '2020-01-01 00:00:00', 3)"));
            QDateTime at(QDate(2025, 1, 1), QTime(8, 0));
            for (int i = 0; i < 100000; ++i) {
                q.bindValue(0, at.addSecs(i * 60).toString(Qt::ISODateWithMs));
                q.bindValue(1, QString::number(1000001 + i % 300000));
                q.bindValue(2, QStringLiteral("A%1").arg(10000001 + i));
                q.bindValue(3, QStringLiteral("大学计算机基础（第%1版）").arg(i % 9 + 1));
                if (!q.exec())
                    fail(q.lastError().text());
            }
            fill.commit();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("bench-fill"));
        std::vector<double> firstScreen, bare;
        for (int i = 0; i < windowRuns; ++i) {
            QElapsedTimer t;
            t.start();
            {
                LocalJournal j(path);
                THistory h(&j, QStringLiteral("BenchSQLite"), {});
                h.show();
                QApplication::processEvents();
                auto *view = h.findChild<QTableView *>(QStringLiteral("tvEntries"));
                if (view->model()->rowCount() < 20)
                    fail(QStringLiteral("the history window shows too few rows"));
                h.grab();
                firstScreen.push_back(msSince(t));
            }
            // The yardstick: an empty dialog of the same size, shown and drawn.
            t.restart();
            {
                QDialog d;
                d.resize(1120, 460);
                auto *v = new QTableView(&d);
                v->resize(1100, 400);
                d.show();
                QApplication::processEvents();
                d.grab();
                bare.push_back(msSince(t));
            }
        }
        table += row(QStringLiteral("history window, first screen, 100,000-entry local journal"),
                     QStringLiteral("journal"), firstScreen, bare, QStringLiteral("empty dialog of the same size"));
    } catch (const ZentorError &e) {
        fail(e.message());
    } catch (const std::exception &e) {
        fail(QString::fromLocal8Bit(e.what()));
    }
    std::fputs(qPrintable(table), stdout);
    if (!summaryFile.isEmpty()) {
        QFile f(summaryFile);
        if (f.open(QIODevice::WriteOnly))
            f.write(table.toUtf8());
    }
    return 0;
}
