#include "forms/fonts.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QSet>
#include <QStringList>

namespace {

const QString SongFamily = QStringLiteral("宋体");

// Song/Ming-style Chinese fonts, best first; a sans CJK font is the last resort.
const QStringList PreferredSubstitutes = {
    QStringLiteral("SimSun"),
    QStringLiteral("NSimSun"),
    QStringLiteral("AR PL UMing CN"),
    QStringLiteral("AR PL SungtiL GB"),
    QStringLiteral("Noto Serif CJK SC"),
    QStringLiteral("Source Han Serif SC"),
    QStringLiteral("AR PL UMing TW"),
    QStringLiteral("Noto Sans CJK SC"),
    QStringLiteral("WenQuanYi Zen Hei"),
    QStringLiteral("WenQuanYi Micro Hei"),
    QStringLiteral("Droid Sans Fallback"),
};

bool installed(const QStringList &families, const QString &family)
{
    return families.contains(family, Qt::CaseInsensitive);
}

// The installed Chinese fonts to stand in for "宋体", best first.
QStringList chineseSubstitutes()
{
    const QStringList families = QFontDatabase::families();
    QStringList found;
    for (const QString &family : PreferredSubstitutes)
        if (installed(families, family))
            found.append(family);
    for (const QString &family : families)
        if (!found.contains(family, Qt::CaseInsensitive)
            && QFontDatabase::writingSystems(family).contains(QFontDatabase::SimplifiedChinese))
            found.append(family);
    return found;
}

} // namespace

void InstallFontSubstitutes()
{
    const QStringList families = QFontDatabase::families();
    if (installed(families, SongFamily))
        return;
    const QStringList substitutes = chineseSubstitutes();
    if (substitutes.isEmpty())
        return; // nothing better than Qt's own fallback
    for (const QString &name : {SongFamily, QStringLiteral("SimSun"), QStringLiteral("MS Sans Serif")})
        if (!installed(families, name))
            QFont::insertSubstitutions(name, substitutes);
}

QFont SongFont(int pixelSize)
{
    QFont font(SongFamily);
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Normal);
    // Drawn crisp, without smoothing, as the Song fonts are at these small sizes
    // (their embedded bitmaps): thin smoothed strokes turn white text grey.
    // On Windows only Windows' own 宋体 is: a stand-in's bitmaps (AR PL UMing
    // under Wine) come out of the monochrome path with their top rows cut off,
    // and their outlines are drawn instead.
#ifdef Q_OS_WIN
    static const bool ownSong = installed(QFontDatabase::families(), SongFamily);
    font.setStyleHint(QFont::Serif, ownSong ? QFont::NoAntialias : QFont::PreferDefault);
#else
    font.setStyleHint(QFont::Serif, QFont::NoAntialias);
#endif
    return font;
}

void WarmUpGlyphs(const QList<QFont> &fonts, const QStringList &windowTexts)
{
    // The punctuation of titles and names (the middle dot of foreign names
    // both as GB2312's katakana dot and as U+00B7) and printable ASCII; the
    // window's headings give the Chinese fonts. The fonts and their
    // fallbacks are what the first record would wait for: a record's own
    // characters are drawn once it comes, and every glyph drawn ahead would
    // stay in memory (a hundred frequent characters held 0.3-0.4 MiB and took
    // nothing measurable off the first Enter).
    static const QString chinese = QStringLiteral("《》〈〉（）【】：；，、。．！？“”‘’—－…／・·");
    // Qt shapes a text run by run of one script, each script with fonts of
    // its own (and a character of no script of its own, a digit or a sign,
    // goes with its neighbours): the pieces are drawn as the window's texts
    // come, a barcode, a date or an ISBN alone (digits and signs), a call
    // number (Latin), a title or a place (Chinese), a sign or a heading.
    static const QStringList samples = [] {
        QStringList pieces{QStringLiteral("0123456789-/.: "),
                           QStringLiteral(" !\"#$%&'()*+,-./0123456789:;<=>?@[\\]^_`{|}~"),
                           QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), QStringLiteral("abcdefghijklmnopqrstuvwxyz")};
        for (qsizetype at = 0; at < chinese.size(); at += 24)
            pieces.append(chinese.mid(at, 24));
        return pieces;
    }();
    // The format of a window's backing store: the glyphs go to the same caches.
    QImage canvas(256, 64, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    QSet<QString> done;
    for (const QFont &font : fonts) {
        if (done.contains(font.key()))
            continue;
        done.insert(font.key());
        // A bold font only measures the window's own texts: the headings
        // measure theirs with it (and draw with their own), nothing else
        // uses it.
        const QFontMetrics metrics(font);
        painter.setFont(font);
        for (const QStringList *pieces : {&windowTexts, &samples}) {
            if (font.bold() && pieces == &samples)
                continue;
            for (const QString &piece : *pieces) {
                if (font.bold())
                    metrics.horizontalAdvance(piece);
                else
                    painter.drawText(QRect(0, 0, canvas.width(), canvas.height()), Qt::AlignCenter, piece);
            }
        }
    }
}
