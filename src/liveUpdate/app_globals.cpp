/*
 * Holds the skin strings and the command-line parser as process-wide state. SkinFor looks up a
 * fixed table, and ApplySkinStrings copies the chosen entry into the globals, which are empty
 * until then.
 */
#include "liveUpdate/app_globals.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

QString g_skinName;
QString g_skinBackColor;
QString g_skinAccentColor;
QString g_skinLineColor;

namespace {

// skin_type values in the order they are compared.
const struct {
    const char *skinType;
    SkinChoice skin;
} kSkins[] = {
    {"golden", {"vip", "#2e2d27", "#cb920d", "#4c4b4d", ":/liveUpdate/resources/style_vip.css"}},
    {"blue", {"blue", "#2e2d27", "#00aeff", "#4c4b4d", ":/liveUpdate/resources/style_blue.css"}},
    {"dark", {"dark", "#2e2d27", "#00aeff", "#4c4b4d", ":/liveUpdate/resources/style_dark.css"}},
};
const SkinChoice kWhiteSkin = {"white", "#fafafa", "#00aeff", "#f4f4f4",
                               ":/liveUpdate/resources/style_white.css"};

const char kUrlSuffixOption[] = "url_suffix";
bool g_commandLineRegistered = false;

} // namespace

// The match is exact and case-sensitive: "golden" gives the skin named "vip", while "Golden" or an
// empty string gives white. The returned reference points to static data and stays valid.
const SkinChoice &SkinFor(const QString &skinType)
{
    for (const auto &entry : kSkins) {
        if (skinType == QLatin1String(entry.skinType))
            return entry.skin;
    }
    return kWhiteSkin;
}

void ApplySkinStrings(const SkinChoice &skin)
{
    g_skinName = QLatin1String(skin.name);
    g_skinBackColor = QLatin1String(skin.backColor);
    g_skinAccentColor = QLatin1String(skin.accentColor);
    g_skinLineColor = QLatin1String(skin.lineColor);
}

QCommandLineParser &CommandLineParser()
{
    static QCommandLineParser parser;
    return parser;
}

// Meant to run once, before the arguments are parsed: a second call would list the positional
// argument twice and have its duplicate option refused.
void RegisterCommandLine()
{
    QCommandLineParser &parser = CommandLineParser();
    parser.addPositionalArgument(QStringLiteral("config_file"), QStringLiteral("config_file"),
                                 QString());
    parser.addOption(QCommandLineOption(QLatin1String(kUrlSuffixOption),
                                        QStringLiteral("<url_suffix> to add to all url."),
                                        QLatin1String(kUrlSuffixOption), QString()));
    g_commandLineRegistered = true;
}

QString UrlSuffix()
{
    // The flag avoids asking the parser for an option it does not know, which would log a warning.
    // After registration, the arguments must have been parsed before the value is read.
    return g_commandLineRegistered ? CommandLineParser().value(QLatin1String(kUrlSuffixOption))
                                   : QString();
}
