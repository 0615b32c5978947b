#pragma once

#include <QRect>
#include <QSize>

class QWidget;

// The windows added beside the main window (the batch window, the history
// window and its entry's rows) open at the size they were laid out for
// where the screen has room for it, and smaller where it has not: on a
// 1024 × 768 screen, or a 1920 × 1200 one scaled twice (960 × 600 to Qt).
// Their layouts fit such a screen with every control whole.

// What a window's frame (title bar and borders) takes beside its client
// area, which is what Qt's sizes measure.
inline constexpr QSize FrameAllowance{16, 48};

// The client size a window has room for within `available`, a screen's free
// area.
QSize RoomOn(const QRect &available);

// `wanted`, as far as the room within `available` allows, but never less
// than the window's layout needs (then the room is too small for it).
void FitToScreen(QWidget *window, const QSize &wanted, const QRect &available);

// The same on the screen the window opens on: its parent's, or its own.
void FitToScreen(QWidget *window, const QSize &wanted);
