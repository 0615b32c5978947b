// Batch corrections without a window, on every test database and both
// journals: a list of mixed lines is looked up, previewed, written and taken
// back as one, the tables byte for byte as before; a cancelled batch keeps
// what it wrote journaled; a record locked by another session fails on its
// own line while the rest are written; files and pasted text give their
// barcodes.
#include "catalogue/batch.h"
#include "support/desk.h"
#include "catalogue/journal.h"
#include "catalogue/sharedjournal.h"
#include "common/zentorerror.h"
#include "platform/database.h"
#include "common/unGlobal.h"
#include "support/testdb.h"

#include <atomic>
#include <functional>
#include <optional>

#include <QCoreApplication>
#include <QDir>
#include <QDateTime>
#include <QFile>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using TestDb::Backend;

// A named pipe at `path`. POSIX's devices and pipes are not on Windows,
// whose build leaves those cases out.
#ifdef Q_OS_UNIX
constexpr bool HasDevicesAndPipes = true;
bool makeFifo(const QString &path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}
#else
constexpr bool HasDevicesAndPipes = false;
bool makeFifo(const QString &)
{
    return false;
}
#endif

// Stands at global scope, ahead of the unnamed namespace, because Q_DECLARE_METATYPE has to be
// used there and needs the type declared first. The registration lets a QTest data column carry
// the value.
enum class JournalKind { Local, Shared };
Q_DECLARE_METATYPE(DateChoices)
Q_DECLARE_METATYPE(JournalKind)

namespace {

// The copy dates by their columns.
constexpr int InitDate = CorrectedDates::copyDateOfColumn("tm_initdate");
constexpr int LogDate = CorrectedDates::copyDateOfColumn("tm_logdate");

// No row of buildLibrary holds this day except copy E00000001, so finding it in any other row
// after a run means the run wrote it.
const QDate NewDate(2030, 7, 15);

// Record 201: a cataloguing date with a time of day, three copies (one
// without a shelving date, one in a storage place that doesn't exist, so
// missing from the copy grid). 202: one copy already holding the new date
// as its shelving date. 203: one copy, no cataloguing date. 204: one copy;
// the locked record.
void buildLibrary(Backend b)
{
    TestDb::createCatalogue(b);
    // Gives the insert statement for one copy. log fills tm_logdate, init fills tm_initdate, and
    // tm_yydate is always null. The texts go between quotes unescaped, so they must hold no quote
    // character.
    auto copy = [](int code, const char *barcode, int place, const char *log, const char *init) {
        // A null pointer becomes the bare word null, any other text is quoted; otherwise a missing
        // date would be stored as the text 'null'.
        auto v = [](const char *t) {
            return t ? QStringLiteral("'%1'").arg(QLatin1String(t)) : QStringLiteral("null");
        };
        return QStringLiteral("insert into lib_tiaoma (tm_code, tm_barcode, tm_mark, tm_place, tm_logdate, "
                              "tm_initdate, tm_yydate) values (%1, '%2', '0', %3, %4, %5, null)")
            .arg(code)
            .arg(QLatin1String(barcode))
            .arg(place)
            .arg(v(log), v(init));
    };
    // E00000001's tm_logdate is spelled without a time on purpose: in a text column only the bare
    // day counts as already holding the date, while a typed column reads it as midnight, which
    // counts too.
    TestDb::exec(b, {QStringLiteral("insert into lib_cunfang values (1, 'Stack 1')"),
                     QStringLiteral("insert into lib_cunfang values (2, 'Reading room')"),
                     QStringLiteral("insert into lib_bianma values (201, 'Three Kingdoms', '978-7-02-000221-4', "
                                    "'I242.4/2', 'Luo', '2001-03-04 10:20:30')"),
                     QStringLiteral("insert into lib_bianma values (202, 'Fortress Besieged', '978-7-02-002439-1', "
                                    "'I246.5/Q27', 'Qian', '2019-07-01 00:00:00')"),
                     QStringLiteral("insert into lib_bianma values (203, 'Camel Xiangzi', '978-7-02-000001-2', "
                                    "'I246.5/L3', 'Lao', null)"),
                     QStringLiteral("insert into lib_bianma values (204, 'Family', '978-7-02-000002-9', "
                                    "'I246.5/B1', 'Ba', '2010-05-05 00:00:00')"),
                     copy(201, "D00000001", 1, "2001-03-05 08:15:00", "2001-03-06 00:00:00"),
                     copy(201, "D00000002", 2, nullptr, "2001-03-07 00:00:00"),
                     copy(201, "D00000003", 99, "2001-03-08 00:00:00", nullptr),
                     copy(202, "E00000001", 1, "2030-07-15", "2019-07-10 00:00:00"),
                     copy(203, "F00000001", 1, "2011-01-01 00:00:00", "2011-01-02 00:00:00"),
                     copy(204, "G00000001", 1, "2012-01-01 00:00:00", "2012-01-02 00:00:00")});
}

// Every catalogue and copy row, the dates exactly as stored.
QStringList snapshot(Backend b)
{
    // Catalogue rows come first, then the copies. Both queries sort by columns that a batch leaves
    // alone, so row i of a snapshot taken before a run and row i of one taken after it are the
    // same record or copy.
    return TestDb::rows(b, QStringLiteral("select bm_code, bm_name, %1 from lib_bianma order by bm_code")
                               .arg(TestDb::exactColumn(b, "bm_date")))
           + TestDb::rows(b, QStringLiteral("select tm_code, tm_barcode, tm_place, %1, %2, %3 from lib_tiaoma "
                                            "order by tm_code, tm_barcode")
                                 .arg(TestDb::exactColumn(b, "tm_logdate"), TestDb::exactColumn(b, "tm_initdate"),
                                      TestDb::exactColumn(b, "tm_yydate")));
}

QString kindName(JournalKind k)
{
    return k == JournalKind::Shared ? QStringLiteral("shared") : QStringLiteral("local");
}

void addBackendAndKindRows()
{
    QTest::addColumn<Backend>("backend");
    QTest::addColumn<JournalKind>("kind");
    // One row for each pairing of database and journal kind. The values must be streamed in the
    // order of the columns added above, since QTest matches them by position.
    for (Backend b : TestDb::backends())
        for (JournalKind k : {JournalKind::Local, JournalKind::Shared})
            QTest::newRow(qPrintable(TestDb::name(b) + QStringLiteral(", ") + kindName(k))) << b << k;
}

// What one test row works on: a freshly filled library, the journal of the wanted kind, the lookup
// and an empty list. Building it for every row keeps the dates written by one row out of the next.
struct Fixture {
    Fixture(Backend backend, JournalKind kind) : b(backend)
    {
        buildLibrary(b);
        // Has to come before JournalFor, which is not told the kind: it gets only the database
        // name and a file path, so the choice depends on what has been set up by then.
        if (kind == JournalKind::Shared)
            TestDb::setUpSharedJournal(b);
        db = TestDb::openLibDb(b);
        journal = JournalFor(QStringLiteral("LibDB"), dir.filePath(QStringLiteral("journal.db")));
        // Without this check a row named "shared" could pass while running on the local journal.
        // It uses qFatal because a failed QCOMPARE would merely return from the constructor and
        // let the test go on.
        if (journal->isShared() != (kind == JournalKind::Shared))
            qFatal("the journal is not of the kind the test asks for");
        lookup = std::make_unique<BatchLookup>(QStringLiteral("LibDB"));
        // Tells the list whether dates are kept as text, which decides if a stored midnight equals
        // the day. Set here so that it is in place before any test asks for a preview or totals.
        list.setTextDates(lookup->textDates());
    }
    ~Fixture()
    {
        // The journal is let go while dir still exists, because its file path lies in that
        // directory and an open file can keep the directory from being removed. Reverse
        // declaration order would release these in the same sequence, so keep the two in step when
        // adding members.
        lookup.reset();
        journal.reset();
        db.reset();
    }

