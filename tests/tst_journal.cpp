// The journal of corrections and undo, without a window, on every test
// database: a correction then its undo leaves the tables as they were; rows
// someone else changed in between are left alone and named; a statement that
// fails, a journal that can't be written and a program killed at each step
// leave a journal that tells the truth, and undo takes back exactly what was
// written.

#include "support/desk.h"
#include "catalogue/journal.h"
#include "catalogue/sharedjournal.h"
#include "common/zentorerror.h"
#include "platform/database.h"
#include "support/testdb.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSet>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <csignal>
#include <functional>
#include <vector>
#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/stat.h>
#endif

using TestDb::Backend;

// Where a fixture journals: this desk's file, or the tables shared by every
// desk in the library database.
enum class JournalKind { Local, Shared };
Q_DECLARE_METATYPE(DateChoices)
Q_DECLARE_METATYPE(WriteStep)
Q_DECLARE_METATYPE(JournalEntry)
Q_DECLARE_METATYPE(CurrentValues)
Q_DECLARE_METATYPE(JournalKind)
Q_DECLARE_METATYPE(QList<JournalCopyRow>)
Q_DECLARE_METATYPE(StoredValue)

namespace {

// The copy dates by their columns.
constexpr int InitDate = CorrectedDates::copyDateOfColumn("tm_initdate");
constexpr int LogDate = CorrectedDates::copyDateOfColumn("tm_logdate");

// The date the corrections write. It is later than every date buildLibrary stores (the latest is
// in 2019) and earlier than the 2040 and 2041 dates used for another session's changes, so a value
// read back shows who wrote it.
const QDate NewDate(2030, 7, 15);

// Record 201 has a cataloguing date with a time of day and three copies: one
// with a shelving date with a time of day, one without shelving date, one
// without initial-registration date in a storage place that doesn't exist
// (missing from the grid). Record 202 must never change.
void buildLibrary(Backend b, bool withYyDate = true)
{
    // The codes and barcodes inserted below are fixed, so each fixture relies on this call to
    // start it with empty tables.
    TestDb::createCatalogue(b, withYyDate);
    // The column name and its value must appear or vanish together, or the insert would not match
    // the table. With the column, yyValue("null") gives ", null" to go with ", tm_yydate"; without
    // it both are empty and the statement ends after tm_initdate.
    const QString yy = withYyDate ? QStringLiteral(", tm_yydate") : QString();
    auto yyValue = [&](const char *v) {
        return withYyDate ? QStringLiteral(", ") + QLatin1String(v) : QString();
    };
    // Together these make eight rows: two storage places, two records, three copies of record 201
    // and one of record 202. Several tests address them by their position in snapshot(), so an
    // added row shifts those numbers.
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

// Every table as stored, the dates exactly.
QStringList snapshot(Backend b, bool withYyDate = true)
{
    // A plain select could return a date in the driver's spelling or without its fraction of a
    // second. The expression from exactColumn is put in place of each date column, so that two
    // snapshots differ when a stored date differs.
    auto col = [b](const char *name) {
        return TestDb::exactColumn(b, name);
    };
    // The order is fixed by the "order by" clauses, and tests count on it: 0 is record 201, 1 is
    // record 202, 2 to 4 are copies D00000001 to D00000003, 5 is E00000001, and 6 and 7 are the
    // storage places. Without the ordering a server could return equal tables in a different
    // sequence.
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

// Keeps the first ten characters, so "2001-03-05 08:15:00" becomes "2001-03-05" however a backend
// spells the time. The six characters of "<null>" pass unchanged, which lets the tests expect them
// in a list of days.
QString day(const QString &iso)
{
    return iso.left(10);
}

// Reads the day only, through TestDb and not through the catalogue under test. If record 201 is
// gone, value(0) gives an empty string instead of failing.
QString catalogueDate(Backend b)
{
    return day(TestDb::rows(b, QStringLiteral("select bm_date from lib_bianma where bm_code=201")).value(0));
}

// Shelving dates of record 201's copies, by barcode.
QStringList shelvingDates(Backend b)
{
    // Ordered by barcode, so the list lines up with D00000001, D00000002 and D00000003; a copy
    // without a shelving date appears as "<null>".
    QStringList out;
    for (const QString &r : TestDb::rows(b, QStringLiteral("select tm_logdate from lib_tiaoma where tm_code=201 "
                                                           "order by tm_barcode")))
        out << day(r);
    return out;
}

QString kindName(JournalKind k)
{
    return k == JournalKind::Shared ? QStringLiteral("shared") : QStringLiteral("local");
}

struct Fixture {
    explicit Fixture(Backend backend, bool withYyDate = true, const QString &journalPath = {},
                     JournalKind kind = JournalKind::Local)
        : b(backend)
    {
        buildLibrary(b, withYyDate);
        if (kind == JournalKind::Shared)
            TestDb::setUpSharedJournal(b);
        db = TestDb::openLibDb(b);
        journal = std::make_unique<LocalJournal>(journalPath.isEmpty() ? dir.filePath(QStringLiteral("journal.db"))
                                                                       : journalPath);
        cat = std::make_unique<Desk>(QStringLiteral("LibDB"));
        if (kind == JournalKind::Shared) {
            // Chosen as the window chooses, from what the database holds.
            std::unique_ptr<Journal> chosen = JournalFor(QStringLiteral("LibDB"), journal->filePath());
            if (!chosen->isShared())
                qFatal("the shared journal's tables were not found");
            shared.reset(static_cast<SharedJournal *>(chosen.release()));
            shared->setComputer(QStringLiteral("desk-a"));
            cat->setJournal(shared.get());
        } else {
            cat->setJournal(journal.get());
        }
    }
    Fixture(Backend backend, JournalKind kind) : Fixture(backend, true, {}, kind) {}
    ~Fixture()
    {
        cat.reset();
        journal.reset();
        shared.reset();
        db.reset();
    }
    // The journal the catalogue writes.
    Journal *j() const { return cat->journal(); }
    void correct(const QString &barcode, DateChoices choices)
    {
        QVERIFY(cat->find(barcode));
        cat->writeDates(choices, NewDate);
    }

    Backend b;
    QTemporaryDir dir;
    std::unique_ptr<Database> db;
    std::unique_ptr<LocalJournal> journal;
    std::unique_ptr<SharedJournal> shared;
    std::unique_ptr<Desk> cat;
};

// Rows for each backend and journal kind.
void addBackendAndKindRows()
{
    // One row per backend and kind, so a test with these rows runs twice on each database. The row
    // name carries both, which tells from a failed run where it happened.
    QTest::addColumn<Backend>("backend");
    QTest::addColumn<JournalKind>("kind");
    for (Backend b : TestDb::backends())
        for (JournalKind k : {JournalKind::Local, JournalKind::Shared})
            QTest::newRow(qPrintable(TestDb::name(b) + QStringLiteral(", ") + kindName(k))) << b << k;
}

// Whether only the file's owner may read and write it: its mode is 0600. On
// Windows, which has no such modes, the journal's folder in the user's
// profile is the user's alone: true.
bool ownerOnly(const QString &path)
{
#ifdef Q_OS_WIN
    return QFile::exists(path);
#else
    struct stat st {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && (st.st_mode & 0777) == 0600;
#endif
}

// The child of the kill tests: makes one correction and is killed at `step`.
WriteStep killAt;

// Ends this process at once, from outside as it were: no handler runs.
void killNow()
{
#ifdef Q_OS_WIN
    TerminateProcess(GetCurrentProcess(), 0xC0000409);
#else
    ::raise(SIGKILL);
#endif
}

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
        // "shared": the journal in the library database.
        std::unique_ptr<Journal> journal;
        if (a.at(2) == QLatin1String("shared"))
            journal = std::make_unique<SharedJournal>(QStringLiteral("LibDB"));
        else
            journal = std::make_unique<LocalJournal>(a.at(2));
        Desk cat(QStringLiteral("LibDB"));
        cat.setJournal(journal.get());
        if (!cat.find(a.at(3)))
            return 2;
        WriteStepHook = [](WriteStep s) {
            if (s == killAt)
                killNow();
        };
        cat.writeDates({true, true, true, true}, NewDate);
    } catch (const ZentorError &e) {
        fprintf(stderr, "%s\n", e.what());
        return 3;
    }
    return 4; // the step was never reached
}

// What a step hook does in the tests that need something to happen between
// two steps (another session's change, a lock on the journal).
std::function<void(WriteStep)> onStep;

// The function given to Catalogue. It hands the step on to onStep, a std::function, which may
// capture a test's local variables; with nothing set it does nothing.
void callOnStep(WriteStep s)
{
    if (onStep)
        onStep(s);
}

struct StepHookScope {
    explicit StepHookScope(std::function<void(WriteStep)> f)
    {
        onStep = std::move(f);
        WriteStepHook = callOnStep;
    }
    ~StepHookScope()
    {
        WriteStepHook = nullptr;
        onStep = nullptr;
    }
};

// A plan's fates as one line: the record's date, then each copy row's, in
// the entry's order: W written back, L left alone, G gone, A already there.
QString fates(const TakeBackPlan &p)
{
    auto letter = [](RowFate f) {
        switch (f) {
        case RowFate::Write:
            return QLatin1Char('W');
        case RowFate::LeftAlone:
            return QLatin1Char('L');
        case RowFate::Gone:
            return QLatin1Char('G');
        case RowFate::AlreadyThere:
            return QLatin1Char('A');
        }
        return QLatin1Char('?');
    };
    // "-" means the entry did not write the record's date at all, which is different from a date
    // left alone. An entry that covers the record but no copies gives "W|" with nothing after the
    // bar.
    QString out = p.catalogueCovered ? QString(letter(p.catalogueFate)) : QStringLiteral("-");
    out += QLatin1Char('|');
    for (const TakeBackPlan::Row &r : p.rows)
        out += letter(r.fate);
    return out;
}

// The dates come as initial registration, then shelving, first the replaced pair and then the
// written pair. A null pointer becomes a StoredValue without value (NULL in the database), while
// "" becomes an empty text, which is not the same. copyRow("D2", nullptr, "2040-01-01") is a row
// whose only date is its shelving date.
JournalCopyRow copyRow(const char *barcode, const char *init, const char *log, const char *writtenInit = nullptr,
                       const char *writtenLog = nullptr, RowFate fate = RowFate::Write)
{
    auto v = [](const char *t) {
        return t ? StoredValue(QString::fromUtf8(t)) : StoredValue();
    };
    return {QString::fromLatin1(barcode), v(init), v(log), v(writtenInit), v(writtenLog), fate};
}

// Every value of every row, text for text.
void compareRows(const QList<JournalCopyRow> &got, const QList<JournalCopyRow> &want)
{
    QCOMPARE(got.size(), want.size());
    for (qsizetype i = 0; i < want.size(); ++i) {
        QCOMPARE(got.at(i).barcode, want.at(i).barcode);
        QCOMPARE(got.at(i).found[InitDate], want.at(i).found[InitDate]);
        QCOMPARE(got.at(i).found[LogDate], want.at(i).found[LogDate]);
        QCOMPARE(got.at(i).written[InitDate], want.at(i).written[InitDate]);
        QCOMPARE(got.at(i).written[LogDate], want.at(i).written[LogDate]);
        QCOMPARE(got.at(i).fate, want.at(i).fate);
    }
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
        QTest::addColumn<JournalKind>("kind");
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
            for (JournalKind k : {JournalKind::Local, JournalKind::Shared})
                for (const auto &c : cases)
                    QTest::newRow(qPrintable(TestDb::name(b) + QStringLiteral(", ") + kindName(k) + QStringLiteral(": ")
                                             + QLatin1String(c.name)))
                        << b << QString::fromLatin1(c.barcode) << c.choices << c.copyRows << k;
    }
    void undoRestoresEveryValue()
    {
        QFETCH(Backend, backend);
        QFETCH(QString, barcode);
        QFETCH(DateChoices, choices);
        QFETCH(int, copyRows);
        QFETCH(JournalKind, kind);
        Fixture f(backend, kind);
        const QStringList before = snapshot(backend);
        f.correct(barcode, choices);
        QVERIFY(snapshot(backend) != before);

        const std::optional<qint64> id = f.cat->latestUndoable();
        QVERIFY(id);
        const JournalEntry e = f.j()->entry(*id);
        QCOMPARE(e.barcode, barcode);
        QCOMPARE(e.title, QStringLiteral("三国演义"));
        QCOMPARE(e.dataSource, TestDb::dsn(backend));
        QCOMPARE(e.newDate, NewDate);
        QCOMPARE(e.rows.size(), copyRows);
        QCOMPARE(e.copyRowCount, copyRows);
        if (choices.hasRecordDate())
            QCOMPARE(e.oldCatalogueDate, StoredValue(QStringLiteral("2001-03-04 10:20:30")));
        // Replaced values as they were: a time of day kept, NULL as NULL.
        for (const JournalCopyRow &r : e.rows) {
            if (r.barcode == QLatin1String("D00000001") && choices.hasCopyDate(LogDate))
                QCOMPARE(r.found[LogDate], StoredValue(QStringLiteral("2001-03-05 08:15:00")));
            if (r.barcode == QLatin1String("D00000002"))
                QCOMPARE(r.found[LogDate], StoredValue());
            if (r.barcode == QLatin1String("D00000003"))
                QCOMPARE(r.found[InitDate], StoredValue());
        }

        const TakeBackResult out = f.cat->takeBack(*id);
        QCOMPARE(out.plan.leftAlone(), 0);
        QCOMPARE(out.restored(), copyRows);
        QCOMPARE(snapshot(backend), before);
        QCOMPARE(f.j()->entry(*id).undoneBy, out.entryId);
        const JournalEntry u = f.j()->entry(out.entryId);
        QCOMPARE(u.undoes, *id);
        QCOMPARE(u.catalogueStep, choices.hasRecordDate() ? StepState::Applied : StepState::NotChosen);
        QCOMPARE(u.copyStep, copyRows ? StepState::Applied : StepState::NotChosen);
        // The undo covers the dates its correction wrote, no others.
        QCOMPARE(u.choices.hasRecordDate(), choices.hasRecordDate());
        QCOMPARE(u.choices.hasCopyDate(InitDate), copyRows > 0 && choices.hasCopyDate(InitDate));
        QCOMPARE(u.choices.hasCopyDate(LogDate), copyRows > 0 && choices.hasCopyDate(LogDate));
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

        const TakeBackResult out = f.cat->takeBack(*f.cat->latestUndoable());
        QCOMPARE(out.restored(), 2);
        QCOMPARE(out.plan.count(RowFate::LeftAlone), 1);
        for (const TakeBackPlan::Row &r : out.plan.rows) {
            if (r.fate != RowFate::LeftAlone)
                continue;
            QCOMPARE(r.barcode, QStringLiteral("D00000002"));
            QVERIFY(r.now[LogDate].value_or(QString()).startsWith(QLatin1String("2040-01-01")));
        }
        QCOMPARE(out.plan.catalogueFate, RowFate::LeftAlone);
        QVERIFY(out.plan.catalogueNow.value_or(QString()).startsWith(QLatin1String("2041-02-02")));
        // The other connection's values stay; every other row is as before.
        const QStringList after = snapshot(backend);
        QCOMPARE(after.at(0), changed.at(0));
        QCOMPARE(after.at(3), changed.at(3)); // D00000002, both its dates as they were left
        for (int i : {1, 2, 4, 5, 6, 7})
            QCOMPARE(after.at(i), before.at(i));
        const JournalEntry u = f.journal->entry(out.entryId);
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
        // Both copy dates, without the record's, so the new row below can carry exactly the pair
        // the correction wrote. A take-back that matched rows by value alone would change that row
        // too; the entry's list of barcodes is what keeps it out.
        f.correct(QStringLiteral("D00000001"), {false, true, true, true});
        if (added)
            TestDb::exec(backend, QStringLiteral("insert into lib_tiaoma (tm_code, tm_barcode, tm_mark, tm_place, "
                                                 "tm_logdate, tm_initdate) values (201, 'D00000009', '0', 1, "
                                                 "'2030-07-15', '2030-07-15')"));
        else
            TestDb::exec(backend, QStringLiteral("delete from lib_tiaoma where tm_barcode='D00000003'"));
        const QStringList changed = snapshot(backend);

        const TakeBackResult out = f.cat->takeBack(*f.cat->latestUndoable());
        QStringList expected = before;
        if (added) {
            QCOMPARE(out.plan.leftAlone(), 0);
            QCOMPARE(out.restored(), 3);
            // Copies are ordered by barcode within a record, so D00000009 comes after D00000003 at
            // position 4 and before record 202's copy. Expected is the old snapshot with just this
            // row put in.
            expected.insert(5, changed.at(5)); // D00000009 as it was added
        } else {
            QCOMPARE(out.plan.count(RowFate::Gone), 1);
            for (const TakeBackPlan::Row &r : out.plan.rows)
                QCOMPARE(r.fate, r.barcode == QLatin1String("D00000003") ? RowFate::Gone : RowFate::Write);
            QCOMPARE(out.restored(), 2);
            // Position 4 is D00000003. A take-back restores dates and doesn't bring a deleted row
            // back, so the old snapshot without that row is expected.
            expected.removeAt(4);
        }
        QCOMPARE(snapshot(backend), expected);
    }

    // The copies' step fails after the record's succeeded (no tm_yydate); or
    // the copy rows can't even be read (table away), and nothing is written.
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
        // A run that stopped between the two renames below would have left this table behind, and
        // the next rename would fail on the name.
        TestDb::dropTables(backend, {QStringLiteral("lib_tiaoma_away")});
        const bool withYyDate = tableAway; // without it the copy statement fails
        Fixture f(backend, withYyDate);
        const QStringList before = snapshot(backend, withYyDate);
        // The lookup reads the copies' table, so it has to come before the table is renamed away.
        QVERIFY(f.cat->find(QStringLiteral("D00000001")));
        if (tableAway)
            TestDb::exec(backend, QStringLiteral("alter table lib_tiaoma rename to lib_tiaoma_away"));
        // The error is caught and kept instead of checked at once, so that the table gets its name
        // back first. A check that failed in between would return with the table still away.
        const QString error = TestDb::errorOf([&] { f.cat->writeDates({true, true, true, true}, NewDate); });
        if (tableAway)
            TestDb::exec(backend, QStringLiteral("alter table lib_tiaoma_away rename to lib_tiaoma"));
        // Rows that can't be read can't be restored: nothing is written, and
        // the report's first line says so.
        if (tableAway) {
            QVERIFY2(error.startsWith(QStringLiteral("没有写入任何日期。\n")), qPrintable(error));
            QCOMPARE(snapshot(backend, withYyDate), before);
            QVERIFY(f.journal->page(TestDb::dsn(backend), 0, 10).isEmpty());
            return;
        }
        QVERIFY2(error.startsWith(QStringLiteral("编目日期已写入，复本日期没能写入。\n")), qPrintable(error));
        // The two statements are separate: the record's date stays written although the copies'
        // statement failed, and all three copies keep their old dates.
        QCOMPARE(catalogueDate(backend), QStringLiteral("2030-07-15"));
        QCOMPARE(shelvingDates(backend), QStringList({"2001-03-05", "<null>", "2001-03-08"}));

        const std::optional<qint64> id = f.cat->latestUndoable();
        QVERIFY(id);
        const JournalEntry e = f.journal->entry(*id);
        // Applied next to Failed is what makes the entry partly applied, and it is still offered
        // for undo because something was written.
        QCOMPARE(e.catalogueStep, StepState::Applied);
        QCOMPARE(e.copyStep, StepState::Failed);
        QVERIFY(!e.message.isEmpty());
        QVERIFY(e.partlyApplied());
        QCOMPARE(e.stateText(), QStringLiteral("部分完成：只写了编目日期"));

        const TakeBackResult out = f.cat->takeBack(*id);
        QCOMPARE(out.plan.leftAlone(), 0);
        // No copy was restored, since the failed step had written none. The snapshot shows that
        // the record's date did come back.
        QCOMPARE(out.restored(), 0);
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
        // The folder as the system writes it (backslashes on Windows).
        QVERIFY2(error.contains(QLatin1String("journal"))
                     && error.contains(QDir::toNativeSeparators(dir.filePath(QStringLiteral("zentor")))),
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
        QVERIFY2(ownerOnly(path), qPrintable(path + QStringLiteral(" is not 0600")));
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
        // The two corrections touch different records, so the snapshot between them shows whether
        // the first undo took back the second correction alone.
        f.correct(QStringLiteral("D00000001"), {false, false, true, true});
        const QStringList afterFirst = snapshot(backend);
        f.correct(QStringLiteral("E00000001"), {true, false, false, true});
        // An entry of another data source, newer than both, is not this one's to undo.
        JournalEntry other;
        // The entry has just enough filled in to look like a correction that was carried out.
        // Being the newest, it would be offered first if the search did not go by data source.
        other.dataSource = QStringLiteral("SomeOtherLibrary");
        other.bookCode = QStringLiteral("1");
        other.newDate = NewDate;
        other.choices = {true, false, false, true};
        other.catalogueStep = StepState::Applied;
        f.journal->add(other);

        // The program ends and starts again.
        const QString path = f.journal->filePath();
        // The catalogue lets go of the journal before the object is replaced, as it would
        // otherwise hold a pointer to a deleted one. Opening the same path anew shows that the
        // entries come from the file and not from memory.
        f.cat->setJournal(nullptr);
        f.journal = std::make_unique<LocalJournal>(path);
        f.cat->setJournal(f.journal.get());

        // The search gives the newest correction not yet undone. After its undo the next call
        // gives the one before it, so calling it again and again walks back through the history
        // until nothing is left.
        std::optional<qint64> id = f.cat->latestUndoable();
        QVERIFY(id);
        QCOMPARE(f.journal->entry(*id).barcode, QStringLiteral("E00000001"));
        f.cat->takeBack(*id);
        QCOMPARE(snapshot(backend), afterFirst);
        id = f.cat->latestUndoable();
        QVERIFY(id);
        QCOMPARE(f.journal->entry(*id).barcode, QStringLiteral("D00000001"));
        f.cat->takeBack(*id);
        QCOMPARE(snapshot(backend), before);
        QVERIFY(!f.cat->latestUndoable());
        // Both refusals are made by number, not through the search: a correction can't be undone
        // twice, and an entry of another data source can't be undone here. The second message
        // names the source it belongs to.
        QVERIFY(TestDb::errorOf([&] { f.cat->takeBack(*id); }).contains(QStringLiteral("撤销过了")));
        QVERIFY(TestDb::errorOf([&] { f.cat->takeBack(other.id); }).contains(QLatin1String("SomeOtherLibrary")));
    }

    // Each value comes back exactly as the database held it, through undo,
    // redo and the undo of the redo: MariaDB's zero date in a NOT NULL
    // column and microseconds, PostgreSQL's microseconds, SQLite texts in
    // spellings of their own (one that can only be bound).
    void exactValuesComeBack_data() { TestDb::addBackendRows(); }
    void exactValuesComeBack()
    {
        QFETCH(Backend, backend);
        Fixture f(backend);
        switch (backend) {
        case Backend::MariaDB:
            // The order matters. D00000003's NULL has to become the zero date before the column is
            // made NOT NULL, and the date columns have to be widened to datetime(6) before the
            // values with microseconds are stored, since a plain datetime keeps whole seconds
            // only.
            TestDb::exec(
                backend,
                {QStringLiteral("update lib_tiaoma set tm_initdate='0000-00-00' where tm_initdate is null"),
                 QStringLiteral("alter table lib_tiaoma modify tm_initdate date not null default '0000-00-00'"),
                 QStringLiteral("alter table lib_tiaoma modify tm_logdate datetime(6)"),
                 QStringLiteral("alter table lib_bianma modify bm_date datetime(6)"),
                 QStringLiteral("update lib_tiaoma set tm_logdate='2001-03-05 15:09:10.123456' "
                                "where tm_barcode='D00000001'"),
                 QStringLiteral("update lib_bianma set bm_date='2001-03-04 10:20:30.000001' where bm_code=201")});
            break;
        case Backend::PostgreSQL:
            // No change of columns is needed here, as PostgreSQL's timestamps keep microseconds by
            // default.
            TestDb::exec(backend, {QStringLiteral("update lib_tiaoma set tm_logdate='2001-03-05 15:09:10.123456' "
                                                  "where tm_barcode='D00000001'"),
                                   QStringLiteral("update lib_bianma set bm_date='2001-03-04 10:20:30.654321' "
                                                  "where bm_code=201")});
            break;
        case Backend::SQLite:
            // SQLite keeps a text in a date column as it was typed. An undo that parsed these and
            // wrote them back in one standard spelling would restore the same day but not the same
            // value, and the snapshot would show it.
            TestDb::exec(
                backend,
                {QStringLiteral("update lib_tiaoma set tm_logdate='2001/3/5 15:09' where tm_barcode='D00000001'"),
                 QStringLiteral("update lib_tiaoma set tm_initdate='2001-03-07T00:00:00' "
                                "where tm_barcode='D00000002'"),
                 QStringLiteral("update lib_tiaoma set tm_logdate='2001年3月8日' where tm_barcode='D00000003'"),
                 QStringLiteral("update lib_bianma set bm_date='2001-03-04 10:20:30.5' where bm_code=201")});
            break;
        }
        // Taken after the special values are stored, so these and not buildLibrary's are what has
        // to come back.
        const QStringList before = snapshot(backend);
        f.correct(QStringLiteral("D00000001"), {true, true, true, true});
        const QStringList corrected = snapshot(backend);
        QVERIFY(corrected != before);
        const qint64 correction = *f.cat->latestUndoable();

        const TakeBackResult undo = f.cat->takeBack(correction);
        QCOMPARE(undo.plan.kind, EntryKind::Undo);
        QCOMPARE(undo.restored(), 3);
        QCOMPARE(snapshot(backend), before);
        // latestOfThisRun(true) asks for the newest undo that can be redone,
        // latestOfThisRun(false) for the newest correction or redo that can be undone.
        QCOMPARE(f.cat->latestOfThisRun(true), std::optional<qint64>(undo.entryId));

        // The undo taken back: a redo, which writes the correction's date again.
        const TakeBackResult redo = f.cat->takeBack(undo.entryId);
        QCOMPARE(redo.plan.kind, EntryKind::Redo);
        QCOMPARE(redo.plan.leftAlone(), 0);
        QCOMPARE(snapshot(backend), corrected);
        const JournalEntry r = f.journal->entry(redo.entryId);
        QCOMPARE(r.kind, EntryKind::Redo);
        // The chain goes on in the same way: the redo undoes the undo, and the undo is marked as
        // undone by the redo. Each entry points to its direct predecessor, not to the first
        // correction.
        QCOMPARE(r.undoes, undo.entryId);
        QCOMPARE(f.journal->entry(undo.entryId).undoneBy, redo.entryId);
        QVERIFY2(r.stateText().startsWith(QStringLiteral("重做")), qPrintable(r.stateText()));

        // And the redo can be taken back like a correction.
        QCOMPARE(f.cat->latestOfThisRun(false), std::optional<qint64>(redo.entryId));
        f.cat->takeBack(redo.entryId);
        QCOMPARE(snapshot(backend), before);
        // Once its redo is undone the first correction is not offered again, so pressing undo once
        // more can't take the same change back twice.
        QVERIFY(!f.cat->latestOfThisRun(false));
    }

    // Another session changes the record's date and one copy's date after
    // the plan, before the statements (while the question is open): the
    // statements' row counts show it, and nothing claims to have come back
    // that didn't.
    void rowCountsTellWhatCameBack_data() { TestDb::addBackendRows(); }
    void rowCountsTellWhatCameBack()
    {
        QFETCH(Backend, backend);
        Fixture f(backend);
        f.correct(QStringLiteral("D00000001"), {true, false, true, true});
        const qint64 id = *f.cat->latestUndoable();
        // At this moment every row still holds what the correction wrote, so the plan is to write
        // all of them. What differs at the end can only come from the hook.
        QCOMPARE(fates(f.cat->planTakeBack(id)), QStringLiteral("W|WWW"));
        TakeBackResult out;
        {
            // JournalWritten comes after takeBack has made its plan and journaled it, and before
            // its first statement. The changes made here therefore meet a plan that is already out
            // of date.
            StepHookScope hook([&](WriteStep s) {
                if (s != WriteStep::JournalWritten)
                    return;
                TestDb::exec(backend,
                             {QStringLiteral("update lib_bianma set bm_date='2041-02-02 00:00:00' where bm_code=201"),
                              QStringLiteral("update lib_tiaoma set tm_logdate='2040-01-01 00:00:00' "
                                             "where tm_barcode='D00000002'")});
            });
            out = f.cat->takeBack(id);
        }
        // The returned plan is no longer the one first made: the rows the statements did not match
        // have changed from W to L, and the record shows the value it holds now.
        QCOMPARE(out.plan.catalogueFate, RowFate::LeftAlone);
        QVERIFY(out.plan.catalogueNow.value_or(QString()).startsWith(QLatin1String("2041-02-02")));
        QCOMPARE(out.restored(), 2);
        for (const TakeBackPlan::Row &r : out.plan.rows)
            QCOMPARE(r.fate, r.barcode == QLatin1String("D00000002") ? RowFate::LeftAlone : RowFate::Write);
        QCOMPARE(catalogueDate(backend), QStringLiteral("2041-02-02"));
        QCOMPARE(shelvingDates(backend), QStringList({"2001-03-05", "2040-01-01", "2001-03-08"}));
        // The journal says the same.
        const JournalEntry u = f.journal->entry(out.entryId);
        QVERIFY(u.catalogueLeftAlone);
        QCOMPARE(u.copyRowCount, 2);
        QCOMPARE(u.leftAloneCount, 1);
        int alone = 0;
        for (const JournalCopyRow &r : u.rows)
            alone += r.fate == RowFate::LeftAlone ? 1 : 0;
        QCOMPARE(alone, 1);
    }

    // The journal can't record the first statement's outcome (locked by
    // another program): the copies are written all the same, the report's
    // first line says so, the step reads "unknown", and undo takes back both.
    void unrecordedOutcomeDoesNotStopTheCopies_data() { TestDb::addBackendRows(); }
    void unrecordedOutcomeDoesNotStopTheCopies()
    {
        QFETCH(Backend, backend);
        Fixture f(backend);
        f.cat->setJournal(nullptr);
        // A second journal in a file of its own, since the wait for a lock is chosen when the
        // object is made.
        f.journal = std::make_unique<LocalJournal>(f.dir.filePath(QStringLiteral("locked.db")), 300);
        f.cat->setJournal(f.journal.get());
        const QStringList before = snapshot(backend);
        QVERIFY(f.cat->find(QStringLiteral("D00000001")));
        QString error;
        {
            QSqlDatabase locker = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("locker"));
            locker.setDatabaseName(f.journal->filePath());
            QVERIFY(locker.open());
            // The lock is held only from the record's statement to the end of the attempt to
            // record it. The journal entry before it and the outcome of the copies after it are
            // written normally, so exactly one outcome is missing.
            StepHookScope hook([&](WriteStep s) {
                QSqlQuery q(locker);
                if (s == WriteStep::CatalogueWritten)
                    QVERIFY(q.exec(QStringLiteral("begin exclusive")));
                if (s == WriteStep::CatalogueRecorded)
                    QVERIFY(q.exec(QStringLiteral("rollback")));
            });
            error = TestDb::errorOf([&] { f.cat->writeDates({true, true, true, true}, NewDate); });
            // The connection is closed here and its name removed after the block, once the
            // QSqlDatabase object is gone. Qt warns about a connection still in use if it is
            // removed while such an object exists.
            locker.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("locker"));
        QVERIFY2(error.startsWith(QStringLiteral("所选日期已全部写入，但修改记录没能记下这一结果")), qPrintable(error));
        QVERIFY2(error.contains(QLatin1String("locked")), qPrintable(error));
        QCOMPARE(catalogueDate(backend), QStringLiteral("2030-07-15"));
        QCOMPARE(shelvingDates(backend), QStringList({"2030-07-15", "2030-07-15", "2030-07-15"}));
        const JournalEntry e = f.journal->entry(*f.cat->latestUndoable());
        // Pending means that the outcome is not known, not that nothing was written. Undo
        // therefore goes by the values the record holds: they are the written ones, so the date is
        // taken back too.
        QCOMPARE(e.catalogueStep, StepState::Pending);
        QCOMPARE(e.copyStep, StepState::Applied);
        f.cat->takeBack(e.id);
        QCOMPARE(snapshot(backend), before);
    }

