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
// --tsv=FILE the lines of bench/run.sh's summary;
// --road=N corrections per side of the F5 road (default 300); --quick fewer
// of everything (the road 60 per side unless --road says otherwise);
// --only=sqlite|postgres|mariadb one library database only.

#include "benchstats.h"
#include "support/desk.h"
#include "catalogue/journal.h"
#include "catalogue/journalschema.h"
#include "catalogue/sharedjournal.h"
#include "common/unGlobal.h"
#include "common/zentorerror.h"
#include "forms/frmHistory.h"
#include "platform/database.h"

#include "catalogue/journalexport.h"

#include "durablelog.h"
#include "floorwindow.h"
#include "odbcfloor.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlDriver>
#include <QJsonArray>
#include <QJsonDocument>
#include <QHash>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QStandardItemModel>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QUuid>

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <unistd.h>
#include <vector>

namespace {

// One library database the run measures. main fills it by position, so the order of the fields
// matters: name, dsn, user, password, owner, ownerPassword, scripts. user and password are the
// login the program's side and the plain ODBC side use; the owner's login makes, fills and drops
// the journal's tables.
struct Source {
    // name is what --only is compared with and what the connection names and journal files are
    // built from; dsn is the section name in the odbc.ini that main writes. name and scripts are
    // not interchangeable: for PostgreSQL they are "postgres" and "postgresql".
    QString name, dsn, user, password;
    // The login that owns the library database (none for SQLite) and the
    // engine's word in the names of the journal scripts.
    QString owner, ownerPassword, scripts;
};

// Read from the nanosecond counter so that fractions of a millisecond survive: 1,500,000 ns gives
// 1.5. The timer goes on running, so a caller that times a second step must restart it.
double msSince(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

QString ms(double v)
{
    return QString::number(v, 'f', 2);
}

// One Markdown line of six cells; the yardstick's name and its median share the fifth. The ratio
// is the tool's median over the other's, so above 1 means the tool is slower: 6 ms against 4 ms
// gives 1.50. Both vectors need at least one time in them.
QString row(const QString &what, const QString &source, std::vector<double> &tool, std::vector<double> &other,
            const QString &otherName)
{
    const double tm = percentile(tool, 0.5), om = percentile(other, 0.5);
    // Dividing is skipped when the other median is 0 and a dash stands in the cell. All seven
    // texts go in through one arg() call, so a percent sign in a label is not taken for a place
    // marker by a later one.
    return QStringLiteral("| %1 | %2 | %3 | %4 | %5: %6 | %7 |\n")
        .arg(what, source, ms(tm), ms(percentile(tool, 0.99)), otherName, ms(om),
             om > 0 ? QString::number(tm / om, 'f', 2) : QStringLiteral("-"));
}

// Progress on stderr, so a long run shows where it is.
void say(const QString &what)
{
    // stdout is left to the finished table, so it can be redirected without the progress lines in
    // it.
    std::fprintf(stderr, "bench_journal: %s\n", qPrintable(what));
}

// What a failed run must still undo in the library databases (the shared
// journal's tables), newest first.
std::vector<std::function<void()>> g_cleanups;

// Runs what is still registered and leaves the list empty, so calling it again does nothing.
void runCleanups()
{
    while (!g_cleanups.empty()) {
        // Taken off the list before it is run: if a cleanup itself ends in fail(), which calls
        // runCleanups() again, the same cleanup is not started a second time.
        const std::function<void()> f = std::move(g_cleanups.back());
        g_cleanups.pop_back();
        f();
    }
}

// Ends the run with status 1. std::exit does not unwind the stack, so destructors of main's locals
// do not run; what must be undone in a database has to be in g_cleanups. As it does not return,
// callers go on after a check without an else.
[[noreturn]] void fail(const QString &what)
{
    std::fprintf(stderr, "bench_journal: %s\n", qPrintable(what));
    runCleanups();
    std::exit(1);
}

// The environment variable is asked first, so a built program can be pointed at another source
// tree; the path compiled in is used when the variable is unset or empty.
QString sourceFile(const QString &relative)
{
    QString root = qEnvironmentVariable("ZENTOR_SOURCE_DIR");
    if (root.isEmpty())
        root = QStringLiteral(ZENTOR_SOURCE_DIR);
    return root + QLatin1Char('/') + relative;
}

// For statements that must succeed: an error ends the run, with the database's message and the
// statement's text. Where a failure is acceptable, as in dropSharedJournal, QSqlQuery is used
// directly instead.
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
    // The lines of a statement are joined with line breaks again, not spaces, so a "--" comment
    // among them would still end where its line ends. The first statement that fails ends the run.
    for (const QStringList &statement : JournalSchema::Statements(QString::fromUtf8(f.readAll())))
        exec(db, statement.join(QLatin1Char('\n')));
}

// The first column of each row, as text. A NULL comes out as an empty string: "select max(...)" on
// an empty table gives one empty entry, not an empty list, and firstUnheldDay relies on being able
// to tell that from a date.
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

// Leaves the database without the journal, whether or not it was there. It runs before the tables
// are made, at the end of each source, and as the cleanup of a failed run.
void dropSharedJournal(QSqlDatabase &db)
{
    // The rows refer to the entries: dropped first.
    for (const char *t : {"zentor_journal_row", "zentor_journal_entry", "zentor_journal_version"}) {
        // The result is ignored on purpose: ending the run here would go through fail(), which may
        // be what called this function.
        QSqlQuery q(db);
        q.exec(QStringLiteral("drop table if exists %1").arg(QLatin1String(t)));
    }
    // The routines are functions on PostgreSQL and procedures on MariaDB, and "drop" needs the
    // right word. SQLite has no stored routines; the statements fail there and the failure is
    // passed over.
    const bool pg = db.driver()->dbmsType() == QSqlDriver::PostgreSQL;
    for (const char *r : {"zentor_journal_add", "zentor_journal_add_rows", "zentor_journal_set_step",
                          "zentor_journal_set_outcome", "zentor_journal_set_undone", "zentor_journal_seal_entry"}) {
        QSqlQuery q(db);
        q.exec(QStringLiteral("drop %1 if exists %2")
                   .arg(pg ? QStringLiteral("function") : QStringLiteral("procedure"), QLatin1String(r)));
    }
}

// The shared journal's tables made afresh by the owner, with the clerk's rights.
void makeSharedJournal(QSqlDatabase &db, const Source &s)
{
    // Whatever an interrupted run left behind is dropped first, so the scripts that create the
    // tables start from nothing.
    dropSharedJournal(db);
    for (const QString &script : JournalSchema::UpgradeScripts(s.scripts, 0))
        execScript(db, sourceFile(QStringLiteral("scripts/schema/") + script));
    // SQLite has no accounts to grant rights to, so there is no grants script to run for it. On
    // the servers the clerk could not use the owner's new tables without this step.
    if (s.scripts != QLatin1String("sqlite"))
        execScript(db, sourceFile(QStringLiteral("scripts/rights/%1-journal-grants.sql").arg(s.scripts)));
}

// The second member is the null flag, so an empty QString goes out as an empty text and not as
// NULL.
Floor::Connection::Text wide(const QString &text)
{
    return {text.toStdU16String(), false};
}

// Each line gets its CR LF, the last one too: {"a", "b"} gives "a\r\nb\r\n".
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
    // Both references are kept, so the connection and the Database must outlive this object. The
    // Database is asked for its engine and for the text form of a column; no statement of this
    // class runs on it.
    FloorJournal(Floor::Connection &c, const Database &db) : m_c(c), m_db(db) {}

