// The journal of corrections and undo, without a window, on every test
// database: a correction then its undo leaves the tables as they were; rows
// someone else changed in between are left alone and named; a statement that
// fails, a journal that can't be written and a program killed at each step
// leave a journal that tells the truth, and undo takes back exactly what was
// written.

#include "catalogue/catalogue.h"
#include "catalogue/journal.h"
#include "common/zentorerror.h"
#include "platform/database.h"
#include "support/testdb.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/stat.h>

using TestDb::Backend;
Q_DECLARE_METATYPE(DateChoices)
Q_DECLARE_METATYPE(WriteStep)

namespace {

const QDate NewDate(2030, 7, 15);

// Record 201 has a cataloguing date with a time of day and three copies: one
// with a shelving date with a time of day, one without shelving date, one
// without initial-registration date in a storage place that doesn't exist
// (missing from the grid). Record 202 must never change.
void buildLibrary(Backend b, bool withYyDate = true)
{
    TestDb::createCatalogue(b, withYyDate);
    const QString yy = withYyDate ? QStringLiteral(", tm_yydate") : QString();
    auto yyValue = [&](const char *v) {
        return withYyDate ? QStringLiteral(", ") + QLatin1String(v) : QString();
    };
    TestDb::exec(
        b, {
               QStringLiteral("insert into lib_cunfang values (1, '中文书库一楼')"),
               QStringLiteral("insert into lib_cunfang values (2, '外文阅览室')"),
               QStringLiteral("insert into lib_bianma values (201, '三国演义', '978-7-02-000221-4', 'I242.4/2', "
                              "'罗贯中', '2001-03-04 10:20:30')"),
               QStringLiteral("insert into lib_bianma values (202, '围城', '978-7-02-002439-1', 'I246.5/Q27', "
                              "'钱钟书', '2019-07-01 00:00:00')"),
               QStringLiteral(
                   "insert into lib_tiaoma (tm_code, tm_barcode, tm_mark, tm_place, tm_logdate, tm_initdate%1) values "
                   "(201, 'D00000001', '0', 1, '2001-03-05 08:15:00', '2001-03-06 00:00:00'%2)")
                   .arg(yy, yyValue("'1999-01-01 08:00:00'")),
               QStringLiteral(
                   "insert into lib_tiaoma (tm_code, tm_barcode, tm_mark, tm_place, tm_logdate, tm_initdate%1) values "
                   "(201, 'D00000002', '1', 2, null, '2001-03-07 00:00:00'%2)")
                   .arg(yy, yyValue("null")),
               QStringLiteral(
                   "insert into lib_tiaoma (tm_code, tm_barcode, tm_mark, tm_place, tm_logdate, tm_initdate%1) values "
                   "(201, 'D00000003', '0', 99, '2001-03-08 00:00:00', null%2)")
                   .arg(yy, yyValue("'2002-02-02 00:00:00'")),
               QStringLiteral(
                   "insert into lib_tiaoma (tm_code, tm_barcode, tm_mark, tm_place, tm_logdate, tm_initdate%1) values "
                   "(202, 'E00000001', '0', 1, '2019-08-01 00:00:00', '2019-07-10 00:00:00'%2)")
                   .arg(yy, yyValue("null")),
           });
}

// Every table as stored: on SQLite the dates' text itself (it keeps dates as
// text, so a value written back in another form would show here).
QStringList snapshot(Backend b, bool withYyDate = true)
{
    auto col = [b](const char *name) {
        return b == Backend::SQLite ? QStringLiteral("cast(%1 as text)").arg(QLatin1String(name)) : QLatin1String(name);
    };
    return TestDb::rows(b,
                        QStringLiteral("select bm_code, bm_name, bm_bookid, bm_bookno, bm_author, %1 from lib_bianma "
                                       "order by bm_code")
                            .arg(col("bm_date")))
           + TestDb::rows(b, QStringLiteral("select tm_code, tm_barcode, tm_mark, tm_place, %1, %2%3 from lib_tiaoma "
                                            "order by tm_code, tm_barcode")
                                 .arg(col("tm_logdate"), col("tm_initdate"),
                                      withYyDate ? QStringLiteral(", ") + col("tm_yydate") : QString()))
           + TestDb::rows(b, QStringLiteral("select * from lib_cunfang order by cf_id"));
}

QString day(const QString &iso)
{
    return iso.left(10);
}

QString catalogueDate(Backend b)
{
    return day(TestDb::rows(b, QStringLiteral("select bm_date from lib_bianma where bm_code=201")).value(0));
}

// Shelving dates of record 201's copies, by barcode.
QStringList shelvingDates(Backend b)
{
    QStringList out;
    for (const QString &r : TestDb::rows(b, QStringLiteral("select tm_logdate from lib_tiaoma where tm_code=201 "
                                                           "order by tm_barcode")))
        out << day(r);
    return out;
}

struct Fixture {
    explicit Fixture(Backend backend, bool withYyDate = true, const QString &journalPath = {}) : b(backend)
    {
        buildLibrary(b, withYyDate);
        db = TestDb::openLibDb(b);
        journal =
            std::make_unique<Journal>(journalPath.isEmpty() ? dir.filePath(QStringLiteral("journal.db")) : journalPath);
        cat = std::make_unique<Catalogue>(QStringLiteral("LibDB"));
        cat->setJournal(journal.get());
    }
    ~Fixture()
    {
        cat.reset();
        journal.reset();
        db.reset();
    }
    void correct(const QString &barcode, DateChoices choices)
    {
        QVERIFY(cat->find(barcode));
        cat->writeDates(choices, NewDate);
    }

