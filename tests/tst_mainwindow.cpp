// The main window worked from the keyboard, on a real catalogue in SQLite and
// in PostgreSQL: first sight, barcode box, lookup, update with and without
// confirmation, the function keys, Enter on a focused button, a barcode that
// finds nothing, and database errors that go to the general error report.

#include "app/zentorapplication.h"
#include "catalogue/copylist.h"
#include "common/unGlobal.h"
#include "forms/fonts.h"
#include "forms/frmBatch.h"
#include "forms/frmZentorMain.h"
#include "platform/database.h"
#include "support/guifixture.h"
#include "support/testdb.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QCheckBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <tuple>

using TestDb::Backend;
namespace {

using GuiTest::Box;
using GuiTest::BoxAnswerer;

// The message boxes' title is a required text, pinned exactly.
const QString Prompt = QStringLiteral("提示信息");
using GuiTest::Done;
using GuiTest::Question;

void addBackendColumn()
{
    QTest::addColumn<Backend>("backend");
}

QString tag(Backend b, const char *what)
{
    return TestDb::name(b) + QLatin1Char(' ') + QLatin1String(what);
}

// A fixed-length text column as the database returns it: PostgreSQL pads it
// to its length, SQLite gives what was stored.
QString fixed(Backend b, const QString &text, int length)
{
    return b == Backend::PostgreSQL ? text.leftJustified(length) : text;
}

// Two records; the first has two copies in two places, one without a
// shelving date, and a title and author with blanks around them.
// (No 高 in the texts: the fixture writes them as literals inside its
// statements, and MariaDB's ODBC driver reads a wide statement holding 高 one
// character past its end, which now and then fails the statement.)
void buildLibrary(Backend b)
{
    // A test that failed half-way may have left the copies renamed.
    GuiTest::buildLibrary(b, {QStringLiteral("lib_tiaoma_away")}, QStringLiteral("  红楼梦 "),
                          QStringLiteral(" 曹雪芹 程伟元 "));
}

// Everything stored, dates cut to the day (a date column and a date-time
// column read back alike).
QStringList stored(Backend b)
{
    return TestDb::storedRows(b, QStringLiteral("bm_code, bm_name, bm_bookid, bm_bookno, bm_author, bm_date"),
                              QStringLiteral("tm_code, tm_barcode, tm_mark, tm_place, tm_logdate, tm_initdate, "
                                             "tm_yydate"));
}

// The window on "LibDB", opened on the test data source of one backend.
class Fixture : public GuiTest::WindowFixture
{
public:
    explicit Fixture(Backend backend, const std::function<void(Backend)> &build = buildLibrary)
        : WindowFixture(backend, build)
    {}

    // Grid rows as shown, cells joined with '|', in barcode order.
    QStringList grid() const
    {
        QStringList rows = WindowFixture::grid();
        rows.sort();
        return rows;
    }

    // Types a barcode into the empty box and presses Enter, then looks at
    // what the lookup shows before anything else, as a person does.
    void lookUp(const QString &typed) const
    {
        edCode()->setFocus();
        edCode()->clear();
        QTest::keyClicks(edCode(), typed);
        QTest::keyClick(edCode(), Qt::Key_Return);
        readRecord();
    }

