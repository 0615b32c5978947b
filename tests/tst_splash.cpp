// The splash window and what it shows: the libjpeg decoder, the program's own
// icon reader, the artwork in the resources, the Chinese font substitutes and
// the window TFlash itself.

#include "common/unGlobal.h"
#include "common/zentorerror.h"
#include "forms/artwork.h"
#include "forms/fonts.h"
#include "forms/frmFlash.h"
#include "platform/iconimage.h"
#include "platform/jpegimage.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QScreen>
#include <QSet>
#include <QTest>
#include <QWindow>

#include <algorithm>
#include <functional>

namespace {

// The splash window's texts are required, pinned exactly.
const QString StoredStatusText = QStringLiteral("系统正在初始化，请稍候...");
const QString TitleText = QStringLiteral("Quorvan软件");
constexpr int PictureWidth = 307;
constexpr int PictureHeight = 207;

QByteArray resourceBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

bool near(const QColor &a, const QColor &b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
           && std::abs(a.blue() - b.blue()) <= tolerance;
}

QString describe(const QColor &c)
{
    return QStringLiteral("(%1,%2,%3)").arg(c.red()).arg(c.green()).arg(c.blue());
}

// Offset of the first marker `code` in a JPEG file, or -1. Walks the marker
// segments up to the start of the scan.
qsizetype findMarker(const QByteArray &jpeg, uchar code)
{
    qsizetype pos = 2;
    while (pos + 4 <= jpeg.size() && uchar(jpeg[pos]) == 0xFF) {
        const uchar marker = uchar(jpeg[pos + 1]);
        if (marker == code)
            return pos;
        if (marker == 0xDA)
            return -1;
        pos += 2 + (uchar(jpeg[pos + 2]) << 8 | uchar(jpeg[pos + 3]));
    }
    return -1;
}

// Sets StatusText for one test and puts the old value back after it.
struct StatusTextScope {
    explicit StatusTextScope(const QString &value) : saved(StatusText) { StatusText = value; }
    ~StatusTextScope() { StatusText = saved; }
    QString saved;
};

QLabel *control(const TFlash &w, const char *name)
{
    return w.findChild<QLabel *>(QLatin1String(name));
}

} // namespace

class TestSplash : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    // Decoder and artwork
    void splashResourceIsBaseline420();
    void decodesSplashPicture_data();
    void decodesSplashPicture();
    void splashLeavesRoomForTheTexts();
    void damagedJpegIsRefused_data();
    void damagedJpegIsRefused();

    void programIconHas16Colours();
    void damagedIconIsRefused_data();
    void damagedIconIsRefused();

    // Fonts
    void chineseFamiliesRenderEveryText_data();
    void chineseFamiliesRenderEveryText();

    // The window
    void windowIsBorderlessAndCentred();
    void controlsSitInTheirPlaces_data();
    void controlsSitInTheirPlaces();
    void labelsUseSongFontAndTheirColours_data();
    void labelsUseSongFontAndTheirColours();
    void statusLineShowsStatusTextAtCreation_data();
    void statusLineShowsStatusTextAtCreation();
    void drawsPictureIconAndTransparentLabels();
    void showNowReturnsWithTheWindowExposed();

private:
    QByteArray m_jpeg;
    QByteArray m_ico;
    QImage m_picture;
};

void TestSplash::initTestCase()
{
    InstallFontSubstitutes();
    m_picture = SplashPicture(); // also registers the resources
    m_jpeg = resourceBytes(QStringLiteral(":/splash.jpg"));
    m_ico = resourceBytes(QStringLiteral(":/zentor.ico"));
    QVERIFY(!m_jpeg.isEmpty());
    QVERIFY(!m_ico.isEmpty());
}

void TestSplash::splashResourceIsBaseline420()
{
    // SOF0 (baseline), not SOF2 (progressive) or any other coding.
    QCOMPARE(findMarker(m_jpeg, 0xC2), qsizetype(-1));
    const qsizetype sof = findMarker(m_jpeg, 0xC0);
    QVERIFY(sof > 0);
    const auto byte = [&](qsizetype i) {
        return int(uchar(m_jpeg[sof + i]));
    };
    QCOMPARE(byte(4), 8); // sample precision
    QCOMPARE(byte(5) << 8 | byte(6), PictureHeight);
    QCOMPARE(byte(7) << 8 | byte(8), PictureWidth);
    QCOMPARE(byte(9), 3);     // Y, Cb, Cr
    QCOMPARE(byte(11), 0x22); // Y sampled 2 x 2
    QCOMPARE(byte(14), 0x11);
    QCOMPARE(byte(17), 0x11);
}

