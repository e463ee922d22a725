/*
 * Builds a throwaway machine for the updater and tears it down again. The constructor writes a
 * settings file into a temporary folder, names it in an environment variable and reloads, and from
 * then on the settings lead to that folder and the local server. Tests then add products, settings
 * and canned answers before the code under test reads them. Environment and settings belong to the
 * whole process, so two machines must not live at the same time.
 */
#include "liveupdate/liveupdate_fixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <cstdlib>
#include <filesystem>

#include "support/test_environment.h"
#include "tavcommon/settings.h"

void EnsureApplication() {
  // QApplication keeps a reference to argc and uses argv for its whole life, so these are static.
  // The object is not deleted here, and a later call finds it and does nothing.
  static int argc = 1;
  static char name[] = "liveupdate_test";
  static char* argv[] = {name, nullptr};
  if (!QApplication::instance()) {
    new QApplication(argc, argv);
    Q_INIT_RESOURCE(liveupdate_translations);
  }
}

UpdaterMachine::UpdaterMachine() {
#ifdef _WIN32
  // A machine starts without products, whatever an earlier run of the suite left in the prefix.
  WrittenKey::RemoveTree(L"Software\\Quarlo", KEY_WOW64_64KEY);
  WrittenKey::RemoveTree(L"Software\\Quarlo", KEY_WOW64_32KEY);
#endif
  // The slash binds tighter than the plus, so each path is joined before the text around it. The
  // file must be complete before the reload below reads it.
  WriteFile(SettingsPath(),
            "registry_root=" + dir / "registry" + "\n" +
                "latest_version_url=" + server.Url("/update/get_latest_version.php") + "\n" +
                "update_info_url=" + server.Url("/update/") + "\n" +
                "history_url=" + server.Url("/history.html?client_id=%1") + "\n" +
                "statistics_url=" + server.Url("/api/common_json_post/") + "\n" +
                "recommend_url=" + server.Url("/update/recommend.php") + "\n" +
                "advertisement_url=" + server.Url("/recommend/") + "\n" +
                "test_switch_path=" + dir / "liveUpdateTest" + "\n");
  SetTestEnvironment("LIVEUPDATE_SETTINGS", SettingsPath());
  settings::Reload();
  std::filesystem::create_directories(TempFolder());
  WriteRunConfig();
}

UpdaterMachine::~UpdaterMachine() {
  // The body runs before the members go: the settings are reloaded without the variable while the
  // folder still exists.
  server.Stop();
  ClearTestEnvironment("LIVEUPDATE_SETTINGS");
  settings::Reload();
}

void UpdaterMachine::AddProduct(const std::string& name, const std::string& cid,
                                const std::string& version, View view,
                                const std::string& installFolder, const std::string& copyAppName) {
  const std::string install = installFolder.empty() ? InstallFolder(name) : installFolder;
  std::filesystem::create_directories(install);
#ifdef _WIN32
  auto key = std::make_unique<WrittenKey>(L"Software\\Quarlo\\" + Widen(name),
                                          view == Wow32 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY);
  // A failed assertion returns from this method only; the calling test runs on unless it checks
  // for fatal failures.
  ASSERT_TRUE(key->ok()) << name;
  ASSERT_TRUE(key->SetString(L"CID", Widen(cid)) &&
              key->SetString(L"InstallPath", Widen(install)) &&
              key->SetString(L"Version", Widen(version)) &&
              (copyAppName.empty() || key->SetString(L"CopyAppName", Widen(copyAppName))));
  productKeys.push_back(std::move(key));
#else
  const std::string folder = dir / (view == Wow32 ? "registry/HKLM/Software/WOW6432Node/Quarlo/"
                                                  : "registry/HKLM/Software/Quarlo/");
  std::filesystem::create_directories(folder);
  WriteFile(folder + name + ".ini",
            "CID=" + cid + "\nInstallPath=" + install + "\nVersion=" + version + "\n" +
                (copyAppName.empty() ? "" : "CopyAppName=" + copyAppName + "\n"));
#endif
}

#ifdef _WIN32
void UpdaterMachine::RemoveProducts() { productKeys.clear(); }
#else
void UpdaterMachine::RemoveProducts() { std::filesystem::remove_all(dir / "registry"); }
#endif

std::string UpdaterMachine::WriteRunConfig(const std::string& attributes) {
  std::string all = attributes;
  // A default is added only if the text key= occurs nowhere in the caller's attributes, so
  // client_type="92" suppresses the 50. The attributes follow the element name directly and
  // therefore need a leading space.
  auto add = [&all](const std::string& key, const std::string& value) {
    if (all.find(key + "=") == std::string::npos) all += " " + key + "=\"" + value + "\"";
  };
  add("client_type", "50");
  add("language_name", "ENU");
  add("update_temp_path", TempFolder());
  add("generate_log", "false");
  WriteFile(RunConfigPath(), "<run_config><current_run_config" + all + "/></run_config>");
  return RunConfigPath();
}

void UpdaterMachine::ServeLatest(const std::string& json) {
  server.SetResponse("/update/get_latest_version.php", 200, json, "application/json");
}

void UpdaterMachine::ServeUpdateInfo(const std::string& xml) {
  server.SetResponse("/update/", 200, xml, "text/xml");
}

void UpdaterMachine::ServeNewVersion(const std::string& version) {
  ServeLatest(R"({"status":0,"50":{"version":")" + version + R"("}})");
  // 1.0 is the version of the answer's root element; the product's version appears in the change
  // list.
  ServeUpdateInfo(UpdateInfoXml("1.0", "<line>Version " + version + "</line><line>Faster</line>"));
}

void UpdaterMachine::SetTestSwitch() { std::filesystem::create_directories(dir / "liveUpdateTest"); }

void UpdaterMachine::AddSetting(const std::string& line) {
  // Rewrites the whole file with the line appended, which relies on the existing text ending in a
  // newline.
  WriteFile(SettingsPath(), ReadFile(SettingsPath()) + line + "\n");
  settings::Reload();
}

std::string UpdateInfoXml(const std::string& version, const std::string& changes) {
  // CDATA lets the change list carry its own line tags as plain text; it must not contain the
  // closing mark itself.
  return R"(<?xml version="1.0" encoding="UTF-8"?><update version=")" + version +
         R"("><status value="ok"/><download value="http://dl.example/setup.exe"/>)"
         R"(<cfg_download value="http://dl.example/setup_x64.cfg"/>)"
         R"(<baseurl value="http://dl.example/inc/"/><changes><![CDATA[)" +
         changes + "]]></changes></update>";
}