    // What a keyboard-wedge scanner types: the code, then its end keys, one
    // after the other without a pause, each to the control that has the
    // focus at that moment.
    void scan(const QString &code, const QList<Qt::Key> &ends) const
    {
        for (const QChar ch : code)
            QTest::keyClick(focus(), ch.toLatin1());
        for (Qt::Key k : ends)
            QTest::keyClick(focus(), k);
    }
};

// A library whose record 102 has `copies` copies, B00000001 first.
void buildLargeRecord(Backend b, int copies)
{
    buildLibrary(b);
    QStringList values;
    for (int i = 2; i <= copies; ++i)
        values << QStringLiteral("(102, 'B%1', '0', 1, null, '2019-07-10 00:00:00', null)")
                      .arg(i, 8, 10, QLatin1Char('0'));
    TestDb::exec(b, QStringLiteral("insert into lib_tiaoma (tm_code, tm_barcode, tm_mark, tm_place, tm_logdate, "
                                   "tm_initdate, tm_yydate) values ")
                        + values.join(QLatin1Char(',')));
}

QStringList recordLabels()
{
    return {QStringLiteral("红楼梦"), QStringLiteral("978-7-02-000220-7"), QStringLiteral("I242.4/C32"),
            QStringLiteral("曹雪芹 程伟元"), QStringLiteral("2020-03-15")};
}

QStringList recordGrid(Backend b)
{
    return {QStringLiteral("A00000001|0|") + fixed(b, QStringLiteral("总馆一楼借阅室"), 20)
                + QStringLiteral("|2020-04-01|2020-03-20"),
            QStringLiteral("A00000002|1|") + fixed(b, QStringLiteral("二楼过刊库"), 20)
                + QStringLiteral("||2020-03-21")};
}

QStringList emptyLabels()
{
    return QStringList(5, QString());
}

const QDate NewDate(2021, 5, 6);

// The stored rows after a full update of record 101 to NewDate.
QStringList updatedRows(const QStringList &before)
{
    QStringList after = before;
    after[0] = QStringLiteral("101|  红楼梦 |978-7-02-000220-7|I242.4/C32| 曹雪芹 程伟元 |2021-05-06");
    after[2] = QStringLiteral("101|A00000001|0|1|2021-05-06|2021-05-06|2001-01-01");
    after[3] = QStringLiteral("101|A00000002|1|2|2021-05-06|2021-05-06|<null>");
    return after;
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { TestDb::setUp(); }

    void firstSight_data();
    void firstSight();
    void barcodeBoxTurnsLettersToCapitals_data();
    void barcodeBoxTurnsLettersToCapitals();
    void enterLooksUpAndMovesToUpdateButton_data();
    void enterLooksUpAndMovesToUpdateButton();
    void updateFromKeyboard_data();
    void updateFromKeyboard();
    void f2SwitchesConfirmation_data();
    void f2SwitchesConfirmation();
    void f3AndF4MoveFocusOnly_data();
    void f3AndF4MoveFocusOnly();
    void nothingFound_data();
    void nothingFound();
    void lookupErrorIsReported_data();
    void lookupErrorIsReported();
    void updateErrorIsReported_data();
    void updateErrorIsReported();
    void scannerBurst_data();
    void scannerBurst();
    void barcodeBoxSelectsItsCode_data();
    void barcodeBoxSelectsItsCode();
    void boxChangedSinceLookupIsLookedUp_data();
    void boxChangedSinceLookupIsLookedUp();
    void modifiedEnterDoesNothing_data();
    void modifiedEnterDoesNothing();
    void tabLeavesDatePicker_data();
    void tabLeavesDatePicker();
    void datePickerShowsLongDate_data();
    void datePickerShowsLongDate();
    void incompleteDateWritesNothing_data();
    void incompleteDateWritesNothing();
    void datePickerShowsWholeDate_data();
    void datePickerShowsWholeDate();
    void cutLabelsHaveTooltips();
    void endOfGridReadsOn_data();
    void endOfGridReadsOn();
    void lookupPaintsTheGridOnce_data();
    void lookupPaintsTheGridOnce();
    void eachDescribedDateHasItsBox_data();
    void eachDescribedDateHasItsBox();
    void warmUpShowsNothing_data();
    void warmUpShowsNothing();
};

void TestMainWindow::firstSight_data()
{
    addBackendColumn();
    for (Backend b : TestDb::backends())
        QTest::newRow(qPrintable(TestDb::name(b))) << b;
}

void TestMainWindow::firstSight()
{
    QFETCH(Backend, backend);
    Fixture f(backend);
    QVERIFY(f.active);
    QWidget *w = f.window.get();

    // The title, the size and the empty labels' caption are required, pinned exactly.
    QCOMPARE(w->windowTitle(), ApplicationTitle);
    QCOMPARE(w->size(), QSize(518, 342));
    QCOMPARE(w->minimumSize(), w->maximumSize());
    QVERIFY(!(w->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));

    QCOMPARE(QApplication::focusWidget(), f.edCode());
    QVERIFY(f.edCode()->text().isEmpty());
    QCOMPARE(f.c<QDateEdit>("edDate")->date(), QDate::currentDate());
    for (const char *name : {"cbOK", "cbD1", "cbD2", "cbD3", "cbD4"})
        QVERIFY2(f.c<QCheckBox>(name)->isChecked(), name);
    QCOMPARE(f.labels(), QStringList(5, QStringLiteral("题名：")));
    QVERIFY(f.window->CurBookCode().isEmpty());
    QVERIFY(f.window->CurBarcode().isEmpty());

    auto *grid = f.c<QTableView>("dbgTiaoMa");
    QCOMPARE(grid->model()->rowCount(), 0);
    QCOMPARE(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
    // A padded place too wide for its column is clipped, never given "…".
    QCOMPARE(grid->textElideMode(), Qt::ElideNone);
    QVERIFY(!grid->wordWrap());
    // The grid's column titles and widths are required layout, pinned exactly.
    const QStringList titles{QStringLiteral("图书条形码"), QStringLiteral("标志"), QStringLiteral("存放地方"),
                             QStringLiteral("注册入库日"), QStringLiteral("初始登记日")};
    const QList<int> widths{72, 32, 110, 98, 101};
    for (int c = 0; c < titles.size(); ++c) {
        QCOMPARE(grid->model()->headerData(c, Qt::Horizontal).toString(), titles[c]);
        QCOMPARE(grid->horizontalHeader()->sectionSize(c), widths[c]);
    }
}

void TestMainWindow::barcodeBoxTurnsLettersToCapitals_data()
{
    addBackendColumn();
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("home"); // characters typed, then Home, then the rest
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("cursor");
    for (Backend b : TestDb::backends()) {
        QTest::newRow(qPrintable(tag(b, "typed in order")))
            << b << QStringLiteral("a0000000b") << -1 << QStringLiteral("A0000000B") << 9;
        QTest::newRow(qPrintable(tag(b, "inserted before the text keeps the cursor")))
            << b << QStringLiteral("x1y2") << 2 << QStringLiteral("Y2X1") << 2;
        QTest::newRow(qPrintable(tag(b, "Chinese and digits untouched")))
            << b << QStringLiteral("书b9") << -1 << QStringLiteral("书B9") << 3;
        QTest::newRow(qPrintable(tag(b, "full-width letters and digits become ASCII")))
            << b << QStringLiteral("ｄ０１") << -1 << QStringLiteral("D01") << 3;
    }
}

void TestMainWindow::barcodeBoxTurnsLettersToCapitals()
{
    QFETCH(Backend, backend);
    QFETCH(QString, typed);
    QFETCH(int, home);
    QFETCH(QString, shown);
    QFETCH(int, cursor);
    Fixture f(backend);
    QLineEdit *box = f.edCode();
    // Chinese comes from the input method, committed character by character.
    const auto type = [box](const QString &text) {
        for (const QChar ch : text) {
            if (ch.unicode() < 0x80) {
                QTest::keyClick(box, ch.toLatin1());
            } else {
                QInputMethodEvent commit;
                commit.setCommitString(QString(ch));
                QApplication::sendEvent(box, &commit);
            }
        }
    };
    if (home < 0) {
        type(typed);
    } else {
        type(typed.left(home));
        QTest::keyClick(box, Qt::Key_Home);
        type(typed.mid(home));
    }
    QCOMPARE(box->text(), shown);
    QCOMPARE(box->cursorPosition(), cursor);
}

namespace {

// Counts the paint events a widget gets.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget *w) : m_widget(w) { w->installEventFilter(this); }
    ~PaintCounter() override { m_widget->removeEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            ++paints;
        return false;
    }

private:
    QWidget *m_widget;
};

} // namespace

void TestMainWindow::lookupPaintsTheGridOnce_data()
{
    addBackendColumn();
    QTest::addColumn<QString>("barcode");
    for (Backend b : TestDb::backends()) {
        QTest::newRow(qPrintable(TestDb::name(b) + QStringLiteral(": two copies"))) << b << QStringLiteral("A00000002");
        QTest::newRow(qPrintable(TestDb::name(b) + QStringLiteral(": another record after it")))
            << b << QStringLiteral("B00000001");
    }
}

// A lookup shows the record and its copies in one go: the grid is painted
// once, however many times the list behind it changed on the way.
void TestMainWindow::lookupPaintsTheGridOnce()
{
    QFETCH(Backend, backend);
    QFETCH(QString, barcode);
    Fixture f(backend);
    if (barcode != QLatin1String("A00000002"))
        f.lookUp(QStringLiteral("A00000002"));
    QTest::qWait(100);
    auto *grid = f.c<QTableView>("dbgTiaoMa");
    PaintCounter viewport(grid->viewport());

    f.edCode()->setFocus();
    f.edCode()->setText(barcode);
    QTest::keyClick(f.edCode(), Qt::Key_Return);
    QTest::qWait(200);
    QVERIFY(f.gridRows() > 0);
    QCOMPARE(viewport.paints, 1);
}

namespace {

// What `window` shows a person and where a key would go: each control with
// its place, whether it shows, its texts (a label's tooltip, a box's
// selection and cursor, a button's state), the grid's rows and scroll bars,
// and the control with the focus.
QStringList sightOf(QWidget *window)
{
    QStringList sight;
    for (QWidget *w : window->findChildren<QWidget *>()) {
        QString line = w->objectName() + QLatin1Char(' ') + QLatin1String(w->metaObject()->className())
                       + QLatin1Char(' ') + GuiTest::rectText(w->geometry())
                       + (w->isVisibleTo(window) ? QStringLiteral(" shown") : QStringLiteral(" hidden"));
        if (auto *label = qobject_cast<QLabel *>(w))
            line += QStringLiteral(" text=") + label->text() + QStringLiteral(" tip=") + label->toolTip();
        if (auto *box = qobject_cast<QLineEdit *>(w))
            line += QStringLiteral(" text=") + box->text() + QStringLiteral(" selected=") + box->selectedText()
                    + QStringLiteral(" cursor=") + QString::number(box->cursorPosition());
        if (auto *button = qobject_cast<QAbstractButton *>(w))
            line += QStringLiteral(" text=") + button->text() + QStringLiteral(" checked=")
                    + QString::number(button->isChecked()) + QStringLiteral(" down=")
                    + QString::number(button->isDown());
        if (auto *bar = qobject_cast<QScrollBar *>(w))
            line += QStringLiteral(" range=%1-%2 at %3").arg(bar->minimum()).arg(bar->maximum()).arg(bar->value());
        if (auto *view = qobject_cast<QTableView *>(w))
            line += QStringLiteral(" rows=") + QString::number(view->model()->rowCount()) + QStringLiteral(" current=")
                    + QString::number(view->currentIndex().row());
        sight << line;
    }
    sight << QStringLiteral("focus ") + (window->focusWidget() ? window->focusWidget()->objectName() : QString());
    return sight;
}

// The window's picture as the screen holds it.
QImage onScreen(QWidget *window)
{
    return window->screen()->grabWindow(window->winId()).toImage();
}

// With ZENTOR_TEST_SHOTS set, the picture is kept in that folder as NAME.png.
void keepShot(const QImage &picture, const QString &name)
{
    const QString folder = qEnvironmentVariable("ZENTOR_TEST_SHOTS");
    if (!folder.isEmpty())
        picture.save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

} // namespace

void TestMainWindow::warmUpShowsNothing_data()
{
    addBackendColumn();
    for (Backend b : TestDb::backends())
        QTest::newRow(qPrintable(TestDb::name(b))) << b;
}

// The warm-up after the first paint draws only into pictures of its own:
// the window shows and holds what it did before it, and the first lookup
// shows its record whole.
void TestMainWindow::warmUpShowsNothing()
{
    QFETCH(Backend, backend);
    // A steady cursor in the barcode box: its blinking would change the
    // picture between two looks.
    const int flashTime = QApplication::cursorFlashTime();
    QApplication::setCursorFlashTime(0);
    const auto restore = qScopeGuard([flashTime] { QApplication::setCursorFlashTime(flashTime); });
    Fixture f(backend);
    QVERIFY(f.active);

    // A window of its own, drawn once (its first paint, which queues the
    // warm-up), then again once the warm-up has run.
    {
        TZentorMain fresh;
        const QImage before = fresh.grab().toImage();
        const QStringList sight = sightOf(&fresh);
        QVERIFY(!fresh.warmedUp());
        QTRY_VERIFY(fresh.warmedUp());
        QCOMPARE(sightOf(&fresh), sight);
        const QImage after = fresh.grab().toImage();
        keepShot(before, QStringLiteral("warm-up-before"));
        keepShot(after, QStringLiteral("warm-up-after"));
        QCOMPARE(after, before);
    }

    // The window on the screen and active, its warm-up done: warmed up
    // again, the screen shows what it showed, the focus where it was.
    QTRY_VERIFY(f.window->warmedUp());
    QTest::qWait(50);
    QWidget *focus = QApplication::focusWidget();
    QCOMPARE(focus, f.edCode());
    const QStringList sight = sightOf(f.window.get());
    const QImage shown = onScreen(f.window.get());
    f.window->warmUp();
    QTest::qWait(50);
    QCOMPARE(QApplication::focusWidget(), focus);
    QCOMPARE(sightOf(f.window.get()), sight);
    const QImage still = onScreen(f.window.get());
    keepShot(still, QStringLiteral("warm-up-on-screen"));
    QCOMPARE(still, shown);
    QCOMPARE(f.labels(), QStringList(5, QStringLiteral("题名：")));
    QCOMPARE(f.gridRows(), 0);

    // Nothing the warm-up read stands in the first lookup's way.
    f.lookUp(QStringLiteral("a00000002"));
    QCOMPARE(f.labels(), recordLabels());
    QCOMPARE(f.grid(), recordGrid(backend));
    QCOMPARE(f.focus(), f.btMod());
}

void TestMainWindow::enterLooksUpAndMovesToUpdateButton_data()
{
    addBackendColumn();
    for (Backend b : TestDb::backends())
        QTest::newRow(qPrintable(TestDb::name(b))) << b;
}

void TestMainWindow::enterLooksUpAndMovesToUpdateButton()
{
    QFETCH(Backend, backend);
    Fixture f(backend);
    BoxAnswerer answerer;

    // Lower case and blanks around it, as a scanner or a hurried hand gives it.
    QTest::keyClicks(f.edCode(), QStringLiteral(" a00000002 "));
    QCOMPARE(f.edCode()->text(), QStringLiteral(" A00000002 "));
    QTest::keyClick(f.edCode(), Qt::Key_Return);

    QCOMPARE(f.labels(), recordLabels());
    QCOMPARE(f.grid(), recordGrid(backend));
    QCOMPARE(f.window->CurBookCode(), QStringLiteral("101"));
    QCOMPARE(f.window->CurBarcode(), QStringLiteral("A00000002"));
    QCOMPARE(f.focus(), f.btMod());
    QVERIFY(answerer.boxes.isEmpty());
    // The first row is the current one, and the indicator column marks it.
    auto *grid = f.c<QTableView>("dbgTiaoMa");
    QCOMPARE(grid->currentIndex().row(), 0);
    QCOMPARE(grid->model()->headerData(0, Qt::Vertical).toString(), QStringLiteral("▸"));
    QCOMPARE(grid->model()->headerData(1, Qt::Vertical).toString(), QString());

    // The value labels fit their text; the author keeps its width.
    for (const char *name : {"lbV1", "lbV2", "lbV3", "lbV5"}) {
        QLabel *l = f.c<QLabel>(name);
        QVERIFY2(l->width() >= l->sizeHint().width(), name);
    }
    QCOMPARE(f.c<QLabel>("lbV4")->width(), 169);

    // Another record replaces the first one, grid and all.
    f.lookUp(QStringLiteral("b00000001"));
    QCOMPARE(f.labels(),
             (QStringList{QStringLiteral("围城"), QStringLiteral("978-7-02-002439-1"), QStringLiteral("I246.5/Q27"),
                          QStringLiteral("钱钟书"), QStringLiteral("2019-07-01")}));
    QCOMPARE(f.grid(), QStringList{QStringLiteral("B00000001|0|") + fixed(backend, QStringLiteral("总馆一楼借阅室"), 20)
                                   + QStringLiteral("|2019-08-01|2019-07-10")});
}

enum class Trigger { F5, ShiftF5, HeldF5, EnterOnButton };
Q_DECLARE_METATYPE(Trigger)

void TestMainWindow::updateFromKeyboard_data()
{
    addBackendColumn();
    QTest::addColumn<Trigger>("trigger");
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    for (Backend b : TestDb::backends()) {
        QTest::newRow(qPrintable(tag(b, "F5, yes"))) << b << Trigger::F5 << QMessageBox::Yes;
        QTest::newRow(qPrintable(tag(b, "F5, no"))) << b << Trigger::F5 << QMessageBox::No;
        QTest::newRow(qPrintable(tag(b, "Shift+F5, yes"))) << b << Trigger::ShiftF5 << QMessageBox::Yes;
        QTest::newRow(qPrintable(tag(b, "held F5, yes"))) << b << Trigger::HeldF5 << QMessageBox::Yes;
        QTest::newRow(qPrintable(tag(b, "Enter on the update button, yes")))
            << b << Trigger::EnterOnButton << QMessageBox::Yes;
        QTest::newRow(qPrintable(tag(b, "Enter on the update button, no")))
            << b << Trigger::EnterOnButton << QMessageBox::No;
    }
}

void TestMainWindow::updateFromKeyboard()
{
    QFETCH(Backend, backend);
    QFETCH(Trigger, trigger);
    QFETCH(QMessageBox::StandardButton, answer);
    Fixture f(backend);
    f.c<QDateEdit>("edDate")->setDate(NewDate);
    f.lookUp(QStringLiteral("a00000001"));
    QCOMPARE(f.focus(), f.btMod());
    const QStringList before = stored(backend);

    BoxAnswerer answerer({answer});
    QWidget *from = f.focus();
    switch (trigger) {
    case Trigger::F5:
        f.key(Qt::Key_F5);
        break;
    case Trigger::ShiftF5:
        f.key(Qt::Key_F5, Qt::ShiftModifier);
        break;
    case Trigger::HeldF5: {
        // The keyboard repeats a held key as press and release pairs marked
        // as repeats; only the real release at the end counts.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier);
        QApplication::sendEvent(from, &press);
        for (int i = 0; i < 4; ++i) {
            QKeyEvent repeatRelease(QEvent::KeyRelease, Qt::Key_F5, Qt::NoModifier, QString(), true);
            QApplication::sendEvent(from, &repeatRelease);
            QKeyEvent repeatPress(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier, QString(), true);
            QApplication::sendEvent(from, &repeatPress);
        }
        QCOMPARE(answerer.boxes.size(), 0);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_F5, Qt::NoModifier);
        QApplication::sendEvent(from, &release);
        break;
    }
    case Trigger::EnterOnButton:
        f.key(Qt::Key_Return);
        break;
    }