    // The record deleted by someone since the lookup: before the journal
    // entry is written, after it, and without a journal. Nothing is
    // written, and the report says the record is gone.
    void deletedRecordIsNotReportedDone_data()
    {
        QTest::addColumn<Backend>("backend");
        QTest::addColumn<int>("when");
        for (Backend b : TestDb::backends()) {
            QTest::newRow(qPrintable(TestDb::name(b) + QStringLiteral(": before the journal"))) << b << 0;
            QTest::newRow(qPrintable(TestDb::name(b) + QStringLiteral(": after the journal"))) << b << 1;
            QTest::newRow(qPrintable(TestDb::name(b) + QStringLiteral(": no journal"))) << b << 2;
        }
    }
    void deletedRecordIsNotReportedDone()
    {
        QFETCH(Backend, backend);
        QFETCH(int, when);
        Fixture f(backend);
        if (when == 2)
            f.cat->setJournal(nullptr);
        QVERIFY(f.cat->find(QStringLiteral("D00000001")));
        // The statements take away the copies and the record, so neither of the correction's two
        // statements finds a row. Without an error from the database, only the number of rows
        // changed can show that nothing was written.
        const QStringList deletion{QStringLiteral("delete from lib_tiaoma where tm_code=201"),
                                   QStringLiteral("delete from lib_bianma where bm_code=201")};
        if (when != 1)
            TestDb::exec(backend, deletion);
        // With the deletion in the middle of the call, the tables before it and after it differ by
        // the deletion itself, so that case has no snapshot to compare with.
        const QStringList before = when != 1 ? snapshot(backend) : QStringList();
        QString error;
        {
            // The hook is installed in all three cases but acts only once an entry is journaled.
            // With the record gone beforehand, or without a journal, that step is not expected to
            // come.
            StepHookScope hook([&](WriteStep s) {
                if (s == WriteStep::JournalWritten)
                    TestDb::exec(backend, deletion);
            });
            error = TestDb::errorOf([&] { f.cat->writeDates({true, true, true, true}, NewDate); });
        }
        QVERIFY2(error.startsWith(QStringLiteral("该记录已不存在")), qPrintable(error));
        QVERIFY(error.contains(QStringLiteral("没有写入任何日期")));
        if (when != 1)
            QCOMPARE(snapshot(backend), before);
        const QList<JournalEntry> entries = f.journal->page(TestDb::dsn(backend), 0, 10);
        // A record already gone is noticed before anything is journaled, so there is no entry.
        // Gone after that, the entry stays with both steps marked Failed, and wroteSomething()
        // says there is nothing to undo.
        QCOMPARE(entries.size(), when == 1 ? 1 : 0);
        if (when == 1) {
            QCOMPARE(entries.first().catalogueStep, StepState::Failed);
            QCOMPARE(entries.first().copyStep, StepState::Failed);
            QVERIFY(!entries.first().wroteSomething());
        }
    }

