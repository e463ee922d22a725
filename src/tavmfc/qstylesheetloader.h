#pragma once

#include <QString>

// Reads a style sheet, scales its pixel values for the screen (DpiScale) and installs it on the
// whole application over Qt's Fusion style. The loader keeps no state; any number of loaders may
// exist.
class QStyleSheetLoader
{
public:
    // Reads the file as UTF-8 text, scales it and sets it as the application's style sheet.
    // A file that cannot be opened is reported with showFileError() and the application keeps
    // the style sheet it had; the result tells whether a style sheet was installed.
    bool loadStyleSheet(const QString &path);

    // Returns text with its pixel values multiplied by DpiScale::scaleFactor() and truncated:
    // every "<space or colon><number>px" and every "<space or colon><number>/**dpi*/" (the marker
    // comment for unit-less numbers, which is removed). Unchanged at a scale of exactly 1.
    static QString scaleStyleSheet(const QString &text);

    // Modal critical message box "File error: " + path, titled with the application's name.
    static void showFileError(const QString &path);
};