    // Adds the lines and looks them all up, as the window's worker does.
    void addAndLookUp(const QStringList &typed)
    {
        // lines holds copies of the list's lines, and indexes.at(i) is the place in the list of
        // lines.at(i). What the lookup fills in therefore reaches the list only through setFound
        // and setCopies below.
        QList<BatchLine> lines;
        QList<int> indexes;
        for (const QString &t : typed) {
            indexes << list.add(t);
            lines << list.line(indexes.last());
        }
        const auto copies = lookup->lookUp(lines);
        for (qsizetype i = 0; i < lines.size(); ++i)
            list.setFound(indexes.at(i), lines.at(i));
        for (auto it = copies.cbegin(); it != copies.cend(); ++it)
            list.setCopies(it.key(), it.value());
    }

    Backend b;
    QTemporaryDir dir;
    std::unique_ptr<Database> db;
    // Tests lend this to BatchRun as a raw pointer, so the fixture must outlive each run;
    // declaring the Fixture first in a test sees to that.
    std::unique_ptr<Journal> journal;
    std::unique_ptr<BatchLookup> lookup;
    BatchList list;
};

// A line's state, repeat and outcome in a letter each, for comparing lists.
QString states(const BatchList &list)
{
    QStringList out;
    for (const BatchLine &l : list.lines()) {
        QString s;
        switch (l.state) {
        case LineState::Waiting:
            s = QStringLiteral("waiting");
            break;
        case LineState::Found:
            s = l.sameAs >= 0      ? QStringLiteral("same as %1").arg(l.sameAs + 1)
                : l.coveredBy >= 0 ? QStringLiteral("covered by %1").arg(l.coveredBy + 1)
                                   : QStringLiteral("found");
            break;
        case LineState::Unknown:
            s = l.sameAs >= 0 ? QStringLiteral("same as %1").arg(l.sameAs + 1) : QStringLiteral("unknown");
            break;
        case LineState::Empty:
            s = QStringLiteral("empty");
            break;
        case LineState::LookupFailed:
            s = QStringLiteral("failed");
            break;
        case LineState::Unqueryable:
            s = l.sameAs >= 0 ? QStringLiteral("same as %1").arg(l.sameAs + 1) : QStringLiteral("unqueryable");
            break;
        }
        out << s;
    }
    return out.join(QLatin1Char(','));
}

QString outcomes(const BatchList &list)
{
    QString out;
    for (const BatchLine &l : list.lines()) {
        switch (l.outcome) {
        case LineOutcome::NotWritten:
            out += QLatin1Char('-');
            break;
        case LineOutcome::Written:
            out += QLatin1Char('W');
            break;
        case LineOutcome::Partly:
            out += QLatin1Char('P');
            break;
        case LineOutcome::Failed:
            out += QLatin1Char('F');
            break;
        case LineOutcome::Skipped:
            out += QLatin1Char('S');
            break;
        }
    }
    return out;
}

// The step hook calls this once, when a group's entries are journaled and
// its statements are still to run (after `onStepSkips` such points).
std::function<void(WriteStep)> onStep;
int onStepSkips = 0;
void callOnStep(WriteStep s)
{
    if (!onStep || s != WriteStep::JournalWritten)
        return;
    if (onStepSkips > 0) {
        --onStepSkips;
        return;
    }
    const auto f = std::move(onStep);
    onStep = nullptr;
    f(s);
}

// A second desk's thread hears through this when its entry is journaled
// and its statements are about to run; the test's own thread goes on to
// callOnStep().
QSemaphore *deskBAtStatements = nullptr;
void stepsOfTwoDesks(WriteStep s)
{
    if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
        callOnStep(s);
        return;
    }
    if (s == WriteStep::JournalWritten && deskBAtStatements)
        deskBAtStatements->release();
}

} // namespace

class TestBatch : public QObject
{
    Q_OBJECT

private slots:
    // QTest calls this once before everything else, the _data slots included, so the databases are
    // set up by the time backends() is asked for them.
    void initTestCase() { TestDb::setUp(); }