    QVERIFY(!answerer.boxes.isEmpty());
    const Box question = answerer.boxes.front();
    QCOMPARE(question.title, Prompt);
    QCOMPARE(question.text, Question);
    QCOMPARE(question.icon, QMessageBox::NoIcon);
    QCOMPARE(question.buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(question.defaultButton, QMessageBox::No);

    if (answer == QMessageBox::No) {
        QCOMPARE(answerer.boxes.size(), 1);
        QCOMPARE(stored(backend), before);
        QCOMPARE(f.labels(), recordLabels());
        QCOMPARE(f.grid(), recordGrid(backend));
        QCOMPARE(f.focus(), f.btMod());
        return;
    }

    // Exactly one update: the question and the completion message, once each.
    QCOMPARE(answerer.boxes.size(), 2);
    const Box done = answerer.boxes.at(1);
    QCOMPARE(done.title, Prompt);
    QCOMPARE(done.text, Done);
    QCOMPARE(done.icon, QMessageBox::NoIcon);
    QCOMPARE(done.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));

    QCOMPARE(stored(backend), updatedRows(before));
    QStringList labels = recordLabels();
    labels[4] = QStringLiteral("2021-05-06");
    QCOMPARE(f.labels(), labels);
    QCOMPARE(f.grid(),
             (QStringList{QStringLiteral("A00000001|0|") + fixed(backend, QStringLiteral("总馆一楼借阅室"), 20)
                              + QStringLiteral("|2021-05-06|2021-05-06"),
                          QStringLiteral("A00000002|1|") + fixed(backend, QStringLiteral("二楼过刊库"), 20)
                              + QStringLiteral("|2021-05-06|2021-05-06")}));
    QCOMPARE(f.focus(), f.edCode());
    QVERIFY(!QApplication::overrideCursor());
}

void TestMainWindow::f2SwitchesConfirmation_data()
{
    addBackendColumn();
    for (Backend b : TestDb::backends())
        QTest::newRow(qPrintable(TestDb::name(b))) << b;
}

void TestMainWindow::f2SwitchesConfirmation()
{
    QFETCH(Backend, backend);
    Fixture f(backend);
    BoxAnswerer answerer;
    auto *cbOK = f.c<QCheckBox>("cbOK");
    f.c<QDateEdit>("edDate")->setDate(NewDate);
    f.lookUp(QStringLiteral("a00000001"));
    const QStringList before = stored(backend);

    // From the update button: confirmation off, focus in the barcode box.
    f.key(Qt::Key_F2);
    QVERIFY(!cbOK->isChecked());
    QCOMPARE(f.focus(), f.edCode());

    // F5 from the barcode box now writes at once, without any box.
    f.key(Qt::Key_F5);
    QVERIFY(answerer.boxes.isEmpty());
    QCOMPARE(stored(backend), updatedRows(before));
    QCOMPARE(f.focus(), f.edCode());

    // From the copy grid, with Ctrl held: back on.
    f.c<QTableView>("dbgTiaoMa")->setFocus();
    f.key(Qt::Key_F2, Qt::ControlModifier);
    QVERIFY(cbOK->isChecked());
    QCOMPARE(f.focus(), f.edCode());
    QVERIFY(answerer.boxes.isEmpty());
}

void TestMainWindow::f3AndF4MoveFocusOnly_data()
{
    addBackendColumn();
    QTest::addColumn<QString>("from");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("to");
    for (Backend b : TestDb::backends()) {
        QTest::newRow(qPrintable(tag(b, "F3 from the update button")))
            << b << QStringLiteral("btMod") << int(Qt::Key_F3) << QStringLiteral("edCode");
        QTest::newRow(qPrintable(tag(b, "F3 from the copy grid")))
            << b << QStringLiteral("dbgTiaoMa") << int(Qt::Key_F3) << QStringLiteral("edCode");
        QTest::newRow(qPrintable(tag(b, "F4 from the barcode box")))
            << b << QStringLiteral("edCode") << int(Qt::Key_F4) << QStringLiteral("edDate");
        QTest::newRow(qPrintable(tag(b, "F4 from a date check box")))
            << b << QStringLiteral("cbD2") << int(Qt::Key_F4) << QStringLiteral("edDate");
    }
}

void TestMainWindow::f3AndF4MoveFocusOnly()
{
    QFETCH(Backend, backend);
    QFETCH(QString, from);
    QFETCH(int, key);
    QFETCH(QString, to);
    Fixture f(backend);
    BoxAnswerer answerer;
    f.lookUp(QStringLiteral("a00000001"));
    const QStringList before = stored(backend);
    f.window->findChild<QWidget *>(from)->setFocus();

    f.key(Qt::Key(key));

    QCOMPARE(f.focus(), f.window->findChild<QWidget *>(to));
    for (const char *name : {"cbOK", "cbD1", "cbD2", "cbD3", "cbD4"})
        QVERIFY2(f.c<QCheckBox>(name)->isChecked(), name);
    QCOMPARE(f.labels(), recordLabels());
    QCOMPARE(stored(backend), before);
    QVERIFY(answerer.boxes.isEmpty());
}

void TestMainWindow::nothingFound_data()
{
    addBackendColumn();
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("backspaces");
    QTest::addColumn<int>("then");
    QTest::addColumn<QString>("found"); // the record shown after `then`
    for (Backend b : TestDb::backends()) {
        QTest::newRow(qPrintable(tag(b, "unknown barcode, then Enter")))
            << b << QStringLiteral("zz0000009") << 0 << int(Qt::Key_Return) << QString();
        QTest::newRow(qPrintable(tag(b, "unknown barcode, then F5")))
            << b << QStringLiteral("zz0000009") << 0 << int(Qt::Key_F5) << QString();
        QTest::newRow(qPrintable(tag(b, "empty box, then Enter")))
            << b << QString() << 0 << int(Qt::Key_Return) << QString();
        QTest::newRow(qPrintable(tag(b, "one character too many, Backspace, then Enter")))
            << b << QStringLiteral("a000000011") << 1 << int(Qt::Key_Return) << QStringLiteral("101");
    }
}

void TestMainWindow::nothingFound()
{
    QFETCH(Backend, backend);
    QFETCH(QString, typed);
    QFETCH(int, backspaces);
    QFETCH(int, then);
    QFETCH(QString, found);
    Fixture f(backend);
    BoxAnswerer answerer;
    f.lookUp(QStringLiteral("a00000001"));
    const QStringList before = stored(backend);

    // The record on display goes, with its copies; no message.
    f.lookUp(typed);
    QCOMPARE(f.labels(), emptyLabels());
    QCOMPARE(f.grid(), QStringList());
    QVERIFY(f.window->CurBookCode().isEmpty());
    QVERIFY(f.window->CurBarcode().isEmpty());

    // The focus stays in the box with the code selected, for the next scan
    // to replace; End goes to the end of the code, which can be mended
    // there: a character typed goes on the end, Backspace takes the last one.
    QCOMPARE(f.focus(), f.edCode());
    QCOMPARE(f.edCode()->text(), typed.toUpper());
    QCOMPARE(f.edCode()->selectedText(), typed.toUpper());
    f.key(Qt::Key_End);
    QTest::keyClick(f.edCode(), 'z');
    QCOMPARE(f.edCode()->text(), typed.toUpper() + QLatin1Char('Z'));
    for (int i = 0; i < backspaces + 1; ++i)
        f.key(Qt::Key_Backspace);
    QCOMPARE(f.edCode()->text(), typed.toUpper().chopped(backspaces));

    f.key(Qt::Key(then));
    QVERIFY(answerer.boxes.isEmpty());
    QCOMPARE(stored(backend), before);
    QCOMPARE(f.window->CurBookCode(), found);
    if (found.isEmpty()) {
        // Nothing to update: the key leaves the focus in the box.
        QCOMPARE(f.focus(), f.edCode());
    } else {
        QCOMPARE(f.labels(), recordLabels());
        QCOMPARE(f.focus(), f.btMod());
    }
}

void TestMainWindow::lookupErrorIsReported_data()
{
    addBackendColumn();
    QTest::addColumn<bool>("goneAtStart"); // the copies' table was gone when the window opened
    for (Backend b : TestDb::backends()) {
        QTest::newRow(qPrintable(TestDb::name(b))) << b << false;
        QTest::newRow(qPrintable(tag(b, "table gone at start"))) << b << true;
    }
}

void TestMainWindow::lookupErrorIsReported()
{
    QFETCH(Backend, backend);
    QFETCH(bool, goneAtStart);
    BoxAnswerer answerer;
    const auto build = [goneAtStart](Backend b) {
        buildLibrary(b);
        if (goneAtStart)
            TestDb::exec(b, QStringLiteral("alter table lib_tiaoma rename to lib_tiaoma_away"));
    };
    Fixture f(backend, build);
    // The connection is warmed up once the window is on the screen, without
    // a word about the statements that failed then.
    QCoreApplication::processEvents();
    QVERIFY2(answerer.boxes.isEmpty(), qPrintable(answerer.texts().join(QLatin1String(" / "))));
    QCOMPARE(ZentorApplication::lastResortReports(), 0);
    if (!goneAtStart) {
        f.lookUp(QStringLiteral("a00000001"));
        TestDb::exec(backend, QStringLiteral("alter table lib_tiaoma rename to lib_tiaoma_away"));
    }

    f.lookUp(QStringLiteral("a00000002"));

    QCOMPARE(answerer.boxes.size(), 1);
    // Reported at the handler's edge: nothing went through Qt's dispatch.
    QCOMPARE(ZentorApplication::lastResortReports(), 0);
    const Box report = answerer.boxes.front();
    QCOMPARE(report.icon, QMessageBox::Critical);
    QCOMPARE(report.title, ApplicationTitle);
    QCOMPARE(report.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(!report.text.isEmpty());
    // The display was emptied before the statement failed; the focus step
    // after the lookup did not run.
    QCOMPARE(f.labels(), emptyLabels());
    QCOMPARE(f.grid(), QStringList());
    QVERIFY(f.window->CurBookCode().isEmpty());
    QCOMPARE(f.focus(), f.edCode());
    QVERIFY(!QApplication::overrideCursor());

    // The window goes on: the same Enter works once the table is back.
    TestDb::exec(backend, QStringLiteral("alter table lib_tiaoma_away rename to lib_tiaoma"));
    f.key(Qt::Key_Return);
    QCOMPARE(answerer.boxes.size(), 1);
    QCOMPARE(f.labels(), recordLabels());
    QCOMPARE(f.grid(), recordGrid(backend));
    QCOMPARE(f.focus(), f.btMod());
}

void TestMainWindow::updateErrorIsReported_data()
{
    addBackendColumn();
    for (Backend b : TestDb::backends())
        QTest::newRow(qPrintable(TestDb::name(b))) << b;
}

void TestMainWindow::updateErrorIsReported()
{
    QFETCH(Backend, backend);
    Fixture f(backend);
    f.c<QDateEdit>("edDate")->setDate(NewDate);
    f.lookUp(QStringLiteral("a00000001"));
    const QStringList before = stored(backend);
    TestDb::exec(backend, QStringLiteral("alter table lib_tiaoma rename to lib_tiaoma_away"));

    QString answerer0;
    {
        BoxAnswerer answerer({QMessageBox::Yes});
        f.key(Qt::Key_F5);
        // The question, then the report instead of the completion message.
        QCOMPARE(answerer.boxes.size(), 2);
        QCOMPARE(answerer.boxes.at(0).text, Question);
        QCOMPARE(answerer.reports().size(), 1);
        QCOMPARE(ZentorApplication::lastResortReports(), 0);
        QCOMPARE(answerer.boxes.at(1).title, ApplicationTitle);
        answerer0 = answerer.boxes.at(1).text;
    }
    // The copies can't be read, so nothing is written; the report says so
    // first. The record can't be read again either: the window still shows
    // what it showed, and the focus stayed on the button.
    QVERIFY2(answerer0.startsWith(QStringLiteral("没有写入任何日期。")), qPrintable(answerer0));
    QCOMPARE(TestDb::rows(backend, QStringLiteral("select bm_date from lib_bianma where bm_code=101")).front().left(10),
             QStringLiteral("2020-03-15"));
    QCOMPARE(f.labels(), recordLabels());
    QCOMPARE(f.window->CurBookCode(), QStringLiteral("101"));
    QCOMPARE(f.focus(), f.btMod());
    QVERIFY(!QApplication::overrideCursor());

    // With the table back, the same key finishes the job.
    TestDb::exec(backend, QStringLiteral("alter table lib_tiaoma_away rename to lib_tiaoma"));
    BoxAnswerer answerer({QMessageBox::Yes});
    f.key(Qt::Key_F5);
    QCOMPARE(answerer.boxes.size(), 2);
    QCOMPARE(answerer.boxes.at(1).text, Done);
    QCOMPARE(stored(backend), updatedRows(before));
    QCOMPARE(f.labels().at(4), QStringLiteral("2021-05-06"));
    QCOMPARE(f.focus(), f.edCode());
}

void TestMainWindow::scannerBurst_data()
{
    addBackendColumn();
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<QList<Qt::Key>>("ends");
    const QList<std::pair<const char *, QList<Qt::Key>>> endings{
        {"Enter", {Qt::Key_Return}},
        {"two Enters", {Qt::Key_Return, Qt::Key_Return}},
        {"keypad Enter, then F5", {Qt::Key_Enter, Qt::Key_F5}}};
    for (Backend b : TestDb::backends())
        for (bool confirm : {true, false})
            for (const auto &[name, ends] : endings)
                QTest::newRow(qPrintable(
                    tag(b, (QStringLiteral("confirmation %1, %2").arg(confirm ? "on" : "off", QLatin1String(name)))
                               .toUtf8()
                               .constData())))
                    << b << confirm << ends;
}

// The next book scanned while the update button has the focus is looked up;
// nothing is written into the book before it, nor into the new one by the
// scanner's own end keys, and no question comes up. An Enter the librarian
// presses once the record is on screen updates it.
void TestMainWindow::scannerBurst()
{
    QFETCH(Backend, backend);
    QFETCH(bool, confirm);
    QFETCH(QList<Qt::Key>, ends);
    Fixture f(backend);
    f.c<QCheckBox>("cbOK")->setChecked(confirm);
    f.c<QDateEdit>("edDate")->setDate(NewDate);
    f.lookUp(QStringLiteral("a00000001"));
    QCOMPARE(f.focus(), f.btMod());
    const QStringList before = stored(backend);

    BoxAnswerer answerer({QMessageBox::Yes});
    f.scan(QStringLiteral("B00000001"), ends);

    QVERIFY2(answerer.boxes.isEmpty(), qPrintable(answerer.texts().join(QLatin1String(" / "))));
    QCOMPARE(stored(backend), before);
    QCOMPARE(f.edCode()->text(), QStringLiteral("B00000001"));
    QCOMPARE(f.window->CurBookCode(), QStringLiteral("102"));
    QCOMPARE(f.labels().at(0), QStringLiteral("围城"));
    QCOMPARE(f.focus(), f.btMod());

    // Once the record has been seen, Enter on the button updates it.
    f.readRecord();
    f.key(Qt::Key_Return);
    QCOMPARE(answerer.texts(), confirm ? (QStringList{Question, Done}) : QStringList());
    QCOMPARE(
        TestDb::rows(backend, QStringLiteral("select tm_logdate from lib_tiaoma where tm_code=102")).front().left(10),
        QStringLiteral("2021-05-06"));
    QCOMPARE(f.focus(), f.edCode());
}

enum class Arrival {
    F2FromButton,
    F2InBox,
    F3FromGrid,
    F3InBox,
    TabFromConfirmation,
    BacktabFromFind,
    NothingFound,
    UpdateByF5,
    UpdateByEnter,
    Undo
};
Q_DECLARE_METATYPE(Arrival)

void TestMainWindow::barcodeBoxSelectsItsCode_data()
{
    addBackendColumn();
    QTest::addColumn<Arrival>("arrival");
    QTest::addColumn<bool>("confirm");
    const QList<std::tuple<const char *, Arrival, bool>> arrivals{
        {"F2 from the update button", Arrival::F2FromButton, true},
        {"F2 in the box, cursor at the end", Arrival::F2InBox, true},
        {"F3 from the copy grid", Arrival::F3FromGrid, true},
        {"F3 in the box, cursor at the end", Arrival::F3InBox, true},
        {"Tab from the confirmation box", Arrival::TabFromConfirmation, true},
        {"Shift+Tab from the find button", Arrival::BacktabFromFind, true},
        {"a lookup that found nothing", Arrival::NothingFound, true},
        {"F5, confirmation on", Arrival::UpdateByF5, true},
        {"F5, confirmation off", Arrival::UpdateByF5, false},
        {"Enter on the update button, confirmation on", Arrival::UpdateByEnter, true},
        {"Enter on the update button, confirmation off", Arrival::UpdateByEnter, false},
        {"Ctrl+Z", Arrival::Undo, true}};
    for (Backend b : TestDb::backends())
        for (const auto &[name, arrival, confirm] : arrivals)
            QTest::newRow(qPrintable(tag(b, name))) << b << arrival << confirm;
}

// However the focus comes into the barcode box, its code is selected: the
// next scan replaces it (never "A00000001B00000001"), and is looked up.
void TestMainWindow::barcodeBoxSelectsItsCode()
{
    QFETCH(Backend, backend);
    QFETCH(Arrival, arrival);
    QFETCH(bool, confirm);
    Fixture f(backend);
    auto *cbOK = f.c<QCheckBox>("cbOK");
    cbOK->setChecked(confirm);
    f.c<QDateEdit>("edDate")->setDate(NewDate);
    f.lookUp(QStringLiteral("a00000001"));
    QCOMPARE(f.focus(), f.btMod());
    const QStringList before = stored(backend);
    // Yes to a question, OK to what follows.
    BoxAnswerer answerer({QMessageBox::Yes});
    QString code = QStringLiteral("A00000001");

    const auto cursorAtEndOfBox = [&f] {
        f.edCode()->setFocus();
        f.edCode()->end(false);
        QVERIFY(!f.edCode()->hasSelectedText());
    };
    switch (arrival) {
    case Arrival::F2FromButton:
        f.key(Qt::Key_F2);
        QCOMPARE(cbOK->isChecked(), !confirm);
        break;
    case Arrival::F2InBox:
        cursorAtEndOfBox();
        f.key(Qt::Key_F2);
        break;
    case Arrival::F3FromGrid:
        f.c<QTableView>("dbgTiaoMa")->setFocus();
        f.key(Qt::Key_F3);
        break;
    case Arrival::F3InBox:
        cursorAtEndOfBox();
        f.key(Qt::Key_F3);
        break;
    case Arrival::TabFromConfirmation:
        cbOK->setFocus();
        f.key(Qt::Key_Tab);
        break;
    case Arrival::BacktabFromFind:
        f.c<QPushButton>("btFind")->setFocus();
        f.key(Qt::Key_Backtab, Qt::ShiftModifier);
        break;
    case Arrival::NothingFound:
        code = QStringLiteral("ZZ0000009");
        f.lookUp(code);
        QVERIFY(f.window->CurBookCode().isEmpty());
        break;
    case Arrival::UpdateByF5:
        f.key(Qt::Key_F5);
        QCOMPARE(stored(backend), updatedRows(before));
        break;
    case Arrival::UpdateByEnter:
        f.key(Qt::Key_Return);
        QCOMPARE(stored(backend), updatedRows(before));
        break;
    case Arrival::Undo:
        f.key(Qt::Key_F2); // no question before the update
        f.key(Qt::Key_F5);
        QCOMPARE(stored(backend), updatedRows(before));
        f.key(Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(stored(backend), before);
        break;
    }
    QCOMPARE(f.focus(), f.edCode());
    QCOMPARE(f.edCode()->text(), code);
    QCOMPARE(f.edCode()->selectedText(), code);

    // A scanner's burst right away replaces the code and looks the copy up.
    answerer.boxes.clear();
    f.scan(QStringLiteral("B00000001"), {Qt::Key_Return});
    QVERIFY2(answerer.boxes.isEmpty(), qPrintable(answerer.texts().join(QLatin1String(" / "))));
    QCOMPARE(f.edCode()->text(), QStringLiteral("B00000001"));
    QCOMPARE(f.window->CurBookCode(), QStringLiteral("102"));
    QCOMPARE(f.labels().at(0), QStringLiteral("围城"));
    QCOMPARE(f.focus(), f.btMod());
}

enum class Press { F5, TabThenEnter, Click };
Q_DECLARE_METATYPE(Press)

void TestMainWindow::boxChangedSinceLookupIsLookedUp_data()
{
    addBackendColumn();
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<QString>("typed"); // replaces the box's text after the lookup
    QTest::addColumn<Press>("press");
    QTest::addColumn<QString>("shown"); // the record on display afterwards; empty: none
    const QString another = QStringLiteral("B00000001");
    for (Backend b : TestDb::backends()) {
        QTest::newRow(qPrintable(tag(b, "another barcode, F5")))
            << b << false << another << Press::F5 << QStringLiteral("102");
        QTest::newRow(qPrintable(tag(b, "another barcode, Tab to the update button and Enter, confirming")))
            << b << true << another << Press::TabThenEnter << QStringLiteral("102");
        QTest::newRow(qPrintable(tag(b, "another barcode, update button clicked")))
            << b << false << another << Press::Click << QStringLiteral("102");
        QTest::newRow(qPrintable(tag(b, "box emptied, F5"))) << b << false << QString() << Press::F5 << QString();
        // The same barcode as the lookup read it: the record on display is written.
        QTest::newRow(qPrintable(tag(b, "same barcode with blanks around it, F5")))
            << b << false << QStringLiteral("  A00000001 ") << Press::F5 << QStringLiteral("101");
    }
}

// A barcode typed into the box after a lookup, without Enter, and then F5 or
// Enter on the update button: the typed barcode is looked up, and nothing is
// written into either record. The usual rules follow that lookup: an
// immediate second F5 writes nothing either; F5 once the record has been
// seen writes it.
void TestMainWindow::boxChangedSinceLookupIsLookedUp()
{
    QFETCH(Backend, backend);
    QFETCH(bool, confirm);
    QFETCH(QString, typed);
    QFETCH(Press, press);
    QFETCH(QString, shown);
    Fixture f(backend);
    f.c<QCheckBox>("cbOK")->setChecked(confirm);
    f.c<QDateEdit>("edDate")->setDate(NewDate);
    f.lookUp(QStringLiteral("a00000001"));
    const QStringList before = stored(backend);

    f.key(Qt::Key_F3);
    f.edCode()->selectAll();
    if (typed.isEmpty())
        f.key(Qt::Key_Backspace);
    else
        QTest::keyClicks(f.edCode(), typed);
    f.readRecord();

    BoxAnswerer answerer({QMessageBox::Yes});
    switch (press) {
    case Press::F5:
        f.key(Qt::Key_F5);
        break;
    case Press::TabThenEnter:
        for (int i = 0; i < 3; ++i)
            f.key(Qt::Key_Tab);
        QCOMPARE(f.focus(), f.btMod());
        f.key(Qt::Key_Return);
        break;
    case Press::Click:
        QTest::mouseClick(f.btMod(), Qt::LeftButton);
        break;
    }

    QCOMPARE(f.window->CurBookCode(), shown);
    if (shown == QLatin1String("101")) {
        QCOMPARE(stored(backend), updatedRows(before));
        return;
    }
    QVERIFY2(answerer.boxes.isEmpty(), qPrintable(answerer.texts().join(QLatin1String(" / "))));
    QCOMPARE(stored(backend), before);
    if (shown.isEmpty()) {
        QCOMPARE(f.labels(), emptyLabels());
        QCOMPARE(f.focus(), f.edCode());
        return;
    }
    QCOMPARE(f.labels().at(0), QStringLiteral("围城"));
    QCOMPARE(f.focus(), f.btMod());

    // Right behind the lookup, F5 is taken for part of it.
    f.key(Qt::Key_F5);
    QVERIFY(answerer.boxes.isEmpty());
    QCOMPARE(stored(backend), before);

    f.readRecord();
    f.key(Qt::Key_F5);
    QCOMPARE(answerer.texts(), confirm ? (QStringList{Question, Done}) : QStringList());
    // Record 102 and its copy written; record 101 and its copies as they were.
    const QStringList after = stored(backend);
    QCOMPARE(after.at(0), before.at(0));
    QCOMPARE(after.mid(2, 2), before.mid(2, 2));
    QVERIFY2(after.at(1).endsWith(QLatin1String("|2021-05-06")), qPrintable(after.at(1)));
    QVERIFY2(after.at(4).startsWith(QLatin1String("102|B00000001|0|1|2021-05-06|2021-05-06|")),
             qPrintable(after.at(4)));
}

void TestMainWindow::modifiedEnterDoesNothing_data()
{
    addBackendColumn();
    QTest::addColumn<QString>("on");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("acts");
    for (Backend b : TestDb::backends()) {
        QTest::newRow(qPrintable(tag(b, "Ctrl+Enter in the barcode box")))
            << b << "edCode" << int(Qt::Key_Return) << int(Qt::ControlModifier) << false;
        QTest::newRow(qPrintable(tag(b, "Alt+Enter in the barcode box")))
            << b << "edCode" << int(Qt::Key_Return) << int(Qt::AltModifier) << false;
        QTest::newRow(qPrintable(tag(b, "Ctrl+keypad Enter on the update button")))
            << b << "btMod" << int(Qt::Key_Enter) << int(Qt::ControlModifier | Qt::KeypadModifier) << false;
        QTest::newRow(qPrintable(tag(b, "Alt+Enter on the update button")))
            << b << "btMod" << int(Qt::Key_Return) << int(Qt::AltModifier) << false;
        QTest::newRow(qPrintable(tag(b, "Shift+Enter in the barcode box")))
            << b << "edCode" << int(Qt::Key_Return) << int(Qt::ShiftModifier) << false;
        QTest::newRow(qPrintable(tag(b, "Shift+Enter on the update button")))
            << b << "btMod" << int(Qt::Key_Return) << int(Qt::ShiftModifier) << false;
        QTest::newRow(qPrintable(tag(b, "Shift+keypad Enter on the find button")))
            << b << "btFind" << int(Qt::Key_Enter) << int(Qt::ShiftModifier | Qt::KeypadModifier) << false;
        QTest::newRow(qPrintable(tag(b, "Enter on the find button")))
            << b << "btFind" << int(Qt::Key_Return) << int(Qt::NoModifier) << true;
        QTest::newRow(qPrintable(tag(b, "keypad Enter in the barcode box")))
            << b << "edCode" << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << true;
        QTest::newRow(qPrintable(tag(b, "keypad Enter on the update button")))
            << b << "btMod" << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << true;
    }
}

void TestMainWindow::modifiedEnterDoesNothing()
{
    QFETCH(Backend, backend);
    QFETCH(QString, on);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, acts);
    Fixture f(backend);
    f.c<QCheckBox>("cbOK")->setChecked(false);
    const bool onButton = on == QLatin1String("btMod");
    if (onButton)
        f.lookUp(QStringLiteral("a00000001"));
    const QStringList before = stored(backend);
    f.edCode()->setText(QStringLiteral("A00000001"));
    f.window->findChild<QWidget *>(on)->setFocus();

    f.key(Qt::Key(key), Qt::KeyboardModifiers(modifiers));

    if (onButton)
        QCOMPARE(stored(backend) != before, acts);
    else
        QCOMPARE(f.window->CurBookCode(), acts ? QStringLiteral("101") : QString());
}

void TestMainWindow::tabLeavesDatePicker_data()
{
    addBackendColumn();
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("to");
    const Backend b = Backend::SQLite;
    QTest::newRow("Tab") << b << int(Qt::NoModifier) << QStringLiteral("btMod");
    QTest::newRow("Shift+Tab") << b << int(Qt::ShiftModifier) << QStringLiteral("btFind");
}

// One Tab from the date picker reaches the next control, from whichever part
// of the date; the arrow keys still walk and change the parts.
void TestMainWindow::tabLeavesDatePicker()
{
    QFETCH(Backend, backend);
    QFETCH(int, modifiers);
    QFETCH(QString, to);
    Fixture f(backend);
    auto *date = f.c<QDateEdit>("edDate");
    date->setDate(NewDate);
    f.key(Qt::Key_F4);
    QCOMPARE(f.focus(), date);
    // Left from the first part stays there; Right moves on; Up changes it.
    f.key(Qt::Key_Right);
    f.key(Qt::Key_Up);
    QVERIFY(date->date() != NewDate);

    f.key(Qt::Key_Tab, Qt::KeyboardModifiers(modifiers));
    QCOMPARE(f.focus(), f.window->findChild<QWidget *>(to));
}

void TestMainWindow::datePickerShowsLongDate_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("shown");
    QTest::newRow("Chinese") << "zh_CN"
                             << "2021年5月6日";
    QTest::newRow("American") << "en_US"
                              << "May 6, 2021";
    QTest::newRow("German") << "de_DE"
                            << "6. Mai 2021";
}

// The system's long date format, without the day of the week.
void TestMainWindow::datePickerShowsLongDate()
{
    QFETCH(QString, locale);
    QFETCH(QString, shown);
    const QLocale before;
    QLocale::setDefault(QLocale(locale));
    Fixture f(Backend::SQLite);
    QLocale::setDefault(before);
    auto *date = f.c<QDateEdit>("edDate");
    date->setDate(NewDate);
    QCOMPARE(date->text(), shown);
}

void TestMainWindow::incompleteDateWritesNothing_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<int>("key"); // pressed while the picker has the focus
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("completed");
    QTest::newRow("American, F5") << "en_US" << false << int(Qt::Key_F5) << "May 6, 19"
                                  << "May 6, 1999";
    QTest::newRow("American, F5, confirming") << "en_US" << true << int(Qt::Key_F5) << "May 6, 19"
                                              << "May 6, 1999";
    QTest::newRow("American, Enter") << "en_US" << false << int(Qt::Key_Return) << "May 6, 19"
                                     << "May 6, 1999";
    QTest::newRow("German, F5") << "de_DE" << false << int(Qt::Key_F5) << "6. Mai 19"
                                << "6. Mai 1999";
    QTest::newRow("Chinese, F5") << "zh_CN" << false << int(Qt::Key_F5) << "19年5月6日"
                                 << "1999年5月6日";
}

