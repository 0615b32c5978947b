// The batch window on a real catalogue, worked from the keyboard: a scanner
// burst fills the list and writes nothing; a mixed list shows what each line
// is and what the batch would change, writes on Yes and nothing on No; a
// batch stopped half-way keeps what it wrote journaled and leaves the rest.

#include "app/zentorapplication.h"
#include "catalogue/batch.h"
#include "support/desk.h"
#include "catalogue/journal.h"
#include "forms/frmBatch.h"
#include "forms/frmZentorMain.h"
#include "forms/screenfit.h"
#include "support/guifixture.h"
#include "support/testdb.h"

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QDateEdit>
#include <QFile>
#include <QScreen>
#include <QHeaderView>
#include <QStyleOptionViewItem>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QThread>
#include <QTimer>

using TestDb::Backend;

namespace {

// The copy dates by their columns.
constexpr int InitDate = CorrectedDates::copyDateOfColumn("tm_initdate");
constexpr int LogDate = CorrectedDates::copyDateOfColumn("tm_logdate");

using GuiTest::BoxAnswerer;

const QDate NewDate(2030, 7, 15);
// Records 201 on, one copy each (C00000201...), for the long lists.
constexpr int FirstExtra = 201;

// The two records of the GUI tests (101: A00000001, A00000002 without a
// shelving date; 102: B00000001), record 103 holding the new date already
// (D00000001), and `extra` records of one copy each. ASCII only: MariaDB's
// driver misreads some Chinese statement texts.
void buildLibrary(Backend b, int extra)
{
    GuiTest::buildLibrary(b, {}, QStringLiteral("Hong Lou Meng"), QStringLiteral("Cao Xueqin"));
    QStringList sql{
        QStringLiteral("insert into lib_bianma (bm_code, bm_name, bm_bookid, bm_bookno, bm_author, bm_date) values "
                       "(103, 'Held', '978-7-00-000000-1', 'I0/1', 'Nobody', '2030-07-15 00:00:00')"),
        QStringLiteral("insert into lib_tiaoma (tm_code, tm_barcode, tm_mark, tm_place, tm_logdate, tm_initdate) "
                       "values (103, 'D00000001', '0', 1, '2030-07-15 00:00:00', '2030-07-15 00:00:00')")};
    QStringList records;
    QStringList copies;
    for (int code = FirstExtra; code < FirstExtra + extra; ++code) {
        records << QStringLiteral("(%1, 'Title %1', '978-7-00-000000-2', 'I0/2', 'Author', '2011-01-0%2 00:00:00')")
                       .arg(code)
                       .arg(code % 9 + 1);
        copies << QStringLiteral("(%1, 'C%2', '0', 1, '2011-02-01 00:00:00', '2011-01-20 00:00:00')")
                      .arg(code)
                      .arg(code, 8, 10, QLatin1Char('0'));
    }
    // A few rows to a statement.
    for (qsizetype i = 0; i < records.size(); i += 50) {
        sql << QStringLiteral("insert into lib_bianma (bm_code, bm_name, bm_bookid, bm_bookno, bm_author, bm_date) "
                              "values ")
                   + records.mid(i, 50).join(QLatin1Char(','))
            << QStringLiteral("insert into lib_tiaoma (tm_code, tm_barcode, tm_mark, tm_place, tm_logdate, "
                              "tm_initdate) values ")
                   + copies.mid(i, 50).join(QLatin1Char(','));
    }
    TestDb::exec(b, sql);
}

QString extraBarcode(int i)
{
    return QStringLiteral("C%1").arg(FirstExtra + i, 8, 10, QLatin1Char('0'));
}

QStringList stored(Backend b)
{
    return TestDb::storedRows(b, QStringLiteral("bm_code, bm_date"),
                              QStringLiteral("tm_code, tm_barcode, tm_logdate, tm_initdate"));
}

// Rows as stored() gives them, with every date of the records `codes`
// and their copies the new one.
QStringList withNewDate(QStringList rows, const QStringList &codes)
{
    for (QString &row : rows) {
        QStringList fields = row.split(QLatin1Char('|'));
        if (!codes.contains(fields.first()))
            continue;
        // bm_code|bm_date, or tm_code|tm_barcode|tm_logdate|tm_initdate.
        for (qsizetype k = fields.size() == 2 ? 1 : 2; k < fields.size(); ++k)
            fields[k] = NewDate.toString(Qt::ISODate);
        row = fields.join(QLatin1Char('|'));
    }
    return rows;
}

// The main window on the library, with this test's journal alone.
class Fixture : public GuiTest::WindowFixture
{
public:
    explicit Fixture(Backend backend, int extra = 0)
        : WindowFixture(
            backend, [extra](Backend b) { buildLibrary(b, extra); }, NewDate)
    {
        if (const auto *local = dynamic_cast<LocalJournal *>(&window->journal()))
            for (const char *suffix : {"", "-wal", "-shm"})
                QFile::remove(local->filePath() + QLatin1String(suffix));
    }

