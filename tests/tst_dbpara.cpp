// The connection-parameters dialog TDbPara: filling the boxes from the profile,
// the window's layout and keys, expanding, and saving the profile into real
// hive files (ZENTOR_REGISTRY_FILE points at a fresh folder for every test).
//
// Refused saves need file modes that bind. Root's do not, so there each such
// case runs again as the user "nobody": a copy of this executable, started with
// the one test function and data row, finds the prepared folder in
// ZENTOR_DBPARA_REFUSED_DIR and does the dialog part; this process prepares the
// files beforehand and checks them afterwards.

#include "app/zentorapplication.h"
#include "common/unGlobal.h"
#include "common/zentorerror.h"
#include "forms/errorreport.h"
#include "forms/fonts.h"
#include "forms/frmDbPara.h"
#include "platform/connectionprofile.h"
#include "platform/registry.h"
#include "support/files.h"
#include "support/guifixture.h"
#include "support/hivetext.h"

#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace {

// The caption and the save failure's message are required texts, pinned exactly.
const QString Caption = QStringLiteral("设置数据库【Lib】连接参数");
const QString SaveFailedText =
    QStringLiteral("保存您配置的参数失败！在WinNT/2000/XP中只能Administrator用户才有权修改，请与系统管理员联系！");
// Its presence makes init() skip the folder setup, and a non-empty value sends refusedSave() down
// the branch that runs just the dialog part.
const char RefusedDirVariable[] = "ZENTOR_DBPARA_REFUSED_DIR";
// Exit code of the unprivileged run when it could not become "nobody".
constexpr int CannotSwitchUser = 97;

using GuiTest::Box;
using GuiTest::control;

using GuiTest::BoxAnswerer;
using TestFiles::readFile;
using TestFiles::writeFile;
using TestHive::loginDigits;

// The dialog's fixtures are LF exports.
QByteArray profileHive(const QByteArray &values)
{
    // Tests that compare the hive byte for byte with this text, such as
    // storedLoginBytesSurviveResave(), rely on a save keeping this header and these line ends.
    return TestHive::profileHive(values, TestHive::Regedit4, TestHive::LineEnds::LF);
}

// The error reports among the boxes, as the messages they show.
QStringList reports(const QList<Box> &boxes)
{
    QStringList texts;
    // Icon, title and buttons must all match. A warning, an information box or a critical box
    // under another title is left out, so callers that want to exclude those check the whole list
    // of boxes as well.
    for (const Box &b : boxes)
        if (b.icon == QMessageBox::Critical && b.title == ApplicationTitle && b.buttons == QMessageBox::Ok)
            texts.append(b.text);
    return texts;
}

// Whether file modes bind this process in `dir` (they don't for root).
bool modesBind(const QString &dir)
{
    // AT_EACCESS tests the effective user, the one whose rights decide a write. The result means
    // something only once the folder's write bits are cleared: for a folder that is still writable
    // it is false for an ordinary user too.
    return ::faccessat(AT_FDCWD, QFile::encodeName(dir).constData(), W_OK, AT_EACCESS) != 0;
}

} // namespace

// Qt Test runs each private slot as a test, once for every row of its _data slot, with init()
// before and cleanup() after each row. The rows share nothing but the two members, which init()
// sets afresh, and the environment variable naming the hive.
class TestDbPara : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void creation_data();
    void creation();
    void layout();
    void expandsOnce();
    void escapeDoesNothing();
    void enterWalksToSaveButton();
    void enterAtFirstShowCancels();
    void modifiedEnterDoesNothing_data();
    void modifiedEnterDoesNothing();
    void saveToNewHive_data();
    void saveToNewHive();
    void saveKeepsRestOfHive();
    void refusedSave_data();
    void refusedSave();
    void storedLoginBytesSurviveResave_data();
    void storedLoginBytesSurviveResave();
    void characterOutsideCodePageIsRefused_data();
    void characterOutsideCodePageIsRefused();

private:
    // Returns false if the window does not become active in time. Callers wrap it in QVERIFY,
    // because checks on QApplication::focusWidget() mean nothing while the window is inactive.
    bool show(TDbPara &dialog);
    // A failed QVERIFY in here leaves just this helper: the test is marked as failed, but its
    // caller carries on with the next line.
    void expand(TDbPara &dialog);
    // `report` is the message expected in an error report, empty for none; `informed` says whether
    // the save-failure information box is expected, `staysOpen` whether the dialog is still
    // visible afterwards.
    void runRefusedSave(const QString &report, bool informed, bool staysOpen);

    // Owns the folder and deletes it with its contents when reset. It stays null in the
    // unprivileged run.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Path of the hive this process checks. saveToNewHive() and refusedSave() move it and must
    // then set ZENTOR_REGISTRY_FILE again; in the unprivileged run it stays empty.
    QString m_hive;
};

void TestDbPara::init()
{
    // m_dir is null and m_hive empty after this return, so the test must branch off before it
    // touches either.
    if (qEnvironmentVariableIsSet(RefusedDirVariable))
        return; // the unprivileged run: the folder is given
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_hive = m_dir->filePath(QStringLiteral("registry.reg"));
    // Set before the test body builds its dialog and overwritten for each row, so a path from the
    // row before does not carry over.
    qputenv("ZENTOR_REGISTRY_FILE", QFile::encodeName(m_hive));
}

