#pragma once
// Process-wide state written once during start-up and read by the dialog and its widgets: the
// command line and the skin.

#include <QString>

class QCommandLineParser;

// The chosen skin: its short name (used in image paths), the highlighted row's fill, the colour
// of links and highlighted texts, and the colour of the table header's lines.
extern QString g_skinName;
extern QString g_skinBackColor;
extern QString g_skinAccentColor;
extern QString g_skinLineColor;

struct SkinChoice {
    const char *name;
    const char *backColor;
    const char *accentColor;
    const char *lineColor;
    const char *styleSheet;  // resource path
};

// The skin a run configuration's skin_type selects (case-sensitive; white for anything unknown).
const SkinChoice &SkinFor(const QString &skinType);

// Sets the four skin strings.
void ApplySkinStrings(const SkinChoice &skin);

// The process-wide command-line parser, kept after start-up for the url_suffix option.
QCommandLineParser &CommandLineParser();

// Registers the config_file argument and the url_suffix option on CommandLineParser().
void RegisterCommandLine();

// The value of url_suffix (empty before RegisterCommandLine or when not given).
QString UrlSuffix();
