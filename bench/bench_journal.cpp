// What the journal of corrections costs, on the large library:
//   - the F5 road (the update statements of one correction) with the reads
//     before writes and the journal, against the same road without them and
//     against the same statements through plain ODBC;
//   - an all-copies correction and its undo on the 100,000-copy record, each
//     next to the same statements through plain ODBC;
//   - the history window's first screen on a journal of 100,000 entries.
// Every figure is the median (and 99th percentile) of this run's iterations.
//
// Inputs as for bench_catalogue (bench/run.sh sets them): ZENTOR_BENCH_SQLITE,
// ZENTOR_BENCH_BARCODES, ZENTOR_TEST_PG_* and ZENTOR_BENCH_PG_DATABASE.
// Options: --summary=FILE writes the table (Markdown) to FILE as well;
// --road=N corrections per side of the F5 road (default 300).

#include "benchstats.h"
#include "catalogue/catalogue.h"
#include "catalogue/journal.h"
#include "common/unGlobal.h"
#include "common/zentorerror.h"
#include "forms/frmHistory.h"
#include "platform/database.h"

#include "odbcfloor.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct Source {
    QString name, dsn, user, password;
};

double msSince(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

QString row(const QString &what, const QString &source, std::vector<double> &tool, std::vector<double> &other,
            const QString &otherName)
{
    const double tm = percentile(tool, 0.5), om = percentile(other, 0.5);
    return QStringLiteral("| %1 | %2 | %3 | %4 | %5: %6 | %7 |\n")
        .arg(what, source, QString::number(tm, 'f', 2), QString::number(percentile(tool, 0.99), 'f', 2), otherName,
             QString::number(om, 'f', 2), om > 0 ? QString::number(tm / om, 'f', 2) : QStringLiteral("-"));
}

// Progress on stderr, so a long run shows where it is.
void say(const QString &what)
{
    std::fprintf(stderr, "bench_journal: %s\n", qPrintable(what));
}

void fail(const QString &what)
{
    std::fprintf(stderr, "bench_journal: %s\n", qPrintable(what));
    std::exit(1);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QString summaryFile;
    int roadRuns = 300;
    for (const QString &a : app.arguments().mid(1)) {
        if (a.startsWith(QLatin1String("--summary=")))
            summaryFile = a.mid(10);
        else if (a.startsWith(QLatin1String("--road=")))
            roadRuns = a.mid(7).toInt();
    }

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
    if (random.size() < 2 * roadRuns || big.isEmpty())
        fail(QStringLiteral("the barcode list is too short"));

    QTemporaryDir dir;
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
            const QString name = QStringLiteral("Bench_") + s.name;
            Database db(name);
            db.setAliasName(s.dsn);
            db.setLogin(s.user, s.password);
            db.open();
            LocalJournal journal(dir.filePath(s.name + QStringLiteral("-journal.db")));
            Catalogue plain(name);
            Catalogue journaled(name);
            journaled.setJournal(&journal);
            Floor::Connection floor(Database::connectionString(s.dsn, s.user, s.password).toStdString());

            say(s.name + QStringLiteral(": F5 road"));
            // The F5 road: each side corrects its own records, in turns.
            std::vector<double> without, with, raw;
            for (int i = 0; i < roadRuns; ++i) {
                const QDate date = QDate(2031, 1, 1).addDays(i % 700);
                for (int side = 0; side < 3; ++side) {
                    const QString barcode = random.at(3 * i + side);
                    Catalogue &cat = side == 1 ? journaled : plain;
                    if (!cat.find(barcode))
                        fail(QStringLiteral("barcode %1 not found").arg(barcode));
                    QElapsedTimer t;
                    t.start();
                    if (side == 2)
                        floor.writeDates(cat.CurBookCode.toLong(), date.toString(Qt::ISODate).toStdString());
                    else
                        cat.writeDates(DateChoices{}, date);
                    (side == 0 ? without : side == 1 ? with : raw).push_back(msSince(t));
                }
            }
            table += row(QStringLiteral("F5 road (one record, all dates, all copies), with the journal"), s.name, with,
                         without, QStringLiteral("without it"));
            table +=
                row(QStringLiteral("F5 road without the journal"), s.name, without, raw, QStringLiteral("plain ODBC"));

            say(s.name + QStringLiteral(": the 100,000-copy record"));
            // The 100,000-copy record: correction and undo, in turns with plain ODBC.
            if (!journaled.find(big))
                fail(QStringLiteral("the big record's barcode is not found"));
            const long code = journaled.CurBookCode.toLong();
            std::vector<double> correct, undo, rawCorrect, rawUndo;
            for (int i = 0; i < 5; ++i) {
                const QDate date = QDate(2032, 1, 1).addDays(i);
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
            table += row(QStringLiteral("100,000-copy record: correction, all dates, all copies, journaled"), s.name,
                         correct, rawCorrect, QStringLiteral("plain ODBC"));
            table += row(QStringLiteral("100,000-copy record: its undo"), s.name, undo, rawUndo,
                         QStringLiteral("plain ODBC"));
            journaled.find(QString());
            plain.find(QString());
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
        for (int i = 0; i < 20; ++i) {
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
        table += row(QStringLiteral("history window, first screen, 100,000-entry journal"), QStringLiteral("journal"),
                     firstScreen, bare, QStringLiteral("empty dialog of the same size"));
    } catch (const ZentorError &e) {
        fail(e.message());
    }
    std::fputs(qPrintable(table), stdout);
    if (!summaryFile.isEmpty()) {
        QFile f(summaryFile);
        if (f.open(QIODevice::WriteOnly))
            f.write(table.toUtf8());
    }
    return 0;
}