void TestSplash::decodesSplashPicture_data()
{
    // Colours as scripts/make-artwork.py draws them, before JPEG coding.
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<QColor>("drawn");
    QTest::newRow("cream title band") << QPoint(30, 10) << QColor(243, 236, 218);
    QTest::newRow("behind the title") << QPoint(240, 30) << QColor(237, 228, 205);
    QTest::newRow("red ledger on the shelf") << QPoint(162, 100) << QColor(165, 33, 44);
    QTest::newRow("behind the status line") << QPoint(60, 160) << QColor(24, 27, 44);
    QTest::newRow("last column and row") << QPoint(306, 206) << QColor(10, 12, 22);
}

void TestSplash::decodesSplashPicture()
{
    QFETCH(QPoint, at);
    QFETCH(QColor, drawn);
    const QImage image = DecodeJpeg(m_jpeg);
    QCOMPARE(image.size(), QSize(PictureWidth, PictureHeight));
    // Opaque, as a pixmap of the screen holds it: shown without a converted copy.
    QCOMPARE(image.format(), QImage::Format_RGB32);
    const QColor got = image.pixelColor(at);
    QVERIFY2(near(got, drawn, 6), qPrintable(describe(got) + QLatin1String(" drawn ") + describe(drawn)));
}

void TestSplash::splashLeavesRoomForTheTexts()
{
    // White status text needs a dark ground, fuchsia title text a light one.
    int brightestUnderStatus = 0;
    for (int y = 150; y <= 170; ++y)
        for (int x = 16; x <= 220; ++x)
            brightestUnderStatus = std::max(brightestUnderStatus, m_picture.pixelColor(x, y).value());
    QVERIFY2(brightestUnderStatus < 80, qPrintable(QString::number(brightestUnderStatus)));

    int darkestUnderTitle = 255;
    for (int y = 20; y <= 40; ++y)
        for (int x = 200; x <= 270; ++x)
            darkestUnderTitle = std::min(darkestUnderTitle, qGray(m_picture.pixel(x, y)));
    QVERIFY2(darkestUnderTitle > 180, qPrintable(QString::number(darkestUnderTitle)));
}

void TestSplash::damagedJpegIsRefused_data()
{
    QTest::addColumn<QByteArray>("data");
    const QByteArray good = resourceBytes(QStringLiteral(":/splash.jpg"));
    const qsizetype sof = findMarker(good, 0xC0);
    const qsizetype dht = findMarker(good, 0xC4);
    const qsizetype sos = findMarker(good, 0xDA);
    QVERIFY(sof > 0 && dht > 0 && sos > 0);

    QTest::newRow("empty") << QByteArray();
    QTest::newRow("not a JPEG") << QByteArray("GIF89a, not a JPEG at all");
    QTest::newRow("only the start marker") << good.left(2);
    QTest::newRow("cut inside the headers") << good.left(sof + 6);
    QTest::newRow("cut before the scan") << good.left(sos);
    QTest::newRow("cut in the middle of the scan") << good.left(good.size() / 2);
    QTest::newRow("last bytes missing") << good.left(good.size() - 40);

    QByteArray precision = good;
    precision[sof + 4] = 12; // 12-bit samples: not this decoder's form
    QTest::newRow("12-bit precision") << precision;

    QByteArray noWidth = good;
    noWidth[sof + 7] = 0;
    noWidth[sof + 8] = 0;
    QTest::newRow("zero width") << noWidth;

    QByteArray noComponents = good;
    noComponents[sof + 9] = 0;
    QTest::newRow("no components") << noComponents;

    QByteArray badTable = good;
    for (int i = 5; i < 21; ++i) // code counts of the first Huffman table
        badTable[dht + i] = char(0xFF);
    QTest::newRow("bogus Huffman table") << badTable;

    QByteArray endInScan = good;
    endInScan[good.size() / 2] = char(0xFF);
    endInScan[good.size() / 2 + 1] = char(0xD9); // an end-of-image marker mid-scan
    QTest::newRow("end marker inside the scan") << endInScan;
}