void TestDbPara::cleanup()
{
    // The dialogs are locals of the tests and gone by now, but a message box left open by a failed
    // test could still take the focus in the next one.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox *>(w))
            w->close();
    // Deleting the folder needs write permission in it, which is why refusedSave() restores the
    // modes before it returns. On a null pointer this does nothing.
    m_dir.reset();
}

bool TestDbPara::show(TDbPara &dialog)
{
    dialog.show();
    // show() returns before the window system has activated the window, so the wait is needed
    // before keys are sent or the focus is read.
    return QTest::qWaitForWindowActive(&dialog);
}

void TestDbPara::expand(TDbPara &dialog)
{
    QTest::mouseClick(control<QPushButton>(dialog, "btMod"), Qt::LeftButton);
    QVERIFY(control<QGroupBox>(dialog, "grbBox")->isVisible());
}

void TestDbPara::creation_data()
{
    QTest::addColumn<QByteArray>("hive"); // null: no hive file
    QTest::addColumn<QString>("odbc");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("pass");
    QTest::addColumn<QString>("report"); // the error's message; empty: none

    // A default QByteArray is null, which creation() takes as "write no file". An empty but
    // existing profile goes through profileHive("") instead.
    QTest::newRow("no hive") << QByteArray() << ""
                             << ""
                             << ""
                             << "";
    // The key "Library" begins with the profile's own key name "Lib". If keys were matched by
    // prefix, "Other" would show up in the data-source box.
    QTest::newRow("other profile only") << QByteArray(
        "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\QuorvanSoft\\Library]\n"
        "\"ODBCNAME\"=\"Other\"\n\"USERNAME\"=\""
        + loginDigits("sa") + "\"\n") << ""
                                        << ""
                                        << ""
                                        << "";
    QTest::newRow("profile without values") << profileHive("") << ""
                                            << ""
                                            << ""
                                            << "";
    // Blanks around the stored digits are dropped before decoding, while blanks encoded in the
    // digits are kept. The password is stored as digits plus one blank and still shows as " p;}=密
    // " with both its own spaces.
    QTest::newRow("saved profile, trimmed")
        << profileHive("\"ODBCNAME\"=\"  图书 PG  \"\n\"USERNAME\"=\" " + loginDigits("管理员")
                       + "  \"\n"
                         "\"PASSWORD\"=\""
                       + loginDigits(" p;}=密 ") + " \"\n")
        << "图书 PG"
        << "管理员"
        << " p;}=密 "
        << "";
    // Five digits do not divide into groups of four: the user name stays empty without a report,
    // and the password after it is still read.
    QTest::newRow("login length not a multiple of four")
        << profileHive("\"ODBCNAME\"=\"LibPG\"\n\"USERNAME\"=\"37193\"\n\"PASSWORD\"=\"" + loginDigits("pw") + "\"\n")
        << "LibPG"
        << ""
        << "pw"
        << "";
    // Eight characters pass the length rule, so the 'x' is met while converting the first group,
    // "37x9". That error ends the reading: the data-source name is already in its box, and the
    // valid password stays unread.
    QTest::newRow("user name not a digit form") << profileHive(
        "\"ODBCNAME\"=\"LibPG\"\n\"USERNAME\"=\"37x93719\"\n\"PASSWORD\"=\"" + loginDigits("pw") + "\"\n")
                                                << "LibPG"
                                                << ""
                                                << ""
                                                << "'x' is not a valid integer value";
    // Four characters, so the length is right and the blank inside is what fails. The user name
    // was read before the password and keeps its box.
    QTest::newRow("password not a digit form")
        << profileHive("\"ODBCNAME\"=\"LibPG\"\n\"USERNAME\"=\"" + loginDigits("sa") + "\"\n\"PASSWORD\"=\"3 19\"\n")
        << "LibPG"
        << "sa"
        << ""
        << "' ' is not a valid integer value";
    // A value of the wrong type is an error too, not an empty text. As with a bad digit, the
    // password after it is not read.
    QTest::newRow("user name stored as a number") << profileHive(
        "\"ODBCNAME\"=\"LibPG\"\n\"USERNAME\"=dword:00000007\n\"PASSWORD\"=\"" + loginDigits("pw") + "\"\n")
                                                  << "LibPG"
                                                  << ""
                                                  << ""
                                                  << "Invalid data type for 'USERNAME'";
}

void TestDbPara::creation()
{
    QFETCH(QByteArray, hive);
    QFETCH(QString, odbc);
    QFETCH(QString, user);
    QFETCH(QString, pass);
    QFETCH(QString, report);

    if (!hive.isNull())
        QVERIFY(writeFile(m_hive, hive));
    const QByteArray before = readFile(m_hive);

    // Has to exist before the dialog, since the profile is read during construction and a bad
    // login raises its box there.
    BoxAnswerer answerer({}, BoxAnswerer::Unanswerable::EscapeButton);
    TDbPara dialog;
    QCOMPARE(reports(answerer.boxes), report.isEmpty() ? QStringList() : QStringList{ErrorReportText(report)});
    // Equal counts mean that each box shown was an error report; a box of another kind would make
    // the first number larger.
    QCOMPARE(answerer.boxes.size(), reports(answerer.boxes).size());

    QCOMPARE(dialog.windowTitle(), Caption);
    QCOMPARE(control<QLineEdit>(dialog, "edOdbc")->text(), odbc);
    QCOMPARE(control<QLineEdit>(dialog, "edUser")->text(), user);
    QCOMPARE(control<QLineEdit>(dialog, "edPass")->text(), pass);
    QVERIFY(show(dialog));
    // Reading changes nothing.
    QCOMPARE(readFile(m_hive), before);
    // QByteArray compares null and empty as equal, so the comparison of contents would not notice
    // an empty hive file created by reading.
    QCOMPARE(QFile::exists(m_hive), !hive.isNull());
}

