// The thirteen embedded translations cover every text the dialog and the table show.
#include <gtest/gtest.h>

#include <QTranslator>

#include "liveupdate/liveupdate_fixture.h"

namespace {

// Each text is a lookup key in the LiveUpdateDlg context and has to match the dialog's source text
// character for character.
const char* const kDialogTexts[] = {
    "Update Quarlo Software", "New versions of Quarlo product(s) detected.", "Retry", "Cancel", "OK",
    "What's New?", "What's New", "Recommended Products", "Restart Quarlo", "Update Now", "%1 Updater",
    "New versions of product(s) detected.", "Close",
};

// These are looked up in the QApplication context instead; the same words under the other context
// would not be found.
const char* const kApplicationTexts[] = {
    "Checking for new version(s), please wait......",
    "Failure checking for new version(s), please check your network connection and try again.",
    "Would you like to update now?",
    "The current installed product (%1) is up to date.",
    "The current installed product is up to date.",
    "View More History...",
    "Updating the following product(s), please wait......",
    "Updating %1, please wait...",
    "Installing %1, please wait...",
    "Update process finished.",
    "Cancelling...",
    "Advertisement",  // the advertisement's name for a screen reader when it has no title
    "Products",       // the table's name for a screen reader
    "Unknown",        // a screen reader's word for a cell that shows dashes
    "Name",
    "Current Version",
    "New Version",
    "Version",
    "Size",
    "Status",
    "Update",
    "Waiting",
    "Downloading %1%...",
    "Installing...",
    "Failed",
    "Installed",
    "Up to date",
    "File error: ",  // the style sheet loader
};

const char* const kLanguages[] = {"BRA", "CHS", "CHT", "CSY", "ENU", "ESP", "FRA",
                                  "GER", "ITA", "JPN", "POL", "RUS", "SVE"};

// A text missing from the file comes back empty, which the first check catches. The checks do not
// stop the test, so one run lists all the gaps of a language.
void ExpectTranslated(const QTranslator& translator, const char* language, const char* context,
                      const char* source) {
  const QString text = translator.translate(context, source);
  EXPECT_FALSE(text.isEmpty()) << language << " " << context << ": " << source;
  // A translation must keep the placeholder if the source has one and must not gain one otherwise.
  EXPECT_EQ(text.contains("%1"), QString(source).contains("%1")) << language << ": " << source;
  // Short words may be the same in another language, so equality with English counts only above 12
  // characters: "Status" (6) is exempt, "Installing..." (13) is not.
  if (QString(language) != "ENU" && QString(source).size() > 12) {
    EXPECT_NE(text, source) << language << " left it in English: " << source;
  }
}

TEST(Translations, EveryLanguageTranslatesEveryText) {
  EnsureApplication();
  for (const char* language : kLanguages) {
    QTranslator translator;
    // Without its file every lookup would come back empty, so a failed load ends the test here.
    // The translator is asked directly and is not installed in the application.
    ASSERT_TRUE(translator.load(QString(":/liveUpdate/resources/QLanguage/update_%1.qm").arg(language)))
        << language;
    for (const char* source : kDialogTexts) ExpectTranslated(translator, language, "LiveUpdateDlg", source);
    for (const char* source : kApplicationTexts) ExpectTranslated(translator, language, "QApplication", source);
  }
}

TEST(Translations, UnknownLanguageHasNoFile) {
  EnsureApplication();
  QTranslator translator;
  // QTranslator also tries shortened names such as update.qm, so this fails too if a general
  // fallback file is ever embedded.
  EXPECT_FALSE(translator.load(":/liveUpdate/resources/QLanguage/update_XYZ.qm"));
}

}  // namespace