    // One desk corrects a record three times, the third writing the first's
    // date again: the first's undo must not wipe the third. With nothing to
    // write back it writes nothing and leaves the first to be undone once
    // the later ones are.
    void laterCorrectionsStay_data() { addBackendAndKindRows(); }
    void laterCorrectionsStay()
    {
        QFETCH(Backend, backend);
        QFETCH(JournalKind, kind);
        Fixture f(backend, kind);
        const QStringList before = snapshot(backend);
        f.correct(QStringLiteral("D00000001"), {true, true, true, true});
        const qint64 first = *f.cat->latestUndoable();
        QVERIFY(f.cat->find(QStringLiteral("D00000001")));
        // The dates go 15 July, 14 July and 15 July again. After the third correction the tables
        // look just as they did after the first, so the values alone can't tell which of the two
        // they belong to.
        f.cat->writeDates({true, true, true, true}, NewDate.addDays(-1));
        const qint64 second = *f.cat->latestUndoable();
        const QStringList afterSecond = snapshot(backend);
        QVERIFY(f.cat->find(QStringLiteral("D00000001")));
        f.cat->writeDates({true, true, true, true}, NewDate);
        const qint64 third = *f.cat->latestUndoable();
        const QStringList afterThird = snapshot(backend);

        const TakeBackPlan p = f.cat->planTakeBack(first);
        // Going by values this would be "W|WWW". The third correction, still in effect, turns
        // every row to L, and each names that correction as the reason.
        QCOMPARE(fates(p), QStringLiteral("L|LLL"));
        QCOMPARE(p.catalogueLater->id, third);
        QCOMPARE(p.rows.first().later->id, third);
        QVERIFY(TestDb::errorOf([&] { f.cat->takeBack(first); }).contains(QStringLiteral("没有写入任何内容")));
        QCOMPARE(snapshot(backend), afterThird);
        // The refused undo did not mark the first correction as undone. If it had, the correction
        // could no longer be taken back once the later two are out of the way.
        QCOMPARE(f.j()->entry(first, false).undoneBy, qint64(0));

        // From the newest back, each undo finds its own values in place. When the third and second
        // are undone nothing later is in effect, and the plan for the first turns from "L|LLL" to
        // "W|WWW".
        f.cat->takeBack(third);
        QCOMPARE(snapshot(backend), afterSecond);
        f.cat->takeBack(second);
        QCOMPARE(fates(f.cat->takeBack(first).plan), QStringLiteral("W|WWW"));
        QCOMPARE(snapshot(backend), before);
    }