    // Corrects one record and journals it on the same connection. The steps share the list
    // `bound`: building a statement's text fills it and params() empties it, so each text must be
    // complete before params() is called, and must be run before the next one is begun.
    void correct(long code, const QString &barcode, const QString &title, const QString &dataSource, const QDate &date)
    {
        using Text = Floor::Connection::Text;
        const std::string k = std::to_string(code);
        const QString w = DateText(date);
        const std::string ws = w.toStdString();
        std::vector<Floor::Connection::Row> cat, copies, id;
        // The old values have to be read before the updates, which overwrite them; they go into
        // the entry and its rows as the values before the correction.
        m_c.run(lines({"select " + exact("bm_date") + " from lib_bianma", "where bm_code=" + k}), {}, &cat);
        m_c.run(lines({"select tm_barcode," + exact("tm_initdate") + "," + exact("tm_logdate") + " from lib_tiaoma",
                       "where tm_code=" + k}),
                {}, &copies);
        // The later code reads cat[0][0] without a test and sends the copies' rows in a single
        // statement or call, hence at least one row of each and at most 400 copies. The
        // 100,000-copy record does not come this way.
        if (cat.empty() || copies.empty() || copies.size() > 400)
            fail(QStringLiteral("floor: record %1 has no copies or too many").arg(code));

        // Plain texts go into the statements as literals, others are bound:
        // the rule of the program's own statements (StoredValueSql).
        QStringList bound;
        // Gives the SQL text of a value. If the value has to be bound, its text is left in
        // `bound`, to be picked up by params().
        const auto sql = [&bound](const StoredValue &v) {
            return StoredValueSql(v, bound).toStdString();
        };
        // Keeps NULL apart from an empty text, so a copy that had no date is journaled as having
        // had none.
        const auto stored = [](const Text &t) {
            return t.null ? StoredValue() : StoredValue(QString::fromStdU16String(t.value));
        };
        // Hands over the gathered values and clears the list. Without the clear, the insert of the
        // rows would be sent the parameters of the entry's insert as well.
        const auto params = [&bound] {
            std::vector<Text> out;
            for (const QString &p : std::as_const(bound))
                out.push_back(wide(p));
            bound.clear();
            return out;
        };
        // The same calls as the program's: on a server the entry and its
        // rows in one call of the journal's routine, its outcomes through
        // the routine that records them; on SQLite the statements.
        const bool server = m_db.engine() != Database::Engine::SQLite;
        const bool pg = m_db.engine() == Database::Engine::PostgreSQL;
        std::string entry;
        m_c.begin();
        if (server) {
            // One array per copy: barcode, the two dates before, the two dates written, and 0 for
            // its fate. A missing old date becomes a JSON null. These are the columns of the
            // SQLite insert further down, without the entry number and the sequence number.
            QJsonArray rows;
            for (std::size_t i = 0; i < copies.size(); ++i)
                rows.append(QJsonArray{
                    QString::fromStdU16String(copies[i][0].value),
                    copies[i][1].null ? QJsonValue() : QJsonValue(QString::fromStdU16String(copies[i][1].value)),
                    copies[i][2].null ? QJsonValue() : QJsonValue(QString::fromStdU16String(copies[i][2].value)), w, w,
                    0});
            // PostgreSQL picks a function by the types of its arguments, so texts and nulls are
            // cast to a definite type. MariaDB's call takes them as they are.
            const auto str = [&](const StoredValue &v) {
                const std::string t = sql(v);
                return pg ? "cast(" + t + " as varchar)" : t;
            };
            // The arguments are positional, so their order is fixed by the routine. The question
            // mark near the end stands for the JSON text of the rows; the placeholders that str()
            // may produce all come before it.
            const std::string args =
                str(QUuid::createUuid().toString(QUuid::WithoutBraces)) + ","
                + str(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"))) + ","
                + str(m_computer) + "," + str(m_osUser) + "," + str(dataSource) + "," + str(QString::number(code)) + ","
                + str(barcode) + "," + str(title) + ",0," + str(w) + ",1,1,1,1,"
                + (pg ? "cast(null as bigint)" : "null") + ",1,1," + str(stored(cat[0][0])) + "," + str(w) + ",0,"
                + std::to_string(copies.size()) + ",0,"
                + (pg ? "cast(null as varchar),cast(null as varchar)," : "null,null,") + (pg ? "cast(? as text)" : "?")
                + ",1";
            // The values gathered for the arguments come first and the JSON is added after them,
            // because its placeholder is the last one in the text.
            std::vector<Text> p = params();
            p.push_back(wide(QString::fromUtf8(QJsonDocument(rows).toJson(QJsonDocument::Compact))));
            // A PostgreSQL function is read with a select and a MariaDB procedure is called;
            // either way the entry's number is read from the first column of the first row.
            m_c.run(lines({(pg ? "select * from zentor_journal_add(" : "call zentor_journal_add(") + args + ")"}), p,
                    &id);
        } else {
            // In the order of the column list below. Both steps start at 1 and record() sets them
            // to 2. The row counts are written before the rows exist, which holds because the rows
            // follow in the same transaction: with three copies, copy_rows, rows_added and
            // sealed_rows are all 3.
            const std::string values =
                sql(QUuid::createUuid().toString(QUuid::WithoutBraces)) + ","
                + sql(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"))) + ","
                + sql(m_computer) + "," + sql(m_osUser) + "," + sql(dataSource) + "," + sql(QString::number(code)) + ","
                + sql(barcode) + "," + sql(title) + ",0," + sql(w) + ",1,1,1,1,null,null,1,1," + sql(stored(cat[0][0]))
                + "," + sql(w) + ",0," + std::to_string(copies.size()) + ",0,null,"
                + sql(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"))) + ","
                + std::to_string(copies.size()) + "," + std::to_string(copies.size()) + ",1";
            const std::string insert = lines(
                {"insert into zentor_journal_entry (entry_uid, at_utc, computer, os_user, data_source, book_code, "
                 "barcode, title, kind, new_date, catalogue_date, initial_registration_date, shelving_date, "
                 "all_copies, undoes, undone_by, catalogue_step, copy_step, old_catalogue_date, "
                 "new_catalogue_date, catalogue_left_alone, copy_rows, left_alone_rows, message, desk_at_utc, "
                 "rows_added, sealed_rows, outcome_recorded)",
                 "values (" + values + ")"});
            m_c.run(insert, params());
            // SQLite keeps this number per connection, so it has to be asked for on the connection
            // that inserted, before another insert there replaces it.
            m_c.run("select last_insert_rowid()", {}, &id);
        }
        if (id.empty())
            fail(QStringLiteral("floor: no entry number"));
        entry = QString::fromStdU16String(id.front().front().value).toStdString();
        // On a server the routine was already given the rows. Here one insert carries them all,
        // numbered from 0: entry 7 with two copies gives "(7,0,...),(7,1,...)".
        if (!server) {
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
        }
        m_c.commit();
        // Step 0 is the record's date and step 1 the copies' dates. The entry was committed with
        // both at 1, and each is moved to 2 after its own update.
        const auto record = [&](int step) {
            if (!server) {
                m_c.run(lines({std::string("update zentor_journal_entry set ") + (step ? "copy_step" : "catalogue_step")
                               + "=2 where id=" + entry}));
                return;
            }
            const std::string a = entry + "," + std::to_string(step) + ",2," + (pg ? "cast(null as varchar)" : "null");
            m_c.run(
                lines({(pg ? "select * from zentor_journal_set_step(" : "call zentor_journal_set_step(") + a + ")"}));
        };

        // The order is what the journal depends on: a run stopped between an update and its
        // record() leaves that step at 1 in the entry, which is already committed.
        m_c.execText(Floor::Connection::catalogueDateText(code, ws));
        record(0);
        m_c.execText(Floor::Connection::copyDateText(code, ws));
        record(1);
    }

private:
    // The column is selected as the text form that Database gives for it, under its own name
    // again. The name goes into the statement as it stands, so pass column names only.
    std::string exact(const char *c) const { return m_db.exactText(QLatin1String(c)).toStdString() + " as " + c; }

    Floor::Connection &m_c;
    const Database &m_db;
    // Both names are looked up once, when the object is made, so the timed corrections do not
    // include the lookups.
    const QString m_computer = ThisComputer();
    const QString m_osUser = OperatingSystemUser();
};

// The first day after every date the library holds: a correction writing
// it, or a later day, writes a date no row holds yet.
QDate firstUnheldDay(QSqlDatabase &db)
{
    // The lower limit for a library whose dates are older or missing: the first day returned is
    // then 2031-01-02.
    QDate last(2031, 1, 1);
    for (const QString &sql : {QStringLiteral("select max(bm_date) from lib_bianma"),
                               QStringLiteral("select max(tm_initdate) from lib_tiaoma"),
                               QStringLiteral("select max(tm_logdate) from lib_tiaoma")}) {
        const QStringList v = column(db, sql);
        // Only the date part is parsed: "2031-05-06 00:00:00" is cut to "2031-05-06". An empty
        // text from a table without dates gives an invalid date, which the next test passes over.
        const QDate d = v.isEmpty() ? QDate() : QDate::fromString(v.first().left(10), Qt::ISODate);
        if (d.isValid() && d > last)
            last = d;
    }
    // Far from the end of MariaDB's datetime range (9999) for thousands of runs.
    if (last.year() > 9000)
        fail(QStringLiteral("the library's dates reach %1: make it anew").arg(last.toString(Qt::ISODate)));
    // The F5 road leaves its dates in the library, one day per round, so the next run starts
    // later. If the latest date held is 2031-05-06, this run's first day is 2031-05-07.
    return last.addDays(1);
}

// The computer whose entries the "this computer" list shows: one in a hundred.
const QString ThisDesk = QStringLiteral("bench-this-desk");

// A shared journal of `n` entries, made by the owner with one statement: a
// hundred desks' corrections, ThisDesk's every hundredth.
void fillSharedJournal(QSqlDatabase &db, const QString &dataSource, int digits)
{
    // A table of the ten digits. Joined with itself `digits` times without a condition it gives
    // ten to that power of rows, so 6 makes 1,000,000 entries without a loop of inserts.
    const QString d = QStringLiteral("(select 0 as n union all select 1 union all select 2 union all select 3 "
                                     "union all select 4 union all select 5 union all select 6 union all select 7 "
                                     "union all select 8 union all select 9)");
    QStringList from, sum;
    qint64 scale = 1;
    for (int i = 0; i < digits; ++i) {
        from << d + QStringLiteral(" d%1").arg(i);
        // Each copy of the table supplies one decimal digit of i: 2 from d0 and 4 from d1, with
        // zeros elsewhere, make 42. So each number from 0 up occurs once.
        sum << QStringLiteral("d%1.n*%2").arg(i).arg(scale);
        scale *= 10;
    }
    // i = 142 has 42 as its last two digits, so it belongs to ThisDesk, with book code 1000143 and
    // barcode A10000143. The space after each modulo sign is needed: "%100" written together would
    // be read by arg() as a place marker.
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

// The lines of bench/run.sh's summary: operation, engine, tool median, floor
// median, ratio, runs (times in ms).
QString g_tsv;

// The same medians and ratio as row(), for the other output, without the 99th percentile. An
// operation with no times on either side gets no line.
void tsvLine(const QString &what, const QString &engine, const std::vector<double> &tool,
             const std::vector<double> &floor)
{
    if (tool.empty() || floor.empty())
        return;
    const double tm = percentile(tool, 0.5), fm = percentile(floor, 0.5);
    // The number of runs is put in by a second arg(), which replaces the lowest marker still in
    // the text. A label must therefore hold no marker of its own from %1 to %6.
    g_tsv += QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6\n")
                 .arg(what, engine, ms(tm), ms(fm), fm > 0 ? QString::number(tm / fm, 'f', 2) : QStringLiteral("–"))
                 .arg(tool.size());
}

// Takes Source::name, not Source::scripts: "postgresql" would come back unchanged.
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

// How many copies of record `code` hold `dateText` as both copy dates: what
// a correction wrote, checked after it and after its undo.
long holding(Floor::Connection &c, long code, const std::string &dateText)
{
    // Both dates must equal the text, so a copy with one of them changed is not counted. -1 means
    // the query gave no row, which is different from 0 copies. The date goes into the statement as
    // it stands, so it has to be in the form DateText writes.
    std::vector<Floor::Connection::Row> rows;
    c.run("select count(*) from lib_tiaoma\r\nwhere tm_code=" + std::to_string(code) + "\r\nand tm_initdate='"
              + dateText + "'\r\nand tm_logdate='" + dateText + "'\r\n",
          {}, &rows);
    return rows.empty() ? -1 : QString::fromStdU16String(rows[0][0].value).toLong();
}

// Gives -1 as holding() does when there is no row. Two failed counts would compare equal, which is
// why the caller also tests for a count above 0.
long copyCount(Floor::Connection &c, long code)
{
    std::vector<Floor::Connection::Row> rows;
    c.run("select count(*) from lib_tiaoma\r\nwhere tm_code=" + std::to_string(code) + "\r\n", {}, &rows);
    return rows.empty() ? -1 : QString::fromStdU16String(rows[0][0].value).toLong();
}

// A desk's journal file of `n` entries, filled in one transaction.
void fillLocalJournal(const QString &path, int n)
{
    {
        // LocalJournal makes the file and its tables, so the insert below meets the journal's own
        // schema. The object is gone before SQLite opens the file directly.
        LocalJournal j(path);
        j.open();
    }
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK)
        fail(QStringLiteral("cannot open %1").arg(path));
    // Without an open transaction SQLite would commit, and sync the file, after every single
    // insert.
    sqlite3_exec(db, "begin", nullptr, nullptr, nullptr);
    sqlite3_stmt *insert = nullptr;
    // Prepared once and run n times. The four placeholders are the time, book code, barcode and
    // title. The data source is fixed as 'BenchSQLite', the name the history windows on these
    // files are opened with; under another name they would be asking for a source with no entries.
    sqlite3_prepare_v2(db,
                       "insert into entries (at, os_user, data_source, book_code, barcode, title, new_date, "
                       "catalogue_date, initial_registration_date, shelving_date, all_copies, catalogue_step, "
                       "copy_step, old_catalogue_date, copy_rows) values (?, 'librarian', 'BenchSQLite', ?, ?, ?, "
                       "'2031-05-06', 1, 1, 1, 1, 2, 2, '2020-01-01 00:00:00', 3)",
                       -1, &insert, nullptr);
    // One entry a minute from here on, so the times rise with the ids: entry i = 60 is at 09:00.
    const QDateTime start(QDate(2020, 1, 1), QTime(8, 0));
    for (int i = 0; i < n; ++i) {
        // The time as the journal writes it: with the desk's offset.
        const QDateTime when = start.addSecs(qint64(i) * 60);
        // A local QDateTime prints without its offset. Converting it to the same moment with a
        // fixed offset makes the ISO text carry it.
        const QByteArray at = when.toOffsetFromUtc(when.offsetFromUtc()).toString(Qt::ISODateWithMs).toUtf8();
        // The codes repeat after 300,000 entries while the barcodes do not, as in the shared
        // journal's fill: i = 0 gives code 1000001 and barcode A10000001.
        const QByteArray code = QByteArray::number(1000001 + i % 300000);
        const QByteArray barcode = "A" + QByteArray::number(10000001 + i);
        const QByteArray title = QStringLiteral("大学计算机基础（第%1版）").arg(i % 9 + 1).toUtf8();
        // SQLITE_TRANSIENT makes SQLite take its own copy of the bytes, so nothing depends on how
        // long these arrays live.
        sqlite3_bind_text(insert, 1, at.constData(), int(at.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, code.constData(), int(code.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, barcode.constData(), int(barcode.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 4, title.constData(), int(title.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(insert) != SQLITE_DONE)
            fail(QString::fromUtf8(sqlite3_errmsg(db)));
        // A statement that has been stepped must be reset before values can be bound to it again.
        sqlite3_reset(insert);
    }
    // Finalized before the file is closed, since sqlite3_close refuses while a statement is still
    // open.
    sqlite3_finalize(insert);
    if (sqlite3_exec(db, "commit", nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(QString::fromUtf8(sqlite3_errmsg(db)));
    sqlite3_close(db);
}

// The floor of the history window's Ctrl+End: a plain table view of the
// history window's size over a plain model; Ctrl+End reads the oldest page
// (`readOldest`: the entries, oldest first, every column as text) into the
// model and scrolls to its bottom.
class FloorHistory : public QWidget
{
public:
    using Page = std::vector<std::vector<QString>>;
    // The view and the model are children of this widget and go with it. The filter on the view
    // lets this class see a key press before the table does. readOldest must return its page
    // oldest first with the id as the first cell; historyCtrlEnd checks the result by that.
    FloorHistory(const QSize &size, int columns, std::function<Page()> readOldest)
        : m_view(new QTableView(this)), m_model(new QStandardItemModel(0, columns, this)), m_read(std::move(readOldest))
    {
        resize(size);
        // A margin of 8 at the left, top and right and 52 below: in a window of 1120 by 460 the
        // view is 1104 by 400.
        m_view->setGeometry(8, 8, size.width() - 16, size.height() - 60);
        m_view->setModel(m_model);
        m_view->installEventFilter(this);
    }
    QTableView *view() const { return m_view; }
    QStandardItemModel *model() const { return m_model; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_view && event->type() == QEvent::KeyPress) {
            auto *key = static_cast<QKeyEvent *>(event);
            // The modifiers are compared exactly, so Ctrl+Shift+End and other combinations go on
            // to the table as usual.
            if (key->key() == Qt::Key_End && key->modifiers() == Qt::ControlModifier) {
                // Read inside the key event, so the time from key to paint includes the query.
                Page page = m_read();
                // Shown as the history shows it: newest at the top.
                std::reverse(page.begin(), page.end());
                // Emptied first, so no text of an earlier page remains in a row or cell that the
                // new page leaves unfilled.
                m_model->setRowCount(0);
                m_model->setRowCount(int(page.size()));
                // The model takes ownership of the items. Cells beyond its columns are dropped,
                // because setItem would otherwise widen the table.
                for (std::size_t r = 0; r < page.size(); ++r)
                    for (std::size_t c = 0; c < page[r].size() && int(c) < m_model->columnCount(); ++c)
                        m_model->setItem(int(r), int(c), new QStandardItem(page[r][c]));
                m_view->scrollToBottom();
                // True ends the event here. Otherwise the table would also carry out its own
                // Ctrl+End, and that would be timed too.
                return true;
            }
        }
        return QWidget::eventFilter(watched, event);
    }

private:
    QTableView *m_view;
    QStandardItemModel *m_model;
    std::function<Page()> m_read;
};

// Key to painted: posted events, the loop, then a synchronous paint.
void paintNow(QWidget *w)
{
    // repaint() paints before it returns, where update() would only ask for a paint later. A timer
    // read after this call has the drawing in it.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    w->repaint();
}

// Ctrl+End in the history window on `journal` and in the floor history,
// `runs` times each in turns. `oldestId` is the entry the last row must show.
void historyCtrlEnd(const std::function<std::unique_ptr<Journal>()> &open, const QString &dataSource,
                    const std::function<FloorHistory::Page()> &readOldest, qint64 oldestId, int runs,
                    std::vector<double> &tool, std::vector<double> &floor)
{
    // Each round opens both windows anew, so no round finds pages that an earlier one loaded.
    // Taking the two in turns spreads a slow spell of the machine over both.
    for (int i = 0; i < runs; ++i) {
        QSize size;
        {
            // Declared before the window that uses it, so it is destroyed after it.
            const std::unique_ptr<Journal> j = open();
            THistory h(j.get(), dataSource, {});
            h.show();
            if (!QTest::qWaitForWindowExposed(&h))
                fail(QStringLiteral("the history window was not exposed"));
            auto *view = h.findChild<QTableView *>(QStringLiteral("tvEntries"));
            view->setFocus();
            // The first screen is loaded and painted before the timer starts; the figure is that
            // of Ctrl+End alone.
            paintNow(&h);
            // The floor's window is given this size, so both sides paint the same area.
            size = h.size();
            QElapsedTimer t;
            t.start();
            QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
            paintNow(&h);
            tool.push_back(msSince(t));
            // Checked after the time has been taken. The entry is looked at only when there is a
            // row, and its id shows that the list really reached the end.
            const int rows = h.model()->rowCount();
            if (rows == 0 || h.model()->entryAt(rows - 1).id != oldestId)
                fail(QStringLiteral("Ctrl+End in the history window does not show the oldest entry"));
        }
        {
            FloorHistory f(size, JournalListModel::ColumnCount, readOldest);
            f.show();
            if (!QTest::qWaitForWindowExposed(&f))
                fail(QStringLiteral("the floor history was not exposed"));
            f.view()->setFocus();
            paintNow(&f);
            QElapsedTimer t;
            t.start();
            QTest::keyClick(f.view(), Qt::Key_End, Qt::ControlModifier);
            paintNow(&f);
            floor.push_back(msSince(t));
            // The page comes oldest first and is reversed for display, so the oldest id stands in
            // the last row. A short page fails as well, since the floor would then have had less
            // to do.
            const int rows = f.model()->rowCount();
            if (rows != JournalListModel::PageSize || f.model()->item(rows - 1, 0)->text() != QString::number(oldestId))
                fail(QStringLiteral("the floor history read the wrong page"));
        }
    }
}

// A field as the export writes it: a text a spreadsheet would take for a
// formula gets an apostrophe in front; quoted when it must be.
void csvFieldTo(QByteArray &out, const char *v, int n)
{
    // The length is tested before the first byte is read: a NULL column arrives as a null pointer
    // with length 0 and leaves an empty field. "=1+1" is written as "'=1+1" inside quotes, and a
    // plain title goes out unchanged.
    const bool formula = n > 0 && std::strchr("=+-@\t\r", v[0]) != nullptr;
    // A formula is quoted in any case, so the search through its bytes is skipped.
    bool quote = formula;
    for (int i = 0; i < n && !quote; ++i)
        quote = v[i] == '"' || v[i] == ',' || v[i] == '\n' || v[i] == '\r';
    if (!quote) {
        out.append(v, n);
        return;
    }
    out += '"';
    if (formula)
        out += '\'';
    // A quote inside a quoted field is doubled: 5" disk becomes "5"" disk".
    for (int i = 0; i < n; ++i) {
        if (v[i] == '"')
            out += '"';
        out += v[i];
    }
    out += '"';
}

// The floor of the CSV export: the same entries read through SQLite's own
// calls and written as the same bytes, into a file beside the target that is
// synced and then renamed over it. The words for what an entry chose and how
// it ended are the journal's (JournalEntry), worked out once for each
// combination of its flags.
qint64 floorCsv(const QString &journalPath, const QString &target)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(journalPath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        fail(QStringLiteral("cannot open %1").arg(journalPath));
    sqlite3_stmt *q = nullptr;
    // Newest first. The column numbers below depend on this order: 0 to 10 go into the file, and
    // 11 to 21 are the flags and numbers from which the words are worked out.
    if (sqlite3_prepare_v2(db,
                           "select id, at, computer, os_user, data_source, book_code, barcode, title, new_date, "
                           "copy_rows, message, catalogue_date, initial_registration_date, shelving_date, all_copies, "
                           "catalogue_step, copy_step, kind, undoes, undone_by, left_alone_rows, catalogue_left_alone "
                           "from entries order by id desc",
                           -1, &q, nullptr)
        != SQLITE_OK)
        fail(QString::fromUtf8(sqlite3_errmsg(db)));
    // In the target's own directory, because rename() works only within one file system.
    const QByteArray temp = (target + QStringLiteral(".part")).toLocal8Bit();
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        fail(QStringLiteral("cannot write %1").arg(target));
    // The byte order mark for UTF-8, then the header as JournalExport gives it: main compares this
    // file with the export's byte for byte.
    QByteArray out("\xEF\xBB\xBF");
    out += JournalExport::csvHeader();
    qint64 total = 0;
    // A write that takes fewer bytes than it was given ends the run like a failed one, so a file
    // with a gap is not renamed over the target.
    const auto flush = [&] {
        if (::write(fd, out.constData(), size_t(out.size())) != out.size())
            fail(QStringLiteral("cannot write %1").arg(target));
        total += out.size();
        out.clear();
    };
    // Keyed by the values of columns 11 to 21. Entries with the same values share their two texts,
    // which saves building a JournalEntry for each row.
    QHash<QByteArray, std::pair<QByteArray, QByteArray>> words;
    // The pointer belongs to SQLite and is good until the statement's next step at the latest, so
    // the bytes are appended at once.
    const auto text = [q](int c) {
        return std::pair(reinterpret_cast<const char *>(sqlite3_column_text(q, c)), sqlite3_column_bytes(q, c));
    };
    while (sqlite3_step(q) == SQLITE_ROW) {
        const auto [id, idn] = text(0);
        out.append(id, idn);
        // The time as "yyyy-MM-dd HH:mm:ss".
        const auto [at, atn] = text(1);
        out += ',';
        // "2020-01-01T08:00:00.000+08:00" becomes "2020-01-01 08:00:00": ten characters from the
        // start and eight from position 11, leaving out the T, the milliseconds and the offset. A
        // shorter text leaves the field empty.
        if (atn >= 19) {
            out.append(at, 10);
            out += ' ';
            out.append(at + 11, 8);
        }
        for (int c = 2; c <= 9; ++c) {
            out += ',';
            // The number of copies stands between two worded fields, so this column writes three:
            // what was chosen, the number, and how the entry ended.
            if (c == 9) {
                // The chosen dates and copies, in words.
                QByteArray key;
                // The space keeps neighbouring numbers apart: 1 and 11 give "1 11 ", while 11 and
                // 1 give "11 1 ". Joined without it both would be "111" and share the wrong words.
                for (int k = 11; k <= 21; ++k)
                    key += QByteArray::number(sqlite3_column_int64(q, k)) + ' ';
                auto w = words.find(key);
                if (w == words.end()) {
                    JournalEntry e;
                    e.choices.set(CorrectedDates::RecordDate, sqlite3_column_int(q, 11));
                    e.choices.set(CorrectedDates::CopyDate[0], sqlite3_column_int(q, 12));
                    e.choices.set(CorrectedDates::CopyDate[1], sqlite3_column_int(q, 13));
                    e.choices.allCopies = sqlite3_column_int(q, 14);
                    e.catalogueStep = StepState(sqlite3_column_int(q, 15));
                    e.copyStep = StepState(sqlite3_column_int(q, 16));
                    e.kind = EntryKind(sqlite3_column_int(q, 17));
                    e.undoes = sqlite3_column_int64(q, 18);
                    e.undoneBy = sqlite3_column_int64(q, 19);
                    e.leftAloneCount = sqlite3_column_int(q, 20);
                    e.catalogueLeftAlone = sqlite3_column_int(q, 21);
                    // Kept as UTF-8, ready to append. The words are written without csvFieldTo, so
                    // they must need no quoting; main's comparison of the two files would show it
                    // if they did.
                    w = words.insert(key, {e.choicesText().toUtf8(), e.stateText().toUtf8()});
                }
                out += w->first;
                out += ',';
                const auto [rows, rowsn] = text(9);
                out.append(rows, rowsn);
                out += ',';
                out += w->second;
                continue;
            }
            const auto [v, n] = text(c);
            csvFieldTo(out, v, n);
        }
        out += ',';
        const auto [message, messagen] = text(10);
        csvFieldTo(out, message, messagen);
        // The login the server recorded: a desk journal has none.
        out += ",\r\n";
        // Written out in pieces of a little over 1,048,576 bytes, which keeps both the number of
        // writes and the memory held small.
        if (out.size() > (1 << 20))
            flush();
    }
    flush();
    sqlite3_finalize(q);
    sqlite3_close(db);
    // The order matters: the bytes are on the disk before the file takes the target's name. The
    // chain stops at the first failure, so after a failed sync or close there is no rename and the
    // old target stays.
    if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temp.constData(), target.toLocal8Bit().constData()) != 0)
        fail(QStringLiteral("cannot write %1").arg(target));
    return total;
}
} // namespace

// Measures each library database in turn, then the desk's own journal files, which need no server.
// The results gather in `table` and g_tsv and are written at the very end, so a run that fails a
// check prints no table.
int main(int argc, char **argv)
{
    // QApplication reads this variable when it is made, so it has to be set before. A platform
    // already chosen in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The process as the program sets it up.
    ReadTimeZoneOnce();
    QString summaryFile, tsvFile;
    int roadRuns = 0;
    bool quick = false;
    QString only;
    // The numbers given to mid() are the lengths of the prefixes, such as 10 for "--summary=".
    // Options not listed here are passed over.
    for (const QString &a : app.arguments().mid(1)) {
        if (a.startsWith(QLatin1String("--summary=")))
            summaryFile = a.mid(10);
        else if (a.startsWith(QLatin1String("--tsv=")))
            tsvFile = a.mid(6);
        else if (a.startsWith(QLatin1String("--road=")))
            roadRuns = a.mid(7).toInt();
        else if (a == QLatin1String("--quick"))
            quick = true;
        else if (a.startsWith(QLatin1String("--only=")))
            only = a.mid(7);
    }
    // toInt() gives 0 for a text that is no number, so that falls back to the default as well. An
    // explicit number wins over --quick: --quick --road=20 runs 20.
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
            // Lines of two words, "random" or "big" and a barcode; others are skipped. If there
            // are several "big" lines the last one counts.
            const QStringList parts = in.readLine().split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (parts.size() == 2 && parts[0] == QLatin1String("random"))
                random << parts[1];
            else if (parts.size() == 2 && parts[0] == QLatin1String("big"))
                big = parts[1];
        }
    }
    // The F5 road's sides, each correcting records of its own.
    enum Side { NoJournal, Local, Shared, PlainOdbc, OdbcWithJournal, OdbcWithLog, SideCount };
    // Each round uses one barcode per side, and there are six sides: 300 rounds need 1,800 random
    // barcodes, 60 rounds need 360.
    if (random.size() < SideCount * roadRuns || big.isEmpty())
        fail(QStringLiteral("the barcode list is too short"));

    QTemporaryDir dir;
    QString ini = QStringLiteral("[BenchSQLite]\nDriver=SQLite3\nDatabase=%1\nTimeout=10000\n\n").arg(sqlite);
    std::vector<Source> sources{
        {QStringLiteral("sqlite"), QStringLiteral("BenchSQLite"), {}, {}, {}, {}, QStringLiteral("sqlite")}};
    // A server takes part only when its port is set in the environment; SQLite is always in the
    // list.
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
        // The block closes the file, so its contents are written out before a connection looks for
        // them.
        QFile f(dir.filePath(QStringLiteral("odbc.ini")));
        if (!f.open(QIODevice::WriteOnly))
            fail(QStringLiteral("cannot write odbc.ini"));
        f.write(ini.toUtf8());
    }
    // Tells the ODBC driver manager which file of data sources to read. It must be set before the
    // first connection, or the Bench names would not be found.
    qputenv("ODBCINI", dir.filePath(QStringLiteral("odbc.ini")).toLocal8Bit());

    QString table =
        QStringLiteral("| operation | data source | median ms | p99 ms | compared with: median ms | ratio |\n"
                       "|---|---|---|---|---|---|\n");
    try {
        for (const Source &s : sources) {
            // This skips library databases only; the measurements on desk journal files after the
            // loop run whatever --only says.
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
            // Registered as soon as the tables exist. It keeps the connection's name and not the
            // `owner` variable, because after an exception that variable is gone while Qt still
            // knows the open connection by its name.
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
            // Asked through the clerk's connection, so missing rights show up here and not in the
            // middle of a timed correction.
            if (!HoldsSharedJournal(name))
                fail(QStringLiteral("the clerk does not see the shared journal's tables"));
            shared.check();
            // Three desks on one connection that differ only in their journal: none, the file or
            // the tables. `plain` also looks up the records for the three ODBC sides.
            Desk plain(name);
            Desk journaled(name);
            journaled.setJournal(&journal);
            Desk inDatabase(name);
            inDatabase.setJournal(&shared);
            Floor::Connection floor(Database::connectionString(s.dsn, s.user, s.password).toStdString());
            FloorJournal floorJournal(floor, db);
            // The floor's journal file: one durable append per correction.
            Floor::DurableLog floorLog(dir.filePath(s.name + QStringLiteral("-floor-journal.db")));

            say(s.name + QStringLiteral(": F5 road from %1").arg(firstDay.toString(Qt::ISODate)));
            // The F5 road: each side corrects its own records, in turns; each
            // round writes a day no row holds yet.
            std::vector<double> times[SideCount];
            // The sides take turns within a round, so a change in the machine's load or in the
            // database's cache falls on all of them alike.
            for (int i = 0; i < roadRuns; ++i) {
                const QDate date = firstDay.addDays(i);
                for (int side = 0; side < SideCount; ++side) {
                    // A stretch of the list for each round: round 2, side 3 takes number 6 * 2 + 3
                    // = 15. No place in the list is used twice.
                    const QString barcode = random.at(SideCount * i + side);
                    Desk &cat = side == Local ? journaled : side == Shared ? inDatabase : plain;
                    // The lookup comes before the timer starts, so the figures are those of the
                    // correction alone.
                    if (!cat.find(barcode))
                        fail(QStringLiteral("barcode %1 not found").arg(barcode));
                    QElapsedTimer t;
                    t.start();
                    switch (side) {
                    case PlainOdbc:
                        floor.writeDates(cat.CurBookCode.toLong(), date.toString(Qt::ISODate).toStdString());
                        break;
                    case OdbcWithLog:
                        Floor::correctJournaled(floor, floorLog, cat.CurBookCode.toLong(), cat.CurBarcode,
                                                cat.labels[LookupSession::Title], date);
                        break;
                    case OdbcWithJournal:
                        floorJournal.correct(cat.CurBookCode.toLong(), cat.CurBarcode, cat.labels[LookupSession::Title],
                                             s.dsn, date);
                        break;
                    // NoJournal, Local and Shared make the same call; what differs is the journal
                    // that was set on the desk chosen above.
                    default:
                        cat.writeDates(DateChoices{}, date);
                    }
                    times[side].push_back(msSince(t));
                    // Every copy of the record holds the day now.
                    const long code = cat.CurBookCode.toLong();
                    // After the time has been taken. The count must be above 0 and equal to the
                    // record's number of copies, so a side cannot look fast by writing less.
                    const long written = holding(floor, code, DateText(date).toStdString());
                    if (written <= 0 || written != copyCount(floor, code))
                        fail(QStringLiteral("a correction of the F5 road left copies of record %1 as they were")
                                 .arg(code));
                }
            }
            // Two sides write to these tables, the program's shared journal and its plain ODBC
            // counterpart, with one entry each per round: 300 rounds make 600.
            const qint64 entries = shared.count(JournalFilter{});
            if (entries != 2 * roadRuns)
                fail(QStringLiteral("the shared journal holds %1 entries, not %2").arg(entries).arg(2 * roadRuns));
            const QString f5 = QStringLiteral("F5 (one record, all dates, all copies)");
            table += row(f5 + QStringLiteral(", local journal"), s.name, times[Local], times[NoJournal],
                         QStringLiteral("no journal"));
            table += row(f5 + QStringLiteral(", local journal"), s.name, times[Local], times[OdbcWithLog],
                         QStringLiteral("plain ODBC with one durable append of the same bytes"));
            tsvLine(QStringLiteral("F5 alone, local journal (ms)"), engineName(s.name), times[Local],
                    times[OdbcWithLog]);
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
                // A difference of medians on each side, so the cost of the updates drops out. If
                // the program goes from 5 to 9 ms and plain ODBC from 4 to 6 ms, the shares are 4
                // and 2 and the ratio is 2.00.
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
            const QString title = journaled.labels[LookupSession::Title];
            // Each round ends as it began: the program corrects and takes back, then the floor
            // does the same with the same day. The undo in between is what leaves the floor as
            // many rows to change.
            for (int i = 0; i < bigRuns; ++i) {
                // A day no row holds: the correction changes every copy, and
                // so does its undo.
                const QDate date = firstDay.addDays(roadRuns + i);
                const std::string w = DateText(date).toStdString();
                QElapsedTimer t;
                t.start();
                journaled.writeDates(DateChoices{}, date);
                correct.push_back(msSince(t));
                say(QStringLiteral("correction %1 ms").arg(correct.back()));
                if (holding(floor, code, w) != 100000)
                    fail(QStringLiteral("the correction of the big record did not write every copy"));
                // Asked between the two timings, so finding the entry counts towards neither. It
                // is used without a test because the correction just made is expected to be there.
                const qint64 id = *journaled.latestUndoable();
                t.restart();
                const TakeBackResult out = journaled.takeBack(id);
                undo.push_back(msSince(t));
                say(QStringLiteral("undo %1 ms").arg(undo.back()));
                // Three separate checks: the plan left nothing alone, at least 100,000 rows were
                // restored, and no copy holds the day any more.
                if (out.plan.leftAlone() > 0 || out.restored() < 100000 || holding(floor, code, w) != 0)
                    fail(QStringLiteral("the undo of the big record left rows alone"));

                // The floor: the same correction and undo, each recorded with
                // one durable append to the floor's journal file.
                t.restart();
                // The number of the floor's own log entry, which its undo needs further down.
                const qint64 logId = Floor::correctJournaled(floor, floorLog, code, big, title, date);
                rawCorrect.push_back(msSince(t));
                if (holding(floor, code, w) != 100000)
                    fail(QStringLiteral("the floor's correction of the big record did not write every copy"));
                t.restart();
                Floor::undoJournaled(floor, floorLog, logId, code);
                rawUndo.push_back(msSince(t));
                if (holding(floor, code, w) != 0)
                    fail(QStringLiteral("the floor's undo of the big record left rows alone"));
            }
            tsvLine(QStringLiteral("100,000-copy correction, journaled (ms)"), engineName(s.name), correct, rawCorrect);
            tsvLine(QStringLiteral("100,000-copy undo, journaled (ms)"), engineName(s.name), undo, rawUndo);
            table += row(QStringLiteral("100,000-copy record: correction, all dates, all copies, local journal"),
                         s.name, correct, rawCorrect, QStringLiteral("plain ODBC with one durable append"));
            table += row(QStringLiteral("100,000-copy record: its undo"), s.name, undo, rawUndo,
                         QStringLiteral("plain ODBC with one durable append"));
            journaled.find(QString());
            plain.find(QString());
            inDatabase.find(QString());

            if (s.scripts != QLatin1String("sqlite")) {
                // A shared journal of 1,000,000 entries and the history
                // window: its first screen (every computer's entries), then
                // this computer's only.
                say(s.name + QStringLiteral(": a shared journal of 1,000,000 entries"));
                // Closed before its tables are dropped and made again. Starting afresh also
                // removes the road's entries, so the journal holds exactly the 1,000,000 filled in
                // next.
                shared.close();
                makeSharedJournal(owner, s);
                QElapsedTimer t;
                t.start();
                fillSharedJournal(owner, s.dsn, 6);
                // After so large an insert the planner's statistics are brought up to date, so
                // that the plans, and with them the times, do not rest on an empty table.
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
                // Both forms really run the statement and report how it went. The plans go to
                // stderr with the progress and are in none of the times.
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
                        // The timer is already running, so the first figure includes making the
                        // journal object and the window as well as the page and its drawing.
                        SharedJournal j(name);
                        j.setComputer(ThisDesk);
                        THistory h(&j, QString(), {});
                        h.show();
                        QApplication::processEvents();
                        auto *view = h.findChild<QTableView *>(QStringLiteral("tvEntries"));
                        if (view->model()->rowCount() < 20)
                            fail(QStringLiteral("the history window shows %1 rows").arg(view->model()->rowCount()));
                        // grab() draws the window into an image, so the painting is in the time
                        // even on a platform without a screen.
                        h.grab();
                        screen.push_back(msSince(t));
                        // This computer's entries only: from ticking the box
                        // to the list drawn again.
                        t.restart();
                        // Ticking the box from code sends the same signal as a change by the user,
                        // and the window reads its list again.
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
                    // `rows` holds the answer to the last statement, this computer's page. One
                    // entry in a hundred is 10,000 of the 1,000,000, and the page is expected to
                    // be full.
                    if (rows.size() != std::size_t(JournalListModel::PageSize))
                        fail(QStringLiteral("plain ODBC read %1 rows of this computer").arg(rows.size()));
                }
                table += row(QStringLiteral("history window, first screen, shared journal of 1,000,000 entries"),
                             s.name, screen, rawPage, QStringLiteral("its page through plain ODBC"));
                table += row(QStringLiteral("history window, this computer only (1 % of the entries)"), s.name,
                             deskScreen, rawDeskPage, QStringLiteral("its page through plain ODBC"));

                // Ctrl+End: the oldest of the 1,000,000 entries.
                const qint64 oldest =
                    column(owner, QStringLiteral("select min(id) from zentor_journal_entry")).value(0).toLongLong();
                // Rising by id and with the id first, as historyCtrlEnd needs it: it compares the
                // first cell of the last row with `oldest`.
                const std::string oldestPage =
                    QStringLiteral("select id, at_utc, computer, os_user, barcode, title, new_date, copy_rows, "
                                   "catalogue_step from zentor_journal_entry order by id limit %1")
                        .arg(JournalListModel::PageSize)
                        .toStdString();
                std::vector<double> endTool, endFloor;
                historyCtrlEnd(
                    [&] {
                        auto j = std::make_unique<SharedJournal>(name);
                        j->setComputer(ThisDesk);
                        return std::unique_ptr<Journal>(std::move(j));
                    },
                    QString(),
                    [&] {
                        floor.run(oldestPage, {}, &rows);
                        FloorHistory::Page page;
                        for (const Floor::Connection::Row &r : rows) {
                            auto &cells = page.emplace_back();
                            for (const Floor::Connection::Text &t : r)
                                cells.push_back(QString::fromStdU16String(t.value));
                        }
                        return page;
                    },
                    oldest, windowRuns, endTool, endFloor);
                table += row(QStringLiteral("history window, Ctrl+End, shared journal of 1,000,000 entries"), s.name,
                             endTool, endFloor, QStringLiteral("the oldest page in a plain table view"));
                tsvLine(QStringLiteral("history Ctrl+End, 1,000,000 entries (ms)"), engineName(s.name), endTool,
                        endFloor);
            }
            dropSharedJournal(owner);
            // Taken off the list once the tables are gone, because the cleanup would look for a
            // connection that is removed three lines later.
            g_cleanups.pop_back();
            owner.close();
            // The handle must let go of the connection first; Qt warns that a connection is still
            // in use when it is removed while a handle refers to it.
            owner = QSqlDatabase();
            QSqlDatabase::removeDatabase(ownerName);
        }

        // A journal of 100,000 entries, and the history window's first screen.
        const QString path = dir.filePath(QStringLiteral("history-journal.db"));
        fillLocalJournal(path, 100000);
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
                // What the toolkit alone needs to show and draw a window with a table. The ratio
                // in this row therefore compares with an empty window and not with another way of
                // reading the entries.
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

        // The same 100,000 entries exported as CSV, next to the floor's export.
        say(QStringLiteral("CSV export of 100,000 entries"));
        {
            std::vector<double> tool, floorExport;
            const QString target = dir.filePath(QStringLiteral("export.csv"));
            for (int i = 0; i < bigRuns; ++i) {
                LocalJournal j(path);
                j.open();
                QElapsedTimer t;
                t.start();
                JournalExport::exportCsvFile(j, target, {});
                tool.push_back(msSince(t));
                QFile written(target);
                if (!written.open(QIODevice::ReadOnly))
                    fail(QStringLiteral("the export wrote no file"));
                // Read before the floor writes to the same path and replaces the file. The timer
                // is restarted afterwards, so this reading is not counted.
                const QByteArray toolBytes = written.readAll();
                written.close();
                t.restart();
                floorCsv(path, target);
                floorExport.push_back(msSince(t));
                QFile floorWritten(target);
                // The files must be equal byte for byte, and 100,001 line ends are the header and
                // one line for each of the 100,000 entries.
                if (!floorWritten.open(QIODevice::ReadOnly) || floorWritten.readAll() != toolBytes
                    || toolBytes.count("\r\n") != 100001)
                    fail(QStringLiteral("the floor's CSV differs from the export's (%1 bytes)").arg(toolBytes.size()));
            }
            table += row(QStringLiteral("CSV export of 100,000 entries, local journal"), QStringLiteral("journal"),
                         tool, floorExport, QStringLiteral("SQLite read, written, synced and renamed"));
            tsvLine(QStringLiteral("CSV export, 100,000 entries (ms)"), QStringLiteral("SQLite (desk journal)"), tool,
                    floorExport);
        }

        // A desk's journal of 1,000,000 entries: Ctrl+End in the history window.
        say(QStringLiteral("a desk journal of 1,000,000 entries"));
        {
            const QString millionPath = dir.filePath(QStringLiteral("million-journal.db"));
            QElapsedTimer t;
            t.start();
            fillLocalJournal(millionPath, 1000000);
            say(QStringLiteral("filled in %1 s").arg(msSince(t) / 1000, 0, 'f', 1));
            sqlite3 *db = nullptr;
            if (sqlite3_open_v2(millionPath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
                fail(QStringLiteral("cannot open %1").arg(millionPath));
            sqlite3_stmt *page = nullptr;
            // Opened and prepared once for all rounds, so the floor's times hold the reading and
            // the drawing, without the cost of opening the file.
            sqlite3_prepare_v2(db,
                               "select id, at, os_user, barcode, title, new_date, copy_rows, catalogue_step, "
                               "copy_step from entries where data_source=?1 order by id limit ?2",
                               -1, &page, nullptr);
            std::vector<double> tool, floorEnd;
            // The file was filled from empty, so the oldest entry is expected to have the id 1
            // that is passed below. The floor asks for the same data source the window is opened
            // with.
            historyCtrlEnd([&] { return std::unique_ptr<Journal>(std::make_unique<LocalJournal>(millionPath)); },
                           QStringLiteral("BenchSQLite"),
                           [&] {
                               FloorHistory::Page out;
                               sqlite3_bind_text(page, 1, "BenchSQLite", -1, SQLITE_STATIC);
                               sqlite3_bind_int(page, 2, JournalListModel::PageSize);
                               while (sqlite3_step(page) == SQLITE_ROW) {
                                   auto &cells = out.emplace_back();
                                   for (int c = 0; c < sqlite3_column_count(page); ++c)
                                       cells.push_back(QString::fromUtf8(
                                           reinterpret_cast<const char *>(sqlite3_column_text(page, c))));
                               }
                               // Makes the statement ready for the next round and ends its read of
                               // the file.
                               sqlite3_reset(page);
                               return out;
                           },
                           1, windowRuns, tool, floorEnd);
            // After the last round, since the function passed above steps this statement each time
            // it is called.
            sqlite3_finalize(page);
            sqlite3_close(db);
            table +=
                row(QStringLiteral("history window, Ctrl+End, desk journal of 1,000,000 entries"),
                    QStringLiteral("journal"), tool, floorEnd, QStringLiteral("the oldest page in a plain table view"));
            tsvLine(QStringLiteral("history Ctrl+End, 1,000,000 entries (ms)"), QStringLiteral("SQLite (desk journal)"),
                    tool, floorEnd);
        }
    } catch (const ZentorError &e) {
        // Both handlers end in fail(), which drops a shared journal still registered. The desks
        // and connections made in the loop have been destroyed by then; the owner's connection is
        // still open under its name.
        fail(e.message());
    } catch (const std::exception &e) {
        fail(QString::fromLocal8Bit(e.what()));
    }
    std::fputs(qPrintable(table), stdout);
    if (!tsvFile.isEmpty()) {
        QFile f(tsvFile);
        if (f.open(QIODevice::WriteOnly))
            f.write(g_tsv.toUtf8());
    }
    if (!summaryFile.isEmpty()) {
        QFile f(summaryFile);
        if (f.open(QIODevice::WriteOnly))
            f.write(table.toUtf8());
    }
    return 0;
}