void TestDbPara::layout()
{
    BoxAnswerer answerer({}, BoxAnswerer::Unanswerable::EscapeButton);
    TDbPara dialog;
    QCOMPARE(dialog.windowTitle(), Caption);
    // The dialog's size and the hidden group's box are required layout, pinned in pixels.
    QCOMPARE(dialog.size(), QSize(483, 105));
    // With minimum and maximum both equal to the size, the window cannot be resized by the user.
    QCOMPARE(dialog.minimumSize(), QSize(483, 105));
    QCOMPARE(dialog.maximumSize(), QSize(483, 105));
    const Qt::WindowFlags flags = dialog.windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowTitleHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));

    auto *group = control<QGroupBox>(dialog, "grbBox");
    QVERIFY(group);
    // isHidden() rather than !isVisible(): before the dialog is shown no child is visible, so just
    // isHidden() tells that the group itself was hidden.
    QVERIFY(group->isHidden());
    // The group starts at y = 112, below the collapsed window's height of 105, so it lies outside
    // the client area until the dialog is expanded.
    QCOMPARE(group->geometry(), QRect(8, 112, 465, 113));

    QVERIFY(show(dialog));
    // The keyboard tests build on this: Enter right after the first show presses btExit, and one
    // Tab leads on to btMod.
    QCOMPARE(QApplication::focusWidget(), control<QPushButton>(dialog, "btExit"));
    // Centred on the primary screen, whichever screen the mouse is on, as the
    // main window is: the window placed by its own size, the frame around it.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // The frame's total extra width plus its extra height. With 8 pixels of side borders and 35 of
    // title bar and lower edge it is 43, and the two centres may then differ by 45 pixels,
    // horizontal and vertical distance added together.
    const int frame =
        dialog.frameGeometry().width() - dialog.width() + dialog.frameGeometry().height() - dialog.height();
    QVERIFY2((dialog.frameGeometry().center() - screen.center()).manhattanLength() <= 2 + frame,
             qPrintable(QStringLiteral("window at %1,%2").arg(dialog.x()).arg(dialog.y())));

    // One "*" for every character in the login boxes, the data-source name in clear.
    const QString typed = QStringLiteral("p密;x");
    // `typed` holds four characters, so each login box must show "****"; the Chinese character
    // counts as one, not two.
    for (const char *name : {"edUser", "edPass"}) {
        auto *box = control<QLineEdit>(dialog, name);
        box->setText(typed);
        QCOMPARE(box->displayText(), QString(typed.size(), QLatin1Char('*')));
    }
    auto *odbc = control<QLineEdit>(dialog, "edOdbc");
    odbc->setText(typed);
    QCOMPARE(odbc->displayText(), typed);
    QVERIFY(answerer.boxes.isEmpty());
}

void TestDbPara::expandsOnce()
{
    TDbPara dialog;
    QVERIFY(show(dialog));
    // Taken after show(), because the frame around a window is not known before the window is on
    // screen.
    const QRect before = dialog.frameGeometry();

    expand(dialog);
    const QRect after = dialog.frameGeometry();
    // The 261 pixels include the frame, so the client height depends on the platform's decoration.
    // If title bar and borders take 30 pixels in height, the client area checked below is 483 by
    // 231.
    QCOMPARE(after.height(), 261);
    QCOMPARE(after.topLeft(), before.topLeft());
    QCOMPARE(after.width(), before.width());
    // The size has to be fixed again at the new height, or the expanded window could be resized.
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
    QCOMPARE(dialog.size(), QSize(483, 261 - (after.height() - dialog.height())));
    QVERIFY(control<QPushButton>(dialog, "btOk")->isVisible());

    // A second click on btMod must change nothing. If the button toggled, the group would vanish;
    // if it added height each time, the frame would grow.
    expand(dialog);
    QCOMPARE(dialog.frameGeometry(), after);
    QVERIFY(control<QGroupBox>(dialog, "grbBox")->isVisible());
}

void TestDbPara::escapeDoesNothing()
{
    TDbPara dialog;
    QVERIFY(show(dialog));
    // QDialog rejects on Escape by default, so the dialog has to intercept the key. It is sent to
    // the focused widget, as a real key press would be, and reaches the dialog from there.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QVERIFY(dialog.isVisible());

    expand(dialog);
    auto *pass = control<QLineEdit>(dialog, "edPass");
    pass->setFocus();
    // Repeated from an edit box, since the key takes its way through another kind of widget there.
    // The focus must not move either.
    QTest::keyClick(pass, Qt::Key_Escape);
    QVERIFY(dialog.isVisible());
    QCOMPARE(QApplication::focusWidget(), pass);
}