void TestSplash::damagedJpegIsRefused()
{
    QFETCH(QByteArray, data);
    try {
        const QImage image = DecodeJpeg(data);
        QFAIL(qPrintable(QStringLiteral("decoded to %1 x %2").arg(image.width()).arg(image.height())));
    } catch (const ZentorError &e) {
        QVERIFY2(e.message().startsWith(QLatin1String("Invalid JPEG data")), qPrintable(e.message()));
    }
    // The decoder is still usable afterwards.
    QCOMPARE(DecodeJpeg(m_jpeg).size(), QSize(PictureWidth, PictureHeight));
}

void TestSplash::programIconHas16Colours()
{
    // The file itself: one 32 x 32 entry of 16 colours, 4 bits per pixel.
    QCOMPARE(int(uchar(m_ico[6])), 32);      // width
    QCOMPARE(int(uchar(m_ico[7])), 32);      // height
    QCOMPARE(int(uchar(m_ico[8])), 16);      // colours
    QCOMPARE(int(uchar(m_ico[12])), 4);      // bits per pixel
    QCOMPARE(int(uchar(m_ico[22 + 14])), 4); // and so says the bitmap header

    const QImage icon = ProgramIconImage();
    QCOMPARE(icon.size(), QSize(32, 32));
    QSet<QRgb> colours;
    int clear = 0;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const QRgb p = icon.pixel(x, y);
            QVERIFY(qAlpha(p) == 0 || qAlpha(p) == 255);
            if (qAlpha(p) == 0)
                ++clear;
            else
                colours.insert(p);
        }
    }
    QVERIFY2(colours.size() >= 4 && colours.size() <= 16, qPrintable(QString::number(colours.size())));
    QVERIFY(clear > 0 && clear < 32 * 32 / 2);            // a book, transparent around it
    QCOMPARE(qAlpha(icon.pixel(0, 0)), 0);                // top-left corner is clear
    QCOMPARE(icon.pixelColor(10, 17), QColor(0, 0, 255)); // the blue cover, not mirrored
    QCOMPARE(icon.pixelColor(5, 5), QColor(255, 255, 0)); // gold band near the top of the spine

    const QIcon windowIcon = ZentorIcon();
    QVERIFY(!windowIcon.isNull());
    QVERIFY(windowIcon.availableSizes().contains(QSize(32, 32)));
}

void TestSplash::damagedIconIsRefused_data()
{
    QTest::addColumn<QByteArray>("data");
    const QByteArray good = resourceBytes(QStringLiteral(":/zentor.ico"));
    const qsizetype bitmap = 22;

    QTest::newRow("empty") << QByteArray();
    QTest::newRow("directory only") << good.left(6);
    QTest::newRow("cut in the bitmap header") << good.left(bitmap + 20);
    QTest::newRow("cut in the pixels") << good.left(good.size() / 2);
    QTest::newRow("mask missing") << good.left(good.size() - 64);

    QByteArray cursor = good;
    cursor[2] = 2; // a cursor file, not an icon
    QTest::newRow("cursor") << cursor;

    QByteArray none = good;
    none[4] = 0;
    QTest::newRow("no images") << none;

    QByteArray farOffset = good;
    farOffset[6 + 12 + 1] = char(0x40); // image data said to start past the end
    QTest::newRow("offset past the end") << farOffset;

    QByteArray png = good;
    png.replace(bitmap, 8, QByteArray("\x89PNG\r\n\x1a\n", 8));
    QTest::newRow("PNG-compressed image") << png;

    QByteArray trueColour = good;
    trueColour[bitmap + 14] = 24;
    QTest::newRow("24 bits per pixel") << trueColour;

    QByteArray oddHeight = good;
    oddHeight[bitmap + 8] = 63; // colour bitmap and mask must be equally high
    QTest::newRow("odd bitmap height") << oddHeight;
}

void TestSplash::damagedIconIsRefused()
{
    QFETCH(QByteArray, data);
    try {
        const QImage icon = DecodeIcon(data, 32);
        QFAIL(qPrintable(QStringLiteral("decoded to %1 x %2").arg(icon.width()).arg(icon.height())));
    } catch (const ZentorError &e) {
        QVERIFY2(e.message().startsWith(QLatin1String("Invalid icon data")), qPrintable(e.message()));
    }
}

void TestSplash::chineseFamiliesRenderEveryText_data()
{
    QTest::addColumn<QString>("family");
    QTest::newRow("宋体") << QStringLiteral("宋体");
    QTest::newRow("SimSun") << QStringLiteral("SimSun");
    QTest::newRow("MS Sans Serif") << QStringLiteral("MS Sans Serif");
}

