// Undo and redo in the main window and the history window, worked from the
// keyboard on a real catalogue: Ctrl+Z from the barcode box takes this run's
// latest correction back, asking always; Ctrl+Y writes it again; F6 lists the
// journal, Enter shows an entry's rows, Ctrl+Z there takes an older entry
// back (an undo's too), Escape closes. A batch is one line there, opened
// with Right, taken back as a whole by Ctrl+Z and written again by Ctrl+Y.

#include "app/zentorapplication.h"
#include "catalogue/batch.h"
#include "support/desk.h"
#include "catalogue/journal.h"
#include "catalogue/sharedjournal.h"
#include "common/unGlobal.h"
#include "forms/frmHistory.h"
#include "forms/frmZentorMain.h"
#include "support/guifixture.h"
#include "support/testdb.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QScrollBar>
#include <QScreen>

#include <algorithm>

using TestDb::Backend;

namespace {

using GuiTest::BoxAnswerer;

const QDate NewDate(2030, 7, 15);

void buildLibrary(Backend b)
{
    GuiTest::buildLibrary(b, {}, QStringLiteral("红楼梦"), QStringLiteral("曹雪芹"));
}

QStringList stored(Backend b)
{
    return TestDb::storedRows(b, QStringLiteral("bm_code, bm_date"),
                              QStringLiteral("tm_code, tm_barcode, tm_logdate, tm_initdate, tm_yydate"));
}

// The dates of every record and copy exactly as stored.
QStringList exactDates(Backend b)
{
    return TestDb::rows(b, QStringLiteral("select bm_code, %1 from lib_bianma order by bm_code")
                               .arg(TestDb::exactColumn(b, "bm_date")))
           + TestDb::rows(b, QStringLiteral("select tm_barcode, %1, %2, %3 from lib_tiaoma order by tm_barcode")
                                 .arg(TestDb::exactColumn(b, "tm_initdate"), TestDb::exactColumn(b, "tm_logdate"),
                                      TestDb::exactColumn(b, "tm_yydate")));
}

// Applies a batch of `barcodes` as the batch window does; returns its identifier.
QString applyBatch(Journal &journal, const QStringList &barcodes, const DateChoices &choices, const QDate &date,
                   int written)
{
    BatchList list;
    for (const QString &b : barcodes)
        list.add(b);
    BatchLookup lookup(QStringLiteral("LibDB"));
    QList<BatchLine> lines = list.lines();
    const QHash<QString, QList<BatchCopy>> copies = lookup.lookUp(lines);
    for (int i = 0; i < lines.size(); ++i)
        list.setFound(i, lines.at(i));
    for (auto it = copies.cbegin(); it != copies.cend(); ++it)
        list.setCopies(it.key(), it.value());
    list.setTextDates(lookup.textDates());
    BatchRun run(QStringLiteral("LibDB"), &journal);
    const int n = run.apply(list, choices, date);
    if (n != written)
        qWarning("the batch wrote %d lines, not %d", n, written);
    return n == written ? run.batchId() : QString();
}

QStringList column(QTableView *view, int c)
{
    QStringList out;
    for (int r = 0; r < view->model()->rowCount(); ++r)
        out << view->model()->index(r, c).data().toString();
    return out;
}

// The library with the journal shared by every desk in it, as its owner
// sets it up.
void buildSharedLibrary(Backend b)
{
    buildLibrary(b);
    TestDb::setUpSharedJournal(b);
}

class Fixture : public GuiTest::WindowFixture
{
public:
    explicit Fixture(Backend backend, void (*build)(Backend) = buildLibrary) : WindowFixture(backend, build, NewDate)
    {
        // A journal of this test's corrections alone (the window opens it when first needed).
        if (const auto *local = dynamic_cast<LocalJournal *>(&window->journal()))
            for (const char *suffix : {"", "-wal", "-shm"})
                QFile::remove(local->filePath() + QLatin1String(suffix));
    }

    // Looks the barcode up and writes the dates the boxes choose.
    void correct(const QString &barcode, bool d1, bool d2, bool d3, bool all)
    {
        c<QCheckBox>("cbD1")->setChecked(d1);
        c<QCheckBox>("cbD2")->setChecked(d2);
        c<QCheckBox>("cbD3")->setChecked(d3);
        c<QCheckBox>("cbD4")->setChecked(all);
        edCode()->setFocus();
        edCode()->setText(barcode);
        key(Qt::Key_Return);
        readRecord(); // F5 right behind a lookup is a scanner's, and writes nothing
        key(Qt::Key_F5);
    }
};

// Runs `f` on the next modal window of type T once it is shown.
template <typename T>
void whenShown(const std::function<void(T *)> &f)
{
    QTimer::singleShot(20, [f] {
        auto *w = qobject_cast<T *>(QApplication::activeModalWidget());
        if (!w || !w->isVisible()) {
            whenShown<T>(f);
            return;
        }
        f(w);
    });
}

} // namespace

// How the history list is walked to its end.
enum class Walk { Down, PageDown, End, ScrollBar, UpFromEnd, DownThroughOpenedBatch };
Q_DECLARE_METATYPE(Walk)