    Backend b;
    QTemporaryDir dir;
    std::unique_ptr<Database> db;
    std::unique_ptr<Journal> journal;
    std::unique_ptr<Catalogue> cat;
};

// The child of the kill tests: makes one correction and is killed at `step`.
WriteStep killAt;

int runKilledChild()
{
    const QStringList a = qEnvironmentVariable("ZENTOR_JOURNAL_CHILD").split(QLatin1Char('|'));
    Backend b = Backend::SQLite;
    for (Backend known : {Backend::SQLite, Backend::PostgreSQL, Backend::MariaDB})
        if (TestDb::name(known) == a.at(0))
            b = known;
    killAt = WriteStep(a.at(1).toInt());
    try {
        auto db = TestDb::openLibDb(b);
        Journal journal(a.at(2));
        Catalogue cat(QStringLiteral("LibDB"));
        cat.setJournal(&journal);
        if (!cat.find(a.at(3)))
            return 2;
        Catalogue::stepHook = [](WriteStep s) {
            if (s == killAt)
                ::raise(SIGKILL);
        };
        cat.writeDates({true, true, true, true}, NewDate);
    } catch (const ZentorError &e) {
        fprintf(stderr, "%s\n", e.what());
        return 3;
    }
    return 4; // the step was never reached
}

} // namespace

