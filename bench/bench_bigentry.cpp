// An entry of a million rows in the shared journal, on PostgreSQL and
// MariaDB as the clerk: what it costs another entry's undo and its own
// opening in the history window.
//
//   bench_bigentry [--rows=N] [--runs=N]
//
// A record of 62 copies is corrected by the program (entry T); then a
// correction of the same record with N rows (1,000,000 by default) is
// journaled by the owner in one statement (entry H; its first 62 rows are
// the record's copies, so H is a later writer of T). Measured, median of
// --runs (5):
//   - planning T's undo (TakeBackRunner::plan), which must ask H what it
//     wrote; its floor: the same rows read with plain Qt SQL (T with its 62
//     rows, the later entries of the record, the one probe per copy of T
//     into H, the record's copies as they are now);
//   - opening H in the history window (Enter on its line until the rows'
//     window is shown); its floor: H and its first page of rows read with
//     plain Qt SQL;
//   - for comparison, H read whole (Journal::entry(id, true)), which is what
//     both did before the reads were bounded.
// Each with the growth of the process's peak resident memory (VmHWM, reset
// before each run). Runs against the test servers of scripts/lib/test-server.sh
// (the environment that start_test_server exports).
#include "catalogue/sharedjournal.h"
#include "catalogue/takeback.h"
#include "forms/frmHistory.h"
#include "platform/database.h"
#include "support/desk.h"
#include "support/testdb.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using TestDb::Backend;

namespace {

// The peak resident memory in kB, and its reset to the present.
long peakKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

long currentKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

void resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

struct Figure {
    double ms = 0;
    long kb = 0;
};

// Median time and largest peak growth of `runs` runs of `work`.
Figure measure(int runs, const std::function<void()> &work)
{
    QList<double> times;
    long kb = 0;
    for (int i = 0; i < runs; ++i) {
        resetPeak();
        const long before = currentKb();
        QElapsedTimer t;
        t.start();
        work();
        times << t.nsecsElapsed() / 1e6;
        kb = std::max(kb, peakKb() - before);
    }
    std::sort(times.begin(), times.end());
    return {times.at(times.size() / 2), kb};
}

void sqlOrDie(QSqlQuery &q, const QString &sql)
{
    if (!q.exec(sql))
        qFatal("%s\n%s", qPrintable(q.lastError().text()), qPrintable(sql));
}

// Reads every row of `sql`; the number of values read.
qint64 readAll(QSqlDatabase db, const QString &sql)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    sqlOrDie(q, sql);
    qint64 n = 0;
    while (q.next())
        for (int c = 0; c < q.record().count(); ++c)
            n += q.value(c).isValid();
    return n;
}

