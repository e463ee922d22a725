#pragma once

// The screen scale of the whole program: every fixed pixel length of the dialogs, their widgets
// and the shadow frame is multiplied by scaleFactor(), and so are the pixel values of the style
// sheets when they are loaded.
class DpiScale
{
public:
    // Logical dots per inch of the primary screen, truncated; read afresh on every call so that
    // a change of the screen's setting is followed.
    static int dpi();

    // dpi() / 96 in single precision: 96 dpi gives 1.0, 120 gives 1.25, 144 gives 1.5.
    static float scaleFactor();

    // trunc(n * scaleFactor()), in single precision.
    static int scaled(int n);

    // Test seam: makes dpi() report the given value instead of the screen's, so that tests can
    // run other scales than the test platform offers. 0 returns to the screen's value.
    static void setDpiForTesting(int dpi);
};
