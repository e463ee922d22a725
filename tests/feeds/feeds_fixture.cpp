/*
 * Sets up the surroundings of a feed test, with a server, settings, log and run configuration
 * inside a temporary folder, and takes the process-wide parts back afterwards.
 */
#include "feeds/feeds_fixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cstdlib>

#include "tavcommon/log.h"
#include "tavcommon/settings.h"

namespace {

const char* const kCaughtSchemes[] = {"http", "https", "file", "javascript", "quarlo"};

}  // namespace

void EnsureApplication() {
  // Static because QApplication keeps references to argc and argv for as long as it lives.
  static int argc = 1;
  static char name[] = "feeds_test";
  static char* argv[] = {name, nullptr};
  if (!QApplication::instance()) new QApplication(argc, argv);
}

FeedMachine::FeedMachine() : config(dir / "run.xml") {
  WriteFile(dir / "liveupdate.ini", "recommend_url=" + server.Url(RecommendPath()) + "\n" +
                                        "advertisement_url=" + server.Url(AdvertisementPath()) + "\n");
  setenv("LIVEUPDATE_SETTINGS", (dir / "liveupdate.ini").c_str(), 1);
  // The file and the variable that points to it must be in place before this call reads them.
  settings::Reload();
  LogEnable(true);
  LogSink::Instance().SetOutputMode(LOG_TO_FILE);
  LogSink::Instance().SetFilePath((dir / "update.log").c_str());

  config.brand_name = "quarlo";
  config.language_name = "ENU";
  config.current_version = "12034";
  config.update_temp_path = dir / "temp";
}

FeedMachine::~FeedMachine() {
  server.Stop();
  LogEnable(false);
  unsetenv("LIVEUPDATE_SETTINGS");
  // Reloaded after the variable is gone, so the next test does not inherit addresses of a stopped
  // server.
  settings::Reload();
}

BrowserCatcher::BrowserCatcher() {
  for (const char* scheme : kCaughtSchemes) QDesktopServices::setUrlHandler(scheme, this, "open");
}

BrowserCatcher::~BrowserCatcher() {
  for (const char* scheme : kCaughtSchemes) QDesktopServices::unsetUrlHandler(scheme);
}