const QDate NewDate(2030, 7, 15);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int rows = 1000000, runs = 5;
    for (const QString &a : app.arguments().mid(1)) {
        if (a.startsWith(QLatin1String("--rows=")))
            rows = a.mid(7).toInt();
        else if (a.startsWith(QLatin1String("--runs=")))
            runs = a.mid(7).toInt();
    }
    const QList<Backend> servers = TestDb::serverBackends();
    if (servers.isEmpty())
        qFatal("bench_bigentry: no test server in the environment (scripts/lib/test-server.sh)");
    std::printf("| operation | engine | median ms | peak memory growth MB | floor: median ms | ratio |\n"
                "|---|---|---|---|---|---|\n");
    for (Backend b : servers) {
        const QString engine = TestDb::name(b);
        TestDb::createCatalogue(b);
        TestDb::exec(b, {QStringLiteral("insert into lib_cunfang values (1, '中文书库一楼')"),
                         QStringLiteral("insert into lib_bianma values (900001, '大学计算机基础', '978-7-04', "
                                        "'TP3/1', '某某', '2001-03-04 10:20:30')")});
        QStringList copies;
        for (int i = 0; i < 62; ++i)
            copies << QStringLiteral("(900001, 'H%1', '0', 1, '2001-03-05 08:15:00', '2001-03-06 00:00:00', null)")
                          .arg(i, 7, 10, QLatin1Char('0'));
        TestDb::exec(b, QStringLiteral("insert into lib_tiaoma (tm_code, tm_barcode, tm_mark, tm_place, tm_logdate, "
                                       "tm_initdate, tm_yydate) values ")
                            + copies.join(QLatin1Char(',')));
        TestDb::setUpSharedJournal(b);

        auto db = TestDb::openLibDb(b);
        SharedJournal journal(QStringLiteral("LibDB"));
        Desk cat(QStringLiteral("LibDB"));
        cat.setJournal(&journal);
        if (!cat.find(QStringLiteral("H0000000")))
            qFatal("no copy H0000000");
        cat.writeDates({false, true, true, true}, NewDate);
        const qint64 target = *cat.latestUndoable();

        // H: the owner's one statement, sealed with its rows.
        const QString n = QString::number(rows);
        int digits = 1;
        for (qint64 span = 10; span < rows; span *= 10)
            ++digits;
        QStringList from, sum;
        qint64 scale = 1;
        for (int i = 0; i < digits; ++i) {
            from << QStringLiteral("(select 0 as i union all select 1 union all select 2 union all select 3 union all "
                                   "select 4 union all select 5 union all select 6 union all select 7 union all "
                                   "select 8 union all select 9) d%1")
                        .arg(i);
            sum << QStringLiteral("d%1.i*%2").arg(i).arg(scale);
            scale *= 10;
        }
        const QString numbers = b == Backend::PostgreSQL
                                    ? QStringLiteral("select g as i from generate_series(0, %1 - 1) g").arg(n)
                                    : QStringLiteral("select %1 as i from %2")
                                          .arg(sum.join(QLatin1Char('+')), from.join(QStringLiteral(", ")));
        TestDb::exec(b, QStringLiteral("insert into zentor_journal_entry (entry_uid, at_utc, computer, os_user, "
                                       "data_source, book_code, barcode, title, kind, new_date, catalogue_date, "
                                       "initial_registration_date, shelving_date, all_copies, catalogue_step, "
                                       "copy_step, copy_rows, db_login, desk_at_utc, rows_added, sealed_rows, "
                                       "outcome_recorded) values ('bench-huge', '2031-01-01T00:00:00.000Z', 'desk-h', "
                                       "'h', '%1', '900001', 'H0000000', '大学计算机基础', 0, '2031-01-01', 0, 1, 1, "
                                       "1, 0, 2, %2, '%3', '2031-01-01T00:00:00.000Z', %2, %2, 1)")
                            .arg(TestDb::dsn(b), n, TestDb::user(b)));
        const QString huge =
            TestDb::rows(b, QStringLiteral("select id from zentor_journal_entry where entry_uid='bench-huge'"))
                .value(0);
        QElapsedTimer fill;
        fill.start();
        // Its first rows are T's copies, as T journaled them; the others
        // copies the record no longer has.
        TestDb::exec(b, QStringLiteral("insert into zentor_journal_row (entry_id, seq, barcode, init_before, "
                                       "log_before, init_written, log_written, fate) select %1, seq, barcode, "
                                       "init_written, log_written, '2031-01-01', '2031-01-01', 0 from "
                                       "zentor_journal_row where entry_id=%2")
                            .arg(huge, QString::number(target)));
        TestDb::exec(b,
                     QStringLiteral("insert into zentor_journal_row (entry_id, seq, barcode, init_before, "
                                    "log_before, init_written, log_written, fate) select %1, s.i, concat('G', "
                                    "lpad(cast(s.i as char(7)), 7, '0')), '2001-03-06 00:00:00', "
                                    "'2001-03-05 08:15:00', '2031-01-01', '2031-01-01', 0 from (%2) s where s.i >= 62 "
                                    "and s.i < %3")
                         .arg(huge, numbers, n));
        std::fprintf(stderr, "bench_bigentry: %s: %d rows journaled in %lld ms\n", qPrintable(engine), rows,
                     fill.elapsed());

        // The undo's plan of T, and its floor.
        int leftAlone = 0;
        const Figure plan = measure(runs, [&] { leftAlone = cat.planTakeBack(target).leftAlone(); });
        if (leftAlone != 62)
            qFatal("the plan of entry %lld leaves %d of 62 copies alone", target, leftAlone);
        QSqlDatabase plain = TestDb::admin(b);
        const QString t = QString::number(target);
        const Figure planFloor = measure(runs, [&] {
            readAll(plain, QStringLiteral("select * from zentor_journal_entry where id=%1").arg(t));
            readAll(plain, QStringLiteral("select * from zentor_journal_row where entry_id=%1 order by seq").arg(t));
            const qint64 later = readAll(plain, QStringLiteral("select id from zentor_journal_entry where "
                                                               "book_code='900001' and id>%1 and undone_by is null")
                                                    .arg(t));
            for (qint64 i = 0; i < later; ++i)
                readAll(plain, QStringLiteral("select t.barcode from zentor_journal_row t where t.entry_id=%1 and "
                                              "(select l.seq from zentor_journal_row l where l.entry_id=%2 and "
                                              "l.barcode=t.barcode and l.fate=0 limit 1) is not null order by t.seq")
                                   .arg(t, huge));
            readAll(plain, QStringLiteral("select bm_date from lib_bianma where bm_code=900001"));
            readAll(plain, QStringLiteral("select tm_barcode, tm_initdate, tm_logdate from lib_tiaoma where "
                                          "tm_code=900001"));
        });

        // H opened in the history window, and its floor.
        THistory window(&journal, TestDb::dsn(b), [](qint64) { return false; });
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            qFatal("the history window was not shown");
        auto *entries = window.findChild<QTableView *>(QStringLiteral("tvEntries"));
        qint64 shownRows = 0;
        const Figure open = measure(runs, [&] {
            entries->setCurrentIndex(entries->model()->index(0, 0));
            QTimer::singleShot(0, [&] {
                QWidget *box = QApplication::activeModalWidget();
                if (auto *grid = box ? box->findChild<QTableView *>(QStringLiteral("tvRows")) : nullptr)
                    shownRows = grid->model()->rowCount();
                if (box && box != &window)
                    box->close();
            });
            QTest::keyClick(entries, Qt::Key_Return);
        });
        if (shownRows <= 0)
            qFatal("the rows' window showed no rows");
        const Figure openFloor = measure(runs, [&] {
            readAll(plain, QStringLiteral("select * from zentor_journal_entry where id=%1").arg(huge));
            readAll(plain, QStringLiteral("select * from zentor_journal_row where entry_id=%1 and seq>=0 and seq<500 "
                                          "order by seq")
                               .arg(huge));
        });
        const Figure whole = measure(1, [&] { journal.entry(huge.toLongLong(), true); });

        const QString many = QLocale(QLocale::English).toString(rows);
        auto line = [&](const QString &what, const Figure &f, const Figure *floor) {
            std::printf("| %s | %s | %.1f | %.1f | %s | %s |\n", qPrintable(QString(what).arg(many)),
                        qPrintable(engine), f.ms, f.kb / 1024.0,
                        floor ? qPrintable(QString::number(floor->ms, 'f', 1)) : "",
                        floor ? qPrintable(QString::number(f.ms / std::max(floor->ms, 0.001), 'f', 1)) : "");
        };
        line(QStringLiteral("plan the undo of a 62-copy correction, a later entry of the record holding %1 rows"), plan,
             &planFloor);
        line(QStringLiteral("open the %1-row entry in the history window (first page of rows shown)"), open,
             &openFloor);
        line(QStringLiteral("read the %1-row entry whole (what both did before)"), whole, nullptr);
        std::fflush(stdout);
        window.close();
        cat.setJournal(nullptr);
        TestDb::dropTables(b);
    }
    return 0;
}