// The year half retyped and F5 at once: the picker still holds the date it
// had, which its text no longer shows. Nothing is written; a message says
// why; the focus and the text stay in the picker, where the date can be
// finished and then written.
void TestMainWindow::incompleteDateWritesNothing()
{
    QFETCH(QString, locale);
    QFETCH(bool, confirm);
    QFETCH(int, key);
    QFETCH(QString, shown);
    QFETCH(QString, completed);
    const QLocale before;
    QLocale::setDefault(QLocale(locale));
    Fixture f(Backend::SQLite);
    QLocale::setDefault(before);
    f.c<QCheckBox>("cbOK")->setChecked(confirm);
    auto *date = f.c<QDateEdit>("edDate");
    date->setDate(NewDate);
    f.lookUp(QStringLiteral("a00000001"));
    const QStringList rows = stored(Backend::SQLite);

    f.key(Qt::Key_F4);
    QCOMPARE(f.focus(), date);
    // The year: its two last digits away, then "19".
    const int yearEnd = int(date->text().indexOf(QLatin1String("2021"))) + 4;
    date->findChild<QLineEdit *>()->setCursorPosition(yearEnd);
    f.key(Qt::Key_Backspace);
    f.key(Qt::Key_Backspace);
    f.key(Qt::Key_Backspace);
    f.key(Qt::Key_Backspace);
    QTest::keyClicks(f.focus(), QStringLiteral("19"));
    QCOMPARE(date->text(), shown);

    {
        BoxAnswerer answerer({QMessageBox::Yes});
        f.key(Qt::Key(key));
        QCOMPARE(answerer.boxes.size(), 1);
        QCOMPARE(answerer.boxes.front().title, Prompt);
        QVERIFY2(
            answerer.boxes.front().text.contains(QStringLiteral("“") + shown + QStringLiteral("”不是一个完整的日期")),
            qPrintable(answerer.boxes.front().text));
        QCOMPARE(stored(Backend::SQLite), rows);
        QCOMPARE(f.focus(), date);
        QCOMPARE(date->text(), shown);
    }

    // Finished, the date the picker shows is the one written.
    QTest::keyClicks(f.focus(), QStringLiteral("99"));
    QCOMPARE(date->text(), completed);
    BoxAnswerer answerer({QMessageBox::Yes});
    f.key(Qt::Key_F5);
    QCOMPARE(answerer.texts(), confirm ? (QStringList{Question, Done}) : QStringList());
    QCOMPARE(TestDb::rows(Backend::SQLite, QStringLiteral("select bm_date from lib_bianma where bm_code=101"))
                 .front()
                 .left(10),
             QStringLiteral("1999-05-06"));
}