class TestJournal : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { TestDb::setUp(); }

    void undoRestoresEveryValue_data()
    {
        QTest::addColumn<Backend>("backend");
        QTest::addColumn<QString>("barcode");
        QTest::addColumn<DateChoices>("choices");
        QTest::addColumn<int>("copyRows");
        const struct {
            const char *name;
            const char *barcode;
            DateChoices choices;
            int copyRows;
        } cases[] = {
            {"record date only", "D00000001", {true, false, false, true}, 0},
            {"initial registration, all copies", "D00000001", {false, true, false, true}, 3},
            {"shelving, scanned copy without one", "D00000002", {false, false, true, false}, 1},
            {"all dates, all copies", "D00000002", {true, true, true, true}, 3},
            {"all dates, copy missing from the grid", "D00000003", {true, true, true, false}, 1},
        };
        for (Backend b : TestDb::backends())
            for (const auto &c : cases)
                QTest::newRow(qPrintable(TestDb::name(b) + QStringLiteral(": ") + QLatin1String(c.name)))
                    << b << QString::fromLatin1(c.barcode) << c.choices << c.copyRows;
    }
    void undoRestoresEveryValue()
    {
        QFETCH(Backend, backend);
        QFETCH(QString, barcode);
        QFETCH(DateChoices, choices);
        QFETCH(int, copyRows);
        Fixture f(backend);
        const QStringList before = snapshot(backend);
        f.correct(barcode, choices);
        QVERIFY(snapshot(backend) != before);

        const std::optional<qint64> id = f.cat->latestUndoable();
        QVERIFY(id);
        const JournalEntry e = f.journal->entry(*id);
        QCOMPARE(e.barcode, barcode);
        QCOMPARE(e.title, QStringLiteral("三国演义"));
        QCOMPARE(e.dataSource, TestDb::dsn(backend));
        QCOMPARE(e.newDate, NewDate);
        QCOMPARE(e.rows.size(), copyRows);
        QCOMPARE(e.copyRowCount, copyRows);
        if (choices.catalogueDate)
            QCOMPARE(e.oldCatalogueDate, StoredValue(QStringLiteral("2001-03-04 10:20:30")));
        // Replaced values as they were: a time of day kept, NULL as NULL.
        for (const JournalCopyRow &r : e.rows) {
            if (r.barcode == QLatin1String("D00000001") && choices.shelvingDate)
                QCOMPARE(r.shelvingDate, StoredValue(QStringLiteral("2001-03-05 08:15:00")));
            if (r.barcode == QLatin1String("D00000002"))
                QCOMPARE(r.shelvingDate, StoredValue());
            if (r.barcode == QLatin1String("D00000003"))
                QCOMPARE(r.initialRegistrationDate, StoredValue());
        }

        const UndoOutcome out = f.cat->undo(*id);
        QVERIFY(!out.leftSomethingAlone());
        QCOMPARE(out.copiesRestored, copyRows);
        QCOMPARE(snapshot(backend), before);
        QCOMPARE(f.journal->entry(*id).undoneBy, out.undoId);
        const JournalEntry u = f.journal->entry(out.undoId);
        QCOMPARE(u.undoes, *id);
        QCOMPARE(u.catalogueStep, choices.catalogueDate ? StepState::Applied : StepState::NotChosen);
        QCOMPARE(u.copyStep, copyRows ? StepState::Applied : StepState::NotChosen);
        // Nothing is left to undo: an undo is not itself a correction to take back.
        QVERIFY(!f.cat->latestUndoable());
    }

    void rowsChangedSinceAreLeftAlone_data() { TestDb::addBackendRows(); }
    void rowsChangedSinceAreLeftAlone()
    {
        QFETCH(Backend, backend);
        Fixture f(backend);
        const QStringList before = snapshot(backend);
        f.correct(QStringLiteral("D00000001"), {true, true, true, true});
        TestDb::exec(
            backend,
            {QStringLiteral("update lib_tiaoma set tm_logdate='2040-01-01 00:00:00' where tm_barcode='D00000002'"),
             QStringLiteral("update lib_bianma set bm_date='2041-02-02 00:00:00' where bm_code=201")});
        const QStringList changed = snapshot(backend);

        const UndoOutcome out = f.cat->undo(*f.cat->latestUndoable());
        QCOMPARE(out.copiesRestored, 2);
        QCOMPARE(out.copiesLeftAlone.size(), 1);
        QVERIFY2(out.copiesLeftAlone.first().startsWith(QLatin1String("D00000002")),
                 qPrintable(out.copiesLeftAlone.first()));
        QVERIFY(out.copiesLeftAlone.first().contains(QLatin1String("2040-01-01")));
        QVERIFY(out.catalogueLeftAlone);
        QVERIFY(out.catalogueLeftAlone->startsWith(QLatin1String("2041-02-02")));
        // The other connection's values stay; every other row is as before.
        const QStringList after = snapshot(backend);
        QCOMPARE(after.at(0), changed.at(0));
        QCOMPARE(after.at(3), changed.at(3)); // D00000002, both its dates as they were left
        for (int i : {1, 2, 4, 5, 6, 7})
            QCOMPARE(after.at(i), before.at(i));
        const JournalEntry u = f.journal->entry(out.undoId);
        QCOMPARE(u.leftAloneCount, 1);
        QVERIFY(u.catalogueLeftAlone);
        QVERIFY(u.stateText().contains(QStringLiteral("保留未动")));
    }

    // A copy deleted since is named; one added since that carries the
    // written dates is not the correction's, and keeps them.
    void copiesGoneOrAddedSince_data()
    {
        QTest::addColumn<Backend>("backend");
        QTest::addColumn<bool>("added");
        for (Backend b : TestDb::backends()) {
            QTest::newRow(qPrintable(TestDb::name(b) + QStringLiteral(": copy deleted"))) << b << false;
            QTest::newRow(qPrintable(TestDb::name(b) + QStringLiteral(": copy added"))) << b << true;
        }
    }
    void copiesGoneOrAddedSince()
    {
        QFETCH(Backend, backend);
        QFETCH(bool, added);
        Fixture f(backend);
        const QStringList before = snapshot(backend);
        f.correct(QStringLiteral("D00000001"), {false, true, true, true});
        if (added)
            TestDb::exec(backend, QStringLiteral("insert into lib_tiaoma (tm_code, tm_barcode, tm_mark, tm_place, "
                                                 "tm_logdate, tm_initdate) values (201, 'D00000009', '0', 1, "
                                                 "'2030-07-15', '2030-07-15')"));
        else
            TestDb::exec(backend, QStringLiteral("delete from lib_tiaoma where tm_barcode='D00000003'"));
        const QStringList changed = snapshot(backend);

        const UndoOutcome out = f.cat->undo(*f.cat->latestUndoable());
        QStringList expected = before;
        if (added) {
            QVERIFY(!out.leftSomethingAlone());
            QCOMPARE(out.copiesRestored, 3);
            expected.insert(5, changed.at(5)); // D00000009 as it was added
        } else {
            QCOMPARE(out.copiesLeftAlone, QStringList({QStringLiteral("D00000003（已不存在）")}));
            QCOMPARE(out.copiesRestored, 2);
            expected.removeAt(4);
        }
        QCOMPARE(snapshot(backend), expected);
    }

    // The copies' step fails after the record's succeeded: its statement
    // fails (no tm_yydate), or its rows can't even be read (table away).
    void failedCopyStepIsPartlyApplied_data()
    {
        QTest::addColumn<Backend>("backend");
        QTest::addColumn<bool>("tableAway");
        for (Backend b : TestDb::backends()) {
            QTest::newRow(qPrintable(TestDb::name(b) + QStringLiteral(": statement fails"))) << b << false;
            QTest::newRow(qPrintable(TestDb::name(b) + QStringLiteral(": rows unreadable"))) << b << true;
        }
    }
    void failedCopyStepIsPartlyApplied()
    {
        QFETCH(Backend, backend);
        QFETCH(bool, tableAway);
        TestDb::dropTables(backend, {QStringLiteral("lib_tiaoma_away")});
        const bool withYyDate = tableAway; // without it the copy statement fails
        Fixture f(backend, withYyDate);
        const QStringList before = snapshot(backend, withYyDate);
        QVERIFY(f.cat->find(QStringLiteral("D00000001")));
        if (tableAway)
            TestDb::exec(backend, QStringLiteral("alter table lib_tiaoma rename to lib_tiaoma_away"));
        QVERIFY(TestDb::errorOf([&] {
                    f.cat->writeDates({true, true, true, true}, NewDate);
                })
                != QLatin1String("<no error>"));
        if (tableAway)
            TestDb::exec(backend, QStringLiteral("alter table lib_tiaoma_away rename to lib_tiaoma"));
        QCOMPARE(catalogueDate(backend), QStringLiteral("2030-07-15"));
        QCOMPARE(shelvingDates(backend), QStringList({"2001-03-05", "<null>", "2001-03-08"}));

        const std::optional<qint64> id = f.cat->latestUndoable();
        QVERIFY(id);
        const JournalEntry e = f.journal->entry(*id);
        QCOMPARE(e.catalogueStep, StepState::Applied);
        QCOMPARE(e.copyStep, StepState::Failed);
        QVERIFY(!e.message.isEmpty());
        QVERIFY(e.partlyApplied());
        QCOMPARE(e.stateText(), QStringLiteral("部分完成：只写了编目日期"));

        const UndoOutcome out = f.cat->undo(*id);
        QVERIFY(!out.leftSomethingAlone());
        QCOMPARE(out.copiesRestored, 0);
        QCOMPARE(snapshot(backend, withYyDate), before);
    }

    void unwritableJournalStopsTheCorrection_data() { TestDb::addBackendRows(); }
    void unwritableJournalStopsTheCorrection()
    {
        QFETCH(Backend, backend);
        QTemporaryDir dir;
        // A file where the journal's folder should be: nothing can be made there.
        QFile blocker(dir.filePath(QStringLiteral("zentor")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        Fixture f(backend, true, dir.filePath(QStringLiteral("zentor/journal.db")));
        const QStringList before = snapshot(backend);
        const QString error = TestDb::errorOf([&] {
            f.correct(QStringLiteral("D00000001"), {true, true, true, true});
        });
        QVERIFY2(error.contains(QLatin1String("journal")) && error.contains(dir.filePath(QStringLiteral("zentor"))),
                 qPrintable(error));
        QCOMPARE(snapshot(backend), before);
    }

    void journalIsPrivateAndHoldsNoLogin_data() { TestDb::addBackendRows(); }
    void journalIsPrivateAndHoldsNoLogin()
    {
        QFETCH(Backend, backend);
        Fixture f(backend);
        f.correct(QStringLiteral("D00000001"), {true, true, true, true});
        const QString path = f.journal->filePath();
        struct stat st {
        };
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
        QVERIFY(QFile::exists(path + QStringLiteral("-wal")));
        QByteArray bytes;
        for (const QString &p : {path, path + QStringLiteral("-wal")}) {
            QFile file(p);
            QVERIFY(file.open(QIODevice::ReadOnly));
            bytes += file.readAll();
        }
        QVERIFY(bytes.contains(TestDb::dsn(backend).toUtf8()));
        if (!TestDb::password(backend).isEmpty())
            QVERIFY(!bytes.contains(TestDb::password(backend).toUtf8()));
    }

    void undoWalksBackAcrossRestarts_data() { TestDb::addBackendRows(); }
    void undoWalksBackAcrossRestarts()
    {
        QFETCH(Backend, backend);
        Fixture f(backend);
        const QStringList before = snapshot(backend);
        f.correct(QStringLiteral("D00000001"), {false, false, true, true});
        const QStringList afterFirst = snapshot(backend);
        f.correct(QStringLiteral("E00000001"), {true, false, false, true});
        // An entry of another data source, newer than both, is not this one's to undo.
        JournalEntry other;
        other.dataSource = QStringLiteral("SomeOtherLibrary");
        other.bookCode = QStringLiteral("1");
        other.newDate = NewDate;
        other.choices = {true, false, false, true};
        other.catalogueStep = StepState::Applied;
        f.journal->add(other);

        // The program ends and starts again.
        const QString path = f.journal->filePath();
        f.cat->setJournal(nullptr);
        f.journal = std::make_unique<Journal>(path);
        f.cat->setJournal(f.journal.get());

        std::optional<qint64> id = f.cat->latestUndoable();
        QVERIFY(id);
        QCOMPARE(f.journal->entry(*id).barcode, QStringLiteral("E00000001"));
        f.cat->undo(*id);
        QCOMPARE(snapshot(backend), afterFirst);
        id = f.cat->latestUndoable();
        QVERIFY(id);
        QCOMPARE(f.journal->entry(*id).barcode, QStringLiteral("D00000001"));
        f.cat->undo(*id);
        QCOMPARE(snapshot(backend), before);
        QVERIFY(!f.cat->latestUndoable());
        QVERIFY(TestDb::errorOf([&] { f.cat->undo(*id); }).contains(QLatin1String("undone already")));
        QVERIFY(TestDb::errorOf([&] { f.cat->undo(other.id); }).contains(QLatin1String("SomeOtherLibrary")));
    }

    // Killed at each step: the journal says what happened, the database holds
    // old or new values per statement, and undo takes back what was written.
    void killedAtEachStep_data()
    {
        QTest::addColumn<Backend>("backend");
        QTest::addColumn<WriteStep>("step");
        QTest::addColumn<bool>("journaled");
        QTest::addColumn<StepState>("catalogueStep");
        QTest::addColumn<StepState>("copyStep");
        QTest::addColumn<bool>("catalogueWritten");
        QTest::addColumn<bool>("copiesWritten");
        const struct {
            const char *name;
            WriteStep step;
            bool journaled;
            StepState cat, copies;
            bool catWritten, copiesWritten;
        } cases[] = {
            {"during the journal write", WriteStep::JournalWrite, false, StepState::NotChosen, StepState::NotChosen,
             false, false},
            {"after the journal write", WriteStep::JournalWritten, true, StepState::Pending, StepState::Pending, false,
             false},
            {"after the record's statement", WriteStep::CatalogueWritten, true, StepState::Pending, StepState::Pending,
             true, false},
            {"after recording it", WriteStep::CatalogueRecorded, true, StepState::Applied, StepState::Pending, true,
             false},
            {"after the copies' statement", WriteStep::CopiesWritten, true, StepState::Applied, StepState::Pending,
             true, true},
            {"after recording it too", WriteStep::CopiesRecorded, true, StepState::Applied, StepState::Applied, true,
             true},
        };
        for (Backend b : TestDb::backends())
            for (const auto &c : cases)
                QTest::newRow(qPrintable(TestDb::name(b) + QStringLiteral(": ") + QLatin1String(c.name)))
                    << b << c.step << c.journaled << c.cat << c.copies << c.catWritten << c.copiesWritten;
    }
    void killedAtEachStep()
    {
        QFETCH(Backend, backend);
        QFETCH(WriteStep, step);
        QFETCH(bool, journaled);
        QFETCH(StepState, catalogueStep);
        QFETCH(StepState, copyStep);
        QFETCH(bool, catalogueWritten);
        QFETCH(bool, copiesWritten);
        Fixture f(backend);
        const QStringList before = snapshot(backend);
        const QString path = f.journal->filePath();
        f.journal->open(); // the file exists before the child writes it

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(
            QStringLiteral("ZENTOR_JOURNAL_CHILD"),
            QStringList{TestDb::name(backend), QString::number(int(step)), path, QStringLiteral("D00000001")}.join(
                QLatin1Char('|')));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        QCOMPARE(catalogueDate(backend),
                 catalogueWritten ? QStringLiteral("2030-07-15") : QStringLiteral("2001-03-04"));
        QCOMPARE(shelvingDates(backend), copiesWritten ? QStringList({"2030-07-15", "2030-07-15", "2030-07-15"})
                                                       : QStringList({"2001-03-05", "<null>", "2001-03-08"}));
        const QList<JournalEntry> entries = f.journal->page(TestDb::dsn(backend), 0, 10);
        QCOMPARE(entries.size(), journaled ? 1 : 0);
        if (!journaled)
            return;
        const JournalEntry e = f.journal->entry(entries.first().id);
        QCOMPARE(e.catalogueStep, catalogueStep);
        QCOMPARE(e.copyStep, copyStep);
        QCOMPARE(e.rows.size(), 3);
        QCOMPARE(e.oldCatalogueDate, StoredValue(QStringLiteral("2001-03-04 10:20:30")));

        const UndoOutcome out = f.cat->undo(e.id);
        QVERIFY(!out.leftSomethingAlone());
        QCOMPARE(out.copiesRestored, copiesWritten ? 3 : 0);
        QCOMPARE(snapshot(backend), before);
    }
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet("ZENTOR_JOURNAL_CHILD")) {
        QCoreApplication app(argc, argv);
        return runKilledChild();
    }
    QCoreApplication app(argc, argv);
    TestJournal test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_journal.moc"
