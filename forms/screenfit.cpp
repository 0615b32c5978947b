/*
 * Sizes a window to the free area of its screen, with what its layout needs as the lower bound;
 * one overload finds the screen, the other does the arithmetic.
 */
#include "forms/screenfit.h"

#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QWidget>

QSize RoomOn(const QRect &available)
{
    return (available.size() - FrameAllowance).expandedTo(QSize(0, 0));
}

void FitToScreen(QWidget *window, const QSize &wanted, const QRect &available)
{
    if (QLayout *layout = window->layout())
        layout->activate();
    const QSize needed = window->minimumSizeHint().expandedTo(window->minimumSize());
    // The order matters: the needed size is applied last and wins over the room.
    window->resize(wanted.boundedTo(RoomOn(available)).expandedTo(needed));
}

void FitToScreen(QWidget *window, const QSize &wanted)
{
    const QWidget *parent = window->parentWidget();
    QScreen *screen = parent ? parent->screen() : window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen) {
        window->resize(wanted);
        return;
    }
    FitToScreen(window, wanted, screen->availableGeometry());
}
