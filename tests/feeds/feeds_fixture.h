#pragma once
// What the feed suites share: the application object, a folder with a settings file that points
// the recommendation and advertisement endpoints at the local test server, the log written into
// that folder, the start-up run configuration, and a catcher for the addresses handed to the web
// browser.

#include <QDesktopServices>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <string>

#include "support/qt_wait.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "tavcommon/run_config.h"

// The process's application object, made on first use.
void EnsureApplication();

class FeedMachine {
 public:
  FeedMachine();
  ~FeedMachine();

  std::string RecommendPath() const { return "/update/recommend.php"; }
  std::string AdvertisementPath() const { return "/recommend/"; }
  std::string Log() const { return ReadFile(dir / "update.log"); }

  TempDir dir;
  TestServer server;
  RunConfig config;  // brand "quarlo", language ENU, version 12034, temp folder without "/"
};

// Takes every address handed to the web browser, whatever its scheme, so that none reaches a
// real program.
class BrowserCatcher : public QObject {
  Q_OBJECT
 public:
  BrowserCatcher();
  ~BrowserCatcher() override;
  QStringList opened;
 public slots:
  void open(const QUrl& url) { opened << url.toString(); }
};