void TestMainWindow::datePickerShowsWholeDate_data()
{
    QTest::addColumn<QString>("locale");
    QTest::newRow("Chinese") << "zh_CN";
    QTest::newRow("American") << "en_US";
    QTest::newRow("German") << "de_DE";
}

// Every day of a year, the longest month names and the widest digits among
// them, shows whole in the picker: no part of it scrolled out of sight.
void TestMainWindow::datePickerShowsWholeDate()
{
    QFETCH(QString, locale);
    const QLocale before;
    QLocale::setDefault(QLocale(locale));
    Fixture f(Backend::SQLite);
    QLocale::setDefault(before);
    auto *date = f.c<QDateEdit>("edDate");
    auto *text = date->findChild<QLineEdit *>();
    QVERIFY(text);
    // QLineEdit keeps two pixels clear on either side of its text.
    const int room = text->contentsRect().marginsRemoved(text->textMargins()).width() - 2 * 2;
    QString widest;
    int widestPixels = 0;
    for (QDate d(2026, 1, 1); d.year() == 2026; d = d.addDays(1)) {
        date->setDate(d);
        const int pixels = text->fontMetrics().horizontalAdvance(text->text());
        if (pixels > widestPixels) {
            widestPixels = pixels;
            widest = text->text();
        }
    }
    QVERIFY2(
        widestPixels <= room,
        qPrintable(
            QStringLiteral("\"%1\" takes %2 pixels, the picker shows %3").arg(widest).arg(widestPixels).arg(room)));
}

