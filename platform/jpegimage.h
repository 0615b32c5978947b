#pragma once

#include <QByteArray>
#include <QImage>

// Decodes a JPEG image with libjpeg: full size, best quality (accurate integer
// DCT, fancy upsampling), to opaque 32-bit RGB (QImage::Format_RGB32, the
// layout of a pixmap on the screen; 24-bit QImage::Format_RGB888 with a
// libjpeg that cannot write it). Baseline and progressive files, colour or
// greyscale, are accepted.
//
// Throws ZentorError "Invalid JPEG data: <libjpeg's reason>" for anything libjpeg
// refuses or warns about (empty, truncated or corrupt data, unsupported colour
// space). libjpeg never ends the program and nothing leaks on failure.
QImage DecodeJpeg(const QByteArray &data);
