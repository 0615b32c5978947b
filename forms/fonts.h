#pragma once

#include <QFont>
#include <QList>
#include <QStringList>

// The windows are laid out with the Windows fonts "宋体" (SimSun, a Song-style
// GB2312 font) and "MS Sans Serif". Where those families are not installed
// (Linux), InstallFontSubstitutes() maps all three names to an installed
// Song/Ming-style Chinese font ("AR PL UMing CN" preferred, otherwise any font
// that covers Simplified Chinese), so that every Chinese text renders. Call it
// once after the QApplication exists and before any window is created; calling it
// again does no harm. Where "宋体" itself is installed it changes nothing.
void InstallFontSubstitutes();

// "宋体" with the character height `pixelSize` in pixels, regular weight. The
// GB2312 character set of the layout needs no setting: Qt picks glyphs by text.
QFont SongFont(int pixelSize);

// Draws, off the screen, the Latin letters and digits, the punctuation of
// Chinese titles and names, and each of the window's own texts `windowTexts`
// (its signs and headings) on its own, in each of `fonts` (a bold one only
// measures the window's texts),
// as a window's labels and grid draw them: the fonts are matched and loaded,
// their fallbacks for either script chosen, and the glyphs shaped and
// rendered into Qt's glyph caches. Called while the window waits for its
// first key, so that the first record shown costs what a later one does.
void WarmUpGlyphs(const QList<QFont> &fonts, const QStringList &windowTexts);
