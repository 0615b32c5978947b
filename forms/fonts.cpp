#include "forms/fonts.h"

#include <QFontDatabase>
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

void WarmUpGlyphs(const QList<QFont> &fonts, const QString &windowTexts)
{
    // The most frequent characters of modern Chinese text, the punctuation
    // of titles and names (the middle dot of foreign names both as GB2312's
    // katakana dot and as U+00B7), and printable ASCII.
    static const QString common = QStringLiteral(
        "的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可主发年动同工也能下过子说产种面而方后"
        "多定行学法所民得经十三之进着等部度家电力里如水化高自二理起小物现实加量都两体制机当使点从业本去把性好应开它合"
        "还因由其些然前外天政四日那社义事平形相全表间样与关各重新线内数正心反你明看原又么利比或但质气第向道命此变条只"
        "没结解问意建月公无系军很情者最立代想已通并提直题党程展五果料象员革位入常文总次品式活设及管特件长求老头基资边"
        "流路级少图山统接知较将组见计别她手角期根论运农指几九区强放决西被干做必战先回则任取据处队南给色光门即保治北造"
        "百规热领七海口东导器压志世金增争济阶油思术极交受联什认六共权收证改清己美再采转更单风切打白教速花带安场身车例"
        "真务具万每目至达走积示议声报斗完类八离华名确才科张信马节话米整空元况今集温传土许步群广石记需段研界拉林律叫且"
        "究观越织装影算低持音众书布复容儿须际商非验连断深难近矿千周委素技备半办青省列习响约支般史感劳便团往酸历市克何"
        "除消构府称太准精值号率族维划选标写存候毛亲快效斯院查江型眼王按格养易置派层片始却专状育厂京识适属圆包火住调满"
        "县局照参红细引听该铁价严库楼室阅览藏版编著译主编社馆李刘陈杨黄赵吴周徐孙朱胡郭何高林罗郑梁谢宋唐许韩冯邓曹彭"
        "《》〈〉（）【】：；，、。．！？“”‘’—－…／・·"
        " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~");
    const QString sample = windowTexts + common;
    // The format of a window's backing store: the glyphs go to the same caches.
    QImage canvas(256, 64, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    QSet<QString> done;
    for (const QFont &font : fonts) {
        if (done.contains(font.key()))
            continue;
        done.insert(font.key());
        painter.setFont(font);
        // In pieces, as a label or a cell holds them, so that each line is
        // shaped on its own.
        for (qsizetype at = 0; at < sample.size(); at += 24)
            painter.drawText(QRect(0, 0, canvas.width(), canvas.height()), Qt::AlignCenter, sample.mid(at, 24));
    }
}