// A text longer than its room keeps the layout's sizing and shows whole as
// the label's tooltip; a text that fits has none.
void TestMainWindow::cutLabelsHaveTooltips()
{
    const QString title =
        QStringLiteral("中华人民共和国图书馆事业发展史料汇编（第一辑至第十辑合订本，附索引与勘误表）");
    const QString author = QStringLiteral("中国图书馆学会 国家图书馆 编 李某某 王某某 校");
    Fixture f(Backend::SQLite, [&](Backend b) {
        GuiTest::buildLibrary(b, {}, title, author);
        TestDb::exec(b, QStringLiteral("update lib_bianma set bm_bookid='978-7-5013-0000-0-ISBN-TOO-LONG-FOR-ITS-ROOM' "
                                       "where bm_code=101"));
    });

    f.lookUp(QStringLiteral("a00000001"));
    QCOMPARE(f.c<QLabel>("lbV1")->toolTip(), title);
    QCOMPARE(f.c<QLabel>("lbV2")->toolTip(), QStringLiteral("978-7-5013-0000-0-ISBN-TOO-LONG-FOR-ITS-ROOM"));
    QCOMPARE(f.c<QLabel>("lbV4")->toolTip(), author);
    QCOMPARE(f.c<QLabel>("lbV3")->toolTip(), QString());
    QCOMPARE(f.c<QLabel>("lbV5")->toolTip(), QString());
    QCOMPARE(f.c<QLabel>("lbV4")->width(), 169);

    f.lookUp(QStringLiteral("b00000001"));
    for (const char *name : {"lbV1", "lbV2", "lbV3", "lbV4", "lbV5"})
        QVERIFY2(f.c<QLabel>(name)->toolTip().isEmpty(), name);
}