    // Another session changes a copy or the record's date after an undo or a
    // batch correction is journaled and before its statements: the value is
    // left alone and the entry holds the outcome as the database does, the
    // same in either journal. An undo keeps the value it found; a correction
    // keeps the values it read (what an undo would put back) with the fates
    // and counts, and its own undo has nothing of that copy to take back.
    // With the desk's journal a batch group holds its rows from its read on,
    // so the change can come between only where the group could not lock
    // them: here another session holds the record's row when the group
    // reads, and lets it go with the change. On SQLite that lock is the
    // whole file's, waited for the driver's ten seconds: left out there
    // (TestBatch::anotherDeskBetweenReadAndWrite shows the other desk wait).
    void undoRecordsWhatTheDatabaseHolds_data()
    {
        QTest::addColumn<Backend>("backend");
        QTest::addColumn<JournalKind>("kind");
        QTest::addColumn<bool>("record");
        QTest::addColumn<bool>("batch");
        for (Backend b : TestDb::backends())
            for (JournalKind k : {JournalKind::Local, JournalKind::Shared})
                for (bool batch : {false, true})
                    for (bool record : {false, true})
                        if (!batch || k == JournalKind::Shared || b != Backend::SQLite)
                            QTest::newRow(
                                qPrintable(TestDb::name(b) + QStringLiteral(", ") + kindName(k)
                                           + (batch ? QStringLiteral(", batch") : QStringLiteral(", undo"))
                                           + (record ? QStringLiteral(", record") : QStringLiteral(", copy"))))
                                << b << k << record << batch;
    }
    void undoRecordsWhatTheDatabaseHolds()
    {
        QFETCH(Backend, backend);
        QFETCH(JournalKind, kind);
        QFETCH(bool, record);
        QFETCH(bool, batch);
        Fixture f(backend, kind);
        const DateChoices all{true, true, true, true};
        qint64 id = 0;
        if (!batch) {
            f.correct(QStringLiteral("D00000001"), all);
            id = *f.cat->latestUndoable();
        }
        const QStringList change{
            record ? QStringLiteral("update lib_bianma set bm_date='2003-03-03 00:00:00' where bm_code=201")
                   : QStringLiteral("update lib_tiaoma set tm_initdate='2003-03-03 00:00:00', "
                                    "tm_logdate='2003-03-03 00:00:00' where tm_barcode='D00000002'")};
        qint64 made = 0;
        // The desk's batch group reads locked: another session holds the
        // record's row until the group's entries are journaled.
        const bool held = batch && kind == JournalKind::Local;
        QSqlDatabase other = TestDb::admin(backend);
        if (held) {
            f.db->setStatementTimeout(1);
            QVERIFY(other.transaction());
            QSqlQuery lock(other);
            QVERIFY2(lock.exec(QStringLiteral("select bm_code from lib_bianma where bm_code=201 for update")),
                     qPrintable(lock.lastError().text()));
        }
        {
            bool changed = false;
            StepHookScope hook([&](WriteStep s) {
                if (s == WriteStep::JournalWritten && !changed) {
                    changed = true;
                    if (held)
                        other.rollback();
                    TestDb::exec(backend, change);
                }
            });
            if (batch) {
                QVERIFY(f.cat->find(QStringLiteral("D00000001")));
                f.cat->setBatch(QUuid::createUuid().toString(QUuid::WithoutBraces));
                QList<CorrectionWriter::GroupItem> items(1);
                items.first().target = f.cat->lookup.target();
                f.cat->writer.writeGroup(items, all, NewDate);
                QVERIFY2(items.first().partly, qPrintable(items.first().message));
                QVERIFY2(!items.first().message.contains(QStringLiteral("没能记下")),
                         qPrintable(items.first().message));
                made = items.first().entryId;
            } else {
                made = f.cat->takeBack(id).entryId;
            }
            QVERIFY(changed);
        }
        const JournalEntry u = f.j()->entry(made, true);
        QCOMPARE(u.catalogueLeftAlone, record);
        if (record) {
            const QString held = batch ? QStringLiteral("2001-03-04 10:20:30") : QStringLiteral("2003-03-03");
            QVERIFY2(u.oldCatalogueDate && u.oldCatalogueDate->startsWith(held),
                     qPrintable(StoredValueText(u.oldCatalogueDate)));
        }
        QCOMPARE(u.leftAloneCount, record ? 0 : 1);
        // A correction covers every copy; an undo counts those it wrote back.
        QCOMPARE(u.copyRowCount, batch || record ? 3 : 2);
        QVERIFY2(u.stateText().contains(QStringLiteral("1处已被他人修改，保留未动")), qPrintable(u.stateText()));
        int alone = 0;
        for (const JournalCopyRow &r : u.rows) {
            if (r.fate != RowFate::LeftAlone) {
                QCOMPARE(r.fate, RowFate::Write);
                continue;
            }
            ++alone;
            QCOMPARE(r.barcode.trimmed(), QStringLiteral("D00000002"));
            if (batch) {
                QVERIFY2(r.found[InitDate] && r.found[InitDate]->startsWith(QLatin1String("2001-03-07")),
                         qPrintable(StoredValueText(r.found[InitDate])));
                QVERIFY2(!r.found[LogDate], qPrintable(StoredValueText(r.found[LogDate])));
                continue;
            }
            for (const StoredValue &v : r.found)
                QVERIFY2(v && v->startsWith(QLatin1String("2003-03-03")), qPrintable(StoredValueText(v)));
        }
        QCOMPARE(alone, record ? 0 : 1);
        if (batch) {
            // What the correction left alone is no part of its undo.
            QCOMPARE(f.cat->planTakeBack(made).leftAlone(), 0);
            return;
        }
        // The seal holds what was recorded: the undo reads back whole.
        QCOMPARE(f.j()->entry(id, false).undoneBy, made);
    }

    // A redo is a later writer as a correction is: after E2 was undone and
    // redone, taking E1 back leaves what the redo wrote and names it, in
    // either journal.
    void laterRedoStays_data() { addBackendAndKindRows(); }
    void laterRedoStays()
    {
        QFETCH(Backend, backend);
        QFETCH(JournalKind, kind);
        Fixture f(backend, kind);
        f.correct(QStringLiteral("D00000001"), {true, true, true, true});
        const qint64 first = *f.cat->latestUndoable();
        QVERIFY(f.cat->find(QStringLiteral("D00000001")));
        f.cat->writeDates({true, true, true, true}, NewDate.addDays(-1));
        const qint64 second = *f.cat->latestUndoable();
        const qint64 undo = f.cat->takeBack(second).entryId;
        QCOMPARE(*f.cat->latestUndoable(), first);
        const qint64 redo = f.cat->takeBack(undo).entryId;
        QCOMPARE(*f.cat->latestUndoable(), redo);
        const QStringList afterRedo = snapshot(backend);
        const QList<JournalEntry> later = f.j()->laterWriters(f.cat->journalScope(), QStringLiteral("201"), first);
        QCOMPARE(later.size(), 1);
        QCOMPARE(later.first().id, redo);
        const TakeBackPlan p = f.cat->planTakeBack(first);
        QCOMPARE(fates(p), QStringLiteral("L|LLL"));
        QCOMPARE(p.catalogueLater->id, redo);
        QCOMPARE(p.rows.first().later->id, redo);
        QVERIFY(TestDb::errorOf([&] { f.cat->takeBack(first); }).contains(QStringLiteral("没有写入任何内容")));
        QCOMPARE(snapshot(backend), afterRedo);
    }

    // Two desks on one database, each its own connection and computer, one
    // shared journal: desk B sees desk A's correction and takes it back,
    // byte for byte. Then A writes 15 Dec, B writes 14 Dec and 15 Dec
    // again: A's undo of its 15 Dec must leave B's correction as it is, and
    // name it (number, computer, user).
    void twoDesks_data() { TestDb::addBackendRows(); }
    void twoDesks()
    {
        QFETCH(Backend, backend);
        Fixture a(backend, JournalKind::Shared);
        const auto deskB = TestDb::openLibDb(backend, QStringLiteral("DeskB"));
        SharedJournal journalB(QStringLiteral("DeskB"));
        journalB.setComputer(QStringLiteral("desk-b"));
        Desk b(QStringLiteral("DeskB"));
        b.setJournal(&journalB);
        const QStringList before = snapshot(backend);
        const DateChoices all{true, true, true, true};

        a.correct(QStringLiteral("D00000001"), all);
        const std::optional<qint64> fromA = b.latestUndoable();
        QVERIFY(fromA);
        const JournalEntry e = journalB.entry(*fromA);
        QCOMPARE(e.computer, QStringLiteral("desk-a"));
        QCOMPARE(e.rows.size(), 3);
        const TakeBackResult undone = b.takeBack(*fromA);
        QCOMPARE(undone.plan.leftAlone(), 0);
        QCOMPARE(snapshot(backend), before);
        QCOMPARE(a.j()->entry(*fromA, false).undoneBy, undone.entryId);
        QCOMPARE(a.j()->entry(undone.entryId, false).computer, QStringLiteral("desk-b"));
        // Either desk's list holds both entries, newest first.
        const QList<JournalEntry> listed = a.j()->page(JournalFilter{}, 0, 10);
        QCOMPARE(listed.size(), 2);
        QCOMPARE(listed.first().id, undone.entryId);
        QCOMPARE(a.j()->page(JournalFilter{{}, QStringLiteral("desk-b"), {}}, 0, 10).size(), 1);

        a.correct(QStringLiteral("D00000001"), all);
        const qint64 first = *a.cat->latestUndoable();
        QVERIFY(b.find(QStringLiteral("D00000001")));
        b.writeDates(all, NewDate.addDays(-1));
        QVERIFY(b.find(QStringLiteral("D00000001")));
        b.writeDates(all, NewDate);
        const qint64 third = *b.latestUndoable();
        const QStringList afterB = snapshot(backend);

        const TakeBackPlan p = a.cat->planTakeBack(first);
        QCOMPARE(fates(p), QStringLiteral("L|LLL"));
        QCOMPARE(p.catalogueLater->id, third);
        QCOMPARE(p.catalogueLater->computer, QStringLiteral("desk-b"));
        QCOMPARE(p.rows.first().later->id, third);
        const QString refused = TestDb::errorOf([&] { a.cat->takeBack(first); });
        QVERIFY2(refused.contains(QStringLiteral("没有写入任何内容")), qPrintable(refused));
        QCOMPARE(snapshot(backend), afterB);
        QCOMPARE(a.j()->entry(first, false).undoneBy, qint64(0));
    }

    // The journal is there but the clerk may not run the routine that adds
    // entries: no correction is made, nothing of the entry stays, and the
    // error names the routine; the journal's check says the same. (MariaDB
    // shows a login only the routines it may run: there it is missing.)
    void missingRightStopsTheCorrection_data()
    {
        QTest::addColumn<Backend>("backend");
        QTest::addColumn<QString>("named");
        for (Backend b : TestDb::serverBackends())
            QTest::newRow(qPrintable(TestDb::name(b)))
                << b
                << (b == Backend::PostgreSQL ? QStringLiteral("缺少例程 zentor_journal_add 的 EXECUTE 权限")
                                             : QStringLiteral("zentor_journal_add()"));
    }
    void missingRightStopsTheCorrection()
    {
        // Rights are a server's: without one there is no row to run.
        if (TestDb::serverBackends().isEmpty())
            QSKIP("needs PostgreSQL or MariaDB");
        QFETCH(Backend, backend);
        QFETCH(QString, named);
        Fixture f(backend, JournalKind::Shared);
        TestDb::exec(
            backend,
            backend == Backend::MariaDB
                ? QStringLiteral("revoke execute on procedure zentor_journal_add from '%1'@'%'")
                      .arg(TestDb::user(backend))
                : QStringLiteral("revoke execute on function zentor_journal_add from %1").arg(TestDb::user(backend)));
        // A new connection sees the revoked right.
        f.cat.reset();
        f.shared.reset();
        f.db.reset();
        f.db = TestDb::openLibDb(backend);
        f.shared = std::make_unique<SharedJournal>(QStringLiteral("LibDB"));
        f.cat = std::make_unique<Desk>(QStringLiteral("LibDB"));
        f.cat->setJournal(f.shared.get());
        const QStringList before = snapshot(backend);

        QVERIFY(f.cat->find(QStringLiteral("D00000001")));
        const QString error = TestDb::errorOf([&] { f.cat->writeDates({true, true, true, true}, NewDate); });
        QVERIFY2(error.startsWith(QStringLiteral("没有写入任何日期。")), qPrintable(error));
        QVERIFY2(error.contains(named), qPrintable(error));
        QCOMPARE(snapshot(backend), before);
        QCOMPARE(TestDb::rows(backend, QStringLiteral("select count(*) from zentor_journal_entry")),
                 QStringList{QStringLiteral("0")});
        const QString checked = TestDb::errorOf([&] { f.shared->check(); });
        QVERIFY2(checked.contains(named), qPrintable(checked));
    }

