#include "forms/fonts.h"

#include <QFontDatabase>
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
    font.setStyleHint(QFont::Serif, QFont::NoAntialias);
    return font;
}