void TestDbPara::enterWalksToSaveButton()
{
    BoxAnswerer answerer({}, BoxAnswerer::Unanswerable::EscapeButton);
    TDbPara dialog;
    QVERIFY(show(dialog));

    // Tab to "修改数据库连接参数"; Enter presses it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), control<QPushButton>(dialog, "btMod"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QVERIFY(control<QGroupBox>(dialog, "grbBox")->isVisible());
    // Hidden widgets are skipped in the Tab order, so this leads to edOdbc because the group has
    // just become visible.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), control<QLineEdit>(dialog, "edOdbc"));

    // Enter moves from box to box to the save button, saving nothing on the way.
    const struct {
        const char *box;
        const char *typed;
    } steps[] = {{"edOdbc", "LibPG"}, {"edUser", "sa"}, {"edPass", "pw"}};
    // Each round first checks that the Enter of the round before brought the focus here; the check
    // after the loop does the same for the last box, which leads to btOk.
    for (const auto &step : steps) {
        auto *box = control<QLineEdit>(dialog, step.box);
        QCOMPARE(QApplication::focusWidget(), box);
        QTest::keyClicks(box, QLatin1String(step.typed));
        QTest::keyClick(box, Qt::Key_Return);
        // The Enter key must not alter the text it leaves behind.
        QCOMPARE(box->text(), QLatin1String(step.typed));
    }
    QCOMPARE(QApplication::focusWidget(), control<QPushButton>(dialog, "btOk"));
    QVERIFY(dialog.isVisible());
    QVERIFY(!QFile::exists(m_hive));

    // Enter on the save button saves and closes.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter, Qt::KeypadModifier);
    QVERIFY(!dialog.isVisible());
    QVERIFY(answerer.boxes.isEmpty());
    ConnectionProfile saved;
    QVERIFY(ConnectionProfile::load(saved));
    // The parentheses around the braced value keep the preprocessor from splitting it at its
    // commas into further macro arguments.
    QCOMPARE(saved, (ConnectionProfile{QStringLiteral("LibPG"), QStringLiteral("sa"), QStringLiteral("pw")}));
}

void TestDbPara::enterAtFirstShowCancels()
{
    const QByteArray hive = profileHive("\"ODBCNAME\"=\"LibPG\"\n");
    QVERIFY(writeFile(m_hive, hive));
    TDbPara dialog;
    QVERIFY(show(dialog));
    // The focus is on btExit at this point, so Enter closes the dialog without saving. The hive
    // written above must come through with the same bytes.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(readFile(m_hive), hive);
}

void TestDbPara::modifiedEnterDoesNothing_data()
{
    QTest::addColumn<QString>("on");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Shift+Enter on the cancel button") << "btExit" << int(Qt::Key_Return) << int(Qt::ShiftModifier);
    QTest::newRow("Ctrl+Enter on the cancel button") << "btExit" << int(Qt::Key_Return) << int(Qt::ControlModifier);
    // The keypad flag belongs to the key itself; Alt is the modifier that has to disable it.
    // Comparing the modifiers with Alt alone would miss this combination.
    QTest::newRow("Alt+keypad Enter on the cancel button")
        << "btExit" << int(Qt::Key_Enter) << int(Qt::AltModifier | Qt::KeypadModifier);
    QTest::newRow("Shift+Enter on the save button") << "btOk" << int(Qt::Key_Return) << int(Qt::ShiftModifier);
    QTest::newRow("Shift+keypad Enter in the data-source box")
        << "edOdbc" << int(Qt::Key_Enter) << int(Qt::ShiftModifier | Qt::KeypadModifier);
    QTest::newRow("Ctrl+Enter in the password box") << "edPass" << int(Qt::Key_Return) << int(Qt::ControlModifier);
}

// Enter with Shift, Ctrl or Alt is not Enter: no button is pressed, the
// focus stays where it is, nothing is saved.
void TestDbPara::modifiedEnterDoesNothing()
{
    QFETCH(QString, on);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    BoxAnswerer answerer({}, BoxAnswerer::Unanswerable::EscapeButton);
    TDbPara dialog;
    QVERIFY(show(dialog));
    // Expanding first makes the save button and the edit boxes visible; a hidden widget would not
    // take the focus given below.
    expand(dialog);
    control<QLineEdit>(dialog, "edOdbc")->setText(QStringLiteral("LibPG"));
    // Looked up as a plain QWidget because the rows name both buttons and edit boxes.
    QWidget *target = control<QWidget>(dialog, qPrintable(on));
    target->setFocus();

    QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));

    QVERIFY(dialog.isVisible());
    QCOMPARE(QApplication::focusWidget(), target);
    QVERIFY(!QFile::exists(m_hive));
    QVERIFY(answerer.boxes.isEmpty());
}

void TestDbPara::saveToNewHive_data()
{
    QTest::addColumn<QString>("odbc");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("pass");
    QTest::addColumn<QString>("storedOdbc");
    QTest::addColumn<QString>("storedUser"); // as typed, before encoding
    QTest::addColumn<QString>("storedPass");

    QTest::newRow("plain") << "LibPG"
                           << "sa"
                           << "secret"
                           << "LibPG"
                           << "sa"
                           << "secret";
    // Blanks and tabs go at both ends, the blank inside "图书 PG" stays. The password is trimmed as
    // well on saving, unlike on reading, where creation() expects blanks encoded in a stored
    // password to be shown.
    QTest::newRow("trimmed, Chinese and punctuation") << " \t图书 PG  "
                                                      << "  管理员\t"
                                                      << "  p;}=\"密码 \t"
                                                      << "图书 PG"
                                                      << "管理员"
                                                      << "p;}=\"密码";
    // Blank boxes are not refused: they are trimmed to empty texts and stored as such.
    QTest::newRow("blank boxes") << "   "
                                 << " "
                                 << "\t "
                                 << ""
                                 << ""
                                 << "";
}

