#include "product_registry.h"

#include <algorithm>

#include "platform_names.h"
#include "tavcommon/file_rules.h"
#include "tavcommon/platform/registry.h"

std::string NormalizedFolder(const std::string& folder) {
  std::string out;
  for (char c : ToSlashes(folder)) {
    // "/opt//app" becomes "/opt/app/"; an empty input stays empty and does not turn into "/".
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  if (!out.empty() && out.back() != '/') out += '/';
  return out;
}

bool IsRegisteredProductFolder(const std::string& folder, RegisteredProduct* product) {
  const std::string wanted = NormalizedFolder(folder);
  if (!IsAbsolutePath(wanted)) return false;
  for (RegistryView view : {RegistryView::Native, RegistryView::Wow32}) {
    for (const std::string& key : RegistrySubKeys(view)) {
      const std::string installPath = RegistryReadString(view, key, "InstallPath");
      if (installPath.empty() || NormalizedFolder(installPath) != wanted) continue;
      if (product) {
        product->client = RegistryReadString(view, key, "CID");
        product->installedVersion = RegistryReadString(view, key, "Version");
        product->installedVersion.erase(
            std::remove(product->installedVersion.begin(), product->installedVersion.end(), '.'),
            product->installedVersion.end());
      }
      return true;
    }
  }
  return false;
}
