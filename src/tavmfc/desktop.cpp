#include "tavmfc/desktop.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#ifdef LU_HAVE_X11EXTRAS
#include <QX11Info>
#endif
#ifdef Q_OS_WIN
#include <dwmapi.h>
#endif

namespace {

QRect g_testArea;
int g_testComposited = -1;

} // namespace

QRect Desktop::availableGeometry(const QWidget *widget)
{
    if (!g_testArea.isEmpty())
        return g_testArea;
    const QWidget *window = widget ? widget->window() : nullptr;
    // A widget has no window handle until its native window exists, so a dialog measured before it
    // is first shown gets the primary screen.
    const QScreen *screen = window && window->windowHandle() ? window->windowHandle()->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

bool Desktop::isComposited()
{
    if (g_testComposited >= 0)
        return g_testComposited != 0;
#ifdef LU_HAVE_X11EXTRAS
    if (QX11Info::isPlatformX11())
        return QX11Info::isCompositingManagerRunning();
#endif
#ifdef Q_OS_WIN
    // Windows 8 and later always compose; Windows 7 does unless its basic theme is on (and Wine
    // has no desktop compositor at all).
    BOOL composed = FALSE;
    return SUCCEEDED(DwmIsCompositionEnabled(&composed)) && composed;
#else
    return true;
#endif
}

void Desktop::setAvailableGeometryForTesting(const QRect &area)
{
    g_testArea = area;
}

void Desktop::setCompositedForTesting(int composited)
{
    g_testComposited = composited;
}