void TestDbPara::saveToNewHive()
{
    QFETCH(QString, odbc);
    QFETCH(QString, user);
    QFETCH(QString, pass);
    QFETCH(QString, storedOdbc);
    QFETCH(QString, storedUser);
    QFETCH(QString, storedPass);

    // A folder below the temporary one: the save creates both.
    m_hive = m_dir->filePath(QStringLiteral("etc/registry.reg"));
    // init() pointed the variable at the file directly in the temporary folder, so the new path
    // has to be set before the dialog is built.
    qputenv("ZENTOR_REGISTRY_FILE", QFile::encodeName(m_hive));

    BoxAnswerer answerer({}, BoxAnswerer::Unanswerable::EscapeButton);
    {
        // The inner scope destroys this dialog before the hive is examined, so the checks below
        // see what reached the file.
        TDbPara dialog;
        QVERIFY(show(dialog));
        expand(dialog);
        control<QLineEdit>(dialog, "edOdbc")->setText(odbc);
        control<QLineEdit>(dialog, "edUser")->setText(user);
        control<QLineEdit>(dialog, "edPass")->setText(pass);
        QTest::mouseClick(control<QPushButton>(dialog, "btOk"), Qt::LeftButton);
        QVERIFY(!dialog.isVisible());
    }
    QVERIFY(answerer.boxes.isEmpty());

    {
        Registry reg;
        QVERIFY(reg.keyExists(VendorKeyPath));
        QVERIFY(reg.openKeyReadOnly(ProfileKeyPath()));
        QCOMPARE(reg.readString(QStringLiteral("ODBCNAME")), storedOdbc);
        // Compared in encoded form: the login goes into the hive as digits, not as the typed text,
        // whereas the data-source name above is stored in clear.
        QCOMPARE(reg.readString(QStringLiteral("USERNAME")), EncodeLoginText(storedUser));
        QCOMPARE(reg.readString(QStringLiteral("PASSWORD")), EncodeLoginText(storedPass));
    }
    // All three values are written, also when empty.
    const QByteArray text = readFile(m_hive);
    for (const char *name : {"\"ODBCNAME\"=", "\"USERNAME\"=", "\"PASSWORD\"="})
        QVERIFY2(text.contains(name), text.constData());

    // The next start shows what was saved.
    TDbPara again;
    // Also after blank boxes: stored empty logins must load without an error report.
    QVERIFY(answerer.boxes.isEmpty());
    QCOMPARE(control<QLineEdit>(again, "edOdbc")->text(), storedOdbc);
    QCOMPARE(control<QLineEdit>(again, "edUser")->text(), storedUser);
    QCOMPARE(control<QLineEdit>(again, "edPass")->text(), storedPass);
}

void TestDbPara::saveKeepsRestOfHive()
{
    // The three old lines are held apart so that the expected file can be made from the same text
    // by replacing just them.
    const QByteArray oldOdbc = "\"ODBCNAME\"=\"OldDsn\"";
    const QByteArray oldUser = "\"USERNAME\"=\"" + loginDigits("old") + "\"";
    const QByteArray oldPass = "\"PASSWORD\"=\"" + loginDigits("老密码") + "\"";
    // Each part guards against one kind of damage: the comment and the foreign key could be lost
    // on rewriting, EXTRA stands between two replaced values, and Archive and the
    // HKEY_CURRENT_USER key hold the same value names, which a search by name alone would
    // overwrite.
    const QByteArray before = "REGEDIT4\n\n"
                              "; written by hand\n"
                              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other\\App]\n"
                              "\"Path\"=\"C:\\\\Program Files\\\\App\"\n"
                              "\"Count\"=dword:0000002a\n\n"
                              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\QuorvanSoft\\Lib]\n"
                              + oldOdbc + "\n" + oldUser
                              + "\n"
                                "\"EXTRA\"=\"保留\"\n"
                              + oldPass
                              + "\n\n"
                                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\QuorvanSoft\\Archive]\n"
                                "\"ODBCNAME\"=\"ArchiveDsn\"\n"
                                "\"USERNAME\"=\""
                              + loginDigits("archivist")
                              + "\"\n\n"
                                "[HKEY_CURRENT_USER\\Software\\Keep]\n"
                                "\"ODBCNAME\"=\"NotOurs\"\n";
    QVERIFY(writeFile(m_hive, before));

    BoxAnswerer answerer({}, BoxAnswerer::Unanswerable::EscapeButton);
    TDbPara dialog;
    QCOMPARE(control<QLineEdit>(dialog, "edOdbc")->text(), QStringLiteral("OldDsn"));
    QCOMPARE(control<QLineEdit>(dialog, "edPass")->text(), QStringLiteral("老密码"));
    QVERIFY(show(dialog));
    expand(dialog);
    control<QLineEdit>(dialog, "edOdbc")->setText(QStringLiteral("NewDsn"));
    control<QLineEdit>(dialog, "edUser")->setText(QStringLiteral(" 新用户 "));
    control<QLineEdit>(dialog, "edPass")->setText(QStringLiteral("新;密=码}"));
    QTest::mouseClick(control<QPushButton>(dialog, "btOk"), Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
    QVERIFY(answerer.boxes.isEmpty());

    // The three values are replaced where they stood; every other byte stays.
    QByteArray expected = before;
    // replace() changes every occurrence, which is right here because each old line stands in the
    // text once: the other keys use the same names with different values.
    expected.replace(oldOdbc, "\"ODBCNAME\"=\"NewDsn\"");
    // The box was given " 新用户 " with a blank on either side; the stored digits are those of the
    // trimmed name.
    expected.replace(oldUser, "\"USERNAME\"=\"" + loginDigits("新用户") + "\"");
    expected.replace(oldPass, "\"PASSWORD\"=\"" + loginDigits("新;密=码}") + "\"");
    QCOMPARE(QString::fromUtf8(readFile(m_hive)), QString::fromUtf8(expected));
}