class TestHistory : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { TestDb::setUp(); }

    // Ctrl+Z asks whatever the confirmation box says, naming the entry and
    // what comes back, No by default; Ctrl+Y writes the correction again and
    // Ctrl+Z takes that back too. What this run did is all Ctrl+Z reaches.
    void ctrlZAsksAndCtrlYRedoes_data()
    {
        QTest::addColumn<Backend>("backend");
        QTest::addColumn<bool>("confirm");
        for (Backend b : TestDb::backends()) {
            QTest::newRow(qPrintable(TestDb::name(b) + QStringLiteral(" confirming"))) << b << true;
            QTest::newRow(qPrintable(TestDb::name(b) + QStringLiteral(" not confirming"))) << b << false;
        }
    }
    void ctrlZAsksAndCtrlYRedoes()
    {
        QFETCH(Backend, backend);
        QFETCH(bool, confirm);
        Fixture f(backend);
        f.c<QCheckBox>("cbOK")->setChecked(confirm);
        const QStringList before = stored(backend);
        {
            BoxAnswerer answers({QMessageBox::Yes});
            f.correct(QStringLiteral("A00000001"), true, true, true, true);
        }
        const QStringList corrected = stored(backend);
        QVERIFY(corrected != before);
        const JournalEntry e = f.window->journal().entry(*f.window->corrections.latestOfThisRun(false), false);

        // Something typed in the barcode box, then Ctrl+Z: the window's undo,
        // not the box's own.
        f.edCode()->setFocus();
        f.edCode()->setText(QStringLiteral("B00000001"));
        BoxAnswerer answers({QMessageBox::Yes, QMessageBox::Ok, QMessageBox::Yes, QMessageBox::Ok, QMessageBox::Yes});
        f.key(Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(stored(backend), before);
        QCOMPARE(answers.boxes.size(), 2);
        const GuiTest::Box question = answers.boxes.at(0);
        QVERIFY2(question.text.startsWith(QStringLiteral("撤销这次修改吗？")), qPrintable(question.text));
        for (const QString &part : {e.at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), QStringLiteral("A00000001"),
                                    QStringLiteral("红楼梦"), QStringLiteral("修改的日期：2030-07-15"),
                                    QStringLiteral("编目日期 2030-07-15 → 2020-03-15"), QStringLiteral("复本 2 个")})
            QVERIFY2(question.text.contains(part), qPrintable(part + QStringLiteral(" in ") + question.text));
        // This run's own correction: nothing about other runs.
        QVERIFY(!question.text.contains(QStringLiteral("以前运行")));
        QCOMPARE(question.defaultButton, QMessageBox::No);
        QVERIFY2(answers.boxes.at(1).text.startsWith(QStringLiteral("撤销完成！\n\n已写回：编目日期")),
                 qPrintable(answers.boxes.at(1).text));
        // The undone record on display, the focus in the barcode box.
        QCOMPARE(f.edCode()->text(), QStringLiteral("A00000001"));
        QCOMPARE(f.labels().at(0), QStringLiteral("红楼梦"));
        QCOMPARE(f.labels().at(4), QStringLiteral("2020-03-15"));
        QCOMPARE(f.focus(), f.edCode());

        // Ctrl+Y: the correction again; Ctrl+Shift+Z is the same key.
        f.key(Qt::Key_Y, Qt::ControlModifier);
        QVERIFY2(answers.boxes.at(2).text.startsWith(QStringLiteral("重做")), qPrintable(answers.boxes.at(2).text));
        QVERIFY2(answers.boxes.at(2).text.contains(QStringLiteral("将重新写入：")),
                 qPrintable(answers.boxes.at(2).text));
        // It writes the correction again, and says so.
        QVERIFY2(answers.boxes.at(3).text.startsWith(QStringLiteral("重做完成！\n\n已重新写入：编目日期")),
                 qPrintable(answers.boxes.at(3).text));
        QCOMPARE(answers.boxes.at(2).defaultButton, QMessageBox::No);
        QCOMPARE(stored(backend), corrected);
        QCOMPARE(f.labels().at(4), QStringLiteral("2030-07-15"));
        // And the redo taken back by Ctrl+Z.
        f.key(Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(stored(backend), before);
        QCOMPARE(answers.boxes.size(), 6);

        // Nothing more of this run to undo: said, and where older ones are
        // undone; nothing written.
        f.key(Qt::Key_Z, Qt::ControlModifier);
        QVERIFY2(answers.texts().last().startsWith(QStringLiteral("本次运行中没有可以撤销的修改。")),
                 qPrintable(answers.texts().last()));
        QVERIFY(answers.texts().last().contains(QStringLiteral("F6")));
        QCOMPARE(stored(backend), before);
    }

    // No (the default, so Enter or Escape too) writes nothing, with or
    // without confirmation, for Ctrl+Z and Ctrl+Y alike.
    void answeringNoWritesNothing_data()
    {
        QTest::addColumn<Backend>("backend");
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        for (Backend b : TestDb::backends()) {
            QTest::newRow(qPrintable(TestDb::name(b) + QStringLiteral(" No"))) << b << QMessageBox::No;
            QTest::newRow(qPrintable(TestDb::name(b) + QStringLiteral(" Escape"))) << b << QMessageBox::Cancel;
        }
    }
    void answeringNoWritesNothing()
    {
        QFETCH(Backend, backend);
        QFETCH(QMessageBox::StandardButton, answer);
        Fixture f(backend);
        f.c<QCheckBox>("cbOK")->setChecked(false);
        f.correct(QStringLiteral("A00000002"), false, false, true, false);
        const QStringList corrected = stored(backend);
        {
            BoxAnswerer answers({answer}, BoxAnswerer::Unanswerable::EscapeButton);
            f.key(Qt::Key_Z, Qt::ControlModifier);
            QCOMPARE(answers.boxes.size(), 1);
            QCOMPARE(stored(backend), corrected);
        }
        {
            BoxAnswerer answers({QMessageBox::Yes, QMessageBox::Ok});
            f.key(Qt::Key_Z, Qt::ControlModifier);
        }
        const QStringList undone = stored(backend);
        QVERIFY(undone != corrected);
        BoxAnswerer answers({answer}, BoxAnswerer::Unanswerable::EscapeButton);
        f.key(Qt::Key_Y, Qt::ControlModifier);
        QCOMPARE(answers.boxes.size(), 1);
        QCOMPARE(stored(backend), undone);
    }

    // Two desks, each with its own journal: desk A corrected a date in an
    // earlier run; desk B then wrote another date and A's date again. Ctrl+Z
    // on A doesn't reach the earlier run; the history window's question shows
    // what the rows hold now beside what would come back, and that other
    // computers' corrections are unknown here. A declines: B's work stays.
    void earlierRunIsTheHistoryWindows_data() { TestDb::addBackendRows(); }
    void earlierRunIsTheHistoryWindows()
    {
        QFETCH(Backend, backend);
        Fixture f(backend);
        const QDate a(2026, 12, 15), b(2026, 12, 14);
        {
            // Desk A's earlier run, on the window's journal.
            Desk earlier(QStringLiteral("LibDB"));
            earlier.setJournal(&f.window->journal());
            QVERIFY(earlier.find(QStringLiteral("A00000001")));
            earlier.writeDates({true, false, true, true}, a);
            // Desk B, with a journal of its own.
            LocalJournal deskB(TestDb::tempDir() + QStringLiteral("/desk-b-%1.db").arg(TestDb::name(backend)));
            Desk other(QStringLiteral("LibDB"));
            other.setJournal(&deskB);
            QVERIFY(other.find(QStringLiteral("A00000002")));
            other.writeDates({true, false, true, true}, b);
            other.writeDates({true, false, true, true}, a);
        }
        const QStringList deskBsWork = stored(backend);
        {
            BoxAnswerer answers;
            f.key(Qt::Key_Z, Qt::ControlModifier);
            QCOMPARE(answers.boxes.size(), 1);
            QVERIFY(answers.boxes.at(0).text.startsWith(QStringLiteral("本次运行中没有可以撤销的修改。")));
        }
        QCOMPARE(stored(backend), deskBsWork);

        BoxAnswerer answers({QMessageBox::No});
        whenShown<THistory>([&](THistory *h) {
            auto *view = h->findChild<QTableView *>(QStringLiteral("tvEntries"));
            QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
            QTest::keyClick(view, Qt::Key_Escape);
        });
        f.key(Qt::Key_F6);
        QCOMPARE(answers.boxes.size(), 1);
        const QString q = answers.boxes.at(0).text;
        for (const QString &part : {QStringLiteral("将写回（现值 → 写回的值）"), QStringLiteral("编目日期 2026-12-15"),
                                    QStringLiteral("注册入库日 2026-12-15"), QStringLiteral("→ 2020-04-01"),
                                    QStringLiteral("以前运行"), QStringLiteral("其他计算机上所做的修改")})
            QVERIFY2(q.contains(part), qPrintable(part + QStringLiteral(" in ") + q));
        QCOMPARE(answers.boxes.at(0).defaultButton, QMessageBox::No);
        QCOMPARE(stored(backend), deskBsWork);
    }

    // The same record corrected twice, the second time with the first's
    // date again: the first can't be undone while the second stands. The
    // window says so with an OK alone and writes nothing.
    void laterCorrectionBlocksOlderUndo_data() { TestDb::addBackendRows(); }
    void laterCorrectionBlocksOlderUndo()
    {
        QFETCH(Backend, backend);
        Fixture f(backend);
        f.c<QCheckBox>("cbOK")->setChecked(false);
        f.correct(QStringLiteral("A00000001"), true, false, true, true);
        f.c<QDateEdit>("edDate")->setDate(NewDate.addDays(3));
        f.correct(QStringLiteral("A00000001"), true, false, true, true);
        f.c<QDateEdit>("edDate")->setDate(NewDate);
        f.correct(QStringLiteral("A00000001"), true, false, true, true);
        const QStringList corrected = stored(backend);
        BoxAnswerer answers({QMessageBox::Yes});
        whenShown<THistory>([&](THistory *h) {
            auto *view = h->findChild<QTableView *>(QStringLiteral("tvEntries"));
            QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
            QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
            QTest::keyClick(view, Qt::Key_Escape);
        });
        f.key(Qt::Key_F6);
        QVERIFY2(answers.boxes.size() == 1, qPrintable(answers.texts().join(QLatin1String(" / "))));
        QVERIFY2(answers.boxes.at(0).text.startsWith(QStringLiteral("这次修改无法撤销")),
                 qPrintable(answers.boxes.at(0).text));
        QCOMPARE(answers.boxes.at(0).buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QVERIFY(answers.boxes.at(0).text.contains(QStringLiteral("第3号")));
        QCOMPARE(stored(backend), corrected);
    }

    // In the history window Ctrl+Z on an undo takes the undo back: the
    // correction's date is written again, and the list says so.
    void undoOfAnUndoRedoes_data() { TestDb::addBackendRows(); }
    void undoOfAnUndoRedoes()
    {
        QFETCH(Backend, backend);
        Fixture f(backend);
        f.c<QCheckBox>("cbOK")->setChecked(false);
        f.correct(QStringLiteral("B00000001"), true, true, false, true);
        const QStringList corrected = stored(backend);
        {
            BoxAnswerer answers({QMessageBox::Yes, QMessageBox::Ok});
            f.key(Qt::Key_Z, Qt::ControlModifier);
        }
        QVERIFY(stored(backend) != corrected);
        QStringList states;
        BoxAnswerer answers({QMessageBox::Yes, QMessageBox::Ok});
        whenShown<THistory>([&](THistory *h) {
            auto *view = h->findChild<QTableView *>(QStringLiteral("tvEntries"));
            // The undo is the newest entry, the current one.
            QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
            for (int r = 0; r < view->model()->rowCount(); ++r)
                states << view->model()->index(r, JournalListModel::State).data().toString();
            QTest::keyClick(view, Qt::Key_Escape);
        });
        f.key(Qt::Key_F6);
        QVERIFY2(answers.boxes.value(0).text.startsWith(QStringLiteral("重做")), qPrintable(answers.texts().join('|')));
        QCOMPARE(stored(backend), corrected);
        QCOMPARE(states.size(), 3);
        QVERIFY2(states.at(0).startsWith(QStringLiteral("重做（取消第2号撤销）：已完成")), qPrintable(states.at(0)));
        QVERIFY2(states.at(1).contains(QStringLiteral("已重做（第3号）")), qPrintable(states.at(1)));
    }

    void historyWindowFromTheKeyboard_data() { TestDb::addBackendRows(); }
    void historyWindowFromTheKeyboard()
    {
        QFETCH(Backend, backend);
        Fixture f(backend);
        f.c<QCheckBox>("cbOK")->setChecked(false);
        const QStringList before = stored(backend);
        f.correct(QStringLiteral("A00000001"), true, false, false, true);
        const QStringList afterFirst = stored(backend);
        f.correct(QStringLiteral("B00000001"), false, false, true, false);

        QStringList listed, rowsShown, afterUndo;
        QString exported;
        bool rowsClosed = false;
        const QString csv = TestDb::tempDir() + QStringLiteral("/history.csv");
        whenShown<THistory>([&](THistory *h) {
            auto *view = h->findChild<QTableView *>(QStringLiteral("tvEntries"));
            for (int r = 0; r < view->model()->rowCount(); ++r)
                listed << view->model()->index(r, JournalListModel::Barcode).data().toString();
            // Down to the older correction; Enter shows its rows.
            QTest::keyClick(view, Qt::Key_Down);
            whenShown<QDialog>([&](QDialog *rows) {
                auto *grid = rows->findChild<QTableView *>(QStringLiteral("tvRows"));
                for (int r = 0; r < grid->model()->rowCount(); ++r)
                    rowsShown << grid->model()->index(r, 1).data().toString() + QLatin1Char('|')
                                     + grid->model()->index(r, 2).data().toString();
                QTest::keyClick(grid, Qt::Key_Escape);
                rowsClosed = true;
            });
            QTest::keyClick(view, Qt::Key_Return);
            // Ctrl+Z undoes the selected, older correction.
            QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
            for (int r = 0; r < view->model()->rowCount(); ++r)
                afterUndo << view->model()->index(r, JournalListModel::State).data().toString();
            h->exportCsvTo(csv);
            QTest::keyClick(view, Qt::Key_Escape);
        });
        BoxAnswerer answers({QMessageBox::Yes, QMessageBox::Ok});
        f.key(Qt::Key_F6);
        QVERIFY(rowsClosed);
        QCOMPARE(listed, QStringList({"B00000001", "A00000001"}));
        QCOMPARE(rowsShown, QStringList({QStringLiteral("编目日期|2020-03-15 00:00:00")}));
        QCOMPARE(afterUndo.size(), 3);
        QVERIFY2(afterUndo.at(0).startsWith(QStringLiteral("撤销第")), qPrintable(afterUndo.at(0)));
        QVERIFY2(afterUndo.at(2).contains(QStringLiteral("已撤销")), qPrintable(afterUndo.at(2)));
        // The older correction is undone, the newer one stays.
        QStringList expected = stored(backend);
        QCOMPARE(expected.at(0), before.at(0));
        QVERIFY(expected != before);
        QVERIFY(!f.window->isHidden());
        QCOMPARE(f.focus(), f.edCode());
        QFile file(csv);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
        QCOMPARE(bytes.count('\n'), 4);
        QVERIFY(QString::fromUtf8(bytes).contains(QStringLiteral("红楼梦")));
        Q_UNUSED(afterFirst);
    }

    // The window on a database that holds the shared journal: it says so,
    // lists every desk's corrections with this computer's alone a key
    // away, and takes another desk's correction back.
    void sharedJournalOfEveryDesk_data() { TestDb::addBackendRows(); }
    void sharedJournalOfEveryDesk()
    {
        QFETCH(Backend, backend);
        Fixture f(backend, buildSharedLibrary);
        QVERIFY(f.window->journal().isShared());
        f.c<QCheckBox>("cbOK")->setChecked(false);
        const QStringList before = stored(backend);
        const auto deskB = TestDb::openLibDb(backend, QStringLiteral("DeskB"));
        SharedJournal journalB(QStringLiteral("DeskB"));
        journalB.setComputer(QStringLiteral("desk-b"));
        Desk other(QStringLiteral("DeskB"));
        other.setJournal(&journalB);
        QVERIFY(other.find(QStringLiteral("B00000001")));
        other.writeDates({false, false, true, false}, NewDate);
        const QStringList afterB = stored(backend);
        f.correct(QStringLiteral("A00000001"), true, false, false, true);
        QVERIFY(stored(backend) != afterB);

        QString header;
        QStringList all, mine, again;
        auto computers = [](QTableView *view) {
            QStringList out;
            for (int r = 0; r < view->model()->rowCount(); ++r)
                out << view->model()->index(r, JournalListModel::Computer).data().toString();
            return out;
        };
        whenShown<THistory>([&](THistory *h) {
            auto *view = h->findChild<QTableView *>(QStringLiteral("tvEntries"));
            header = h->findChild<QLabel *>(QStringLiteral("lbSource"))->text();
            all = computers(view);
            QTest::keyClick(view, Qt::Key_T, Qt::ControlModifier);
            mine = computers(view);
            QTest::keyClick(view, Qt::Key_T, Qt::ControlModifier);
            again = computers(view);
            // Desk B's correction, the older one: taken back from here.
            QTest::keyClick(view, Qt::Key_Down);
            QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
            QTest::keyClick(view, Qt::Key_Escape);
        });
        BoxAnswerer answers({QMessageBox::Yes, QMessageBox::Ok});
        f.key(Qt::Key_F6);
        QVERIFY(!answers.boxes.isEmpty());
        QVERIFY2(answers.boxes.at(0).text.contains(
                     QStringLiteral("这是计算机 desk-b 上（用户 %1）所做的修改").arg(OperatingSystemUser()))
                     && answers.boxes.at(0).text.contains(QStringLiteral("共享修改记录中核对过")),
                 qPrintable(answers.boxes.at(0).text));
        // Its tables are the administrator's business, not named to librarians.
        QVERIFY2(header.contains(QStringLiteral("共享修改记录")) && header.contains(QStringLiteral("各台计算机共用"))
                     && !header.contains(QStringLiteral("zentor_")),
                 qPrintable(header));
        QCOMPARE(all, QStringList({ThisComputer(), QStringLiteral("desk-b")}));
        QCOMPARE(mine, QStringList{ThisComputer()});
        QCOMPARE(again, all);
        // B's shelving date is back, A's correction stays.
        const QStringList now = stored(backend);
        QVERIFY(now != before);
        QCOMPARE(now.size(), before.size());
        for (int i = 0; i < now.size(); ++i)
            if (now.at(i).startsWith(QLatin1String("102|")))
                QCOMPARE(now.at(i), before.at(i));
        QCOMPARE(journalB.entry(journalB.page(JournalFilter{}, 0, 1).first().id, false).computer, ThisComputer());
    }

    // The window finds out which journal the library holds when it first
    // needs it: a correction made in a window never shown (never painted)
    // is recorded all the same, in that journal.
    void correctionBeforeTheFirstPaintIsJournaled_data()
    {
        QTest::addColumn<Backend>("backend");
        QTest::addColumn<bool>("shared");
        for (Backend b : TestDb::backends()) {
            QTest::newRow(qPrintable(TestDb::name(b) + QStringLiteral(" local"))) << b << false;
            QTest::newRow(qPrintable(TestDb::name(b) + QStringLiteral(" shared"))) << b << true;
        }
    }
    void correctionBeforeTheFirstPaintIsJournaled()
    {
        QFETCH(Backend, backend);
        QFETCH(bool, shared);
        (shared ? buildSharedLibrary : buildLibrary)(backend);
        Database db(QStringLiteral("LibDB"));
        db.setAliasName(TestDb::dsn(backend));
        db.setLogin(TestDb::user(backend), TestDb::password(backend));
        db.open();
        {
            TZentorMain window;
            window.findChild<QCheckBox *>(QStringLiteral("cbOK"))->setChecked(false);
            window.findChild<QDateEdit *>(QStringLiteral("edDate"))->setDate(NewDate);
            window.findChild<QLineEdit *>(QStringLiteral("edCode"))->setText(QStringLiteral("A00000001"));
            window.btFindClick();
            QVERIFY(!window.CurBookCode().isEmpty());
            const QStringList before = stored(backend);
            window.btModClick();
            QVERIFY(stored(backend) != before);
            const std::optional<qint64> id = window.corrections.latestOfThisRun(false);
            QVERIFY(id);
            QCOMPARE(window.journal().isShared(), shared);
            QCOMPARE(window.journal().entry(*id, false).barcode.trimmed(), QStringLiteral("A00000001"));
        }
        db.close();
    }

    // A batch of mixed lines (one covered by another, one unknown, one
    // blank) is one line in the history window, opened by Right and closed
    // by Left; Ctrl+Z on it asks once, No by default, and takes every
    // correction back: every date exactly as it was, its time of day too.
    // The undos are a batch of their own, whose Ctrl+Y writes the batch again.
    void batchTakenBackAsOne_data()
    {
        QTest::addColumn<Backend>("backend");
        QTest::addColumn<bool>("shared");
        for (Backend b : TestDb::backends()) {
            QTest::newRow(qPrintable(TestDb::name(b) + QStringLiteral(" local"))) << b << false;
            QTest::newRow(qPrintable(TestDb::name(b) + QStringLiteral(" shared"))) << b << true;
        }
    }
    void batchTakenBackAsOne()
    {
        QFETCH(Backend, backend);
        QFETCH(bool, shared);
        Fixture f(backend, shared ? buildSharedLibrary : buildLibrary);
        QCOMPARE(f.window->journal().isShared(), shared);
        TestDb::exec(backend, QStringLiteral("update lib_tiaoma set tm_logdate='2020-04-01 13:14:15' where "
                                             "tm_barcode='A00000001'"));
        const QStringList before = exactDates(backend);
        Journal &journal = f.window->journal();
        journal.open();
        const QString batch = applyBatch(journal, {"A00000001", "A00000002", "Z99999999", " ", "B00000001"},
                                         DateChoices{true, true, true, true}, NewDate, 2);
        QVERIFY(!batch.isEmpty());
        const QStringList batched = exactDates(backend);
        QVERIFY(batched != before);

        QStringList closed, opened, numbers, afterLeft, afterUndo, afterRedo;
        QStringList undone, redone;
        QList<qint64> entryIds; // newest first
        for (const JournalEntry &e : journal.batchEntries(batch))
            entryIds.prepend(e.id);
        whenShown<THistory>([&](THistory *h) {
            auto *view = h->findChild<QTableView *>(QStringLiteral("tvEntries"));
            closed = column(view, JournalListModel::Title) + column(view, JournalListModel::State);
            QTest::keyClick(view, Qt::Key_Right);
            opened = column(view, JournalListModel::Barcode);
            numbers = column(view, JournalListModel::Number);
            QTest::keyClick(view, Qt::Key_Down);
            QTest::keyClick(view, Qt::Key_Left);
            afterLeft = column(view, JournalListModel::Title);
            QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
            undone = exactDates(backend);
            afterUndo = column(view, JournalListModel::Title);
            QTest::keyClick(view, Qt::Key_Y, Qt::ControlModifier);
            redone = exactDates(backend);
            afterRedo = column(view, JournalListModel::Title);
            QTest::keyClick(view, Qt::Key_Escape);
        });
        BoxAnswerer answers({QMessageBox::Yes, QMessageBox::Ok, QMessageBox::Yes, QMessageBox::Ok});
        f.key(Qt::Key_F6);

        // Counted as the batch window counts: two records, three copies.
        QCOMPARE(closed,
                 QStringList({QStringLiteral("批量修改：书目 2 条，图书 3 册"), QStringLiteral("已写入 2 条")}));
        // The entries' numbers have their column; the batch's line shows its first and last.
        QCOMPARE(numbers, QStringList({QStringLiteral("%1–%2").arg(entryIds.last()).arg(entryIds.first()),
                                       QString::number(entryIds.first()), QString::number(entryIds.last())}));
        QCOMPARE(opened, QStringList({QString(), QStringLiteral("B00000001"), QStringLiteral("A00000001")}));
        QCOMPARE(afterLeft, QStringList{QStringLiteral("批量修改：书目 2 条，图书 3 册")});
        QCOMPARE(undone, before);
        QCOMPARE(redone, batched);
        QCOMPARE(afterUndo, QStringList({QStringLiteral("批量撤销：书目 2 条，图书 3 册"),
                                         QStringLiteral("批量修改：书目 2 条，图书 3 册")}));
        QCOMPARE(afterRedo.first(), QStringLiteral("批量重做：书目 2 条，图书 3 册"));

        QVERIFY2(answers.boxes.size() == 4, qPrintable(answers.texts().join(QLatin1String("\n----\n"))));
        const GuiTest::Box ask = answers.boxes.at(0);
        QVERIFY2(ask.text.startsWith(QStringLiteral("撤销这一批修改吗？")), qPrintable(ask.text));
        // Two records: the cataloguing dates and both dates of three copies.
        QVERIFY2(ask.text.contains(QStringLiteral("将撤销 2 条记录，写回 8 个日期（编目日期 2 个，复本 3 个）")),
                 qPrintable(ask.text));
        QVERIFY2(ask.text.contains(shared ? QStringLiteral("共享修改记录中核对过") : QStringLiteral("本机的修改记录")),
                 qPrintable(ask.text));
        QCOMPARE(ask.defaultButton, QMessageBox::No);
        QVERIFY2(
            answers.boxes.at(1).text.startsWith(QStringLiteral("批量撤销完成！\n\n已撤销 2 条记录，写回 8 个日期。")),
            qPrintable(answers.boxes.at(1).text));
        QVERIFY2(answers.boxes.at(2).text.startsWith(QStringLiteral("重做这一批被撤销的修改吗？")),
                 qPrintable(answers.boxes.at(2).text));
        QCOMPARE(answers.boxes.at(2).defaultButton, QMessageBox::No);
        QVERIFY2(answers.boxes.at(3).text.startsWith(
                     QStringLiteral("批量重做完成！\n\n已重做 2 条记录，重新写入 8 个日期。")),
                 qPrintable(answers.boxes.at(3).text));
        // Every undo and redo carries its own batch.
        const QList<JournalEntry> undos =
            journal.batchEntries(journal.entry(journal.batchEntries(batch).first().undoneBy, false).batch);
        QCOMPARE(undos.size(), 2);
        QVERIFY(undos.first().batch != batch);
        QVERIFY(undos.first().isUndo());
    }

    // Inside an opened batch, Ctrl+Z takes one correction back alone, as
    // for an entry of its own. A date a later correction wrote over the
    // batch's is left alone by the batch's undo, whose question names that
    // correction; what the batch alone wrote comes back.
    void partsOfABatch_data() { TestDb::addBackendRows(); }
    void partsOfABatch()
    {
        QFETCH(Backend, backend);
        Fixture f(backend);
        f.c<QCheckBox>("cbOK")->setChecked(false);
        const QStringList before = exactDates(backend);
        Journal &journal = f.window->journal();
        journal.open();
        const QString batch =
            applyBatch(journal, {"A00000001", "B00000001"}, DateChoices{true, false, true, true}, NewDate, 2);
        QVERIFY(!batch.isEmpty());
        // Later, the shelving date of record 101's copies again, another day.
        f.c<QDateEdit>("edDate")->setDate(QDate(2031, 2, 3));
        f.correct(QStringLiteral("A00000001"), false, false, true, true);
        const qint64 later = f.window->journal().page(JournalFilter{}, 0, 1).first().id;
        const QStringList afterLater = exactDates(backend);

        QStringList opened, oneUndone, states;
        whenShown<THistory>([&](THistory *h) {
            auto *view = h->findChild<QTableView *>(QStringLiteral("tvEntries"));
            // The later correction on top, the batch below it: opened, and
            // its newest correction (B00000001) taken back.
            QTest::keyClick(view, Qt::Key_Down);
            QTest::keyClick(view, Qt::Key_Right);
            QTest::keyClick(view, Qt::Key_Right);
            opened = column(view, JournalListModel::Barcode);
            QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
            oneUndone = exactDates(backend);
            states = column(view, JournalListModel::State);
            // Then the rest of the batch, from its line.
            view->setCurrentIndex(view->model()->index(h->model()->rowOfBatch(batch), 0));
            QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
            QTest::keyClick(view, Qt::Key_Escape);
        });
        BoxAnswerer answers({QMessageBox::Yes, QMessageBox::Ok, QMessageBox::Yes, QMessageBox::Ok});
        f.key(Qt::Key_F6);
        QCOMPARE(opened, QStringList({"A00000001", QString(), "B00000001", "A00000001"}));
        QVERIFY2(answers.boxes.size() == 4, qPrintable(answers.texts().join(QLatin1String("\n----\n"))));
        QVERIFY2(answers.boxes.at(0).text.startsWith(QStringLiteral("撤销这次修改吗？"))
                     && answers.boxes.at(0).text.contains(QStringLiteral("B00000001")),
                 qPrintable(answers.boxes.at(0).text));
        // Record 102 as before, record 101 as the batch and the later
        // correction left it.
        for (int i = 0; i < before.size(); ++i) {
            const bool of102 =
                before.at(i).startsWith(QLatin1String("102|")) || before.at(i).startsWith(QLatin1String("B0"));
            QCOMPARE(oneUndone.at(i), of102 ? before.at(i) : afterLater.at(i));
        }
        // The undo is a line of its own; the batch says one was taken back.
        QVERIFY2(states.at(0).startsWith(QStringLiteral("撤销第")), qPrintable(states.join('|')));
        QVERIFY2(states.contains(QStringLiteral("已写入 2 条，其中 1 条已撤销")), qPrintable(states.join('|')));

        const QString ask = answers.boxes.at(2).text;
        QVERIFY2(ask.startsWith(QStringLiteral("撤销这一批修改吗？")), qPrintable(ask));
        for (const QString &part : {QStringLiteral("将撤销 1 条记录，写回 1 个日期（编目日期 1 个，复本 0 个）"),
                                    QStringLiteral("其中 1 条已撤销过或没有写入"), QStringLiteral("保留未动 2 个"),
                                    QStringLiteral("条码 A00000002（现为 注册入库日 2031-02-03"),
                                    QStringLiteral("第%1号（").arg(later), QStringLiteral("之后又写过")})
            QVERIFY2(ask.contains(part), qPrintable(part + QStringLiteral(" in ") + ask));
        // The cataloguing date back; the later correction's shelving dates stay.
        const QStringList now = exactDates(backend);
        for (int i = 0; i < before.size(); ++i)
            QCOMPARE(now.at(i), before.at(i).startsWith(QLatin1String("A0")) ? afterLater.at(i) : before.at(i));
    }

    // A batch whose entries lie on several pages is one line where its
    // newest entry falls, read from the newest entry down or from the
    // oldest up (Ctrl+End, then Up): the same lines in the same order.
    void batchAcrossPages()
    {
        QTemporaryDir dir;
        LocalJournal journal(dir.filePath(QStringLiteral("journal.db")));
        const QString source = QStringLiteral("LibODBC");
        auto add = [&](int n, const QString &batch) {
            for (int i = 0; i < n; ++i) {
                JournalEntry e;
                e.dataSource = source;
                e.batch = batch;
                e.bookCode = QStringLiteral("101");
                e.barcode = QStringLiteral("A%1").arg(i, 8, 10, QLatin1Char('0'));
                e.newDate = NewDate;
                e.choices.set(CorrectedDates::RecordDate, true);
                e.catalogueStep = StepState::Applied;
                journal.add(e);
            }
        };
        const QString batch = QStringLiteral("6f1c2a9e-0000-4000-8000-000000000001");
        add(50, {});
        add(2 * JournalListModel::PageSize - 20, batch);
        add(20, {});
        auto lines = [](JournalListModel &m) {
            QStringList out;
            for (int r = 0; r < m.rowCount(); ++r)
                out << (m.isBatchLine(r) ? QStringLiteral("batch@%1").arg(m.entryAt(r).id)
                                         : QString::number(m.entryAt(r).id));
            return out;
        };
        QStringList expected;
        for (int id = 250; id > 230; --id)
            expected << QString::number(id);
        expected << QStringLiteral("batch@230");
        for (int id = 50; id > 0; --id)
            expected << QString::number(id);

        JournalListModel down(&journal, source);
        while (down.canFetchMore({}))
            down.readPage();
        QCOMPARE(lines(down), expected);
        QCOMPARE(down.batchAt(20)->entries.size(), qsizetype(180));
        QVERIFY(down.setOpen(20, true));
        QCOMPARE(down.rowCount(), int(expected.size()) + 180);
        QCOMPARE(down.entryAt(21).id, qint64(230));
        QCOMPARE(down.entryAt(200).id, qint64(51));

        JournalListModel up(&journal, source);
        up.readPage();
        up.showEnd();
        while (up.hasNewer())
            up.readNewer();
        QCOMPARE(lines(up), expected);
        // Read again as far as it was, the batch stays one line.
        up.reload();
        QCOMPARE(lines(up), expected);
    }

    // Behind a batch that spans pages, every line is reached from the
    // keyboard and by the scroll bar: a page wholly of that batch's entries
    // adds no line, and the list reads on past it (down, and up from the
    // end). Oldest first: 60 entries, a batch of 3, a batch of three and a
    // half pages, 40 entries.
    void everyLineBehindALargeBatch_data()
    {
        QTest::addColumn<Walk>("walk");
        QTest::newRow("Down") << Walk::Down;
        QTest::newRow("PageDown") << Walk::PageDown;
        QTest::newRow("End") << Walk::End;
        QTest::newRow("scroll bar to its bottom") << Walk::ScrollBar;
        QTest::newRow("Up after Ctrl+End") << Walk::UpFromEnd;
        QTest::newRow("Down, the large batch opened") << Walk::DownThroughOpenedBatch;
    }
    void everyLineBehindALargeBatch()
    {
        QFETCH(Walk, walk);
        QTemporaryDir dir;
        LocalJournal journal(dir.filePath(QStringLiteral("journal.db")));
        const QString source = QStringLiteral("LibODBC");
        auto add = [&](int n, const QString &batch) {
            QList<JournalEntry> entries(n);
            QList<JournalEntry *> group;
            for (int i = 0; i < n; ++i) {
                JournalEntry &e = entries[i];
                e.dataSource = source;
                e.batch = batch;
                e.bookCode = QStringLiteral("101");
                e.barcode = QStringLiteral("A%1").arg(i, 8, 10, QLatin1Char('0'));
                e.newDate = NewDate;
                e.choices.set(CorrectedDates::RecordDate, true);
                e.catalogueStep = StepState::Applied;
                group << &e;
            }
            journal.addGroup(group);
        };
        const QString small = QStringLiteral("6f1c2a9e-0000-4000-8000-000000000003");
        const QString large = QStringLiteral("6f1c2a9e-0000-4000-8000-000000000350");
        constexpr int LargeSize = 3 * JournalListModel::PageSize + 50;
        add(60, {});
        add(3, small);
        add(LargeSize, large);
        add(40, {});
        const int newest = 60 + 3 + LargeSize + 40;
        QStringList expected;
        for (int id = newest; id > newest - 40; --id)
            expected << QString::number(id);
        expected << QStringLiteral("batch@%1").arg(newest - 40) << QStringLiteral("batch@63");
        for (int id = 60; id > 0; --id)
            expected << QString::number(id);

        THistory history(&journal, source, [](qint64) { return false; });
        history.show();
        QVERIFY(QTest::qWaitForWindowExposed(&history));
        auto *view = history.findChild<QTableView *>(QStringLiteral("tvEntries"));
        JournalListModel *model = history.model();
        auto lineAt = [model](int r) {
            return model->isBatchLine(r) ? QStringLiteral("batch@%1").arg(model->entryAt(r).id)
                                         : QString::number(model->entryAt(r).id);
        };
        auto lines = [&] {
            QStringList out;
            for (int r = 0; r < model->rowCount(); ++r)
                out << lineAt(r);
            return out;
        };
        auto currentLine = [&] {
            return lineAt(view->currentIndex().row());
        };
        // The lines the current one has been on, each once, in order.
        QStringList visited{currentLine()};
        auto press = [&](Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
            QTest::keyClick(view, k, mods);
            QCoreApplication::processEvents();
            if (currentLine() != visited.last())
                visited << currentLine();
        };
        // Pressed until the last line is current, and a few times more.
        auto pressToTheEnd = [&](Qt::Key k) {
            for (int i = 0; i < 2000 && (currentLine() != QLatin1String("1") || model->canFetchMore({})); ++i)
                press(k);
            for (int i = 0; i < 3; ++i)
                press(k);
        };
        view->setFocus();
        QCOMPARE(currentLine(), QString::number(newest));

        switch (walk) {
        case Walk::Down:
            pressToTheEnd(Qt::Key_Down);
            QCOMPARE(visited, expected);
            break;
        case Walk::PageDown:
        case Walk::End:
            pressToTheEnd(walk == Walk::End ? Qt::Key_End : Qt::Key_PageDown);
            QCOMPARE(currentLine(), QStringLiteral("1"));
            QVERIFY2(visited.size() > 2, qPrintable(visited.join(QLatin1Char(' '))));
            QCOMPARE(lines(), expected);
            break;
        case Walk::ScrollBar: {
            QScrollBar *bar = view->verticalScrollBar();
            for (int i = 0; i < 50 && model->canFetchMore({}); ++i) {
                bar->setValue(bar->maximum());
                QTest::qWait(10);
            }
            bar->setValue(bar->maximum());
            QCOMPARE(lines(), expected);
            // The last line is on screen.
            const QRect last = view->visualRect(model->index(model->rowCount() - 1, 0));
            QVERIFY(view->viewport()->rect().contains(last));
            break;
        }
        case Walk::UpFromEnd: {
            press(Qt::Key_End, Qt::ControlModifier);
            QCOMPARE(currentLine(), QStringLiteral("1"));
            visited = QStringList{currentLine()};
            // Each Up goes a line up, also where the list reads a page on.
            for (int i = 0; i < expected.size() - 1; ++i)
                press(Qt::Key_Up);
            QVERIFY(!model->hasNewer());
            std::reverse(visited.begin(), visited.end());
            QCOMPARE(visited, expected);
            QCOMPARE(lines(), expected);
            break;
        }
        case Walk::DownThroughOpenedBatch: {
            // Right on the large batch's line opens it; Down goes through
            // every one of its entries and on to the small batch and past it.
            for (int i = 0; i < 100 && !model->isBatchLine(view->currentIndex().row()); ++i)
                press(Qt::Key_Down);
            QCOMPARE(currentLine(), QStringLiteral("batch@%1").arg(newest - 40));
            press(Qt::Key_Right);
            QVERIFY(model->isOpen(large));
            pressToTheEnd(Qt::Key_Down);
            QCOMPARE(visited.size(), expected.size() + LargeSize);
            QCOMPARE(visited.at(40), QStringLiteral("batch@%1").arg(newest - 40));
            // Member lines are entries: their numbers.
            QCOMPARE(visited.at(41), QString::number(newest - 40));
            QCOMPARE(visited.at(40 + LargeSize), QStringLiteral("64"));
            QCOMPARE(visited.at(41 + LargeSize), QStringLiteral("batch@63"));
            QCOMPARE(visited.last(), QStringLiteral("1"));
            break;
        }
        }
    }

    // Opened from the main window on a 1024 × 768 screen, or on a 1920 ×
    // 1200 one at twice the scale (960 × 600 to Qt), the history window and
    // an entry's rows (Enter) fit the room the screen has, every control
    // whole.
    void fitsTheScreen_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::newRow("1024 x 768") << GuiTest::SmallScreen;
        QTest::newRow("1920 x 1200 at scale 2") << GuiTest::ScaledScreen;
    }
    void fitsTheScreen()
    {
        QFETCH(QString, screen);
        Fixture f(Backend::SQLite);
        {
            BoxAnswerer answers({QMessageBox::Yes});
            f.correct(QStringLiteral("A00000001"), true, true, true, true);
        }
        QScreen *target = GuiTest::putOnScreen(f.window.get(), screen);
        QVERIFY(target);
        struct Seen {
            QString window;
            QScreen *on = nullptr;
            QRect at;
            QStringList cut;
        };
        QList<Seen> seen;
        auto look = [&seen](QWidget *w) {
            seen.append({w->objectName(), w->screen(), w->frameGeometry(), GuiTest::cutControls(w)});
        };
        whenShown<THistory>([&](THistory *h) {
            look(h);
            whenShown<QDialog>([&](QDialog *rows) {
                look(rows);
                rows->reject();
            });
            QTest::keyClick(h->findChild<QTableView *>(QStringLiteral("tvEntries")), Qt::Key_Return);
            h->reject();
        });
        f.key(Qt::Key_F6);
        QCOMPARE(seen.size(), 2);
        QCOMPARE(seen.at(1).window, QStringLiteral("EntryRows"));
        for (const Seen &s : std::as_const(seen)) {
            QCOMPARE(s.on, target);
            QVERIFY2(target->availableGeometry().contains(s.at),
                     qPrintable(s.window + QLatin1Char(' ') + GuiTest::rectText(s.at)));
            QVERIFY2(s.cut.isEmpty(), qPrintable(s.window + QStringLiteral(": ") + s.cut.join(QLatin1String("; "))));
        }
    }

    // A journal longer than a page: Ctrl+End shows its oldest entry at
    // once, Up from the top of that page reads the newer ones right above
    // it, Ctrl+Home goes back to the newest.
    void endOfALongJournal()
    {
        Fixture f(Backend::SQLite);
        Journal &journal = f.window->journal();
        constexpr int Entries = 2 * JournalListModel::PageSize + 50;
        for (int i = 0; i < Entries; ++i) {
            JournalEntry e;
            e.dataSource = TestDb::dsn(Backend::SQLite);
            e.barcode = QStringLiteral("A%1").arg(i + 1, 8, 10, QLatin1Char('0'));
            e.title = QStringLiteral("红楼梦");
            e.newDate = NewDate;
            e.catalogueStep = StepState::Applied;
            journal.add(e);
        }
        auto ids = [](QTableView *view) {
            QList<qint64> out;
            auto *m = static_cast<JournalListModel *>(view->model());
            for (int r = 0; r < m->rowCount(); ++r)
                out << m->entryAt(r).id;
            return out;
        };
        auto current = [](QTableView *view) {
            return static_cast<JournalListModel *>(view->model())->entryAt(view->currentIndex().row()).id;
        };
        QList<qint64> atEnd, afterUp;
        qint64 endId = 0, upId = 0, homeId = 0;
        whenShown<THistory>([&](THistory *h) {
            auto *view = h->findChild<QTableView *>(QStringLiteral("tvEntries"));
            QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
            atEnd = ids(view);
            endId = current(view);
            view->setCurrentIndex(view->model()->index(0, 0));
            QTest::keyClick(view, Qt::Key_Up);
            afterUp = ids(view);
            upId = current(view);
            QTest::keyClick(view, Qt::Key_Home, Qt::ControlModifier);
            homeId = current(view);
            QTest::keyClick(view, Qt::Key_Escape);
        });
        f.key(Qt::Key_F6);
        QCOMPARE(endId, qint64(1));
        QCOMPARE(atEnd.size(), JournalListModel::PageSize);
        QCOMPARE(atEnd.first(), qint64(JournalListModel::PageSize));
        QCOMPARE(afterUp.size(), 2 * JournalListModel::PageSize);
        for (int r = 0; r < afterUp.size(); ++r)
            QCOMPARE(afterUp.at(r), qint64(afterUp.size() - r));
        QCOMPARE(upId, qint64(JournalListModel::PageSize + 1));
        QCOMPARE(homeId, qint64(Entries));
    }

    void journalErrorsAreReported_data()
    {
        QTest::addColumn<bool>("scrolling"); // else: the list read again after an undo
        QTest::newRow("next page read as the list scrolls") << true;
        QTest::newRow("list read again after an undo") << false;
    }
    // The journal damaged while the history window is open: reading the
    // next page, or the list again after an undo, ends in the general error
    // report, once; the entries on display stay; nothing escapes into Qt's
    // dispatch. With the journal mended, the list reads on.
    void journalErrorsAreReported()
    {
        QFETCH(bool, scrolling);
        QTemporaryDir dir;
        LocalJournal journal(dir.filePath(QStringLiteral("journal.db")));
        const QString source = QStringLiteral("LibODBC");
        constexpr int Entries = JournalListModel::PageSize + 20;
        for (int i = 1; i <= Entries; ++i) {
            JournalEntry e;
            e.dataSource = source;
            e.bookCode = QStringLiteral("101");
            e.barcode = QStringLiteral("A%1").arg(i, 8, 10, QLatin1Char('0'));
            e.title = QStringLiteral("红楼梦");
            e.newDate = NewDate;
            e.choices.set(CorrectedDates::RecordDate, true);
            e.catalogueStep = StepState::Applied;
            e.oldCatalogueDate = QStringLiteral("2020-03-15");
            journal.add(e);
        }
        // Another connection renames the table under the window's feet.
        const auto renameEntries = [&](const char *from, const char *to) {
            const QString name = QStringLiteral("damage");
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
                db.setDatabaseName(journal.filePath());
                QVERIFY(db.open());
                QSqlQuery q(db);
                QVERIFY2(
                    q.exec(QStringLiteral("alter table %1 rename to %2").arg(QLatin1String(from), QLatin1String(to))),
                    qPrintable(q.lastError().text()));
            }
            QSqlDatabase::removeDatabase(name);
        };

        const int reportsBefore = ZentorApplication::lastResortReports();
        // The undo damages the journal after it is done.
        THistory history(&journal, source, [&](qint64) {
            renameEntries("entries", "entries_away");
            return true;
        });
        history.show();
        QVERIFY(QTest::qWaitForWindowActive(&history));
        auto *view = history.findChild<QTableView *>(QStringLiteral("tvEntries"));
        QAbstractItemModel *model = view->model();
        QCOMPARE(model->rowCount(), JournalListModel::PageSize);

        BoxAnswerer answers;
        if (scrolling) {
            renameEntries("entries", "entries_away");
            view->scrollToBottom();
            QTest::qWait(100);
            // Scrolled again: no second report for the same damage.
            view->scrollToTop();
            view->scrollToBottom();
            QTest::qWait(100);
        } else {
            view->setCurrentIndex(model->index(3, 0));
            QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
            QTest::qWait(100);
        }
        QCOMPARE(answers.reports().size(), 1);
        QCOMPARE(answers.reports().front().title, ApplicationTitle);
        QVERIFY2(answers.reports().front().text.contains(journal.filePath()),
                 qPrintable(answers.reports().front().text));
        QCOMPARE(ZentorApplication::lastResortReports(), reportsBefore);
        QCOMPARE(model->rowCount(), JournalListModel::PageSize);
        QCOMPARE(model->index(0, JournalListModel::Barcode).data().toString(), QStringLiteral("A00000120"));

        // Mended, the list read again reads on to its end.
        renameEntries("entries_away", "entries");
        history.model()->reload();
        QCOMPARE(model->rowCount(), JournalListModel::PageSize);
        view->scrollToTop();
        view->scrollToBottom();
        QTest::qWait(50);
        QCOMPARE(model->rowCount(), Entries);
        QCOMPARE(answers.reports().size(), 1);
    }
};

int main(int argc, char **argv)
{
    return GuiTest::runTests<TestHistory>(argc, argv, true);
}

#include "tst_history.moc"
