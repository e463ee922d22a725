/*
 * Emulates the vendor's registry keys with a folder of INI files per view. Listing turns file
 * names into sub-key names; reading turns a name back into a path and loads that file afresh, so
 * nothing is cached between calls.
 */
#include <SimpleIni.h>
#include <dirent.h>

#include <algorithm>

#include "tavcommon/platform/registry.h"
#include "tavcommon/settings.h"

namespace {

// Ends in a slash so callers can append a file name; an empty root gives a path relative to the
// working directory.
std::string ViewFolder(RegistryView view) {
  std::string root = settings::Get(settings::kRegistryRoot);
  if (!root.empty() && root.back() != '/') root += '/';
  return root + (view == RegistryView::Wow32 ? "HKLM/Software/WOW6432Node/Quarlo/"
                                             : "HKLM/Software/Quarlo/");
}

const char kKeySuffix[] = ".ini";

}  // namespace

std::vector<std::string> RegistrySubKeys(RegistryView view) {
  std::vector<std::string> names;
  DIR* dir = opendir(ViewFolder(view).c_str());
  if (!dir) return names;
  const std::string suffix = kKeySuffix;
  while (const dirent* entry = readdir(dir)) {
    const std::string file = entry->d_name;
    // Strictly longer, so a file named just ".ini" yields no empty key name; "abc.ini" gives
    // "abc".
    if (file.size() > suffix.size() &&
        file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0) {
      names.push_back(file.substr(0, file.size() - suffix.size()));
    }
  }
  closedir(dir);
  // readdir promises no order.
  std::sort(names.begin(), names.end());
  return names;
}

std::string RegistryReadString(RegistryView view, const std::string& subKey,
                               const std::string& valueName) {
  // A key name is one path component.
  if (subKey.empty() || subKey == "." || subKey == ".." ||
      subKey.find('/') != std::string::npos) {
    return std::string();
  }
  CSimpleIniA ini;
  if (ini.LoadFile((ViewFolder(view) + subKey + kKeySuffix).c_str()) < 0) return std::string();
  const char* value = ini.GetValue("", valueName.c_str());
  // At most 779 bytes pass, leaving room for a terminating NUL.
  if (!value || std::char_traits<char>::length(value) >= kRegistryValueBuffer) return std::string();
  return value;
}