void TestSplash::chineseFamiliesRenderEveryText()
{
    QFETCH(QString, family);
    QFont font(family);
    font.setPixelSize(15);
    const QFontMetrics metrics(font);
    const QString texts = ConnectingMessage + StoredStatusText + TitleText + ApplicationTitle;
    for (const QChar c : texts)
        QVERIFY2(
            metrics.inFont(c),
            qPrintable(QStringLiteral("%1 has no '%2' (resolved to %3)").arg(family, c, QFontInfo(font).family())));

    const QFont song = SongFont(15);
    QCOMPARE(song.family(), QStringLiteral("宋体"));
    QCOMPARE(song.pixelSize(), 15);
    QCOMPARE(song.weight(), QFont::Normal);
    QVERIFY(!song.italic());
}

void TestSplash::windowIsBorderlessAndCentred()
{
    const TFlash w;
    QVERIFY(w.isWindow());
    QVERIFY(w.windowFlags().testFlag(Qt::FramelessWindowHint));
    // The window's size and title are required, pinned exactly.
    QCOMPARE(w.size(), QSize(306, 206));
    QCOMPARE(w.minimumSize(), w.maximumSize()); // not sizeable
    QCOMPARE(w.windowTitle(), TitleText);
    QCOMPARE(w.palette().color(w.backgroundRole()), QApplication::palette().color(QPalette::Button));
    QVERIFY(w.autoFillBackground());

    const QRect screen = w.screen()->geometry();
    QCOMPARE(w.x() - screen.x(), (screen.width() - 306) / 2);
    QCOMPARE(w.y() - screen.y(), (screen.height() - 206) / 2);

    QCOMPARE(w.focusPolicy(), Qt::NoFocus);
    for (const QWidget *child : w.findChildren<QWidget *>())
        QVERIFY2(child->focusPolicy() == Qt::NoFocus, qPrintable(child->objectName()));
}

void TestSplash::controlsSitInTheirPlaces_data()
{
    // The controls' positions are required layout, pinned in pixels.
    // Pictures keep their box; labels keep their top-left corner and size
    // themselves to the text.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("box");
    QTest::addColumn<QSize>("pictureSize");
    QTest::newRow("Image1") << QStringLiteral("Image1") << QRect(0, 0, 307, 207) << QSize(307, 207);
    QTest::newRow("lbView") << QStringLiteral("lbView") << QRect(16, 152, -1, -1) << QSize();
    QTest::newRow("Label1") << QStringLiteral("Label1") << QRect(200, 24, -1, -1) << QSize();
    QTest::newRow("Image2") << QStringLiteral("Image2") << QRect(264, 8, 33, 33) << QSize(32, 32);
}

void TestSplash::controlsSitInTheirPlaces()
{
    QFETCH(QString, name);
    QFETCH(QRect, box);
    QFETCH(QSize, pictureSize);
    const TFlash w;
    const QLabel *label = control(w, qPrintable(name));
    QVERIFY(label);
    QCOMPARE(label->pos(), box.topLeft());
    if (box.width() > 0)
        QCOMPARE(label->size(), box.size());
    if (pictureSize.isValid()) {
        QCOMPARE(label->pixmap().size(), pictureSize); // natural size, not stretched
        QVERIFY(!label->hasScaledContents());
        QCOMPARE(label->alignment() & (Qt::AlignLeft | Qt::AlignTop), Qt::AlignLeft | Qt::AlignTop);
    }
}

void TestSplash::labelsUseSongFontAndTheirColours_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QColor>("colour");
    QTest::newRow("lbView white") << QStringLiteral("lbView") << QColor(Qt::white);
    QTest::newRow("Label1 fuchsia") << QStringLiteral("Label1") << QColor(255, 0, 255);
}

void TestSplash::labelsUseSongFontAndTheirColours()
{
    QFETCH(QString, name);
    QFETCH(QColor, colour);
    const StatusTextScope status(ConnectingMessage);
    const TFlash w;
    const QLabel *label = control(w, qPrintable(name));
    QVERIFY(label);
    // The labels' font and colours are required, pinned exactly.
    QCOMPARE(label->font().family(), QStringLiteral("宋体"));
    QCOMPARE(label->font().pixelSize(), 15);
    QCOMPARE(label->font().weight(), QFont::Normal);
    QCOMPARE(label->palette().color(QPalette::WindowText), colour);
    QVERIFY(!label->autoFillBackground()); // transparent over the picture
    QVERIFY(label->wordWrap() == false);
    const QFontMetrics metrics(label->font());
    for (const QChar c : label->text())
        QVERIFY2(metrics.inFont(c), qPrintable(QString(c)));
}

