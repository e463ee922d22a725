#include <windows.h>

#include <cctype>

#include "platform_names.h"
#include "tavcommon/platform/win32/wide_text.h"

namespace {

// The device names Windows keeps in every folder, whatever follows them after a dot.
bool IsReservedDeviceName(const std::string& name) {
  std::string base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
  if (base.size() < 4 || (base.compare(0, 3, "COM") != 0 && base.compare(0, 3, "LPT") != 0))
    return false;
  // COM0-COM9 and LPT0-LPT9 (newer systems reserve the 0 too), and with a superscript digit
  // (UTF-8 "\xC2\xB9", "\xC2\xB2", "\xC2\xB3"), which some systems read as the same port.
  const std::string number = base.substr(3);
  return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" ||
         number == "\xC2\xB2" || number == "\xC2\xB3";
}

// A name in the 8.3 form with a "~" ("PROGRA~1", "QUARLO~1.DLL"): the system opens it as the
// entry whose generated short name it is, which may be another file of the same folder.
bool MayBeShortName(const std::string& name) {
  if (name.find('~') == std::string::npos) return false;
  const std::size_t dot = name.find('.');
  if (dot == std::string::npos) return name.size() <= 8;
  return dot <= 8 && name.find('.', dot + 1) == std::string::npos && name.size() - dot - 1 <= 3;
}

}  // namespace

bool PlatformTakesName(const std::string& name) {
  if (name.empty() || name.back() == '.' || name.back() == ' ') return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) return false;
    if (c == ':' || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*')
      return false;
  }
  return !IsReservedDeviceName(name) && !MayBeShortName(name);
}

std::string PlatformNameKey(const std::string& relative) {
  std::wstring wide = Widen(relative);
  if (!wide.empty()) CharUpperBuffW(&wide[0], static_cast<DWORD>(wide.size()));
  return Narrow(wide);
}

bool IsAbsolutePath(const std::string& path) {
  return path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
         path[2] == '/';
}
