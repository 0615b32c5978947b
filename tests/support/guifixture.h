#pragma once

#include "app/appsetup.h"
#include "app/zentorapplication.h"
#include "forms/frmZentorMain.h"
#include "platform/database.h"
#include "support/testdb.h"

#include <QApplication>
#include <QDate>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <functional>
#include <memory>

class QLineEdit;
class QScreen;
class QPushButton;

// What the tests that drive a window or a dialog from the keyboard share: the
// message boxes they meet, the controls they find by name, the catalogue they
// start from and the main window opened on it.
namespace GuiTest {

using TestDb::Backend;

// What the main window asks before it updates, and says when it is done:
// required texts, pinned exactly.
inline const QString Question = QStringLiteral("您真的需要修改吗？");
inline const QString Done = QStringLiteral("处理完成！");

// The screens of SmallScreens(): a 1024 x 768 one, and a 1920 x 1200 one
// scaled twice (960 x 600 to Qt), as QT_SCALE_FACTOR=2 makes it.
inline const QString SmallScreen = QStringLiteral("1024 x 768");
inline const QString ScaledScreen = QStringLiteral("1920 x 1200 at scale 2");

// Writes into `folder` the screens SmallScreen and ScaledScreen side by side
// for Qt's offscreen platform, and returns the platform's name with them
// ("offscreen:configfile=...").
QByteArray SmallScreens(const QString &folder);

// Runs the test object `Test` in the application as the program sets it up;
// the tests close windows and dialogs, which must not end the application.
// With `smallScreens`, on the offscreen platform, the screens are
// SmallScreens() (else it has one of 800 x 600).
template <typename Test>
int runTests(int argc, char **argv, bool smallScreens = false)
{
    // The main window's journal of corrections goes to a folder of this run.
    QTemporaryDir dataHome;
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.isEmpty() || platform == "offscreen")
        qputenv("QT_QPA_PLATFORM", smallScreens ? SmallScreens(dataHome.path()) : QByteArray("offscreen"));
    qputenv("XDG_DATA_HOME", dataHome.path().toLocal8Bit());
    ZentorApplication app(argc, argv);
    SetUpApplication(app);
    QApplication::setQuitOnLastWindowClosed(false);
    Test test;
    return QTest::qExec(&test, argc, argv);
}

// One modal message box as it was shown.
struct Box {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

// Answers the modal message boxes that come up while it lives, one after the
// other: each gets the next of the given answers, or OK when none is left.
// Every box is recorded as it was shown. A box without the button of its
// answer is rejected, or with EscapeButton gets its escape button pressed
// when it has one.
class BoxAnswerer : public QObject
{
public:
    enum class Unanswerable { Reject, EscapeButton };

    explicit BoxAnswerer(QList<QMessageBox::StandardButton> answers = {},
                         Unanswerable unanswerable = Unanswerable::Reject);

    QList<Box> boxes;

    // The error reports (critical boxes) among the boxes.
    QList<Box> reports() const;
    // The texts of all boxes, in order.
    QStringList texts() const;

private:
    void arm();
    void answer();

    QList<QMessageBox::StandardButton> m_answers;
    Unanswerable m_unanswerable;
};

// A control of `window` by its name; the names are what the tests rely on.
template <typename T>
T *control(QWidget *window, const char *name)
{
    T *c = window->findChild<T *>(QLatin1String(name));
    if (!c)
        qFatal("%s has no %s named %s", window->metaObject()->className(), T::staticMetaObject.className(), name);
    return c;
}

template <typename T>
T *control(QWidget &window, const char *name)
{
    return control<T>(&window, name);
}

// The two storage places, 1 and 2.
void insertStoragePlaces(Backend b);

// Drops `leftOvers` (tables a test that failed half-way may have left
// renamed) and the catalogue, and makes it again with two records; record 101,
// titled `title101` by `author101`, has two copies in two places, one without
// a shelving date; record 102 has one copy.
void buildLibrary(Backend b, const QStringList &leftOvers, const QString &title101, const QString &author101);

// The main window on "LibDB", opened on the test data source of one backend
// after `build` has made its catalogue; with a valid `date`, that date is set
// in the window's date box.
class WindowFixture
{
public:
    WindowFixture(Backend backend, const std::function<void(Backend)> &build, QDate date = {});
    ~WindowFixture();

    template <typename T>
    T *c(const char *name) const
    {
        return control<T>(window.get(), name);
    }
    QLineEdit *edCode() const;
    QPushButton *btMod() const;
    QWidget *focus() const;

    // The five labels of the record, as shown.
    QStringList labels() const;
    // Grid rows in the order shown, cells joined with '|'.
    QStringList grid() const;
    int gridRows() const { return grid().size(); }

    // A key pressed and released on the control that has the focus; returns
    // the milliseconds it took, message boxes included.
    qint64 key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) const;

    // Waits as long as a person takes at least to see a record after a
    // lookup: the window takes an Enter or F5 sooner for part of the scan.
    static void readRecord() { QTest::qWait(TZentorMain::ScanBurstMs + 50); }

    Backend b;
    Database db;
    std::unique_ptr<TZentorMain> window;
    bool active = false;
};

// Moves the shown `window` onto the screen named `name`, centred there;
// returns that screen, or null when there is none of that name.
QScreen *putOnScreen(QWidget *window, const QString &name);

// "x,y w x h", for messages.
QString rectText(const QRect &r);

// The controls of `window` that can't be worked or read as it is laid out
// now, each as "name: why": a control shown partly outside the window, a
// button or check box narrower than its caption, a label narrower than its
// text or lower than its wrapped lines, a box narrower than it needs, a list
// too low to show a few rows. Empty when every control is whole.
QStringList cutControls(QWidget *window);

} // namespace GuiTest
