#pragma once

#include "tavmfc/dpiscale.h"

#include <QApplication>

// The widget tests share one application object, created on first use.
inline QApplication &testApp()
{
    static int argc = 1;
    static char name[] = "tavmfc_tests";
    static char *argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

// Pretends the screen has the given density for as long as it lives.
class ScopedDpi
{
public:
    explicit ScopedDpi(int dpi) { DpiScale::setDpiForTesting(dpi); }
    ~ScopedDpi() { DpiScale::setDpiForTesting(0); }
    ScopedDpi(const ScopedDpi &) = delete;
    ScopedDpi &operator=(const ScopedDpi &) = delete;
};
