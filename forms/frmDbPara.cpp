#include "forms/frmDbPara.h"

#include "forms/barcodeinput.h"
#include "ui_frmDbPara.h"

#include "common/unGlobal.h"
#include "common/zentorerror.h"
#include "forms/errorreport.h"
#include "forms/fonts.h"
#include "platform/connectionprofile.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QProxyStyle>
#include <QScreen>

namespace {

// Outer height of the expanded window, title bar and borders included.
constexpr int ExpandedOuterHeight = 261;

// The user name and password boxes show one "*" for every character, and never
// the last typed character in clear, whatever the platform style would do.
class MaskStyle : public QProxyStyle
{
public:
    explicit MaskStyle(QObject *owner) : QProxyStyle(QApplication::style()->name()) { setParent(owner); }

    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return '*';
        if (hint == SH_LineEdit_PasswordMaskDelay)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

TDbPara::TDbPara(QWidget *parent) : QDialog(parent), ui(std::make_unique<Ui::TDbPara>())
{
    ui->setupUi(this);
    setObjectName(QStringLiteral("DbPara"));

    // Title bar with the system menu and the close box only; not resizable.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint);
    setFixedSize(size());
    setSizeGripEnabled(false);

    // The form description cannot give character heights in pixels.
    setFont(SongFont(12));
    QFont warning = SongFont(15);
    warning.setUnderline(true);
    ui->Label10->setFont(warning);

    auto *mask = new MaskStyle(this);
    ui->edUser->setStyle(mask);
    ui->edPass->setStyle(mask);

    // No button is the default or the cancel button: Enter presses the focused
    // button only (see FormKeyPress), Escape nothing.
    for (QPushButton *button : {ui->btExit, ui->btMod, ui->btOk}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }

    connect(ui->btOk, &QPushButton::clicked, this, [this] { ReportErrors([this] { btOkClick(); }); });
    connect(ui->btExit, &QPushButton::clicked, this, [this] { ReportErrors([this] { btExitClick(); }); });
    connect(ui->btMod, &QPushButton::clicked, this, [this] { ReportErrors([this] { btModClick(); }); });

    // Key preview: the dialog sees every key before the control that has the
    // focus. Only the controls that can take the focus are watched, so a key
    // that a control passes on to its parent is not seen twice.
    const QList<QWidget *> controls = findChildren<QWidget *>();
    for (QWidget *control : controls)
        if (control->focusPolicy() != Qt::NoFocus)
            control->installEventFilter(this);

    ui->btExit->setFocus();

    // Centred on the primary screen, as the main window and the splash are,
    // whichever screen the mouse is on; the expansion keeps the top left.
    if (const QScreen *primary = QGuiApplication::primaryScreen()) {
        const QRect area = primary->geometry();
        move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
    }

    ReportErrors([this] { FormCreate(); });
}

TDbPara::~TDbPara() = default;

void TDbPara::FormCreate()
{
    setWindowTitle(QStringLiteral("设置数据库【") + DbProfileName + QStringLiteral("】连接参数"));

    // The boxes show as much of the profile as could be read, also when a
    // value fails and the error passes on.
    ConnectionProfile profile;
    const auto fill = [&] {
        ui->edOdbc->setText(profile.dataSource);
        ui->edUser->setText(profile.userName);
        ui->edPass->setText(profile.password);
    };
    try {
        ConnectionProfile::load(profile);
    } catch (...) {
        fill();
        throw;
    }
    fill();
}

bool TDbPara::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && FormKeyPress(watched, static_cast<QKeyEvent *>(event)))
        return true;
    return QDialog::eventFilter(watched, event);
}

bool TDbPara::FormKeyPress(QObject *target, QKeyEvent *key)
{
    if (!IsEnterKey(key))
        return false;
    if (auto *button = qobject_cast<QPushButton *>(target)) {
        // A focused button takes Enter as a press.
        if (button->isEnabled())
            button->click();
        return true;
    }
    // Anywhere else Enter moves on to the next control in tab order; the
    // control still gets the key.
    focusNextChild();
    return false;
}

void TDbPara::keyPressEvent(QKeyEvent *event)
{
    // No button is the cancel button: Escape does not close the dialog.
    if (event->matches(QKeySequence::Cancel)) {
        event->ignore();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TDbPara::btModClick()
{
    ui->grbBox->setVisible(true);
    // The height is the outer one; width, left and top stay as they are.
    const int frameHeight = frameGeometry().height() - height();
    setFixedSize(width(), ExpandedOuterHeight - frameHeight);
}

void TDbPara::btOkClick()
{
    const ConnectionProfile profile{ui->edOdbc->text(), ui->edUser->text(), ui->edPass->text()};
    if (const auto outside = profile.firstOutsideCodePage()) {
        // Saved, the character would come back as "?": nothing is written and
        // the dialog stays open on the box that holds it. A password's
        // character is not shown.
        QString text;
        QLineEdit *box = nullptr;
        switch (outside->field) {
        case ConnectionProfile::Field::DataSource:
            text = QStringLiteral("数据源名称中的字符“%1”").arg(outside->character);
            box = ui->edOdbc;
            break;
        case ConnectionProfile::Field::UserName:
            text = QStringLiteral("用户名中的字符“%1”").arg(outside->character);
            box = ui->edUser;
            break;
        case ConnectionProfile::Field::Password:
            text = QStringLiteral("密码中有字符");
            box = ui->edPass;
            break;
        }
        QMessageBox refused(QMessageBox::Warning, QStringLiteral("提示信息"),
                            QStringLiteral("数据库连接参数没有保存：%1无法按代码页936保存，请改用其他字符。").arg(text),
                            QMessageBox::Ok, this);
        refused.exec();
        box->setFocus();
        return;
    }
    if (profile.save() == ConnectionProfile::SaveResult::Refused) {
        QMessageBox box(QMessageBox::Information, QStringLiteral("提示信息"),
                        QStringLiteral("保存您配置的参数失败！在WinNT/2000/XP中只能Administrator用户才有权修改，"
                                       "请与系统管理员联系！"),
                        QMessageBox::Ok, this);
        box.exec();
    }
    close();
}

void TDbPara::btExitClick()
{
    close();
}
