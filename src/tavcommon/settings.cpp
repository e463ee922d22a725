#include "tavcommon/settings.h"

#include <SimpleIni.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "tavcommon/file_rules.h"
#include "tavcommon/platform/trusted_path.h"

namespace settings {
namespace {

const std::map<std::string, std::string>& Defaults() {
  static const std::map<std::string, std::string> defaults = {
      {kServerDomain, "quarlo.com"},
      {kStatisticsUrl, "https://stats.quarlo.com/api/common_json_post/"},
      {kLatestVersionUrl, "https://update.quarlo.com/update/get_latest_version.php"},
      {kUpdateInfoUrl, "http://store.quarlo.com/update/"},
      {kRecommendUrl, "https://update.quarlo.com/update/recommend.php"},
      {kAdvertisementUrl, "http://store.quarlo.com/recommend/"},
      {kHistoryUrl, "https://www.quarlo.com/history.html?client_id=%1"},
      {kRegistryRoot, "/etc/quarlo/registry"},
      {kTrustStore, ""},  // empty: the system's trust store
      {kTrustedSigners, ""},  // empty: no vendor named; packages are refused
      {kElevateCommand, "pkexec"},
      {kTestSwitchPath, "/tmp/liveUpdateTest"},
      {kCaFolder, ""},                   // empty: the executable's folder
      {kUnpackSizeLimit, "8589934592"},  // bytes one package may unpack to: 8 GiB
  };
  return defaults;
}

// A settings file is a few dozen lines: anything near this is not one.
constexpr std::size_t kMaxSettingsBytes = 1 << 20;

std::mutex g_lock;
bool g_loaded = false;
std::map<std::string, std::string> g_values;
std::string g_refusal;

std::string SettingsFilePath() {
  // An empty variable counts as unset.
  if (const char* env = std::getenv("LIVEUPDATE_SETTINGS"); env && *env) return env;
  return GetModuleFolder() + "liveupdate.ini";
}

void LoadLocked() {
  g_values = Defaults();
  g_loaded = true;
  g_refusal.clear();
  const std::string path = SettingsFilePath();
  const bool named = std::getenv("LIVEUPDATE_SETTINGS") && *std::getenv("LIVEUPDATE_SETTINGS");
  if (!named && !FileExists(path)) return;  // no file beside the executable: defaults

  CSimpleIniA ini;
  if (RunningAsAdministrator()) {
    // The file steers a process with administrator rights: only the administrator's own.
    std::string content, reason;
    if (!ReadAdministratorFile(path, kMaxSettingsBytes, content, reason) ||
        ini.LoadData(content) < 0) {
      g_refusal = "settings file " + path +
                  " refused: " + (reason.empty() ? std::string("not an INI file") : reason);
      std::fprintf(stderr, "liveupdate: %s; using built-in defaults\n", g_refusal.c_str());
      return;
    }
  } else if (ini.LoadFile(path.c_str()) < 0) {
    std::fprintf(stderr, "liveupdate: cannot read settings file %s; using built-in defaults\n",
                 path.c_str());
    return;
  }
  CSimpleIniA::TNamesDepend keys;
  ini.GetAllKeys("", keys);
  for (const auto& entry : keys) {
    if (const char* value = ini.GetValue("", entry.pItem)) g_values[entry.pItem] = value;
  }
}

}  // namespace

// Returns a copy, which a later Reload cannot change.
std::string Get(const char* key) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (!g_loaded) LoadLocked();
  auto it = g_values.find(key);
  return it == g_values.end() ? std::string() : it->second;
}

std::string Default(const char* key) {
  auto it = Defaults().find(key);
  return it == Defaults().end() ? std::string() : it->second;
}

std::string Refusal() {
  std::lock_guard<std::mutex> lock(g_lock);
  if (!g_loaded) LoadLocked();
  return g_refusal;
}

void Reload() {
  std::lock_guard<std::mutex> lock(g_lock);
  LoadLocked();
}

}  // namespace settings
