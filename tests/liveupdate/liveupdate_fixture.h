#pragma once
// What the updater's suites share: the application object, and a machine in a folder: a file
// registry with the vendor's products (on Windows the registry itself, in the suite's Wine
// prefix), a settings file that points every endpoint at the local test server, and a run
// configuration file.

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QLabel>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "liveUpdate/liveupdatedlg.h"
#include "support/qt_wait.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#ifdef _WIN32
#include "windows/registry_writer.h"
#endif
#include "tavcommon/run_config.h"

// The process's application object, made on first use (with the embedded translations).
void EnsureApplication();

// As a first member, makes the application object before the widgets of a fixture.
struct ApplicationGuard {
  ApplicationGuard() { EnsureApplication(); }
};

class UpdaterMachine {
 public:
  enum View { Wow32, Native };

  UpdaterMachine();
  ~UpdaterMachine();

  // Writes a product key; the product's folder is made under the machine's folder.
  void AddProduct(const std::string& name, const std::string& cid, const std::string& version,
                  View view = Native, const std::string& installFolder = "",
                  const std::string& copyAppName = "");
  void RemoveProducts();
  // The folder a product's key names as its installation folder.
  std::string InstallFolder(const std::string& name) const { return dir / ("apps/" + name + "/"); }

  // Writes the run configuration with these current_run_config attributes (client_type 50,
  // language ENU, update_temp_path in the machine's folder and generate_log false unless given).
  std::string WriteRunConfig(const std::string& attributes = "");

  // The latest-version answer and the update-information answer.
  void ServeLatest(const std::string& json);
  void ServeUpdateInfo(const std::string& xml);
  // A latest-version answer for product 50 with this version, and a valid update answer.
  void ServeNewVersion(const std::string& version = "12035");

  // Makes the developer switch path exist: every installed product is checked.
  void SetTestSwitch();
  // Adds a "key=value" line to the settings file and reloads the settings.
  void AddSetting(const std::string& line);

  std::string SettingsPath() const { return dir / "liveupdate.ini"; }
  std::string RunConfigPath() const { return dir / "run.xml"; }
  std::string TempFolder() const { return dir / "temp/"; }

  TempDir dir;
  TestServer server;
#ifdef _WIN32
  // The product keys written, removed with the machine.
  std::vector<std::unique_ptr<WrittenKey>> productKeys;
#endif
};

// An update-information answer with the given root version and change list.
std::string UpdateInfoXml(const std::string& version, const std::string& changes);

// Takes the addresses the dialog hands to the web browser.
class BrowserCatcher : public QObject {
  Q_OBJECT
 public:
  BrowserCatcher() { QDesktopServices::setUrlHandler("http", this, "open"); }
  ~BrowserCatcher() override { QDesktopServices::unsetUrlHandler("http"); }
  QStringList opened;
 public slots:
  void open(const QUrl& url) { opened << url.toString(); }
};

// A fixture's dialog with its run configuration, and the dialog's children found by object name.
struct DialogUnderTest {
  template <typename T = QWidget>
  T* Child(const char* name) {
    T* child = dialog->findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name;
    return child;
  }
  QLabel* Label(const char* name) { return Child<QLabel>(name); }

  std::unique_ptr<RunConfig> config;
  std::unique_ptr<LiveUpdateDlg> dialog;
};
