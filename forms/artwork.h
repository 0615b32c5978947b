#pragma once

#include <QIcon>
#include <QImage>

// The program's pictures, kept as resources (resources/, drawn by
// scripts/make-artwork.py) and decoded by the program's own readers.

// The splash picture: 307 x 207, QImage::Format_RGB888, decoded with libjpeg.
// Throws ZentorError when the resource cannot be decoded.
QImage SplashPicture();

// The program icon: 32 x 32, 16 colours, transparent outside the book.
// Throws ZentorError when the resource cannot be decoded.
QImage ProgramIconImage();

// The program icon for window captions and the task bar
// (QApplication::setWindowIcon(ZentorIcon())).
QIcon ZentorIcon();