void TestDbPara::storedLoginBytesSurviveResave_data()
{
    QTest::addColumn<QByteArray>("userBytes"); // code page 936 bytes of the stored user name
    QTest::addColumn<QString>("shown");
    // Three bytes, 's', 'a' and 0x80, show as "sa€". On saving, the euro sign must go back to the
    // single byte 0x80.
    QTest::newRow("0x80, the euro sign") << QByteArray("sa\x80") << QStringLiteral("sa€");
    // This byte shows as the private-use character U+F8F5. A replacement character in its place
    // could not be turned back into 0xFF.
    QTest::newRow("0xFF") << QByteArray("\xFFsa") << QStringLiteral("\uF8F5sa");
    // An ordinary case for comparison: four bytes make two characters of two bytes each.
    QTest::newRow("Chinese") << QByteArray("\xB9\xDC\xC0\xED") << QStringLiteral("管理");
}

// A stored login holding code page 936's single high bytes is shown as
// Windows shows it, and saving the dialog again writes the same digits.
void TestDbPara::storedLoginBytesSurviveResave()
{
    QFETCH(QByteArray, userBytes);
    QFETCH(QString, shown);
    // Encoded from raw bytes, not from text, so the fixture does not depend on the conversion
    // between text and code page that is being tested.
    const QByteArray before = profileHive("\"ODBCNAME\"=\"LibPG\"\n\"USERNAME\"=\"" + EncodeLoginBytes(userBytes)
                                          + "\"\n\"PASSWORD\"=\"" + EncodeLoginBytes("pw\x80") + "\"\n");
    QVERIFY(writeFile(m_hive, before));

    BoxAnswerer answerer;
    TDbPara dialog;
    QCOMPARE(control<QLineEdit>(dialog, "edUser")->text(), shown);
    QCOMPARE(control<QLineEdit>(dialog, "edPass")->text(), QStringLiteral("pw€"));
    QVERIFY(show(dialog));
    expand(dialog);
    // The boxes are left untouched, so whatever differs in the file afterwards was changed by
    // decoding and encoding alone.
    QTest::mouseClick(control<QPushButton>(dialog, "btOk"), Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
    QVERIFY(answerer.boxes.isEmpty());
    QCOMPARE(readFile(m_hive), before);
}

void TestDbPara::characterOutsideCodePageIsRefused_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("named"); // what the message names; empty: no character is shown
    QTest::newRow("data-source name") << "edOdbc" << QStringLiteral("Lib한")
                                      << QStringLiteral("数据源名称中的字符“한”");
    // U+1F600 takes two UTF-16 units in a QString. The message must name the whole character;
    // working unit by unit would show half a pair.
    QTest::newRow("user name, beyond the BMP")
        << "edUser" << QStringLiteral("sa\U0001F600") << QStringLiteral("用户名中的字符“\U0001F600”");
    // The null text makes the test look for the password wording and require that the character is
    // absent, so that no part of a password appears on screen.
    QTest::newRow("password: the character is not shown") << "edPass" << QStringLiteral("pw한x") << QString();
}