    qint64 journalEntries() { return window->journal().count(window->corrections.journalScope()); }
};

// The column of a view's rows, as shown.
QStringList column(QWidget *window, const char *view, int col)
{
    QAbstractItemModel *m = GuiTest::control<QTableView>(window, view)->model();
    QStringList out;
    for (int r = 0; r < m->rowCount(); ++r)
        out << m->index(r, col).data().toString();
    return out;
}

QStringList states(QWidget *w)
{
    return column(w, "tvLines", 7);
}

// Waits for every lookup and write of the window to end.
bool settled(TBatch &w)
{
    return QTest::qWaitFor([&] { return !w.looking() && !w.applying(); }, 20000);
}

// Runs `f` on the batch window once F7 has opened it.
void whenBatchShown(const std::function<void(TBatch *)> &f)
{
    QTimer::singleShot(20, [f] {
        auto *w = qobject_cast<TBatch *>(QApplication::activeModalWidget());
        if (!w || !w->isVisible()) {
            whenBatchShown(f);
            return;
        }
        f(w);
    });
}

void slowWrites(WriteStep step)
{
    // Each record takes a while to write, so that a cancel comes in the middle.
    if (step == WriteStep::CopiesRecorded)
        QThread::msleep(15);
}

} // namespace

class TestBatchWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { TestDb::setUp(); }

    // Opened from the main window on a 1024 × 768 screen, or on a 1920 ×
    // 1200 one at twice the scale (960 × 600 to Qt), the window fits the
    // room the screen has, with every control whole, also while a batch is
    // written (progress bar and cancel button shown) and with the longest
    // totals line.
    void fitsTheScreen_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<bool>("writing");
        for (bool writing : {false, true})
            for (const QString &screen : {GuiTest::SmallScreen, GuiTest::ScaledScreen})
                QTest::newRow(qPrintable(screen + (writing ? QStringLiteral(", writing") : QString())))
                    << screen << writing;
    }
    void fitsTheScreen()
    {
        QFETCH(QString, screen);
        QFETCH(bool, writing);
        Fixture f(Backend::SQLite);
        QScreen *target = GuiTest::putOnScreen(f.window.get(), screen);
        QVERIFY(target);
        QRect at;
        QScreen *on = nullptr;
        QStringList cut;
        whenBatchShown([&](TBatch *w) {
            on = w->screen();
            at = w->frameGeometry();
            // Every kind of line, so that the totals line is at its longest.
            w->addLines({QStringLiteral("A00000001"), QStringLiteral("A00000002"), QStringLiteral("A00000001"),
                         QStringLiteral("Z99999999"), QStringLiteral("D00000001")});
            settled(*w);
            if (writing) {
                GuiTest::control<QProgressBar>(w, "pbProgress")->show();
                GuiTest::control<QPushButton>(w, "btCancel")->show();
            }
            cut = GuiTest::cutControls(w);
            w->reject();
        });
        f.key(Qt::Key_F7);
        QCOMPARE(on, target);
        QVERIFY2(target->availableGeometry().contains(at),
                 qPrintable(GuiTest::rectText(at) + QStringLiteral(" in ")
                            + GuiTest::rectText(target->availableGeometry())));
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1String("; "))));
    }

    // The lists' line column shows the whole number of the last line, also
    // past 9999 ("10000", not "100…"), in the list and in the preview.
    void lineNumbersShowWhole()
    {
        Fixture f(Backend::SQLite);
        constexpr int Lines = 10005;
        QStringList lines;
        for (int i = 1; i < Lines; ++i)
            lines << QStringLiteral("Z%1").arg(i, 8, 10, QLatin1Char('0'));
        lines << QStringLiteral("A00000001");
        QStringList shown;
        whenBatchShown([&](TBatch *w) {
            w->pasteText(lines.join(QLatin1Char('\n')));
            settled(*w);
            QTest::qWait(100); // the preview follows the list
            for (const char *name : {"tvLines", "tvPreview"}) {
                auto *view = GuiTest::control<QTableView>(w, name);
                const int last = view->model()->rowCount() - 1;
                const QModelIndex i = view->model()->index(last, 0);
                QStyleOptionViewItem option;
                option.initFrom(view);
                option.font = view->font();
                const int needed = view->itemDelegate()->sizeHint(option, i).width();
                shown << QStringLiteral("%1 %2 %3")
                             .arg(QLatin1String(name), i.data().toString(),
                                  view->horizontalHeader()->sectionSize(0) >= needed ? QStringLiteral("whole")
                                                                                     : QStringLiteral("cut"));
            }
            w->reject();
        });
        f.key(Qt::Key_F7);
        QCOMPARE(shown, (QStringList{QStringLiteral("tvLines %1 whole").arg(Lines),
                                     QStringLiteral("tvPreview %1 whole").arg(Lines)}));
    }

    // F7 opens the window on the main window's date and choices; a scanner
    // typing 5 ms a key, each barcode ending in Enter (and Enters of its
    // own between them), gets every barcode into the list in order, each
    // looked up, and nothing is written.
    void scannerBurstFillsTheListAndWritesNothing_data() { TestDb::addBackendRows(); }
    void scannerBurstFillsTheListAndWritesNothing()
    {
        QFETCH(Backend, backend);
        Fixture f(backend, 30);
        f.c<QCheckBox>("cbD1")->setChecked(false);
        const QStringList before = stored(backend);
        QStringList scanned;
        for (int i = 0; i < 30; ++i)
            scanned << (i % 10 == 9 ? QStringLiteral("X%1").arg(i) : extraBarcode(i));

        QDate startDate;
        DateChoices startChoices;
        QStringList lines, barcodes;
        bool wasSettled = false;
        whenBatchShown([&](TBatch *w) {
            startDate = w->date();
            startChoices = w->dateChoices();
            QLineEdit *box = GuiTest::control<QLineEdit>(w, "edCode");
            QCOMPARE(w->focusWidget(), box);
            for (const QString &code : scanned) {
                QTest::keyClicks(box, code, Qt::NoModifier, 5);
                QTest::keyClick(box, Qt::Key_Return, Qt::NoModifier, 5);
                if (code.endsWith(QLatin1Char('4')))
                    QTest::keyClick(box, Qt::Key_Return, Qt::NoModifier, 5);
            }
            wasSettled = settled(*w);
            lines = states(w);
            barcodes = column(w, "tvLines", 1);
            w->reject();
        });
        f.key(Qt::Key_F7);

        QCOMPARE(startDate, NewDate);
        QVERIFY(!startChoices.hasRecordDate() && startChoices.hasCopyDate(InitDate) && startChoices.hasCopyDate(LogDate)
                && startChoices.allCopies);
        QVERIFY(wasSettled);
        QCOMPARE(barcodes, scanned);
        for (int i = 0; i < scanned.size(); ++i)
            QCOMPARE(lines.at(i).startsWith(QStringLiteral("未找到")), scanned.at(i).startsWith(QLatin1Char('X')));
        QCOMPARE(stored(backend), before);
        QCOMPARE(f.journalEntries(), 0);
    }

    // Known, unknown, repeated and covered lines, a NULL date and a record
    // that holds the date already: each line says what it is, the preview
    // lists every value with its value now, and the totals count what
    // changes. No writes nothing; Yes writes the records once each, the lines
    // say so, and the preview, read again, finds every value holding the date.
    void mixedListWritesOnYesOnly_data() { TestDb::addBackendRows(); }
    void mixedListWritesOnYesOnly()
    {
        QFETCH(Backend, backend);
        Fixture f(backend);
        const QStringList before = stored(backend);
        DateChoices all;
        TBatch w(NewDate, all, f.window.get());
        w.show();
        w.pasteText(QStringLiteral("A00000001\r\nZZZ00001\r\nB00000001\r\nA00000001\r\nA00000002\r\nD00000001\r\n"));
        QVERIFY(settled(w));

        const QStringList lineStates = states(&w);
        QCOMPARE(lineStates.size(), 6);
        QVERIFY2(lineStates.at(0).startsWith(QStringLiteral("将修改")), qPrintable(lineStates.at(0)));
        QCOMPARE(lineStates.at(1), QStringLiteral("未找到"));
        QVERIFY2(lineStates.at(3).startsWith(QStringLiteral("重复")), qPrintable(lineStates.at(3)));
        QCOMPARE(lineStates.at(4), QStringLiteral("已含在第1行"));
        QCOMPARE(lineStates.at(5), QStringLiteral("不变"));

        // Record 101 and both its copies from line 1, the shelving date of
        // A00000002 empty; record 102 and its copy; record 103 unchanged.
        QStringList preview;
        QAbstractItemModel *m = GuiTest::control<QTableView>(&w, "tvPreview")->model();
        for (int r = 0; r < m->rowCount(); ++r) {
            QStringList cells;
            for (int c : {0, 1, 3, 4, 5, 6})
                cells << m->index(r, c).data().toString();
            preview << cells.join(QLatin1Char('|'));
        }
        QCOMPARE(preview.size(), 11);
        QCOMPARE(preview.filter(QStringLiteral("|不变")).size(), 3);
        QVERIFY2(preview.contains(QStringLiteral("1|A00000002|注册入库日|（空）|2030-07-15|")),
                 qPrintable(preview.join(QLatin1Char('\n'))));
        QCOMPARE(preview.filter(QRegularExpression(QStringLiteral("^3\\|B00000001\\|"))).size(), 2);
        const BatchTotals t = w.totals();
        QCOMPARE(t.records, 2);
        QCOMPARE(t.copies, 3);
        QCOMPARE(t.values, 8);
        QCOMPARE(t.unchanged, 3);
        QCOMPARE(t.unknown, 1);
        QCOMPARE(t.repeated, 2);

        {
            BoxAnswerer answers({QMessageBox::No});
            QTest::keyClick(w.focusWidget(), Qt::Key_F5);
            QVERIFY(settled(w));
            QCOMPARE(answers.boxes.size(), 1);
            const GuiTest::Box &question = answers.boxes.first();
            QCOMPARE(question.defaultButton, QMessageBox::No);
            for (const char *part : {"书目 2 条", "图书 3 册", "共 8 个日期", "其余的照常写入"})
                QVERIFY2(question.text.contains(QString::fromUtf8(part)), qPrintable(question.text));
        }
        QCOMPARE(stored(backend), before);
        QCOMPARE(f.journalEntries(), 0);

        {
            BoxAnswerer answers({QMessageBox::Yes});
            GuiTest::control<QPushButton>(&w, "btApply")->click();
            QVERIFY(settled(w));
            QVERIFY(answers.reports().isEmpty());
        }
        QCOMPARE(stored(backend), withNewDate(before, {QStringLiteral("101"), QStringLiteral("102")}));
        QCOMPARE(f.journalEntries(), 2);
        const QStringList written = states(&w);
        QVERIFY2(written.at(0).startsWith(QStringLiteral("已写入")), qPrintable(written.at(0)));
        QVERIFY2(written.at(2).startsWith(QStringLiteral("已写入")), qPrintable(written.at(2)));
        QCOMPARE(written.at(1), QStringLiteral("未找到"));
        QVERIFY(written.at(3).startsWith(QStringLiteral("重复")));
        QCOMPARE(written.at(4), QStringLiteral("已含在第1行"));
        QCOMPARE(written.at(5), QStringLiteral("不变"));
        QCOMPARE(w.totals().values, 0);
        QCOMPARE(w.totals().unchanged, 11);
        const QString status = GuiTest::control<QLabel>(&w, "lbStatus")->text();
        QVERIFY2(status.contains(QStringLiteral("F6")) && status.contains(QStringLiteral("Ctrl+Z")),
                 qPrintable(status));

        // Another date: the lines are to be written again (the one that held
        // the date now too); the question promises what this apply writes
        // and the summary counts it.
        GuiTest::control<QDateEdit>(&w, "edDate")->setDate(NewDate.addDays(1));
        QVERIFY(settled(w));
        QCOMPARE(w.totals().values, 11);
        {
            BoxAnswerer answers({QMessageBox::Yes});
            QTest::keyClick(w.focusWidget(), Qt::Key_F5);
            QVERIFY(settled(w));
            QVERIFY(answers.reports().isEmpty());
            QVERIFY(!answers.boxes.isEmpty());
            QVERIFY2(answers.boxes.first().text.contains(QStringLiteral("共 11 个日期")),
                     qPrintable(answers.boxes.first().text));
        }
        QCOMPARE(f.journalEntries(), 5);
        const QString again = GuiTest::control<QLabel>(&w, "lbStatus")->text();
        QVERIFY2(again.startsWith(QStringLiteral("已写入 3 行")), qPrintable(again));
        QVERIFY2(stored(backend).join(QLatin1Char('\n')).contains(QLatin1String("2030-07-16")),
                 qPrintable(stored(backend).join(QLatin1Char('\n'))));
        QCOMPARE(w.totals().values, 0);
    }

    // Cancel while the batch is written: it stops after the record in
    // hand; the lines written say so and are in the journal, one entry
    // each in effect, and every other line's record is as it was.
    void cancelKeepsWhatWasWritten_data() { TestDb::addBackendRows(); }
    void cancelKeepsWhatWasWritten()
    {
        QFETCH(Backend, backend);
        constexpr int Lines = 120;
        Fixture f(backend, Lines);
        const QStringList before = stored(backend);
        DateChoices all;
        TBatch w(NewDate, all, f.window.get());
        w.show();
        QStringList list;
        for (int i = 0; i < Lines; ++i)
            list << extraBarcode(i);
        w.addLines(list);
        QVERIFY(settled(w));

        WriteStepHook = slowWrites;
        auto *progress = GuiTest::control<QProgressBar>(&w, "pbProgress");
        auto *cancel = GuiTest::control<QPushButton>(&w, "btCancel");
        QObject::connect(progress, &QProgressBar::valueChanged, cancel, [cancel](int done) {
            if (done >= 3 && cancel->isVisible() && cancel->isEnabled())
                cancel->click();
        });
        {
            BoxAnswerer answers({QMessageBox::Yes});
            QTest::keyClick(w.focusWidget(), Qt::Key_F5);
            QVERIFY(settled(w));
        }
        WriteStepHook = nullptr;

        const QStringList lineStates = states(&w);
        const qsizetype written = lineStates.filter(QRegularExpression(QStringLiteral("^已写入"))).size();
        QVERIFY2(written >= 3 && written < Lines / 2, qPrintable(QString::number(written)));
        // The lines of the group the cancel met were journaled and never
        // run, and say so; those after it were not reached.
        const qsizetype notRun = lineStates.filter(QStringLiteral("未执行")).size();
        QCOMPARE(lineStates.filter(QStringLiteral("未写入")).size() + notRun, Lines - written);
        // The entries of the group in hand went to the disk before its first
        // statement; those never run say so and wrote nothing.
        qsizetype inEffect = 0;
        qsizetype notRunEntries = 0;
        for (const JournalEntry &e : f.window->journal().page(f.window->corrections.journalScope(), 0, Lines)) {
            if (e.wroteSomething())
                ++inEffect;
            if (e.notRun())
                ++notRunEntries;
        }
        QCOMPARE(inEffect, written);
        QCOMPARE(notRunEntries, notRun);
        for (int i = 0; i < Lines; ++i) {
            const bool wasWritten = i < written;
            QCOMPARE(lineStates.at(i).startsWith(QStringLiteral("已写入")), wasWritten);
            const BatchLine &line = w.list().line(i);
            if (wasWritten)
                QCOMPARE(f.window->journal().entry(line.entryId, false).barcode.trimmed(), extraBarcode(i));
        }
        // Every record after the last written as it was.
        QStringList writtenCodes;
        for (int i = 0; i < written; ++i)
            writtenCodes << QString::number(FirstExtra + i);
        QCOMPARE(stored(backend), withNewDate(before, writtenCodes));
    }
};

int main(int argc, char **argv)
{
    return GuiTest::runTests<TestBatchWindow>(argc, argv, true);
}

#include "tst_batchwindow.moc"