enum class EndRequest { CtrlEnd, ScrollBarDragged, ScrollBarToBottom, PageDownPastEnd };
Q_DECLARE_METATYPE(EndRequest)

void TestMainWindow::endOfGridReadsOn_data()
{
    addBackendColumn();
    QTest::addColumn<EndRequest>("request");
    for (Backend b : TestDb::backends()) {
        QTest::newRow(qPrintable(tag(b, "Ctrl+End"))) << b << EndRequest::CtrlEnd;
        QTest::newRow(qPrintable(tag(b, "scroll bar dragged to its bottom"))) << b << EndRequest::ScrollBarDragged;
        QTest::newRow(qPrintable(tag(b, "scroll bar's Bottom"))) << b << EndRequest::ScrollBarToBottom;
        QTest::newRow(qPrintable(tag(b, "PageDown from the last row read"))) << b << EndRequest::PageDownPastEnd;
    }
}

// The first screen is read lazily; asking for the end reads on until the
// copy asked for is shown.
void TestMainWindow::endOfGridReadsOn()
{
    QFETCH(Backend, backend);
    QFETCH(EndRequest, request);
    constexpr int Copies = 300;
    Fixture f(backend, [](Backend b) { buildLargeRecord(b, Copies); });
    f.lookUp(QStringLiteral("B00000001"));
    auto *grid = f.c<QTableView>("dbgTiaoMa");
    QAbstractItemModel *m = grid->model();
    QCOMPARE(m->rowCount(), CopyList::FetchRows);
    QScrollBar *scroll = grid->verticalScrollBar();

    int wanted = Copies - 1;
    switch (request) {
    case EndRequest::CtrlEnd:
        grid->setFocus();
        f.key(Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(grid->currentIndex().row(), wanted);
        break;
    case EndRequest::ScrollBarDragged:
        scroll->setSliderDown(true);
        scroll->setValue(scroll->maximum());
        scroll->setSliderDown(false);
        break;
    case EndRequest::ScrollBarToBottom:
        scroll->triggerAction(QAbstractSlider::SliderToMaximum);
        break;
    case EndRequest::PageDownPastEnd: {
        grid->setFocus();
        grid->setCurrentIndex(m->index(CopyList::FetchRows - 1, 0));
        f.key(Qt::Key_PageDown);
        wanted = grid->currentIndex().row();
        QVERIFY2(wanted > CopyList::FetchRows - 1, qPrintable(QString::number(wanted)));
        break;
    }
    }
    QVERIFY(m->rowCount() > wanted);
    if (request != EndRequest::PageDownPastEnd)
        QCOMPARE(m->rowCount(), Copies);
    // The copy asked for is on screen.
    QCoreApplication::processEvents();
    const QRect cell = grid->visualRect(m->index(wanted, 0));
    QVERIFY2(grid->viewport()->rect().contains(cell),
             qPrintable(QStringLiteral("row %1 at y %2").arg(wanted).arg(cell.y())));
}

// Each corrected date as described, in both windows: its check box is there
// under the described name with the described text; checked alone, it is
// what the batch window starts with and what F5 writes: the described
// column, no other date.
void TestMainWindow::eachDescribedDateHasItsBox_data()
{
    QTest::addColumn<int>("date");
    for (int d = 0; d < CorrectedDates::Count; ++d)
        QTest::newRow(CorrectedDates::date(d).column) << d;
}

void TestMainWindow::eachDescribedDateHasItsBox()
{
    QFETCH(int, date);
    const Backend b = Backend::SQLite;
    Fixture f(b);
    DateChoices alone;
    for (int d = 0; d < CorrectedDates::Count; ++d) {
        auto *box = f.c<QCheckBox>(CorrectedDates::date(d).checkBox);
        QCOMPARE(box->text(), CorrectedDates::date(d).labelText());
        box->setChecked(d == date);
        alone.set(d, d == date);
    }
    {
        TBatch batch(NewDate, alone, f.window.get());
        for (int d = 0; d < CorrectedDates::Count; ++d) {
            auto *box = GuiTest::control<QCheckBox>(&batch, CorrectedDates::date(d).checkBox);
            QCOMPARE(box->text(), CorrectedDates::date(d).labelText());
            QCOMPARE(box->isChecked(), d == date);
        }
        QVERIFY(batch.dateChoices() == alone);
    }

    // Each date of record 101 and its copies, as stored, cut to the day.
    const auto dates = [b] {
        QList<QStringList> out;
        for (const CorrectedDate &d : CorrectedDates::All) {
            const bool record = d.level == DateLevel::Record;
            QStringList values;
            for (const QString &v :
                 TestDb::rows(b, QStringLiteral("select %1 from %2 where %3=101 order by %4")
                                     .arg(QLatin1String(d.column), QLatin1String(d.table),
                                          record ? QStringLiteral("bm_code") : QStringLiteral("tm_code"),
                                          record ? QStringLiteral("bm_code") : QStringLiteral("tm_barcode"))))
                values << v.left(10);
            out << values;
        }
        return out;
    };
    f.c<QDateEdit>("edDate")->setDate(NewDate);
    f.c<QCheckBox>("cbD4")->setChecked(true);
    f.lookUp(QStringLiteral("a00000001"));
    const QList<QStringList> before = dates();
    BoxAnswerer answerer({QMessageBox::Yes});
    f.key(Qt::Key_F5);
    QCOMPARE(answerer.texts(), QStringList({Question, Done}));
    const QList<QStringList> after = dates();
    for (int d = 0; d < CorrectedDates::Count; ++d)
        QCOMPARE(after.at(d),
                 d == date ? QStringList(before.at(d).size(), QStringLiteral("2021-05-06")) : before.at(d));
}

int main(int argc, char **argv)
{
    return GuiTest::runTests<TestMainWindow>(argc, argv);
}

#include "tst_mainwindow.moc"