    // A clerk at psql or mariadb, with the rights the grants give, tries to
    // rewrite a correction the program journaled: plant a row and its count
    // (a value someone's undo would write), hide or fake its outcome, mark it
    // taken back, change its rows' fates, forge or remove an entry. Or the
    // outcome of a correction of record 202 made first: its own, final
    // already, or another login's, still open. The server refuses each and
    // the journal stays exactly as it was; the undo then restores every
    // value byte for byte.
    void clerkCannotRewriteAnEntry_data()
    {
        QTest::addColumn<Backend>("backend");
        QTest::addColumn<QStringList>("first"); // run first, as the clerk or the owner; %2: the newest entry
        QTest::addColumn<bool>("firstAsOwner");
        QTest::addColumn<QStringList>("statements"); // %1: the correction's number; %2: the newest entry
        QTest::addColumn<QString>("refusal");        // "right": the server's refusal of a right
        for (Backend b : TestDb::serverBackends()) {
            const bool pg = b == Backend::PostgreSQL;
            auto call = [pg](const char *routine, const QString &args) {
                return QStringLiteral("%1 %2(%3)")
                    .arg(pg ? QStringLiteral("select") : QStringLiteral("call"), QLatin1String(routine), args);
            };
            // A correction of record 202's copy whose copy step is pending:
            // its outcome open.
            const QString pending =
                QStringLiteral(
                    "%1 zentor_journal_add('c-202', '2001-01-01T00:00:00.000Z', 'desk-2', 'desk2-user', 'Lib', '202', "
                    "'E00000001', 'x', 0, '2030-07-15', 0, 0, 1, 0, null, 0, 1, null, null, 0, 1, 0, null, null, "
                    "'[[\"E00000001\",\"2019-07-10\",\"2019-08-01 00:00:00\",null,\"2030-07-15\",0]]', 1)")
                    .arg(pg ? QStringLiteral("select * from") : QStringLiteral("call"));
            const QString n = TestDb::name(b) + QStringLiteral(", ");
            const struct {
                const char *name;
                QStringList statements;
                const char *refusal;
                QStringList first = {};
                bool firstAsOwner = false;
            } cases[] = {
                {"plant a copy row",
                 {QStringLiteral("insert into zentor_journal_row values (%1, 3, 'D00000009', null, "
                                 "'1950-05-05 00:00:00', null, '2030-07-15', 0)")},
                 "right"},
                {"raise its count of rows",
                 {QStringLiteral("update zentor_journal_entry set copy_rows=copy_rows+1 where id=%1")},
                 "right"},
                {"add rows through the routine",
                 {call("zentor_journal_add_rows",
                       QStringLiteral("%1, null, 3, '[[\"D00000009\",null,\"1950-05-05 00:00:00\",null,"
                                      "\"2030-07-15\",0]]', 1"))},
                 "sealed or not being added"},
                {"hide it as failed",
                 {QStringLiteral("update zentor_journal_entry set copy_step=3, message='复本日期没能写入：连接断开' "
                                 "where id=%1")},
                 "right"},
                {"hide it as failed through the routine",
                 {call("zentor_journal_set_step", QStringLiteral("%1, 1, 3, '复本日期没能写入：连接断开'"))},
                 "not pending"},
                {"mark it taken back",
                 {QStringLiteral("update zentor_journal_entry set undone_by=424242 where id=%1")},
                 "right"},
                {"mark it taken back through the routine",
                 {call("zentor_journal_set_undone", QStringLiteral("%1, 424242"))},
                 "marked taken back by"},
                {"leave its rows alone",
                 {QStringLiteral("update zentor_journal_row set fate=1 where entry_id=%1")},
                 "right"},
                // Its steps closed its outcome.
                {"leave its rows alone through the routine",
                 {call("zentor_journal_set_outcome", QStringLiteral("%1, 0, 3, 3, '[[0,1],[1,1],[2,1]]', 1"))},
                 "no entry awaiting its outcome"},
                {"rewrite a replaced value through the routine",
                 {call("zentor_journal_set_outcome",
                       QStringLiteral("%1, 1, 3, 1, '[[-1,\"1900-01-01\"],[0,1,\"1900-01-01\",\"1900-01-01\"]]', 1"))},
                 "no entry awaiting its outcome"},
                {"set a correction's outcome again",
                 {call("zentor_journal_set_outcome", QStringLiteral("%2, 0, 1, 0, '[[0,0]]', 1"))},
                 "no entry awaiting its outcome",
                 {pending, call("zentor_journal_set_outcome", QStringLiteral("%2, 0, 1, 1, '[[0,1]]', 1"))}},
                {"set the outcome of another login's correction",
                 {call("zentor_journal_set_outcome", QStringLiteral("%2, 0, 1, 1, '[[0,1]]', 1"))},
                 "another login",
                 {pending},
                 true},
                {"seal it again", {call("zentor_journal_seal_entry", QStringLiteral("%1"))}, "right"},
                {"rewrite a replaced value",
                 {QStringLiteral("update zentor_journal_row set log_before='1900-01-01' where entry_id=%1")},
                 "right"},
                {"insert an entry of another desk",
                 {QStringLiteral("insert into zentor_journal_entry (entry_uid, at_utc, computer, os_user, data_source, "
                                 "book_code, barcode, title, kind, catalogue_date, initial_registration_date, "
                                 "shelving_date, all_copies, catalogue_step, copy_step, copy_rows) values ('forged', "
                                 "'2001-01-01T00:00:00.000Z', 'desk-2', 'desk2-user', 'Lib', '201', 'D00000001', "
                                 "'x', 0, 0, 0, 1, 1, 0, 2, 3)")},
                 "right"},
                {"take it out of the journal",
                 {QStringLiteral("delete from zentor_journal_row where entry_id=%1"),
                  QStringLiteral("delete from zentor_journal_entry where id=%1")},
                 "right"},
            };
            for (const auto &c : cases)
                QTest::newRow(qPrintable(n + QLatin1String(c.name)))
                    << b << c.first << c.firstAsOwner << c.statements << QString::fromUtf8(c.refusal);
        }
    }
    void clerkCannotRewriteAnEntry()
    {
        if (TestDb::serverBackends().isEmpty())
            QSKIP("needs PostgreSQL or MariaDB");
        QFETCH(Backend, backend);
        QFETCH(QStringList, first);
        QFETCH(bool, firstAsOwner);
        QFETCH(QStringList, statements);
        QFETCH(QString, refusal);
        Fixture f(backend, JournalKind::Shared);
        const QStringList before = snapshot(backend);
        f.correct(QStringLiteral("D00000001"), {true, true, true, true});
        const qint64 id = f.j()->page(TestDb::dsn(backend), 0, 1).value(0).id;
        QVERIFY(id > 0);
        // The newest entry: the one the statements run first made.
        QString made;
        for (QString st : first) {
            st.replace(QLatin1String("%2"), made);
            if (firstAsOwner) {
                TestDb::exec(backend, st);
            } else {
                const QString failed = TestDb::runAsClerk(backend, {st});
                QVERIFY2(failed.isEmpty(), qPrintable(failed));
            }
            made = TestDb::rows(backend, QStringLiteral("select max(id) from zentor_journal_entry")).value(0);
            QVERIFY(made.toLongLong() > id);
        }
        const QString everything = QStringLiteral(
            "select e.*, r.* from zentor_journal_entry e left join zentor_journal_row r on r.entry_id=e.id "
            "order by e.id, r.seq");
        const QStringList journaled = TestDb::rows(backend, everything);

        QStringList run;
        for (QString st : statements)
            run << st.replace(QLatin1String("%1"), QString::number(id)).replace(QLatin1String("%2"), made);
        const QString failure = TestDb::runAsClerk(backend, run);
        const QString expected = refusal != QLatin1String("right") ? refusal
                                 : backend == Backend::PostgreSQL  ? QStringLiteral("permission denied")
                                                                   : QStringLiteral("command denied");
        QVERIFY2(failure.contains(expected), qPrintable(failure));
        QCOMPARE(TestDb::rows(backend, everything), journaled);

        const TakeBackResult out = f.cat->takeBack(id);
        QCOMPARE(out.restored(), 3);
        QCOMPARE(out.plan.leftAlone(), 0);
        QCOMPARE(snapshot(backend), before);
    }

    // The clerk's own undo or correction, pending, given an outcome it can't
    // have: a held value on a row it writes, a row it hasn't, the record's
    // date it did not leave alone, a fate that is none; a correction any held
    // value (its values stay as it read them: what its undo puts back) or
    // another count of copy rows. Refused, the journal as it was; the
    // outcome as it can be is taken once.
    void outcomeTakesOnlyWhatFits_data()
    {
        QTest::addColumn<Backend>("backend");
        QTest::addColumn<bool>("correction");
        QTest::addColumn<QString>("outcome"); // the routine's arguments after the entry's number
        QTest::addColumn<QString>("refusal");
        const QString fits = QStringLiteral("fate or held value");
        for (Backend b : TestDb::serverBackends()) {
            const QString n = TestDb::name(b) + QStringLiteral(", ");
            QTest::newRow(qPrintable(n + QStringLiteral("held value of a written row")))
                << b << false << QStringLiteral("0, 0, 1, '[[0,0,\"1900-01-01\",\"1900-01-01\"]]'") << fits;
            QTest::newRow(qPrintable(n + QStringLiteral("a row the entry hasn't")))
                << b << false << QStringLiteral("0, 0, 1, '[[1,1,\"1900-01-01\",\"1900-01-01\"]]'") << fits;
            QTest::newRow(qPrintable(n + QStringLiteral("record's date not left alone")))
                << b << false << QStringLiteral("0, 0, 1, '[[-1,\"1900-01-01\"]]'") << fits;
            QTest::newRow(qPrintable(n + QStringLiteral("no fate")))
                << b << false << QStringLiteral("0, 0, 1, '[[0,7]]'") << fits;
            QTest::newRow(qPrintable(n + QStringLiteral("correction, held value of a row left alone")))
                << b << true << QStringLiteral("0, 1, 1, '[[0,1,\"1900-01-01\",\"1900-01-01\"]]'") << fits;
            QTest::newRow(qPrintable(n + QStringLiteral("correction, a row it hasn't")))
                << b << true << QStringLiteral("0, 1, 1, '[[1,1]]'") << fits;
            QTest::newRow(qPrintable(n + QStringLiteral("correction, another count of copy rows")))
                << b << true << QStringLiteral("0, 2, 1, '[[0,1]]'") << QStringLiteral("counts");
            QTest::newRow(qPrintable(n + QStringLiteral("correction, more left alone than it has")))
                << b << true << QStringLiteral("0, 1, 2, '[[0,1]]'") << QStringLiteral("counts");
            QTest::newRow(qPrintable(n + QStringLiteral("correction, a record's date it didn't choose")))
                << b << true << QStringLiteral("1, 1, 1, '[[0,1]]'") << QStringLiteral("counts");
        }
    }
    void outcomeTakesOnlyWhatFits()
    {
        if (TestDb::serverBackends().isEmpty())
            QSKIP("needs PostgreSQL or MariaDB");
        QFETCH(Backend, backend);
        QFETCH(bool, correction);
        QFETCH(QString, outcome);
        QFETCH(QString, refusal);
        Fixture f(backend, JournalKind::Shared);
        f.correct(QStringLiteral("D00000001"), {false, false, true, false});
        const qint64 id = f.j()->page(TestDb::dsn(backend), 0, 1).value(0).id;
        const bool pg = backend == Backend::PostgreSQL;
        const QString verb = pg ? QStringLiteral("select * from") : QStringLiteral("call");
        // An undo of that correction, or a correction of record 202's copy,
        // its copy step pending.
        const QString added =
            correction ? QStringLiteral(" zentor_journal_add('c-202', '2001-01-01T00:00:00.000Z', 'desk-2', "
                                        "'desk2-user', 'Lib', '202', 'E00000001', 'x', 0, '2030-07-15', 0, 0, 1, 0, "
                                        "null, 0, 1, null, null, 0, 1, 0, null, null, "
                                        "'[[\"E00000001\",\"2019-07-10\",\"2019-08-01 00:00:00\",null,"
                                        "\"2030-07-15\",0]]', 1)")
                       : QStringLiteral(" zentor_journal_add('undo-1', '2001-01-01T00:00:00.000Z', 'desk-2', "
                                        "'desk2-user', 'Lib', '201', 'D00000001', 'x', 1, '2030-07-15', 0, 0, 1, 0, "
                                        "%1, 0, 1, null, null, 0, 1, 0, null, null, "
                                        "'[[\"D00000001\",null,\"2030-07-15\",null,\"2001-03-05 08:15:00\",0]]', 1)")
                             .arg(id);
        QString failure = TestDb::runAsClerk(backend, {verb + added});
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const QString made = TestDb::rows(backend, QStringLiteral("select max(id) from zentor_journal_entry")).value(0);
        const QString everything = QStringLiteral(
            "select e.*, r.* from zentor_journal_entry e left join zentor_journal_row r on r.entry_id=e.id "
            "order by e.id, r.seq");
        const QStringList journaled = TestDb::rows(backend, everything);
        const QString verbCall = pg ? QStringLiteral("select") : QStringLiteral("call");
        failure = TestDb::runAsClerk(
            backend, {verbCall + QStringLiteral(" zentor_journal_set_outcome(%1, %2, 1)").arg(made, outcome)});
        QVERIFY2(failure.contains(refusal), qPrintable(failure));
        QCOMPARE(TestDb::rows(backend, everything), journaled);

        failure =
            TestDb::runAsClerk(backend, {verbCall
                                         + QStringLiteral(" zentor_journal_set_outcome(%1, 0, %2, 1, '[[0,1%3]]', 1)")
                                               .arg(made, correction ? QStringLiteral("1") : QStringLiteral("0"),
                                                    correction ? QString() : QStringLiteral(",null,\"2002-02-02\""))});
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(TestDb::rows(backend, QStringLiteral("select fate, init_before, log_before from zentor_journal_row "
                                                      "where entry_id=%1")
                                           .arg(made)),
                 QStringList{correction ? QStringLiteral("1|2019-07-10|2019-08-01 00:00:00")
                                        : QStringLiteral("1|<null>|2002-02-02")});
        failure =
            TestDb::runAsClerk(backend, {verbCall
                                         + QStringLiteral(" zentor_journal_set_outcome(%1, 0, %2, 1, '[[0,1]]', 1)")
                                               .arg(made, correction ? QStringLiteral("1") : QStringLiteral("0"))});
        QVERIFY2(failure.contains(QLatin1String("awaiting its outcome")), qPrintable(failure));
    }