    void barcodesOfText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("barcodes");
        QTest::newRow("a code a line, blank lines and blanks dropped")
            << QStringLiteral("D00000001\r\n\r\n  D00000002 \n \u3000D00000003\n")
            << QStringList{"D00000001", "D00000002", "D00000003"};
        // Comma, semicolon and tab each end the first column. Inside quotes a comma belongs to the
        // code, and a doubled quote stands for one: "D""2" gives D"2.
        QTest::newRow("CSV: first column, heading skipped, quotes off")
            << QStringLiteral("条码,书名\n\"D0,1\",x\n\"D\"\"2\";y\nD3\tz\n") << QStringList{"D0,1", "D\"2", "D3"};
        // The first line is a code here, so the later word "barcode" is taken as a code as well
        // instead of being dropped as a heading.
        QTest::newRow("a heading only on the first line")
            << QStringLiteral("D1\nbarcode\n") << QStringList{"D1", "barcode"};
        QTest::newRow("full-width digits, no-break space and zero-width space")
            << QStringLiteral("\u00A0Ｄ０１\u200B\n") << QStringList{"D01"};
    }
    void barcodesOfText()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, barcodes);
        QCOMPARE(BatchBarcodesOfText(text), barcodes);
    }

    void barcodesOfFileInEachEncoding_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("UTF-8") << QByteArray("\xe6\x9d\xa1\xe7\xa0\x81\nD1\nD2\n");
        QTest::newRow("UTF-8 with byte-order mark") << QByteArray("\xef\xbb\xbf\xe6\x9d\xa1\xe7\xa0\x81\nD1\nD2\n");
        // There is no mark to go by here. The byte 0xCC opens a two-byte sequence in UTF-8 but
        // 0xF5 can't continue it, so the text is not valid UTF-8 and can be told from the first
        // row.
        QTest::newRow("code page 936") << QByteArray("\xcc\xf5\xc2\xeb\r\nD1\r\nD2\r\n");
        // The length is passed because the text contains zero bytes, at which a plain C string
        // would end: 2 bytes of mark and 9 units of 2 bytes make 20. The literal is cut into
        // pieces so that a following "a" is not read as part of \xfe, nor a following digit as
        // part of \0.
        QTest::newRow("UTF-16 with byte-order mark") << QByteArray("\xff\xfe"
                                                                   "a\x67\x01\x78\n\0D\0"
                                                                   "1\0\n\0D\0"
                                                                   "2\0\n\0",
                                                                   20);
    }
    void barcodesOfFileInEachEncoding()
    {
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("delivery.txt"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        // Closing flushes QFile's buffer; the function under test opens the path itself and would
        // otherwise find the file empty.
        f.close();
        // The heading (条码) is known whatever the encoding, and skipped.
        QCOMPARE(BatchBarcodesOfFile(path), (QStringList{"D1", "D2"}));
        // A file that can't be read must raise an error. An empty list would look the same as a
        // file without barcodes.
        QVERIFY(TestDb::errorOf([&] {
                    BatchBarcodesOfFile(dir.filePath(QStringLiteral("none.txt")));
                }).contains(QStringLiteral("无法读取文件")));
    }

    // What is not a file of barcodes, or is too large to be one, is refused
    // with the reason before it is read whole: a device that never ends
    // (/dev/zero), a pipe no one writes to, a folder, a file past the size
    // or the line count. A file at the limits is read.
    void barcodesOfFileRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("errorText"); // empty: read
        QTest::newRow("a device that never ends") << "/dev/zero"
                                                  << "这不是普通文件";
        QTest::newRow("a pipe with no writer") << "fifo"
                                               << "这不是普通文件";
        QTest::newRow("a folder") << "folder"
                                  << "这不是普通文件";
        QTest::newRow("one byte past the size") << "large"
                                                << "超过一次批量修改可读入的 16777216 字节";
        QTest::newRow("one line past the count") << "many lines"
                                                 << "文件有 100001 行，超过一次批量修改可读入的 100000 行";
        QTest::newRow("the most lines, without a last line end") << "most lines" << QString();
    }
    void barcodesOfFileRefused()
    {
        QFETCH(QString, kind);
        QFETCH(QString, errorText);
        if ((kind.startsWith(QLatin1Char('/')) || kind == QLatin1String("fifo")) && !HasDevicesAndPipes)
            QSKIP("POSIX only: devices and named pipes");
        QTemporaryDir dir;
        QString path = dir.filePath(QStringLiteral("delivery.txt"));
        if (kind.startsWith(QLatin1Char('/'))) {
            path = kind;
        } else if (kind == QLatin1String("fifo")) {
            QVERIFY(makeFifo(path));
        } else if (kind == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(path));
        } else {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            if (kind == QLatin1String("large")) {
                f.write("D1\n");
                QVERIFY(f.resize(BatchFileMaxBytes + 1)); // sparse: no disk is used
            } else if (kind == QLatin1String("many lines")) {
                f.write(QByteArray(BatchFileMaxLines + 1, '\n'));
            } else {
                QByteArray lines;
                for (qsizetype i = 0; i < BatchFileMaxLines; ++i)
                    lines += "D" + QByteArray::number(i) + "\r\n";
                lines.chop(2);
                f.write(lines);
            }
        }
        QStringList barcodes;
        const QString error = TestDb::errorOf([&] { barcodes = BatchBarcodesOfFile(path); });
        if (errorText.isEmpty()) {
            QCOMPARE(error, QStringLiteral("<no error>"));
            QCOMPARE(barcodes.size(), BatchFileMaxLines);
            QCOMPARE(barcodes.last(), QStringLiteral("D%1").arg(BatchFileMaxLines - 1));
        } else {
            QVERIFY2(error.contains(QStringLiteral("无法读取文件 %1：").arg(QDir::toNativeSeparators(path)))
                         && error.contains(errorText),
                     qPrintable(error));
        }
    }

    void holdsDate_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("textDates");
        QTest::addColumn<bool>("holds");
        QTest::newRow("the day") << "2030-07-15" << true << true;
        QTest::newRow("midnight in a typed column") << "2030-07-15 00:00:00" << false << true;
        QTest::newRow("midnight with a fraction") << "2030-07-15 00:00:00.000000" << false << true;
        // Text columns are compared as whole text, so the same midnight that counts as the day in
        // a typed column counts as a different value here and would be rewritten.
        QTest::newRow("midnight in a text column is another text") << "2030-07-15 00:00:00" << true << false;
        QTest::newRow("a time of day") << "2030-07-15 08:00:00" << false << false;
        QTest::newRow("another day") << "2030-07-16" << false << false;
        QTest::newRow("a zero date") << "0000-00-00 00:00:00" << false << false;
    }
    void holdsDate()
    {
        QFETCH(QString, value);
        QFETCH(bool, textDates);
        QFETCH(bool, holds);
        QCOMPARE(StoredValueHoldsDate(StoredValue(value), NewDate, textDates), holds);
        // A NULL never holds the date, whatever the column type. That is why a missing date, such
        // as record 203's, is written and not counted as unchanged.
        QVERIFY(!StoredValueHoldsDate(StoredValue(), NewDate, textDates));
    }

    // The mixed list of a delivery: previewed, written once per record,
    // taken back as one batch (the tables byte for byte as before), and the
    // undo taken back again.
    void mixedBatchAppliedAndTakenBack_data() { addBackendAndKindRows(); }
    void mixedBatchAppliedAndTakenBack()
    {
        QFETCH(Backend, backend);
        QFETCH(JournalKind, kind);
        Fixture f(backend, kind);
        const QStringList before = snapshot(backend);
        f.addAndLookUp({QStringLiteral("D00000001"), QStringLiteral("NOSUCH01"), QStringLiteral("D00000001"),
                        QStringLiteral("D00000003"), QStringLiteral(" "), QStringLiteral("E00000001"),
                        QStringLiteral("F00000001")});
        const DateChoices all{true, true, true, true};
        f.list.classify(all);
        QCOMPARE(states(f.list), QStringLiteral("found,unknown,same as 1,covered by 1,empty,found,found"));

        // Record 201: its date and both dates of its three copies (the one
        // missing from the grid too); 202: its date and the initial
        // registration, its shelving date already the day; 203: a NULL
        // cataloguing date and its copy.
        const QList<PreviewRow> rows = f.list.preview(all, NewDate);
        // A row for the record's own date, then two for each copy. Record 201 takes rows 0 to 6,
        // record 202 rows 7 to 9 and record 203 rows 10 to 12, which the fixed indexes below rely
        // on.
        QCOMPARE(rows.size(), 1 + 6 + 1 + 2 + 1 + 2);
        QStringList unchanged;
        for (const PreviewRow &r : rows)
            if (r.unchanged)
                unchanged << r.barcode;
        QCOMPARE(unchanged, QStringList{QStringLiteral("E00000001")});
        QCOMPARE(rows.at(0).current, StoredValue(QStringLiteral("2001-03-04 10:20:30")));
        QCOMPARE(rows.at(8).barcode, QStringLiteral("E00000001"));
        // Row 8 is the copy's initial registration, so that date comes before the shelving date in
        // row 9. Only the day is compared, which leaves aside how a database spells midnight.
        QCOMPARE(rows.at(8).current.value_or(QString()).left(10), QStringLiteral("2019-07-10"));
        QCOMPARE(rows.at(10).current, StoredValue()); // 203's cataloguing date
        const BatchTotals t = f.list.totals(all, NewDate);
        QCOMPARE(t.records, 3);
        QCOMPARE(t.copies, 5);
        // The 13 preview rows less the one that already holds the day. The 5 copies are 3 + 1 + 1,
        // and the 2 repeated lines are the third, typed twice, and the fourth, covered by the
        // first; the blank line counts nowhere.
        QCOMPARE(t.values, 12);
        QCOMPARE(t.unchanged, 1);
        QCOMPARE(t.unknown, 1);
        QCOMPARE(t.repeated, 2);

        BatchRun run(QStringLiteral("LibDB"), f.journal.get());
        QList<int> reported;
        // The callback's first argument is the line's index in the list, not a running number, so
        // the skipped lines leave gaps: 0, 5, 6.
        QCOMPARE(run.apply(f.list, all, NewDate, nullptr, [&](int line, int, int) { reported << line; }), 3);
        QCOMPARE(reported, (QList<int>{0, 5, 6}));
        QCOMPARE(outcomes(f.list), QStringLiteral("WSSS-WW"));
        const QStringList written = snapshot(backend);
        for (const QString &row : written)
            if (row.contains(QLatin1String("|D0000000")) || row.startsWith(QLatin1String("201|")))
                QVERIFY2(row.contains(QLatin1String("2030-07-15")), qPrintable(row));
        // Each record once, every entry of the batch, none of another.
        const QList<JournalEntry> entries = f.journal->batchEntries(run.batchId());
        QCOMPARE(entries.size(), 3);
        QCOMPARE(entries.at(0).barcode, QStringLiteral("D00000001"));
        QCOMPARE(entries.at(0).copyRowCount, 3);
        QCOMPARE(f.journal->entry(entries.at(0).id).batch, run.batchId());
        QCOMPARE(f.list.line(0).entryId, entries.at(0).id);

        QStringList failures;
        BatchRun undo(QStringLiteral("LibDB"), f.journal.get());
        // Planning writes nothing: the takeBackBatch below still finds all three entries to undo.
        // The plan starts with the entry written last, an order that matters once two entries have
        // written the same record's date, as in scannedCopiesOnly.
        const QList<TakeBackPlan> plans = undo.planTakeBackBatch(run.batchId(), failures);
        QCOMPARE(plans.size(), 3);
        QCOMPARE(plans.first().target, entries.last().id);
        // Taking back is journaled as a batch of its own, one undo entry for each entry undone,
        // and the returned id names that batch. This is what lets the undo itself be taken back
        // further down.
        const QString undoBatch = undo.takeBackBatch(run.batchId(), failures);
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
        QCOMPARE(snapshot(backend), before);
        const QList<JournalEntry> undos = f.journal->batchEntries(undoBatch);
        QCOMPARE(undos.size(), 3);
        for (const JournalEntry &u : undos)
            QCOMPARE(u.kind, EntryKind::Undo);
        // Once nothing of the batch is in effect, another attempt has to be refused with an error
        // and not end quietly with nothing done.
        QVERIFY(TestDb::errorOf([&] {
                    undo.takeBackBatch(run.batchId(), failures);
                }).contains(QStringLiteral("已全部撤销")));

        // The undo batch taken back: the batch's dates again.
        BatchRun redo(QStringLiteral("LibDB"), f.journal.get());
        redo.takeBackBatch(undoBatch, failures);
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
        QCOMPARE(snapshot(backend), written);
    }

    // The scanned copy only: two copies of one record are two corrections,
    // each writing its own copy and both the record's date; taken back as
    // one, the later first, the record's date comes back too.
    void scannedCopiesOnly_data() { addBackendAndKindRows(); }
    void scannedCopiesOnly()
    {
        QFETCH(Backend, backend);
        QFETCH(JournalKind, kind);
        Fixture f(backend, kind);
        const QStringList before = snapshot(backend);
        f.addAndLookUp({QStringLiteral("D00000002"), QStringLiteral("D00000003")});
        const DateChoices scanned{true, false, true, false};
        f.list.classify(scanned);
        QCOMPARE(states(f.list), QStringLiteral("found,found"));
        QCOMPARE(f.list.totals(scanned, NewDate).copies, 2);
        BatchRun run(QStringLiteral("LibDB"), f.journal.get());
        QCOMPARE(run.apply(f.list, scanned, NewDate), 2);
        // Each entry holds its scanned copy alone, with what it replaced.
        const QList<JournalEntry> entries = f.journal->batchEntries(run.batchId());
        QCOMPARE(entries.size(), 2);
        for (const JournalEntry &e : entries) {
            const JournalEntry full = f.journal->entry(e.id, true);
            QCOMPARE(full.rows.size(), 1);
            QCOMPARE(TrimText(full.rows.first().barcode), e.barcode);
            QCOMPARE(full.copyRowCount, 1);
        }
        QCOMPARE(f.journal->entry(entries.first().id, true).rows.first().found[InitDate].has_value(), true);
        QVERIFY(!f.journal->entry(entries.first().id, true).rows.first().found[LogDate].has_value());
        const QStringList after = snapshot(backend);
        for (int i = 0; i < after.size(); ++i) {
            const bool written = before.at(i).startsWith(QLatin1String("201|Three"))
                                 || before.at(i).contains(QLatin1String("D00000002"))
                                 || before.at(i).contains(QLatin1String("D00000003"));
            QCOMPARE(after.at(i) != before.at(i), written);
        }
        QStringList failures;
        BatchRun(QStringLiteral("LibDB"), f.journal.get()).takeBackBatch(run.batchId(), failures);
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
        QCOMPARE(snapshot(backend), before);
    }

    // A line the database can't be asked about (a NUL in it, as in a UTF-16
    // file without a byte-order mark; a character the database's encoding
    // lacks) is marked on its own; the other lines are found, previewed and
    // written as in any batch.
    void unqueryableLineStandsAlone_data()
    {
        QTest::addColumn<Backend>("backend");
        QTest::addColumn<QString>("bad");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("why");
        for (Backend b : TestDb::backends()) {
            const QString n = TestDb::name(b);
            QTest::newRow(qPrintable(n + ", a NUL")) << b << QStringLiteral("F0000") + QChar(0) + QStringLiteral("0001")
                                                     << "unqueryable" << QStringLiteral("条码中有空字符（NUL）");
            // SQLite holds any character: the barcode is only unknown there.
            QTest::newRow(qPrintable(n + ", a character outside every Chinese code page"))
                << b << QStringLiteral("F😀01") << (b == Backend::SQLite ? "unknown" : "unqueryable")
                << (b == Backend::PostgreSQL ? QStringLiteral("EUC_CN")
                    : b == Backend::MariaDB  ? QStringLiteral("collations")
                                             : QString());
        }
        // In GBK (MariaDB's catalogue) but not in EUC_CN (PostgreSQL's).
        for (Backend b : TestDb::serverBackends())
            QTest::newRow(qPrintable(TestDb::name(b) + ", 堃"))
                << b << QStringLiteral("F堃01") << (b == Backend::PostgreSQL ? "unqueryable" : "unknown")
                << (b == Backend::PostgreSQL ? QStringLiteral("EUC_CN") : QString());
    }
    void unqueryableLineStandsAlone()
    {
        QFETCH(Backend, backend);
        QFETCH(QString, bad);
        QFETCH(QString, state);
        QFETCH(QString, why);
        Fixture f(backend, JournalKind::Local);
        const QStringList before = snapshot(backend);
        f.addAndLookUp({QStringLiteral("D00000001"), bad, QStringLiteral("F00000001"), bad});
        const DateChoices shelving{false, false, true, false};
        f.list.classify(shelving);
        QCOMPARE(states(f.list), QStringLiteral("found,%1,found,same as 2").arg(state));
        QVERIFY2(state != QLatin1String("unqueryable")
                     || (f.list.line(1).message.startsWith(QStringLiteral("不能查询："))
                         && f.list.line(1).message.contains(why)),
                 qPrintable(f.list.line(1).message));
        QStringList previewed;
        for (const PreviewRow &r : f.list.preview(shelving, NewDate))
            previewed << r.barcode;
        QCOMPARE(previewed, (QStringList{"D00000001", "F00000001"}));

        BatchRun run(QStringLiteral("LibDB"), f.journal.get());
        QCOMPARE(run.apply(f.list, shelving, NewDate), 2);
        QCOMPARE(outcomes(f.list).at(0), QLatin1Char('W'));
        QCOMPARE(outcomes(f.list).at(2), QLatin1Char('W'));
        QCOMPARE(f.journal->batchEntries(run.batchId()).size(), 2);
        const QString after = snapshot(backend).join(QLatin1Char('\n'));
        QVERIFY(after != before.join(QLatin1Char('\n')));
        QVERIFY2(after.contains(QLatin1String("201|D00000001|1|2030-07-15"))
                     && after.contains(QLatin1String("203|F00000001|1|2030-07-15")),
                 qPrintable(after));
    }

    // Cancelled after the second record: what was written is journaled and
    // taken back with the batch; the rest is untouched, and its entry says
    // it never ran.
    void cancelledInTheMiddle_data() { TestDb::addBackendRows(); }
    void cancelledInTheMiddle()
    {
        QFETCH(Backend, backend);
        Fixture f(backend, JournalKind::Local);
        const QStringList before = snapshot(backend);
        f.addAndLookUp({QStringLiteral("D00000001"), QStringLiteral("F00000001"), QStringLiteral("G00000001")});
        std::atomic<bool> cancel = false;
        // Groups of two records: the first is written; the cancel comes
        // once the second group's entry is journaled, before its statements.
        BatchRun run(QStringLiteral("LibDB"), f.journal.get(), 2);
        onStepSkips = 1;
        onStep = [&](WriteStep) {
            cancel = true;
        };
        WriteStepHook = callOnStep;
        const int n = run.apply(f.list, {true, true, true, true}, NewDate, &cancel);
        WriteStepHook = nullptr;
        QVERIFY(!onStep);
        QCOMPARE(n, 2);
        QCOMPARE(outcomes(f.list), QStringLiteral("WW-"));
        QVERIFY(!snapshot(backend).join(QLatin1Char('\n')).contains(QLatin1String("204|Family|2030")));
        // The third record's entry went to the disk with the others before
        // any statement ran; it says it never ran.
        const QList<JournalEntry> entries = f.journal->batchEntries(run.batchId());
        QCOMPARE(entries.size(), 3);
        QVERIFY(entries.at(1).wroteSomething());
        QVERIFY(!entries.at(2).wroteSomething());
        QCOMPARE(entries.at(2).catalogueStep, StepState::Failed);
        QVERIFY(entries.at(2).message.contains(QStringLiteral("已取消")));
        QVERIFY(entries.at(2).notRun());
        QVERIFY2(entries.at(2).stateText().startsWith(QStringLiteral("未执行")), qPrintable(entries.at(2).stateText()));
        QVERIFY(!entries.at(1).notRun());
        QCOMPARE(BatchRun::inEffect(f.journal.get(), run.batchId()).size(), 2);
        QStringList failures;
        BatchRun(QStringLiteral("LibDB"), f.journal.get()).takeBackBatch(run.batchId(), failures);
        QCOMPARE(snapshot(backend), before);
    }

    // Desk B, in a thread and on a connection of its own, corrects one of
    // record 201's copies while desk A's batch group is between its read and
    // its statements (its entries journaled). With the desk's journal, A
    // holds the group's rows from its read on: B waits until A's group has
    // committed, then writes over A's value, and A's entry covers every copy
    // as written. With the shared journal, whose entries commit on the
    // library connection before the group's transaction, B gets in: A leaves
    // B's value as it is and names the copy on its line and in its entry.
    // Either way each takes back only what it wrote.
    void anotherDeskBetweenReadAndWrite_data() { addBackendAndKindRows(); }
    void anotherDeskBetweenReadAndWrite()
    {
        QFETCH(Backend, backend);
        QFETCH(JournalKind, kind);
        Fixture f(backend, kind);
        const QStringList before = snapshot(backend);
        f.addAndLookUp({QStringLiteral("D00000001"), QStringLiteral("F00000001")});
        const QDate dateB(2002, 2, 2);

        // B corrects when told to and takes its correction back when told
        // again; deskBAtStatements hears when its entry is journaled and its
        // statements are about to run.
        QSemaphore go, wrote, takeBack, done, atStatements;
        std::atomic<bool> abandoned = false;
        QString errorB;
        QDateTime entryTimeB;
        std::unique_ptr<QThread> threadB(QThread::create([&] {
            try {
                const auto deskDb = TestDb::openLibDb(backend, QStringLiteral("DeskB"));
                std::unique_ptr<Journal> journalB =
                    kind == JournalKind::Shared
                        ? std::unique_ptr<Journal>(new SharedJournal(QStringLiteral("DeskB")))
                        : std::unique_ptr<Journal>(new LocalJournal(f.dir.filePath(QStringLiteral("b.db"))));
                Desk b(QStringLiteral("DeskB"));
                b.setJournal(journalB.get());
                go.acquire();
                if (abandoned)
                    return;
                try {
                    if (!b.find(QStringLiteral("D00000002")))
                        throw ZentorError(QStringLiteral("desk B found no D00000002"));
                    b.writeDates({false, true, true, false}, dateB);
                    entryTimeB = journalB->entry(b.lastEntryId(), false).at;
                } catch (const ZentorError &e) {
                    errorB = e.message();
                }
                wrote.release();
                takeBack.acquire();
                if (errorB.isEmpty() && !abandoned)
                    b.takeBack(*b.latestUndoable());
            } catch (const ZentorError &e) {
                errorB += e.message();
                wrote.release();
            }
            done.release();
        }));
        threadB->start();
        // A check that fails leaves B's thread nothing to wait for.
        const auto endB = qScopeGuard([&] {
            abandoned = true;
            go.release();
            takeBack.release();
            threadB->wait();
            WriteStepHook = nullptr;
            deskBAtStatements = nullptr;
        });
        deskBAtStatements = &atStatements;
        WriteStepHook = stepsOfTwoDesks;
        bool bWaited = false;
        onStep = [&](WriteStep s) {
            QCOMPARE(s, WriteStep::JournalWritten);
            go.release();
            QVERIFY(atStatements.tryAcquire(1, 20000));
            // B's statements wait for A's group where A holds its rows.
            bWaited = !wrote.tryAcquire(1, kind == JournalKind::Shared ? 20000 : 300);
        };
        BatchRun run(QStringLiteral("LibDB"), f.journal.get());
        const int n = run.apply(f.list, {true, true, true, true}, NewDate);
        WriteStepHook = nullptr;
        deskBAtStatements = nullptr;
        if (bWaited)
            QVERIFY(wrote.tryAcquire(1, 20000));
        QVERIFY2(errorB.isEmpty(), qPrintable(errorB));
        QVERIFY(!onStep);
        QCOMPARE(bWaited, kind == JournalKind::Local);

        // B's value is the one the database holds; A's every other copy.
        const QStringList copies = TestDb::rows(
            backend, QStringLiteral("select tm_barcode, %1, %2 from lib_tiaoma where tm_code=201 order by tm_barcode")
                         .arg(TestDb::exactColumn(backend, "tm_initdate"), TestDb::exactColumn(backend, "tm_logdate")));
        QCOMPARE(copies.size(), 3);
        QVERIFY2(copies.at(0).contains(QLatin1String("|2030-07-15")), qPrintable(copies.at(0)));
        QVERIFY2(copies.at(1).contains(QLatin1String("|2002-02-02")) && !copies.at(1).contains(QLatin1String("2030")),
                 qPrintable(copies.at(1)));
        QVERIFY2(copies.at(2).contains(QLatin1String("|2030-07-15")), qPrintable(copies.at(2)));
        const QList<JournalEntry> entries = f.journal->batchEntries(run.batchId());
        QCOMPARE(entries.size(), 2);
        const JournalEntry a = f.journal->entry(entries.first().id, true);
        QVERIFY(a.wroteSomething());
        QCOMPARE(a.copyRowCount, 3);
        if (kind == JournalKind::Local) {
            // A wrote all it read, before B: B's correction is the later one.
            QCOMPARE(n, 2);
            QCOMPARE(outcomes(f.list), QStringLiteral("WW"));
            QCOMPARE(a.leftAloneCount, 0);
            QCOMPARE(a.rows.size(), 3);
            for (const JournalCopyRow &r : a.rows)
                QCOMPARE(r.fate, RowFate::Write);
            QVERIFY(entryTimeB >= a.at);
        } else {
            // A's entry names the copy it left alone and keeps its fate; B's
            // correction is the one in effect for it.
            QCOMPARE(n, 1);
            QCOMPARE(outcomes(f.list), QStringLiteral("PW"));
            QVERIFY2(f.list.line(0).message.contains(QLatin1String("D00000002")), qPrintable(f.list.line(0).message));
            QVERIFY2(a.message.contains(QLatin1String("D00000002")), qPrintable(a.message));
            QCOMPARE(a.leftAloneCount, 1);
            for (const JournalCopyRow &r : a.rows)
                QCOMPARE(r.fate,
                         TrimText(r.barcode) == QLatin1String("D00000002") ? RowFate::LeftAlone : RowFate::Write);
            QVERIFY2(a.stateText().contains(QStringLiteral("1处已被他人修改，保留未动")), qPrintable(a.stateText()));
        }

        // Each takes back only what it wrote: B's copy, then A's batch.
        takeBack.release();
        QVERIFY(done.tryAcquire(1, 20000));
        QVERIFY2(errorB.isEmpty(), qPrintable(errorB));
        QStringList failures;
        BatchRun(QStringLiteral("LibDB"), f.journal.get()).takeBackBatch(run.batchId(), failures);
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
        QCOMPARE(snapshot(backend), before);
    }

    // PostgreSQL locks the rows a group reads, not the copies a record gains
    // after: one added between the group's read and its statements makes a
    // plain statement change more rows than were read. The group is taken
    // back and written value by value on what its entries recorded: the
    // copies read hold the date, the added one keeps its own.
    void copyAddedAfterTheLockedRead_data()
    {
        QTest::addColumn<Backend>("backend");
        if (!TestDb::serverBackends().contains(Backend::PostgreSQL))
            QSKIP("no PostgreSQL server: the other engines keep a new copy out until the group commits");
        QTest::newRow("postgres") << Backend::PostgreSQL;
    }
    void copyAddedAfterTheLockedRead()
    {
        QFETCH(Backend, backend);
        Fixture f(backend, JournalKind::Local);
        f.addAndLookUp({QStringLiteral("D00000001"), QStringLiteral("F00000001")});
        WriteStepHook = callOnStep;
        onStep = [&](WriteStep) {
            TestDb::exec(backend, QStringLiteral("insert into lib_tiaoma (tm_code, tm_barcode, tm_mark, tm_place, "
                                                 "tm_logdate, tm_initdate) values (201, 'D00000009', '0', 1, "
                                                 "'2011-11-11 00:00:00', '2011-11-11 00:00:00')"));
        };
        BatchRun run(QStringLiteral("LibDB"), f.journal.get());
        const int n = run.apply(f.list, {true, true, true, true}, NewDate);
        WriteStepHook = nullptr;
        QVERIFY(!onStep);
        QCOMPARE(n, 2);
        QCOMPARE(outcomes(f.list), QStringLiteral("WW"));
        const QStringList copies = TestDb::rows(
            backend, QStringLiteral("select tm_barcode, %1, %2 from lib_tiaoma where tm_code=201 order by tm_barcode")
                         .arg(TestDb::exactColumn(backend, "tm_initdate"), TestDb::exactColumn(backend, "tm_logdate")));
        QCOMPARE(copies.size(), 4);
        for (const QString &c : copies)
            QVERIFY2(c.startsWith(QLatin1String("D00000009|")) ? c.count(QLatin1String("2011-11-11")) == 2
                                                               : c.count(QLatin1String("2030-07-15")) == 2,
                     qPrintable(c));
        const QList<JournalEntry> entries = f.journal->batchEntries(run.batchId());
        QCOMPARE(entries.size(), 2);
        QCOMPARE(f.journal->entry(entries.first().id, true).rows.size(), 3);
    }

    // A second apply of the same list with another date writes every line
    // again, its own count; one with the date the lines now hold writes
    // nothing and says so.
    void secondApplyWritesItsOwnDate_data() { addBackendAndKindRows(); }
    void secondApplyWritesItsOwnDate()
    {
        QFETCH(Backend, backend);
        QFETCH(JournalKind, kind);
        Fixture f(backend, kind);
        const QStringList before = snapshot(backend);
        f.addAndLookUp({QStringLiteral("D00000001"), QStringLiteral("F00000001"), QStringLiteral("X-none")});
        const DateChoices all{true, true, true, true};
        BatchRun run(QStringLiteral("LibDB"), f.journal.get());
        QCOMPARE(run.apply(f.list, all, NewDate), 2);
        QCOMPARE(outcomes(f.list), QStringLiteral("WWS"));
        const QDate later = NewDate.addDays(1);
        f.list.classify(all);
        QCOMPARE(f.list.totals(all, later).records, 2);
        QCOMPARE(run.apply(f.list, all, later), 2);
        QCOMPARE(outcomes(f.list), QStringLiteral("WWS"));
        const QString now = snapshot(backend).join(QLatin1Char('\n'));
        QVERIFY2(now.contains(QLatin1String("201|Three Kingdoms|2030-07-16")), qPrintable(now));
        QVERIFY2(now.contains(QLatin1String("203|Camel Xiangzi|2030-07-16")), qPrintable(now));
        const QStringList copies = TestDb::rows(
            backend, QStringLiteral("select %1, %2 from lib_tiaoma where tm_code in (201, 203)")
                         .arg(TestDb::exactColumn(backend, "tm_initdate"), TestDb::exactColumn(backend, "tm_logdate")));
        QCOMPARE(copies.size(), 4);
        for (const QString &c : copies)
            QVERIFY2(c.count(QLatin1String("2030-07-16")) == 2, qPrintable(c));
        // The same date again: nothing to write, nothing promised.
        f.list.classify(all);
        QCOMPARE(f.list.totals(all, later).values, 0);
        QCOMPARE(run.apply(f.list, all, later), 0);
        QCOMPARE(outcomes(f.list), QStringLiteral("SSS"));
        QCOMPARE(f.journal->batchEntries(run.batchId()).size(), 4);
        QStringList failures;
        BatchRun(QStringLiteral("LibDB"), f.journal.get()).takeBackBatch(run.batchId(), failures);
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
        QCOMPARE(snapshot(backend), before);
    }

    // A copy corrected again after the batch, to the very date the batch
    // wrote, is the later correction's: the batch undo, which finds its
    // record's later writers in the journal with the group's, leaves that
    // copy alone and names it, and takes the rest back.
    void undoLeavesALaterCorrectionsCopy_data() { addBackendAndKindRows(); }
    void undoLeavesALaterCorrectionsCopy()
    {
        QFETCH(Backend, backend);
        QFETCH(JournalKind, kind);
        Fixture f(backend, kind);
        f.addAndLookUp({QStringLiteral("D00000001"), QStringLiteral("F00000001")});
        BatchRun run(QStringLiteral("LibDB"), f.journal.get());
        QCOMPARE(run.apply(f.list, {true, true, true, true}, NewDate), 2);
        Desk later(QStringLiteral("LibDB"));
        later.setJournal(f.journal.get());
        QVERIFY(later.find(QStringLiteral("D00000002")));
        later.writeDates({false, true, true, false}, NewDate);

        QStringList failures;
        const QString undoBatch =
            BatchRun(QStringLiteral("LibDB"), f.journal.get()).takeBackBatch(run.batchId(), failures);
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
        const QStringList copies = TestDb::rows(
            backend, QStringLiteral("select tm_barcode, %1, %2 from lib_tiaoma where tm_code in (201, 203)")
                         .arg(TestDb::exactColumn(backend, "tm_initdate"), TestDb::exactColumn(backend, "tm_logdate")));
        QCOMPARE(copies.size(), 4);
        for (const QString &c : copies)
            QVERIFY2(c.startsWith(QLatin1String("D00000002|")) == c.contains(QLatin1String("2030-07-15")),
                     qPrintable(c));
        const QList<JournalEntry> undos = f.journal->batchEntries(undoBatch);
        const auto it = std::find_if(undos.cbegin(), undos.cend(),
                                     [](const JournalEntry &e) { return e.bookCode == QLatin1String("201"); });
        QVERIFY(it != undos.cend());
        for (const JournalCopyRow &r : f.journal->entry(it->id, true).rows)
            QCOMPARE(r.fate, TrimText(r.barcode) == QLatin1String("D00000002") ? RowFate::LeftAlone : RowFate::Write);
    }

    // Desk B rewrote every date the batch wrote for record 203 before the
    // batch undo: the undo writes nothing there, says so on its line, and
    // the batch's entry for 203 stays in effect (to be taken back once B's
    // correction is); the other records come back.
    void undoOfRecordChangedSinceStaysInEffect_data() { TestDb::addBackendRows(); }
    void undoOfRecordChangedSinceStaysInEffect()
    {
        QFETCH(Backend, backend);
        Fixture f(backend, JournalKind::Local);
        f.addAndLookUp({QStringLiteral("D00000001"), QStringLiteral("F00000001"), QStringLiteral("G00000001")});
        BatchRun run(QStringLiteral("LibDB"), f.journal.get());
        QCOMPARE(run.apply(f.list, {true, true, true, true}, NewDate), 3);
        const auto deskB = TestDb::openLibDb(backend, QStringLiteral("DeskB"));
        LocalJournal journalB(f.dir.filePath(QStringLiteral("b.db")));
        Desk b(QStringLiteral("DeskB"));
        b.setJournal(&journalB);
        QVERIFY(b.find(QStringLiteral("F00000001")));
        b.writeDates({true, true, true, true}, QDate(2002, 2, 2));

        QStringList failures;
        BatchRun(QStringLiteral("LibDB"), f.journal.get()).takeBackBatch(run.batchId(), failures);
        QVERIFY2(failures.size() == 1 && failures.first().contains(QLatin1String("F00000001"))
                     && failures.first().contains(QStringLiteral("都又被改动过")),
                 qPrintable(failures.join(QLatin1Char('\n'))));
        const QList<JournalEntry> left = BatchRun::inEffect(f.journal.get(), run.batchId());
        QCOMPARE(left.size(), 1);
        QCOMPARE(left.first().bookCode, QStringLiteral("203"));
        const QString now = snapshot(backend).join(QLatin1Char('\n'));
        QVERIFY2(now.contains(QLatin1String("203|Camel Xiangzi|2002-02-02")), qPrintable(now));
        QVERIFY2(now.contains(QLatin1String("203|F00000001|1|2002-02-02")), qPrintable(now));
        QVERIFY2(!now.contains(QLatin1String("201|Three Kingdoms|2030")), qPrintable(now));
        QVERIFY2(!now.contains(QLatin1String("204|Family|2030")), qPrintable(now));
    }

    // A group's outcomes reach the journal only once the database holds
    // them: when the undo's outcomes are recorded, another session reads
    // what the undo leaves already (the journal never says a value came back
    // that the group's transaction could still lose). With record 203's row
    // held by another session, the group's statements fail and its entries
    // are taken back one by one, 203's failing alone: the same holds.
    void undoRecordsWhatIsCommitted_data()
    {
        QTest::addColumn<Backend>("backend");
        QTest::addColumn<bool>("lock");
        for (Backend b : TestDb::backends())
            QTest::newRow(qPrintable(TestDb::name(b))) << b << false;
        for (Backend b : TestDb::serverBackends())
            QTest::newRow(qPrintable(TestDb::name(b) + QStringLiteral(", record locked"))) << b << true;
    }
    void undoRecordsWhatIsCommitted()
    {
        QFETCH(Backend, backend);
        QFETCH(bool, lock);
        Fixture f(backend, JournalKind::Local);
        f.db->setStatementTimeout(2);
        const QStringList before = snapshot(backend);
        f.addAndLookUp({QStringLiteral("D00000001"), QStringLiteral("F00000001"), QStringLiteral("G00000001")});
        BatchRun run(QStringLiteral("LibDB"), f.journal.get());
        QCOMPARE(run.apply(f.list, {true, true, true, true}, NewDate), 3);
        QSqlDatabase other = TestDb::admin(backend);
        if (lock) {
            QVERIFY(other.transaction());
            QSqlQuery q(other);
            QVERIFY2(q.exec(QStringLiteral("select bm_code from lib_bianma where bm_code=203 for update")),
                     qPrintable(q.lastError().text()));
        }
        static std::optional<QStringList> seen;
        static Backend seenOn;
        seen.reset();
        seenOn = backend;
        WriteStepHook = [](WriteStep s) {
            if ((s == WriteStep::CatalogueRecorded || s == WriteStep::CopiesRecorded) && !seen)
                seen = snapshot(seenOn);
        };
        QStringList failures;
        BatchRun(QStringLiteral("LibDB"), f.journal.get()).takeBackBatch(run.batchId(), failures);
        WriteStepHook = nullptr;
        if (lock)
            other.rollback();
        QVERIFY(seen);
        QCOMPARE(*seen, snapshot(backend));
        if (lock) {
            QVERIFY2(failures.size() == 1 && failures.first().contains(QLatin1String("F00000001")),
                     qPrintable(failures.join(QLatin1Char('\n'))));
            QCOMPARE(BatchRun::inEffect(f.journal.get(), run.batchId()).size(), 1);
            return;
        }
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
        QCOMPARE(*seen, before);
        QVERIFY(BatchRun::inEffect(f.journal.get(), run.batchId()).isEmpty());
    }

    // Between a batch undo's plan and its statements (the group's undo
    // entries already durable), someone else acts on one record: desk B
    // rewrites one of record 201's copies, or another session holds record
    // 203's row. The group's set-based statements leave B's value alone
    // and name the copy in the undo's entry; the locked record fails on its
    // own entry; every other value comes back.
    void undoMeetsChangesAfterItsPlan_data()
    {
        QTest::addColumn<Backend>("backend");
        QTest::addColumn<JournalKind>("kind");
        QTest::addColumn<bool>("lock");
        for (Backend b : TestDb::backends())
            for (JournalKind k : {JournalKind::Local, JournalKind::Shared})
                QTest::newRow(
                    qPrintable(TestDb::name(b) + QStringLiteral(", ") + kindName(k) + QStringLiteral(", copy changed")))
                    << b << k << false;
        for (Backend b : TestDb::serverBackends())
            QTest::newRow(qPrintable(TestDb::name(b) + QStringLiteral(", local, record locked")))
                << b << JournalKind::Local << true;
    }
    void undoMeetsChangesAfterItsPlan()
    {
        QFETCH(Backend, backend);
        QFETCH(JournalKind, kind);
        QFETCH(bool, lock);
        Fixture f(backend, kind);
        f.db->setStatementTimeout(2);
        f.addAndLookUp({QStringLiteral("D00000001"), QStringLiteral("F00000001"), QStringLiteral("G00000001")});
        BatchRun run(QStringLiteral("LibDB"), f.journal.get());
        QCOMPARE(run.apply(f.list, {true, true, true, true}, NewDate), 3);
        const QString applied = snapshot(backend).join(QLatin1Char('\n'));

        const auto deskB = TestDb::openLibDb(backend, QStringLiteral("DeskB"));
        LocalJournal journalB(f.dir.filePath(QStringLiteral("b.db")));
        Desk b(QStringLiteral("DeskB"));
        b.setJournal(&journalB);
        QSqlDatabase other = TestDb::admin(backend);
        const QDate dateB(2002, 2, 2);
        WriteStepHook = callOnStep;
        onStep = [&](WriteStep s) {
            QCOMPARE(s, WriteStep::JournalWritten);
            if (lock) {
                QVERIFY(other.transaction());
                QSqlQuery q(other);
                QVERIFY2(q.exec(QStringLiteral("select bm_code from lib_bianma where bm_code=203 for update")),
                         qPrintable(q.lastError().text()));
            } else {
                QVERIFY(b.find(QStringLiteral("D00000002")));
                b.writeDates({false, true, true, false}, dateB);
            }
        };
        QStringList failures;
        BatchRun undo(QStringLiteral("LibDB"), f.journal.get());
        const QString undoBatch = undo.takeBackBatch(run.batchId(), failures);
        WriteStepHook = nullptr;
        if (lock)
            other.rollback();
        QVERIFY(!onStep);

        const QString now = snapshot(backend).join(QLatin1Char('\n'));
        const QList<JournalEntry> undos = f.journal->batchEntries(undoBatch);
        QCOMPARE(undos.size(), 3);
        if (lock) {
            // Record 203 fails alone, named; it stays as the batch wrote it.
            QVERIFY2(failures.size() == 1, qPrintable(failures.join(QLatin1Char(10))));
            QVERIFY2(failures.first().contains(QLatin1String("F00000001")), qPrintable(failures.first()));
            QVERIFY2(now.contains(QLatin1String("203|Camel Xiangzi|2030-07-15")), qPrintable(now));
            QVERIFY2(!now.contains(QLatin1String("201|Three Kingdoms|2030")), qPrintable(now));
            QVERIFY2(!now.contains(QLatin1String("204|Family|2030")), qPrintable(now));
            QCOMPARE(BatchRun::inEffect(f.journal.get(), run.batchId()).size(), 1);
            return;
        }
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
        QVERIFY2(now != applied, qPrintable(now));
        // B's copy holds B's date; every other copy and record came back.
        const QStringList copies = TestDb::rows(
            backend, QStringLiteral("select tm_barcode, %1, %2 from lib_tiaoma where tm_code in (201, 203, 204) "
                                    "order by tm_barcode")
                         .arg(TestDb::exactColumn(backend, "tm_initdate"), TestDb::exactColumn(backend, "tm_logdate")));
        for (const QString &c : copies) {
            if (c.startsWith(QLatin1String("D00000002|")))
                QVERIFY2(c.count(QLatin1String("2002-02-02")) == 2, qPrintable(c));
            else
                QVERIFY2(!c.contains(QLatin1String("2030-07-15")), qPrintable(c));
        }
        for (const char *record : {"201|Three Kingdoms|2030", "203|Camel Xiangzi|2030", "204|Family|2030"})
            QVERIFY2(!now.contains(QLatin1String(record)), qPrintable(now));
        // The undo of record 201 names the copy it left alone, with what the
        // database holds there.
        const auto it = std::find_if(undos.cbegin(), undos.cend(),
                                     [](const JournalEntry &e) { return e.bookCode == QLatin1String("201"); });
        QVERIFY(it != undos.cend());
        const JournalEntry u = f.journal->entry(it->id, true);
        QCOMPARE(u.leftAloneCount, 1);
        int alone = 0;
        for (const JournalCopyRow &r : u.rows) {
            if (TrimText(r.barcode) != QLatin1String("D00000002")) {
                QCOMPARE(r.fate, RowFate::Write);
                continue;
            }
            ++alone;
            QCOMPARE(r.fate, RowFate::LeftAlone);
            for (const StoredValue &v : r.found)
                QVERIFY2(v && v->startsWith(QLatin1String("2002-02-02")), qPrintable(StoredValueText(v)));
        }
        QCOMPARE(alone, 1);
    }

    // Another session holds record 204's row: its line fails with the
    // server's words and the records after it are written.
    void lockedRecordFailsAlone_data()
    {
        QTest::addColumn<Backend>("backend");
        // The column is added before this, and the skip comes from the _data slot, so the test
        // itself isn't run without rows to fetch.
        if (TestDb::serverBackends().isEmpty())
            QSKIP("no database server: SQLite locks the whole file, not a record");
        for (Backend b : TestDb::serverBackends())
            QTest::newRow(qPrintable(TestDb::name(b))) << b;
    }
    void lockedRecordFailsAlone()
    {
        QFETCH(Backend, backend);
        Fixture f(backend, JournalKind::Local);
        // The lock is released only after apply returns, on this same thread. Without a limit on
        // the wait, the run would wait for the lock and the lock for the run.
        f.db->setStatementTimeout(2);
        // The locked record stands in the middle, so that the third line shows whether the run
        // carries on after a failure.
        f.addAndLookUp({QStringLiteral("D00000001"), QStringLiteral("G00000001"), QStringLiteral("F00000001")});
        // Has to be a session other than the one the run writes through, since a session is not
        // held up by its own row lock.
        QSqlDatabase other = TestDb::admin(backend);
        QVERIFY(other.transaction());
        QSqlQuery lock(other);
        QVERIFY2(lock.exec(QStringLiteral("select bm_code from lib_bianma where bm_code=204 for update")),
                 qPrintable(lock.lastError().text()));
        BatchRun run(QStringLiteral("LibDB"), f.journal.get());
        const int n = run.apply(f.list, {true, true, true, true}, NewDate);
        // Ends the lock before anything is checked: a failed QCOMPARE returns from the function at
        // once and would leave the row locked.
        other.rollback();
        QCOMPARE(n, 2);
        QCOMPARE(outcomes(f.list), QStringLiteral("WFW"));
        QVERIFY2(f.list.line(1).message.contains(QStringLiteral("没有写入任何日期")),
                 qPrintable(f.list.line(1).message));
        QVERIFY(snapshot(backend).join(QLatin1Char('\n')).contains(QLatin1String("203|Camel Xiangzi|2030-07-15")));
    }
};

// The tests open no window, so a QCoreApplication is enough and they run on a machine without a
// display. The moc include below is needed because the Q_OBJECT class is defined in this source
// file.
QTEST_GUILESS_MAIN(TestBatch)
#include "tst_batch.moc"
