/*
 * Reduces the screen's setting to one dpi value, from which scaleFactor() and then scaled() are
 * derived.
 */
#include "tavmfc/dpiscale.h"

#include <QGuiApplication>
#include <QScreen>

#include <atomic>

namespace {

constexpr int kBaseDpi = 96;
std::atomic<int> g_testDpi{0};

} // namespace

int DpiScale::dpi()
{
    if (const int forced = g_testDpi.load())
        return forced;
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? static_cast<int>(screen->logicalDotsPerInch()) : kBaseDpi;
}

float DpiScale::scaleFactor()
{
    return static_cast<float>(dpi()) / static_cast<float>(kBaseDpi);
}

int DpiScale::scaled(int n)
{
    // The cast drops the fraction: at 120 dpi, 38 becomes 47 (from 47.5) and 1 stays 1.
    return static_cast<int>(static_cast<float>(n) * scaleFactor());
}

void DpiScale::setDpiForTesting(int dpi)
{
    g_testDpi.store(dpi);
}
