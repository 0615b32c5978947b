#pragma once

#include <QByteArray>
#include <QImage>

// Reads a Windows icon (.ico) whose images are uncompressed palette bitmaps of
// 1, 4 or 8 bits per pixel, the form of the program icon (32 x 32, 16 colours).
// Qt reads no .ico without its image-format plugin, so the program decodes its
// own icon.
//
// Returns the image of the entry whose size is closest to `preferredSize` (the
// first of equal ones; the largest when no size is given) as
// QImage::Format_ARGB32: palette colours opaque, pixels set in the icon's mask
// fully transparent. Throws ZentorError "Invalid icon data: <reason>" for a
// truncated or malformed file or an unsupported image form (PNG-compressed or
// true-colour entries).
QImage DecodeIcon(const QByteArray &data, int preferredSize = 0);
