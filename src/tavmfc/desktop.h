#pragma once

#include <QRect>

class QWidget;

// What the desktop offers a window: the room on its screen, and whether a compositing manager
// blends translucent windows (without one, translucent pixels show as black).
//
// GUI thread only.
class Desktop
{
public:
    // The available geometry (without panels and task bars) of the screen the widget's window is
    // on; the primary screen's for a widget without a window handle or for no widget. An empty
    // rectangle when there is no screen at all.
    static QRect availableGeometry(const QWidget *widget = nullptr);

    // Whether translucent top-level windows are blended with what lies beneath them. X11 asks
    // the running compositing manager, Windows its desktop window manager (DWM); Wayland always
    // composes, and so does rendering off screen.
    static bool isComposited();

    // Test seams: pretend the given available geometry (an empty one returns to the screen's),
    // or force the answer of isComposited() (-1 returns to asking the desktop).
    static void setAvailableGeometryForTesting(const QRect &area);
    static void setCompositedForTesting(int composited);
};
