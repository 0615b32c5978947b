#include "forms/frmFlash.h"

#include "ui_frmFlash.h"

#include "common/unGlobal.h"
#include "forms/artwork.h"
#include "forms/fonts.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QWindow>

namespace {

constexpr int ClientWidth = 306;
constexpr int ClientHeight = 206;
constexpr int LabelPixelSize = 15;

// The window font of the layout: "MS Sans Serif", character height 11 pixels.
QFont windowFont()
{
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    return font;
}

} // namespace

TFlash::TFlash(QWidget *parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint), ui(std::make_unique<Ui::TFlash>())
{
    ui->setupUi(this);

    // What the layout file cannot hold: the button-face background, fonts sized
    // in pixels, and the pictures, which the program decodes itself.
    // (As a palette colour, not as the background role: the labels would
    // inherit that role and draw in the button-text colour.)
    QPalette face = palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    setPalette(face);
    setAutoFillBackground(true);
    setFont(windowFont());
    setFixedSize(ClientWidth, ClientHeight);
    setAttribute(Qt::WA_ShowWithoutActivating);

    ui->Image1->setPixmap(QPixmap::fromImage(SplashPicture()));
    ui->Image2->setPixmap(QPixmap::fromImage(ProgramIconImage()));
    for (QLabel *label : {ui->lbView, ui->Label1}) {
        label->setFont(SongFont(LabelPixelSize));
        label->adjustSize(); // the labels size themselves to their text
    }

    FormCreate();

    // Centred on the screen: the whole screen, not the work area.
    if (const QScreen *target = screen()) {
        const QRect area = target->geometry();
        move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
    }
}

TFlash::~TFlash() = default;

void TFlash::FormCreate()
{
    ui->lbView->setText(StatusText);
    ui->lbView->adjustSize(); // grows to the right from its stored place
}

void TFlash::showNow()
{
    constexpr auto flags = QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers;
    show();
    raise();

    // The window system maps the window asynchronously; a paint before the
    // window is exposed would never reach the screen.
    QElapsedTimer waited;
    waited.start();
    QCoreApplication::processEvents(flags);
    while (windowHandle() && !windowHandle()->isExposed() && waited.elapsed() < 1000) {
        QThread::msleep(5);
        QCoreApplication::processEvents(flags);
    }

    repaint();
    // Push the drawing to the display server and let it arrive there.
    QGuiApplication::sync();
    QCoreApplication::processEvents(flags);
}
