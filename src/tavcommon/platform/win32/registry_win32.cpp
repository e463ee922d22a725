// The product keys in the Windows registry: HKEY_LOCAL_MACHINE\Software\Quarlo seen through the
// native 64-bit view and through the 32-bit view (which Windows keeps under
// Software\WOW6432Node\Quarlo).
#include "tavcommon/platform/registry.h"
#include "tavcommon/platform/win32/registry_key.h"

namespace {

const wchar_t kProductRoot[] = L"Software\\Quarlo";

REGSAM ViewFlag(RegistryView view) {
  return view == RegistryView::Wow32 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
}

}  // namespace

std::vector<std::string> RegistrySubKeys(RegistryView view) {
  std::vector<std::string> names;
  const RegistryKey root(HKEY_LOCAL_MACHINE, kProductRoot, ViewFlag(view));
  for (const auto& name : root.SubKeys()) {
    // A name UTF-8 cannot carry (an unpaired surrogate) could not be opened again: left out.
    std::string text = Narrow(name);
    if (!text.empty()) names.push_back(std::move(text));
  }
  return names;
}

std::string RegistryReadString(RegistryView view, const std::string& subKey,
                               const std::string& valueName) {
  // A key name is one component of the registry path.
  const std::wstring name = Widen(subKey);
  if (name.empty() || name.find(L'\\') != std::wstring::npos) return std::string();
  const RegistryKey key(HKEY_LOCAL_MACHINE, std::wstring(kProductRoot) + L"\\" + name,
                        ViewFlag(view));
  // Each UTF-16 unit is at least one UTF-8 byte: a longer value cannot fit and is not read.
  const DWORD largest = (kRegistryValueBuffer + 1) * sizeof(wchar_t);
  std::wstring value;
  if (!key.ReadString(Widen(valueName), value, largest)) return std::string();
  std::string text = Narrow(value);
  return text.size() >= kRegistryValueBuffer ? std::string() : text;
}