    // Who made an entry and when is the server's: an entry added by the
    // clerk's login claiming another desk, user and time carries the login
    // and the server's clock; the desk's claims stay beside them. Its
    // undone_by can't be set but to an undo of its record naming it.
    void serverRecordsLoginAndTime_data()
    {
        QTest::addColumn<Backend>("backend");
        for (Backend b : TestDb::serverBackends())
            QTest::newRow(qPrintable(TestDb::name(b))) << b;
    }
    void serverRecordsLoginAndTime()
    {
        if (TestDb::serverBackends().isEmpty())
            QSKIP("needs PostgreSQL or MariaDB");
        QFETCH(Backend, backend);
        Fixture f(backend, JournalKind::Shared);
        const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-60);
        const QString verb = backend == Backend::PostgreSQL ? QStringLiteral("select * from") : QStringLiteral("call");
        const QString failure = TestDb::runAsClerk(
            backend, {verb
                      + QStringLiteral(" zentor_journal_add('forged-1', '2001-01-01T00:00:00.000Z', 'desk-2', "
                                       "'desk2-user', 'Lib', '202', 'E00000001', '围城', 0, '1900-01-01', 0, "
                                       "0, 1, 0, null, 0, 1, null, null, 0, 1, 0, null, null, "
                                       "'[[\"E00000001\",\"2019-07-10\",\"2019-08-01\",null,\"1900-01-01\",0]]', 1)")});
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const QList<JournalEntry> page = f.j()->page(QString(), 0, 1);
        QCOMPARE(page.size(), 1);
        const JournalEntry e = f.j()->entry(page.first().id);
        QCOMPARE(e.computer, QStringLiteral("desk-2"));
        QCOMPARE(e.osUser, QStringLiteral("desk2-user"));
        // MariaDB's login carries the host the server saw.
        QCOMPARE(e.login.section(QLatin1Char('@'), 0, 0), TestDb::user(backend));
        QVERIFY2(e.at.toUTC() >= start && e.at.toUTC() <= QDateTime::currentDateTimeUtc().addSecs(60),
                 qPrintable(e.at.toString(Qt::ISODate)));
        QCOMPARE(
            TestDb::rows(backend, QStringLiteral("select desk_at_utc from zentor_journal_entry where id=%1").arg(e.id)),
            QStringList{QStringLiteral("2001-01-01T00:00:00.000Z")});
        QCOMPARE(e.sealedRows, 1);
    }

    // Undo trusts only what was sealed: rows added or taken away by whoever
    // may write the tables directly (the owner, a file's writer), a count
    // changed, or an entry never sealed, and the undo is refused, naming
    // the entry, with nothing written.
    void undoTrustsOnlyWhatWasSealed_data()
    {
        QTest::addColumn<Backend>("backend");
        QTest::addColumn<QString>("change"); // %1: the correction's number
        QTest::addColumn<QString>("words");
        for (Backend b : TestDb::backends()) {
            const QString n = TestDb::name(b) + QStringLiteral(", ");
            QTest::newRow(qPrintable(n + "a row planted"))
                << b
                << QStringLiteral("insert into zentor_journal_row values (%1, 3, 'D00000009', null, "
                                  "'1950-05-05 00:00:00', null, '2030-07-15', 0)")
                << QStringLiteral("与封存时不符（封存时 3 行，现有 4 行）");
            QTest::newRow(qPrintable(n + "a row taken away"))
                << b << QStringLiteral("delete from zentor_journal_row where entry_id=%1 and seq=2")
                << QStringLiteral("与封存时不符（封存时 3 行，现有 2 行）");
            QTest::newRow(qPrintable(n + "its count raised"))
                << b << QStringLiteral("update zentor_journal_entry set copy_rows=4 where id=%1")
                << QStringLiteral("记有 4 行复本，修改记录中却有 3 行");
            QTest::newRow(qPrintable(n + "never sealed"))
                << b << QStringLiteral("update zentor_journal_entry set sealed_rows=null where id=%1")
                << QStringLiteral("没有封存");
        }
    }
    void undoTrustsOnlyWhatWasSealed()
    {
        QFETCH(Backend, backend);
        QFETCH(QString, change);
        QFETCH(QString, words);
        Fixture f(backend, JournalKind::Shared);
        f.correct(QStringLiteral("D00000001"), {true, true, true, true});
        const qint64 id = f.j()->page(TestDb::dsn(backend), 0, 1).value(0).id;
        TestDb::exec(backend, change.arg(id));
        const QStringList corrected = snapshot(backend);
        const QString refused = TestDb::errorOf([&] { f.cat->takeBack(id); });
        QVERIFY2(refused.contains(QStringLiteral("第%1号").arg(id)) && refused.contains(words), qPrintable(refused));
        QCOMPARE(snapshot(backend), corrected);
        QCOMPARE(f.j()->entry(id, false).undoneBy, qint64(0));
        // A batch undo's reader of a group's entries holds it to the same seal.
        QHash<qint64, QString> why;
        QVERIFY(f.j()->entries({id}, why).isEmpty());
        QVERIFY2(why.value(id).contains(words), qPrintable(why.value(id)));
    }

    // A long entry is read a page at a time (the history window's rows):
    // the pages put together are its rows, in order; past the end, none.
    void rowsReadByPage_data() { addBackendAndKindRows(); }
    void rowsReadByPage()
    {
        QFETCH(Backend, backend);
        QFETCH(JournalKind, kind);
        Fixture f(backend, kind);
        f.correct(QStringLiteral("D00000001"), {true, true, true, true});
        const qint64 id = f.j()->page(TestDb::dsn(backend), 0, 1).value(0).id;
        const QList<JournalCopyRow> all = f.j()->entry(id).rows;
        QCOMPARE(all.size(), 3);
        compareRows(f.j()->rows(id, 0, 2) + f.j()->rows(id, 2, 2), all);
        compareRows(f.j()->rows(id, 1, 1), all.mid(1, 1));
        QVERIFY(f.j()->rows(id, 3, 10).isEmpty());
    }

    // Part of a journal in the database is no journal: F5 writes nothing,
    // says what is missing, and no desk falls back on its own file.
    void halfAJournalWritesNothing_data()
    {
        QTest::addColumn<Backend>("backend");
        QTest::addColumn<QStringList>("statements");
        QTest::addColumn<QString>("missing");
        for (Backend b : TestDb::backends())
            for (const TestDb::HalfJournal &h : TestDb::halfJournals(b))
                QTest::newRow(qPrintable(TestDb::name(b) + QStringLiteral(", ") + h.name))
                    << b << h.statements << h.missing;
    }
    void halfAJournalWritesNothing()
    {
        QFETCH(Backend, backend);
        QFETCH(QStringList, statements);
        QFETCH(QString, missing);
        TestDb::dropHalfJournal(backend);
        buildLibrary(backend);
        TestDb::setUpSharedJournal(backend);
        TestDb::exec(backend, statements);
        const QStringList before = snapshot(backend);
        QTemporaryDir dir;
        const QString deskFile = dir.filePath(QStringLiteral("journal.db"));
        {
            auto db = TestDb::openLibDb(backend);
            std::unique_ptr<Journal> journal = JournalFor(QStringLiteral("LibDB"), deskFile);
            QVERIFY(journal->isShared());
            Desk cat(QStringLiteral("LibDB"));
            cat.setJournal(journal.get());
            QVERIFY(cat.find(QStringLiteral("D00000001")));
            const QString error = TestDb::errorOf([&] { cat.writeDates({true, true, true, true}, NewDate); });
            QVERIFY2(error.startsWith(QStringLiteral("没有写入任何日期。")), qPrintable(error));
            QVERIFY2(error.contains(missing) && error.contains(QStringLiteral("zentor-admin journal setup")),
                     qPrintable(error));
            const QString checked = TestDb::errorOf([&] { journal->check(); });
            QVERIFY2(checked.contains(missing), qPrintable(checked));
        }
        QCOMPARE(snapshot(backend), before);
        QVERIFY(!QFileInfo::exists(deskFile));
        TestDb::dropHalfJournal(backend);
    }

    // Ctrl+Z and Ctrl+Y reach this run's entries only: a correction of an
    // earlier run (another desk object on the same journal) is the history
    // window's.
    void thisRunOnly()
    {
        Fixture f(Backend::SQLite);
        f.correct(QStringLiteral("D00000001"), {false, false, true, true});
        Desk later(QStringLiteral("LibDB"));
        later.setJournal(f.journal.get());
        QVERIFY(!later.latestOfThisRun(false));
        QVERIFY(later.latestUndoable());
        QVERIFY(later.find(QStringLiteral("E00000001")));
        later.writeDates({true, false, false, true}, NewDate);
        const qint64 mine = *later.latestOfThisRun(false);
        QCOMPARE(f.journal->entry(mine).barcode, QStringLiteral("E00000001"));
        QVERIFY(!later.madeThisRun(*f.cat->latestOfThisRun(false)));
        QVERIFY(!later.latestOfThisRun(true));
        const TakeBackResult undo = later.takeBack(mine);
        QCOMPARE(later.latestOfThisRun(true), std::optional<qint64>(undo.entryId));
        QVERIFY(!later.latestOfThisRun(false));
    }

    // The plan from an entry and the values its rows hold now, without a
    // database. The entry wrote 2030-07-15 into the shelving date of three
    // copies and the record's date (unless said otherwise).
    void planner_data()
    {
        QTest::addColumn<JournalEntry>("entry");
        QTest::addColumn<CurrentValues>("now");
        QTest::addColumn<QString>("expected");

        JournalEntry c;
        c.id = 1;
        c.bookCode = QStringLiteral("201");
        c.newDate = NewDate;
        c.choices = {true, false, true, true};
        c.catalogueStep = StepState::Applied;
        c.copyStep = StepState::Applied;
        c.oldCatalogueDate = QStringLiteral("2001-03-04 10:20:30");
        c.rows = {copyRow("D1", nullptr, "2001-03-05 08:15:00", nullptr, "2030-07-15"),
                  copyRow("D2", nullptr, nullptr, nullptr, "2030-07-15"),
                  copyRow("D3", nullptr, "2001-03-08", nullptr, "2030-07-15")};
        CurrentValues untouched;
        untouched.catalogueDate = QStringLiteral("2030-07-15 00:00:00");
        untouched.copies = {copyRow("D1", nullptr, "2030-07-15 00:00:00+08"), copyRow("D2", nullptr, "2030-07-15"),
                            copyRow("D3", "1999-01-01", "2030-07-15 00:00:00.000000")};
        QTest::newRow("nothing changed since (any spelling of the date)") << c << untouched << "W|WWW";

        CurrentValues changed = untouched;
        changed.catalogueDate = QStringLiteral("2041-02-02 00:00:00");
        changed.copies[1].found[LogDate] = QStringLiteral("2040-01-01");
        QTest::newRow("record and one copy changed since") << c << changed << "L|WLW";

        CurrentValues back = untouched;
        back.catalogueDate = QStringLiteral("2001-03-04 10:20:30");
        back.copies[0].found[LogDate] = QStringLiteral("2001-03-05 08:15:00");
        back.copies[1].found[LogDate] = std::nullopt;
        QTest::newRow("values already back") << c << back << "A|AAW";

        CurrentValues gone = untouched;
        gone.copies.removeAt(2);
        QTest::newRow("a copy deleted") << c << gone << "W|WWG";
        CurrentValues recordGone;
        recordGone.recordFound = false;
        QTest::newRow("record deleted with its copies") << c << recordGone << "G|GGG";

        CurrentValues added = untouched;
        added.copies << copyRow("D9", nullptr, "2030-07-15");
        QTest::newRow("a copy added since is not the entry's") << c << added << "W|WWW";

        JournalEntry twins = c;
        twins.rows[1].barcode = QStringLiteral("D1");
        CurrentValues twinsNow = untouched;
        twinsNow.copies[1].barcode = QStringLiteral("D1");
        QTest::newRow("one barcode, two copies with other old values") << twins << twinsNow << "W|LLW";

        JournalEntry pending = c;
        pending.catalogueStep = StepState::Applied;
        pending.copyStep = StepState::Pending;
        CurrentValues notWritten = untouched;
        notWritten.copies = {copyRow("D1", nullptr, "2001-03-05 08:15:00"), copyRow("D2", nullptr, nullptr),
                             copyRow("D3", nullptr, "2001-03-08 00:00:00")};
        QTest::newRow("copy step of unknown outcome, not written") << pending << notWritten << "W|AAA";

        JournalEntry failed = c;
        failed.copyStep = StepState::Failed;
        QTest::newRow("copy step failed: no rows") << failed << untouched << "W|";

        JournalEntry same = c;
        same.oldCatalogueDate = QStringLiteral("2030-07-15");
        same.rows[0].found[LogDate] = QStringLiteral("2030-07-15 00:00:00");
        QTest::newRow("the correction wrote the date a row had") << same << untouched << "A|AWW";

        // A later correction, still in effect, wrote the same date again
        // into the record and the second copy: they stay.
        CurrentValues later = untouched;
        later.laterCatalogue = LaterWrite{5, QDateTime(), QStringLiteral("clerk")};
        later.laterCopies.insert(QStringLiteral("D2"), *later.laterCatalogue);
        QTest::newRow("a later correction wrote the same date again") << c << later << "L|WLW";

        CurrentValues differing;
        differing.catalogueDate = QStringLiteral("2030-07-15");
        differing.differingOnly = true;
        differing.copies = {copyRow("D2", nullptr, "2040-01-01")};
        differing.holdingCount = 2;
        QTest::newRow("differing rows read, the others counted") << c << differing << "W|WLW";

        // An undo: it wrote back the old values; its redo writes the date
        // again where they are still there. A row the undo left alone is
        // not the redo's.
        JournalEntry u;
        u.id = 2;
        u.kind = EntryKind::Undo;
        u.undoes = 1;
        u.bookCode = QStringLiteral("201");
        u.newDate = NewDate;
        u.choices = {true, false, true, true};
        u.catalogueStep = StepState::Applied;
        u.copyStep = StepState::Applied;
        u.oldCatalogueDate = QStringLiteral("2030-07-15 00:00:00");
        u.newCatalogueDate = QStringLiteral("2001-03-04 10:20:30");
        u.rows = {copyRow("D1", nullptr, "2030-07-15 00:00:00", nullptr, "2001-03-05 08:15:00"),
                  copyRow("D2", nullptr, "2040-01-01", nullptr, nullptr, RowFate::LeftAlone),
                  copyRow("D3", nullptr, "2030-07-15 00:00:00", nullptr, "0000-00-00")};
        CurrentValues undone;
        undone.catalogueDate = QStringLiteral("2001-03-04 10:20:30");
        undone.copies = {copyRow("D1", nullptr, "2001-03-05 08:15:00"), copyRow("D2", nullptr, "2040-01-01"),
                         copyRow("D3", nullptr, "1999-12-31")};
        QTest::newRow("redo of an undo, one row changed since") << u << undone << "W|WL";
    }
    void planner()
    {
        QFETCH(JournalEntry, entry);
        QFETCH(CurrentValues, now);
        QFETCH(QString, expected);
        const TakeBackPlan p = PlanTakeBack(entry, now);
        QCOMPARE(fates(p), expected);
        QCOMPARE(p.kind, entry.isUndo() ? EntryKind::Redo : EntryKind::Undo);
        // What comes back is what the entry replaced; the row must still hold what it wrote.
        for (const TakeBackPlan::Row &r : p.rows) {
            for (const JournalCopyRow &e : entry.rows) {
                if (e.barcode != r.barcode || e.fate != RowFate::Write || r.fate != RowFate::Write)
                    continue;
                QCOMPARE(r.to[LogDate], e.found[LogDate]);
                QCOMPARE(r.from[LogDate], e.written[LogDate]);
            }
        }
        if (p.catalogueFate == RowFate::Write) {
            QCOMPARE(p.catalogueTo, entry.oldCatalogueDate);
            QCOMPARE(p.catalogueFrom, entry.writtenCatalogueDate());
        }
        // The undo's entry names every row with what it holds now.
        const JournalEntry u = p.entryFor(entry);
        QCOMPARE(u.rows.size(), p.rows.size());
        QCOMPARE(u.copyRowCount, p.count(RowFate::Write));
        QCOMPARE(u.choices.hasRecordDate(), p.catalogueCovered && p.catalogueFate == RowFate::Write);
    }

    // Later writes are those of corrections and redos still in effect, on
    // the dates the entry wrote.
    void laterWritesThatCount()
    {
        JournalEntry c;
        c.id = 1;
        c.choices = {true, false, true, true};
        c.catalogueStep = StepState::Applied;
        c.copyStep = StepState::Applied;
        auto later = [](qint64 id, EntryKind kind, DateChoices choices, qint64 undoneBy = 0) {
            JournalEntry e;
            e.id = id;
            e.kind = kind;
            e.choices = choices;
            e.undoneBy = undoneBy;
            e.catalogueStep = choices.hasRecordDate() ? StepState::Applied : StepState::NotChosen;
            e.copyStep = StepState::Applied;
            e.rows = {copyRow("D1", nullptr, nullptr),
                      copyRow("D2", nullptr, nullptr, nullptr, nullptr, RowFate::LeftAlone)};
            return e;
        };
        CurrentValues now;
        AddLaterWrites(c,
                       {later(2, EntryKind::Correction, {false, true, false, true}),   // another date only
                        later(3, EntryKind::Correction, {true, false, true, true}, 4), // taken back
                        later(4, EntryKind::Undo, {true, false, true, true}),
                        later(5, EntryKind::Redo, {false, false, true, false})},
                       now);
        QVERIFY(!now.laterCatalogue);
        QCOMPARE(now.laterCopies.keys(), QList<QString>{QStringLiteral("D1")});
        QCOMPARE(now.laterCopies.value(QStringLiteral("D1")).id, qint64(5));
    }

    void differingReadIsCheckedByCount()
    {
        JournalEntry c;
        c.newDate = NewDate;
        c.choices = {false, false, true, true};
        c.copyStep = StepState::Applied;
        c.rows = {copyRow("D1", nullptr, "2001-01-01", nullptr, "2030-07-15"),
                  copyRow("D2", nullptr, "2001-01-02", nullptr, "2030-07-15")};
        CurrentValues now;
        // The entry wrote two copies. One row that differs and one counted as holding the date
        // make two, so every row is accounted for and the short read is enough.
        now.differingOnly = true;
        now.copies = {copyRow("D2", nullptr, "2040-01-01")};
        now.holdingCount = 1;
        QVERIFY(DifferingReadSuffices(c, now));
        // Two counted and one differing make three rows for an entry of two. The number can't tell
        // which copy is the stranger, so the copies have to be read in full; with 0 counted the
        // sum is one short, for a copy that is missing.
        now.holdingCount = 2; // a row added with the same date
        QVERIFY(!DifferingReadSuffices(c, now));
        now.holdingCount = 0; // D1 deleted
        QVERIFY(!DifferingReadSuffices(c, now));
    }

    // A journal of the earlier version (no kinds, no written values, an
    // undo listing the rows it left alone only) is read as it was meant:
    // its undo can be taken back, writing the correction's date again.
    void olderJournalIsCompleted()
    {
        Fixture f(Backend::SQLite);
        const QString path = f.dir.filePath(QStringLiteral("older.db"));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("older"));
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral(
                "create table entries (id integer primary key autoincrement, at text not null, os_user text not null,"
                " data_source text not null, book_code text not null, barcode text not null, title text not null,"
                " new_date text, catalogue_date integer not null, initial_registration_date integer not null,"
                " shelving_date integer not null, all_copies integer not null, undoes integer, undone_by integer,"
                " catalogue_step integer not null, copy_step integer not null, old_catalogue_date text,"
                " catalogue_left_alone integer not null default 0, copy_rows integer not null,"
                " left_alone_rows integer not null default 0, message text, copy_rows_packed blob)")));
            auto packed = [](const QList<JournalCopyRow> &rows) {
                QByteArray bytes;
                QDataStream out(&bytes, QIODevice::WriteOnly);
                out.setVersion(QDataStream::Qt_6_0);
                out << quint8(1) << quint32(rows.size());
                for (const JournalCopyRow &r : rows)
                    out << r.barcode << bool(r.found[InitDate]) << r.found[InitDate].value_or(QString())
                        << bool(r.found[LogDate]) << r.found[LogDate].value_or(QString()) << (r.fate != RowFate::Write);
                return bytes;
            };
            const QString dsn = TestDb::dsn(Backend::SQLite);
            q.prepare(QStringLiteral("insert into entries values (1, '2026-12-01T09:00:00.000+08:00', 'clerk', ?, "
                                     "'201', 'D00000001', '三国演义', '2030-07-15', 0, 0, 1, 1, null, 2, 0, 2, null, "
                                     "0, 3, 0, null, ?)"));
            q.addBindValue(dsn);
            q.addBindValue(packed({copyRow("D00000001", "2001-03-06 00:00:00", "2001-03-05 08:15:00"),
                                   copyRow("D00000002", "2001-03-07 00:00:00", nullptr),
                                   copyRow("D00000003", nullptr, "2001-03-08 00:00:00")}));
            QVERIFY(q.exec());
            q.prepare(QStringLiteral("insert into entries values (2, '2026-12-01T09:05:00.000+08:00', 'clerk', ?, "
                                     "'201', 'D00000001', '三国演义', '2030-07-15', 0, 0, 1, 1, 1, null, 0, 2, null, "
                                     "0, 2, 1, null, ?)"));
            q.addBindValue(dsn);
            q.addBindValue(packed({copyRow("D00000002", "2001-03-07 00:00:00", "2040-01-01 00:00:00", nullptr, nullptr,
                                           RowFate::LeftAlone)}));
            QVERIFY(q.exec());
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("older"));
        // The database as the older undo left it.
        TestDb::exec(
            Backend::SQLite,
            QStringLiteral("update lib_tiaoma set tm_logdate='2040-01-01 00:00:00' where tm_barcode='D00000002'"));
        const QStringList undone = snapshot(Backend::SQLite);

        f.cat->setJournal(nullptr);
        f.journal = std::make_unique<LocalJournal>(path);
        f.cat->setJournal(f.journal.get());
        const JournalEntry c = f.journal->entry(1);
        QCOMPARE(c.kind, EntryKind::Correction);
        QCOMPARE(c.rows.at(0).written[LogDate], StoredValue(QStringLiteral("2030-07-15")));
        const JournalEntry u = f.journal->entry(2);
        QCOMPARE(u.kind, EntryKind::Undo);
        QCOMPARE(u.rows.size(), 3);

        const TakeBackResult redo = f.cat->takeBack(2);
        QCOMPARE(fates(redo.plan), QStringLiteral("-|WW"));
        QCOMPARE(shelvingDates(Backend::SQLite), QStringList({"2030-07-15", "2040-01-01", "2030-07-15"}));
        // A new entry in the older file gets the columns it lacked.
        f.cat->takeBack(redo.entryId);
        QCOMPARE(snapshot(Backend::SQLite), undone);
    }

    // The copy rows an entry keeps come back exactly as they were given,
    // also from the file opened anew.
    void rowsReadBackExactly_data()
    {
        QTest::addColumn<QList<JournalCopyRow>>("rows");
        const StoredValue none;
        // An empty text inside a StoredValue is a value; `none` has no value at all. The first
        // case below puts the two in different fields, so a packing that mixes them up is caught.
        const StoredValue empty = QStringLiteral("");
        auto text = [](const QString &t) {
            return StoredValue(t);
        };
        QTest::newRow("NULL apart from empty")
            << QList<JournalCopyRow>{{QStringLiteral("D1"), none, empty, empty, none, RowFate::Write},
                                     {QStringLiteral("D2"), empty, none, none, empty, RowFate::LeftAlone},
                                     {QStringLiteral(""), none, none, none, none, RowFate::Gone}};
        // A lone surrogate, a pair, a NUL, Latin-1 beyond ASCII, Chinese.
        const QString odd = QStringLiteral("2016-03-04 15:09:10+08:00 ") + QChar(0xd800) + QStringLiteral("📅")
                            + QChar(0) + QStringLiteral("é\u00ff二〇一六年");
        // The first 26 characters of `odd` are the date, time, offset and a space; the 27th is the
        // lone surrogate, so left(27) ends in it. A lone surrogate has no valid UTF-8 form, so a
        // packing that simply converts to UTF-8 would lose it.
        QTest::newRow("any character") << QList<JournalCopyRow>{
            {QStringLiteral("条码一"), text(odd), text(QStringLiteral("0000-00-00")), text(odd.left(26)),
             text(QStringLiteral("é")), RowFate::AlreadyThere},
            {QStringLiteral("条码二") + QChar(0xdc00), text(odd.left(27)), text(QString(QChar(0))), none, text(odd),
             RowFate::Write}};
        // Lengths of 300, 5000 and 100000 go past what one byte can count (255) and, the last,
        // past what two bytes can (65535).
        QTest::newRow("long texts") << QList<JournalCopyRow>{
            {QString(300, QLatin1Char('B')), text(QString(100000, QLatin1Char('x'))),
             text(QString(5000, QChar(0x5e74))), none, none, RowFate::Write}};
        // A large record: few values among many rows, barcodes that share
        // their beginning with the one before, all of it, or none.
        QList<JournalCopyRow> many;
        const StoredValue dates[] = {text(QStringLiteral("2001-03-05 08:15:00")), text(QStringLiteral("2001-03-06")),
                                     none, empty};
        for (int i = 0; i < 5000; ++i) {
            // Barcodes mostly count up from A10484118. At i = 5 the one before, A10484122, is
            // repeated whole; at i = 7 only the first three characters of A10484124 are kept,
            // "A10". Neither case comes at i = 0, so last() is not called on an empty list.
            const QString barcode = i % 997 == 5   ? many.last().barcode
                                    : i % 991 == 7 ? many.last().barcode.left(3)
                                                   : QStringLiteral("A%1").arg(10484118 + i);
            // The columns repeat at different lengths, every 4, 28 and 13 rows, so values meet in
            // many combinations, while the third is the same everywhere. The fate steps through
            // the numbers 0 to 3.
            many.append({barcode, dates[i % 4], dates[i / 7 % 4], dates[1], i % 13 ? dates[0] : none, RowFate(i % 4)});
        }
        QTest::newRow("many rows sharing values") << many;
    }
    void rowsReadBackExactly()
    {
        QFETCH(QList<JournalCopyRow>, rows);
        QTemporaryDir dir;
        LocalJournal journal(dir.filePath(QStringLiteral("journal.db")));
        JournalEntry e;
        e.bookCode = QStringLiteral("201");
        e.newDate = NewDate;
        e.choices = {false, true, true, true};
        e.copyStep = StepState::Pending;
        e.copyRowCount = int(rows.size());
        e.rows = rows;
        const qint64 id = journal.add(e);
        // The step is updated after the rows are stored, as in a real correction, and must not
        // disturb them.
        journal.setCopyStep(id, StepState::Applied);
        // Read once from the open journal and once after close(), when entry() has to open the
        // file again by itself.
        for (bool reopened : {false, true}) {
            if (reopened)
                journal.close();
            const JournalEntry back = journal.entry(id);
            QCOMPARE(back.copyStep, StepState::Applied);
            compareRows(back.rows, rows);
            // A failed comparison leaves only compareRows, not this function, so the failure is
            // looked for here before the next round.
            if (QTest::currentTestFailed())
                return;
        }
    }

    // Each entry of a group that comes without an identifier gets one of its
    // own, random (version 4) and never one another entry holds; one that
    // comes with one (copied from elsewhere) keeps it. All of them are in the
    // file as the entries were handed back.
    void groupEntriesGetTheirOwnIdentifiers()
    {
        QTemporaryDir dir;
        LocalJournal journal(dir.filePath(QStringLiteral("journal.db")));
        const QString given = QStringLiteral("0f8e2c3a-5b7d-4e19-8a6f-2d4c6b8e0a13");
        QSet<QString> seen;
        for (int round = 0; round < 2; ++round) {
            std::vector<JournalEntry> group(5);
            QList<JournalEntry *> pointers;
            for (int i = 0; i < int(group.size()); ++i) {
                group[i].bookCode = QString::number(300 + i);
                group[i].newDate = NewDate;
                group[i].choices = {true, false, false, false};
                if (round == 0 && i == 2)
                    group[i].uid = given;
                pointers << &group[i];
            }
            journal.addGroup(pointers);
            journal.close();
            for (int i = 0; i < int(group.size()); ++i) {
                const QString uid = group[i].uid;
                QCOMPARE(journal.entry(group[i].id).uid, uid);
                if (round == 0 && i == 2) {
                    QCOMPARE(uid, given);
                    continue;
                }
                const QUuid parsed(uid);
                QVERIFY2(!parsed.isNull() && parsed.toString(QUuid::WithoutBraces) == uid, qPrintable(uid));
                QCOMPARE(parsed.version(), QUuid::Random);
                QCOMPARE(parsed.variant(), QUuid::DCE);
                QVERIFY2(!seen.contains(uid) && uid != given, qPrintable(uid));
                seen.insert(uid);
            }
        }
    }

    // A group larger than one statement stores every entry with its own
    // values and rows, whichever of them it shares with the others: a found
    // date missing in one entry and empty in the next, a time of its own
    // among entries without one, rows or none.
    void groupEntriesKeepTheirOwnValues()
    {
        QTemporaryDir dir;
        LocalJournal journal(dir.filePath(QStringLiteral("journal.db")));
        const QDateTime own(QDate(2026, 3, 1), QTime(1, 2, 3, 456), Qt::OffsetFromUTC, -3 * 3600);
        constexpr int Count = 150;
        std::vector<JournalEntry> group(Count);
        QList<JournalEntry *> pointers;
        for (int i = 0; i < Count; ++i) {
            JournalEntry &e = group[i];
            e.bookCode = QString::number(1000 + i);
            e.barcode = QStringLiteral("B%1").arg(i);
            e.title = i % 2 ? QStringLiteral("红楼梦 %1").arg(i) : QStringLiteral("Fortress");
            e.newDate = NewDate;
            e.choices = {true, true, true, i % 3 != 0};
            e.catalogueStep = StepState::Pending;
            e.copyStep = StepState::Pending;
            e.oldCatalogueDate = i % 4 == 0   ? StoredValue()
                                 : i % 4 == 1 ? StoredValue(QStringLiteral(""))
                                              : StoredValue(QStringLiteral("2001-03-%1").arg(i % 28 + 1));
            e.message = i == 7 ? QStringLiteral("第%1行").arg(i) : QString();
            if (i == 11)
                e.at = own;
            if (i % 5 != 0) {
                e.rows = {copyRow(qPrintable(QStringLiteral("C%1a").arg(i)), nullptr, "2001-03-05", "2030-07-15",
                                  "2030-07-15")};
                if (i % 2)
                    e.rows << copyRow(qPrintable(QStringLiteral("C%1b").arg(i)), "1999-01-01", nullptr, "2030-07-15",
                                      "2030-07-15");
            }
            e.copyRowCount = int(e.rows.size());
            pointers << &e;
        }
        journal.addGroup(pointers);
        journal.close();
        QSet<qint64> ids;
        for (int i = 0; i < Count; ++i) {
            const JournalEntry &e = group[i];
            ids.insert(e.id);
            const JournalEntry back = journal.entry(e.id, true);
            QCOMPARE(back.bookCode, e.bookCode);
            QCOMPARE(back.barcode, e.barcode);
            QCOMPARE(back.title, e.title);
            QCOMPARE(back.choices.allCopies, e.choices.allCopies);
            QCOMPARE(back.oldCatalogueDate, e.oldCatalogueDate);
            QCOMPARE(back.message, e.message);
            QCOMPARE(back.uid, e.uid);
            QCOMPARE(back.copyRowCount, e.copyRowCount);
            QCOMPARE(back.at, e.at);
            if (i == 11)
                QCOMPARE(back.at.offsetFromUtc(), own.offsetFromUtc());
            compareRows(back.rows, e.rows);
            if (QTest::currentTestFailed())
                return;
        }
        QCOMPARE(ids.size(), Count);
    }

    // An entry's own values come back as they were written, through the
    // entry itself and through a page of the list: its time with the offset
    // it was made at (to the millisecond), texts in any script, an empty
    // text apart from a missing one.
    void entryReadBackExactly_data()
    {
        QTest::addColumn<QDateTime>("at");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        QTest::addColumn<StoredValue>("oldDate");
        const QDateTime utc(QDate(2026, 3, 1), QTime(1, 2, 3, 456), Qt::UTC);
        QTest::newRow("east, missing message")
            << utc.toOffsetFromUtc(8 * 3600) << QStringLiteral("红楼梦, \"脂评\"本") << QString() << StoredValue();
        QTest::newRow("west, empty texts") << utc.toOffsetFromUtc(-(3 * 3600 + 1800)) << QStringLiteral("")
                                           << QStringLiteral("") << StoredValue(QStringLiteral(""));
        QTest::newRow("UTC, zero date") << utc << QStringLiteral("Ωμέγα ½ 📅") << QStringLiteral("数据库断开\r\n请重试")
                                        << StoredValue(QStringLiteral("0000-00-00"));
        QTest::newRow("the desk's own time")
            << QDateTime(QDate(2026, 7, 1), QTime(23, 59, 59, 999)) << QStringLiteral("A") << QStringLiteral("x")
            << StoredValue(QStringLiteral("2001年3月8日"));
    }
    void entryReadBackExactly()
    {
        QFETCH(QDateTime, at);
        QFETCH(QString, title);
        QFETCH(QString, message);
        QFETCH(StoredValue, oldDate);
        QTemporaryDir dir;
        LocalJournal journal(dir.filePath(QStringLiteral("journal.db")));
        JournalEntry e;
        e.at = at;
        e.bookCode = QStringLiteral("201");
        e.title = title;
        e.message = message;
        e.newDate = NewDate;
        e.choices = {true, false, false, false};
        e.catalogueStep = StepState::Applied;
        e.oldCatalogueDate = oldDate;
        const qint64 id = journal.add(e);
        const QList<JournalEntry> page = journal.page(QString(), 0, 10);
        QCOMPARE(page.size(), 1);
        for (const JournalEntry &back : {journal.entry(id), page.first()}) {
            QCOMPARE(back.at, at);
            QCOMPARE(back.at.offsetFromUtc(), at.offsetFromUtc());
            QCOMPARE(back.at.time(), at.time());
            QCOMPARE(back.newDate, NewDate);
            QCOMPARE(back.title, title);
            QCOMPARE(back.message, message);
            QCOMPARE(back.message.isNull(), message.isNull());
            QCOMPARE(back.oldCatalogueDate.has_value(), oldDate.has_value());
            if (oldDate) {
                QCOMPARE(*back.oldCatalogueDate, *oldDate);
                QCOMPARE(back.oldCatalogueDate->isNull(), false);
            }
        }
    }

    // Rows as the previous version packed them, in the entry itself, still
    // read; rows whose packing is cut short or runs on are reported damaged.
    void storedRowsAreReadOrRefused_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("readable");
        QTest::newRow("previous packing in the entry") << QStringLiteral("previous") << true;
        QTest::newRow("cut short") << QStringLiteral("cut") << false;
        QTest::newRow("a byte too many") << QStringLiteral("longer") << false;
    }
    void storedRowsAreReadOrRefused()
    {
        QFETCH(QString, change);
        QFETCH(bool, readable);
        const QList<JournalCopyRow> rows{
            copyRow("D00000001", "2001-03-06 00:00:00", "2001-03-05 08:15:00", "2030-07-15", nullptr),
            copyRow("D00000002", nullptr, "", "2030-07-15", "二〇三〇", RowFate::AlreadyThere),
            copyRow("D00000003", "", nullptr, nullptr, nullptr, RowFate::Gone)};
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("journal.db"));
        LocalJournal journal(path);
        JournalEntry e;
        e.bookCode = QStringLiteral("201");
        e.newDate = NewDate;
        e.choices = {false, true, true, true};
        e.copyRowCount = int(rows.size());
        e.rows = rows;
        const qint64 id = journal.add(e);
        journal.close();
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("changer"));
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery q(db);
            if (change == QLatin1String("previous")) {
                QByteArray bytes;
                QDataStream out(&bytes, QIODevice::WriteOnly);
                out.setVersion(QDataStream::Qt_6_0);
                out << quint8(2) << quint32(rows.size());
                for (const JournalCopyRow &r : rows) {
                    out << r.barcode;
                    for (const StoredValue &v :
                         {r.found[InitDate], r.found[LogDate], r.written[InitDate], r.written[LogDate]})
                        out << bool(v) << v.value_or(QString());
                    out << quint8(r.fate);
                }
                QVERIFY(q.exec(QStringLiteral("delete from entry_rows")));
                q.prepare(QStringLiteral("update entries set copy_rows_packed=? where id=?"));
                q.addBindValue(bytes);
                q.addBindValue(id);
            } else {
                QVERIFY(q.exec(QStringLiteral("select packed from entry_rows")) && q.next());
                QByteArray bytes = q.value(0).toByteArray();
                q.finish();
                if (change == QLatin1String("cut"))
                    bytes.chop(1);
                else
                    bytes.append('\0');
                q.prepare(QStringLiteral("update entry_rows set packed=?"));
                q.addBindValue(bytes);
            }
            QVERIFY(q.exec());
            QCOMPARE(q.numRowsAffected(), 1);
        }
        QSqlDatabase::removeDatabase(QStringLiteral("changer"));

        if (!readable) {
            const QString error = TestDb::errorOf([&] { journal.entry(id); });
            QVERIFY2(error.contains(QStringLiteral("第%1号的复本记录已损坏").arg(id)), qPrintable(error));
            return;
        }
        compareRows(journal.entry(id).rows, rows);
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
        QTest::addColumn<JournalKind>("kind");
        // The last four values of a case say what the journal may claim and what the library
        // holds. The journal is one step behind by design: right after the record's statement the
        // date is written but its step still reads Pending. It must not be ahead and claim Applied
        // for something not written.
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
            for (JournalKind k : {JournalKind::Local, JournalKind::Shared})
                for (const auto &c : cases)
                    QTest::newRow(qPrintable(TestDb::name(b) + QStringLiteral(", ") + kindName(k) + QStringLiteral(": ")
                                             + QLatin1String(c.name)))
                        << b << c.step << c.journaled << c.cat << c.copies << c.catWritten << c.copiesWritten << k;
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
        QFETCH(JournalKind, kind);
        Fixture f(backend, kind);
        const QStringList before = snapshot(backend);
        // The child takes the word "shared" in place of a path as the sign to use the library
        // database's journal.
        const QString path = kind == JournalKind::Shared ? QStringLiteral("shared") : f.journal->filePath();
        f.journal->open(); // the file exists before the child writes it

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(
            QStringLiteral("ZENTOR_JOURNAL_CHILD"),
            QStringList{TestDb::name(backend), QString::number(int(step)), path, QStringLiteral("D00000001")}.join(
                QLatin1Char('|')));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Starts this same program; main() sees the variable and runs the child's part instead of
        // the tests.
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(60000));
        // CrashExit means that a signal ended the child. A child that ended by itself, with any of
        // its return codes, never reached the step in question, and the checks below would prove
        // nothing.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        QCOMPARE(catalogueDate(backend),
                 catalogueWritten ? QStringLiteral("2030-07-15") : QStringLiteral("2001-03-04"));
        QCOMPARE(shelvingDates(backend), copiesWritten ? QStringList({"2030-07-15", "2030-07-15", "2030-07-15"})
                                                       : QStringList({"2001-03-05", "<null>", "2001-03-08"}));
        const QList<JournalEntry> entries = f.j()->page(TestDb::dsn(backend), 0, 10);
        // Killed during the journal write, the entry must be absent altogether and not there in
        // part, and no date may have been written. There is nothing to take back, so the test ends
        // there.
        QCOMPARE(entries.size(), journaled ? 1 : 0);
        if (!journaled)
            return;
        const JournalEntry e = f.j()->entry(entries.first().id);
        QCOMPARE(e.catalogueStep, catalogueStep);
        QCOMPARE(e.copyStep, copyStep);
        // All three copies and the record's old date are in the entry at every later step, even
        // before the first statement. That is what lets undo work from any of these points.
        QCOMPARE(e.rows.size(), 3);
        QCOMPARE(e.oldCatalogueDate, StoredValue(QStringLiteral("2001-03-04 10:20:30")));

        const TakeBackResult out = f.cat->takeBack(e.id);
        // Copies the child had not reached still hold their old dates. They count as already there
        // and not as changed by someone else, so none is reported as left alone and only written
        // ones count as restored.
        QCOMPARE(out.plan.leftAlone(), 0);
        QCOMPARE(out.restored(), copiesWritten ? 3 : 0);
        QCOMPARE(snapshot(backend), before);
    }
};

int main(int argc, char **argv)
{
    // The child must branch off before QTest starts: its run would otherwise rebuild the databases
    // that the parent is in the middle of testing. It still needs a QCoreApplication, through
    // which Qt finds its database drivers.
    if (qEnvironmentVariableIsSet("ZENTOR_JOURNAL_CHILD")) {
        QCoreApplication app(argc, argv);
        return runKilledChild();
    }
    QCoreApplication app(argc, argv);
    TestJournal test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_journal.moc"