// Code page 936 can't hold the character: saved, it would come back as "?".
// The dialog says so, writes nothing, stays open and goes to the box.
void TestDbPara::characterOutsideCodePageIsRefused()
{
    QFETCH(QString, box);
    QFETCH(QString, typed);
    QFETCH(QString, named);
    const QByteArray before = profileHive("\"ODBCNAME\"=\"LibPG\"\n\"USERNAME\"=\"" + loginDigits("sa") + "\"\n");
    QVERIFY(writeFile(m_hive, before));

    BoxAnswerer answerer;
    TDbPara dialog;
    QVERIFY(show(dialog));
    expand(dialog);
    // control() takes a C string; the temporary from toLatin1() lives until the end of the whole
    // statement, long enough for the call.
    control<QLineEdit>(dialog, box.toLatin1().constData())->setText(typed);
    QTest::mouseClick(control<QPushButton>(dialog, "btOk"), Qt::LeftButton);

    QCOMPARE(answerer.boxes.size(), 1);
    const Box refusal = answerer.boxes.front();
    QCOMPARE(refusal.title, QStringLiteral("提示信息"));
    QCOMPARE(refusal.icon, QMessageBox::Warning);
    QVERIFY2(refusal.text.contains(QStringLiteral("没有保存")), qPrintable(refusal.text));
    if (named.isEmpty())
        QVERIFY2(refusal.text.contains(QStringLiteral("密码中有字符")) && !refusal.text.contains(QStringLiteral("한")),
                 qPrintable(refusal.text));
    else
        QVERIFY2(refusal.text.contains(named), qPrintable(refusal.text));
    QVERIFY(dialog.isVisible());
    // Asks the dialog, not the application: the dialog remembers its focus widget even if its
    // window is not active again after the message box has closed.
    QCOMPARE(dialog.focusWidget(), control<QLineEdit>(dialog, box.toLatin1().constData()));
    QCOMPARE(readFile(m_hive), before);

    // Below the dialog, the profile refuses it as well, before writing.
    const ConnectionProfile profile{QStringLiteral("LibPG"), QStringLiteral("sa"), typed};
    try {
        // Must throw. Returning normally reaches QFAIL, and a ZentorError of another kind fails
        // the comparison in the handler.
        profile.save();
        QFAIL("saved");
    } catch (const ZentorError &e) {
        QCOMPARE(e.kind(), ZentorError::Kind::Conversion);
    }
    QCOMPARE(readFile(m_hive), before);
}

void TestDbPara::refusedSave_data()
{
    QTest::addColumn<QByteArray>("hive"); // null: no hive file
    QTest::addColumn<QString>("report");  // the error's message; empty: none
    QTest::addColumn<bool>("informed");
    QTest::addColumn<bool>("staysOpen");

    // Neither the file nor the vendor key exists, so the save already fails at the first key it
    // has to create. The user gets an error report and keeps the dialog.
    QTest::newRow("no hive, folder not writable")
        << QByteArray() << "Failed to create key SOFTWARE\\QuorvanSoft" << false << true;
    // The Archive key implies its parent, the vendor key. Creation therefore gets one level
    // further than in the row above and fails at "Lib", as the message shows.
    QTest::newRow("profile key missing, hive read-only")
        << QByteArray("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\QuorvanSoft\\Archive]\n\"ODBCNAME\"=\"A\"\n")
        << "Failed to create key SOFTWARE\\QuorvanSoft\\Lib" << false << true;
    // The profile key exists and nothing has to be created, so the refusal takes the other path:
    // the information box instead of an error report, and the dialog closes.
    QTest::newRow("profile read-only") << profileHive("\"ODBCNAME\"=\"LibPG\"\n\"USERNAME\"=\"" + loginDigits("sa")
                                                      + "\"\n")
                                       << "" << true << false;
}

void TestDbPara::refusedSave()
{
    QFETCH(QByteArray, hive);
    QFETCH(QString, report);
    QFETCH(bool, informed);
    QFETCH(bool, staysOpen);

    const QString given = qEnvironmentVariable(RefusedDirVariable);
    if (!given.isEmpty()) {
        // The unprivileged run.
        QVERIFY2(modesBind(given), "file modes do not bind the unprivileged run");
        qputenv("ZENTOR_REGISTRY_FILE", QFile::encodeName(given + QStringLiteral("/registry.reg")));
        runRefusedSave(report, informed, staysOpen);
        return;
    }

    // <temp>/hive holds the hive (if any) and cannot be written; <temp>/bin a
    // copy of this program that "nobody" can reach.
    const QString hiveDir = m_dir->filePath(QStringLiteral("hive"));
    const QString binDir = m_dir->filePath(QStringLiteral("bin"));
    QVERIFY(QDir().mkpath(hiveDir));
    QVERIFY(QDir().mkpath(binDir));
    m_hive = hiveDir + QStringLiteral("/registry.reg");
    qputenv("ZENTOR_REGISTRY_FILE", QFile::encodeName(m_hive));
    if (!hive.isNull()) {
        QVERIFY(writeFile(m_hive, hive));
        // Mode 0444: the dialog can still read the profile, but the file cannot be opened for
        // writing.
        QVERIFY(QFile::setPermissions(m_hive, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    }
    const auto readOnlyDir =
        QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    // Mode 0555. The temporary folder was private to its owner; now other users can pass through
    // it, and no ordinary user can write in it. This has to follow the creation of the folders and
    // the hive above.
    QVERIFY(QFile::setPermissions(m_dir->path(), readOnlyDir));
    QVERIFY(QFile::setPermissions(hiveDir, readOnlyDir));
    // Works through its destructor so that the modes come back on every way out, including the
    // returns hidden in QVERIFY and QSKIP. The bin folder needs no entry: it is made read-only
    // just in the root branch, and root can delete it regardless.
    struct RestoreModes {
        QString dir, hiveDir;
        ~RestoreModes()
        {
            QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            QFile::setPermissions(hiveDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
    } restore{m_dir->path(), hiveDir};

    if (modesBind(hiveDir)) {
        runRefusedSave(report, informed, staysOpen);
        // A failed check in runRefusedSave() returns from that method alone, so the failure has to
        // be looked up here to end the test.
        if (QTest::currentTestFailed())
            return;
    } else {
        // Root: run this case again as "nobody".
        const passwd *nobody = ::getpwnam("nobody");
        if (!nobody)
            QSKIP("running as root and there is no user \"nobody\" to run the refused save as");
        // getpwnam() returns a pointer to static storage that a later call may overwrite, so both
        // numbers are copied out and the child's lambda captures the copies.
        const uid_t uid = nobody->pw_uid;
        const gid_t gid = nobody->pw_gid;

        const QString exe = binDir + QStringLiteral("/tst_dbpara");
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), exe));
        // Read and execute for everyone, so that "nobody" can start the copy; the folder around it
        // is closed for writing once the copy is in place.
        QVERIFY(QFile::setPermissions(exe, readOnlyDir));
        QVERIFY(QFile::setPermissions(binDir, readOnlyDir));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(RefusedDirVariable), hiveDir);
        // The other user may have no access to the display of this session, so the child draws off
        // screen.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // HOME and XDG_RUNTIME_DIR would otherwise still name folders of the user who started the
        // tests, which "nobody" may be unable to enter.
        env.insert(QStringLiteral("HOME"), m_dir->path());
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        QProcess child;
        child.setProcessEnvironment(env);
        child.setWorkingDirectory(m_dir->path());
        child.setProcessChannelMode(QProcess::MergedChannels);
        // Runs in the child between fork and exec. The order matters: after setuid() the process
        // has lost the right to change its groups. _exit() leaves at once, without running the
        // exit handlers inherited from this process.
        child.setChildProcessModifier([uid, gid] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
                ::_exit(CannotSwitchUser);
        });
        // "function:tag" selects one row, for example "refusedSave:profile read-only". No shell is
        // involved, so blanks and commas in the tag need no quoting.
        child.start(exe, {QStringLiteral("refusedSave:") + QString::fromUtf8(QTest::currentDataTag())});
        QVERIFY2(child.waitForFinished(120000), "the unprivileged run did not finish");
        const QByteArray output = child.readAll();
        // Tested before the general check, so that being unable to change the user counts as a
        // skip and not as a failed save test.
        if (child.exitStatus() == QProcess::NormalExit && child.exitCode() == CannotSwitchUser)
            QSKIP("running as root and cannot switch to the user \"nobody\"");
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
        // Qt Test also exits with 0 when a test is skipped, so the PASS line is what proves that
        // the row really ran.
        QVERIFY2(output.contains("PASS   : TestDbPara::refusedSave("), output.constData());
    }

    // Nothing written, and nothing left beside the hive.
    QCOMPARE(readFile(m_hive), hive.isNull() ? QByteArray() : hive);
    QCOMPARE(QFile::exists(m_hive), !hive.isNull());
    // Hidden entries are included so that a temporary or lock file left by the failed save is
    // found as well.
    const QStringList left = QDir(hiveDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    QCOMPARE(left, hive.isNull() ? QStringList() : QStringList{QStringLiteral("registry.reg")});
}