void TestSplash::statusLineShowsStatusTextAtCreation_data()
{
    QTest::addColumn<QString>("status");
    QTest::newRow("connecting message") << ConnectingMessage;
    QTest::newRow("long text") << ConnectingMessage + ConnectingMessage + QStringLiteral(" LibODBC");
    QTest::newRow("short text") << QStringLiteral("OK");
    QTest::newRow("empty") << QString();
}

void TestSplash::statusLineShowsStatusTextAtCreation()
{
    QFETCH(QString, status);
    const StatusTextScope scope(status);
    const TFlash w;
    StatusText = QStringLiteral("changed after creation");

    const QLabel *lbView = control(w, "lbView");
    QVERIFY(lbView);
    QCOMPARE(lbView->text(), status); // never the stored text, never a later value
    // The status line's place is required layout, pinned in pixels.
    QCOMPARE(lbView->pos(), QPoint(16, 152));

    // Sized to the text: wide enough for every letter, no wider than needed,
    // whether that is less than the stored 189 pixels or more than the window.
    const QFontMetrics metrics(lbView->font());
    const int needed = metrics.horizontalAdvance(status);
    QVERIFY2(lbView->width() >= needed && lbView->width() <= needed + 4,
             qPrintable(QStringLiteral("width %1, text needs %2").arg(lbView->width()).arg(needed)));
    QVERIFY(lbView->height() >= metrics.height());
}

void TestSplash::drawsPictureIconAndTransparentLabels()
{
    const StatusTextScope status(ConnectingMessage);
    TFlash w;
    const QImage shot = w.grab().toImage();
    QCOMPARE(shot.size(), QSize(306, 206));

    // The picture from the top-left corner at natural size: the window's last
    // pixel is the picture's second to last.
    for (const QPoint p : {QPoint(0, 0), QPoint(162, 100), QPoint(305, 205), QPoint(150, 61)})
        QVERIFY2(near(shot.pixelColor(p), m_picture.pixelColor(p), 2),
                 qPrintable(QStringLiteral("at %1,%2").arg(p.x()).arg(p.y())));

    // Labels: letters in their colour, the picture everywhere else in their box.
    const auto letters = [&](const char *name, const std::function<bool(QColor)> &isLetter) {
        const QRect box = control(w, name)->geometry().intersected(shot.rect());
        int ink = 0, picture = 0;
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                if (isLetter(c))
                    ++ink;
                else if (near(c, m_picture.pixelColor(x, y), 2))
                    ++picture;
            }
        return std::pair{ink, picture * 100 / std::max(1, box.width() * box.height())};
    };
    const auto [whiteInk, statusGround] =
        letters("lbView", [](QColor c) { return c.red() > 230 && c.green() > 230 && c.blue() > 230; });
    QVERIFY2(whiteInk > 100, qPrintable(QString::number(whiteInk)));
    QVERIFY2(statusGround > 40, qPrintable(QString::number(statusGround)));
    const auto [fuchsiaInk, titleGround] =
        letters("Label1", [](QColor c) { return c.red() > 230 && c.green() < 30 && c.blue() > 230; });
    QVERIFY2(fuchsiaInk > 30, qPrintable(QString::number(fuchsiaInk)));
    QVERIFY2(titleGround > 40, qPrintable(QString::number(titleGround)));

    // The icon over the picture: its cover drawn, its clear corner shows the picture.
    QCOMPARE(shot.pixelColor(264 + 10, 8 + 17), QColor(0, 0, 255));
    QVERIFY(near(shot.pixelColor(264, 8), m_picture.pixelColor(264, 8), 2));
}

void TestSplash::showNowReturnsWithTheWindowExposed()
{
    TFlash w;
    QElapsedTimer timer;
    timer.start();
    w.showNow();
    QVERIFY(timer.elapsed() < 1500);
    QVERIFY(w.isVisible());
    QVERIFY(w.windowHandle() && w.windowHandle()->isExposed());
}

QTEST_MAIN(TestSplash)
#include "tst_splash.moc"