// The dialog part of a refused save: the profile is changed in the boxes and
// saved where the user may not write.
void TestDbPara::runRefusedSave(const QString &report, bool informed, bool staysOpen)
{
    BoxAnswerer answerer({}, BoxAnswerer::Unanswerable::EscapeButton);
    TDbPara dialog;
    // Reading must work without write access: no box may appear before the save is tried.
    QVERIFY(answerer.boxes.isEmpty());
    QVERIFY(show(dialog));
    expand(dialog);
    control<QLineEdit>(dialog, "edOdbc")->setText(QStringLiteral("NewDsn"));
    control<QLineEdit>(dialog, "edUser")->setText(QStringLiteral("new"));
    control<QLineEdit>(dialog, "edPass")->setText(QStringLiteral("新密码"));
    QTest::mouseClick(control<QPushButton>(dialog, "btOk"), Qt::LeftButton);

    QCOMPARE(reports(answerer.boxes), report.isEmpty() ? QStringList() : QStringList{ErrorReportText(report)});
    // Reported at the handler's edge: nothing went through Qt's dispatch.
    QCOMPARE(ZentorApplication::lastResortReports(), 0);
    QList<Box> information;
    // Collects whatever is not an error, so the checks below also catch an extra warning or
    // question.
    for (const Box &b : answerer.boxes)
        if (b.icon != QMessageBox::Critical)
            information.append(b);
    if (informed) {
        QCOMPARE(information.size(), 1);
        // The box's title, text, icon and button are required, pinned exactly.
        QCOMPARE(information.front().title, QStringLiteral("提示信息"));
        QCOMPARE(information.front().text, SaveFailedText);
        QCOMPARE(information.front().icon, QMessageBox::Information);
        QCOMPARE(information.front().buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    } else {
        QVERIFY(information.isEmpty());
    }
    // In the informed row the dialog closes although nothing was saved; after an error report it
    // stays, so the user can try again.
    QCOMPARE(dialog.isVisible(), staysOpen);
    if (staysOpen) {
        // Open and expanded, with the boxes as they were.
        QVERIFY(control<QGroupBox>(dialog, "grbBox")->isVisible());
        QCOMPARE(control<QLineEdit>(dialog, "edOdbc")->text(), QStringLiteral("NewDsn"));
        QCOMPARE(control<QLineEdit>(dialog, "edPass")->text(), QStringLiteral("新密码"));
    }
}

int main(int argc, char **argv)
{
    // Serves both runs: the unprivileged copy gets its one function and row through argv.
    return GuiTest::runTests<TestDbPara>(argc, argv);
}

#include "tst_dbpara.moc"
