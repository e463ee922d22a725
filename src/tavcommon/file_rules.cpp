// Platform-neutral file rules: path text helpers, folder creation along a path and the machine
// identifier rule.
#include "tavcommon/file_rules.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

std::string ToBackslashes(std::string text) {
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

std::string ToSlashes(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// Components are compared whole, so "..a" passes while "a/../b" is refused even though it would
// resolve inside the folder: there begin is 2, end is 4 and the two characters between them equal
// "..".
bool IsContainedRelativePath(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  if (name.size() >= 2 && name[1] == ':') return false;  // drive prefix
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = name.find_first_of("/\\", begin);
    if (name.compare(begin, end == std::string::npos ? std::string::npos : end - begin, "..") == 0) {
      return false;
    }
    if (end == std::string::npos) return true;
    // After a trailing separator begin equals the length, which compare still accepts; the empty
    // last component then ends the loop.
    begin = end + 1;
  }
}

std::string GetFolderPart(const std::string& path) {
  // One "/" anywhere makes "\" an ordinary character here: "a\b/c\d" gives "a\b/".
  const char separator = path.find('/') != std::string::npos ? '/' : '\\';
  const std::size_t last = path.rfind(separator);
  return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

// Text after the last separator is taken as a file name and not created: "a/b/f" creates "a", then
// "a/b". Each call overwrites the result, so the deepest folder decides it; a path without
// separators returns true.
bool CreateFoldersAlongPath(const std::string& path) {
  if (path.size() > kMaxPathChars) return false;
  bool result = true;
  std::size_t start = 0;
  for (;;) {
    // The next "/" wins; a "\" is used only when no "/" follows.
    std::size_t next = path.find('/', start);
    if (next == std::string::npos) next = path.find('\\', start);
    if (next == std::string::npos) break;
    // A leading separator has an empty prefix, which names no folder to create.
    if (next > 0) result = CreateFolder(path.substr(0, next));
    start = next + 1;
  }
  return result;
}

// ---- machine identifier ------------------------------------------------------------------

namespace {

const char* const kVirtualMachinePrefixes[] = {"00-05-69", "00-0C-29", "00-50-56",
                                               "00-1c-14", "00-1C-42", "00-03-FF",
                                               "00-0F-4B", "00-16-3E", "08-00-27"};

std::string FormatAddress(const unsigned char* a) {
  // Six pairs of digits, five dashes and the terminator: 12 + 5 + 1 = 18.
  char text[18];
  std::snprintf(text, sizeof(text), "%02x-%02x-%02x-%02x-%02x-%02x", a[0], a[1], a[2], a[3], a[4],
                a[5]);
  return text;
}

bool HasVirtualMachinePrefix(const std::string& address) {
  for (const char* prefix : kVirtualMachinePrefixes) {
    bool same = true;
    for (std::size_t i = 0; prefix[i] && same; ++i) {
      // Case is folded because the table mixes cases while FormatAddress writes lower case.
      same = i < address.size() && std::tolower(static_cast<unsigned char>(prefix[i])) ==
                                       std::tolower(static_cast<unsigned char>(address[i]));
    }
    if (same) return true;
  }
  return false;
}

}  // namespace

// Physical adapters win, whatever their prefix. Without any, the first three in system order
// count, less those with a virtual machine prefix unless that leaves none. An empty list gives an
// empty identifier.
std::string BuildMachineId(const std::vector<NetworkAdapter>& adapters) {
  std::vector<std::string> primary, fallback, firstThree;
  for (std::size_t i = 0; i < adapters.size(); ++i) {
    const std::string address = FormatAddress(adapters[i].address);
    if (adapters[i].physical) primary.push_back(address);
    if (i < 3) {
      firstThree.push_back(address);
      if (!HasVirtualMachinePrefix(address)) fallback.push_back(address);
    }
  }
  std::vector<std::string>& chosen =
      !primary.empty() ? primary : !fallback.empty() ? fallback : firstThree;
  // Sorting keeps the identifier stable when the system lists the chosen adapters in another
  // order.
  std::sort(chosen.begin(), chosen.end());
  std::string id;
  for (const auto& address : chosen) {
    if (!id.empty()) id += ':';
    id += address;
  }
  return id;
}

const std::string& GetMachineId() {
  // Initialisation of a local static is thread-safe; adapters changed later don't alter the
  // identifier.
  static const std::string id = BuildMachineId(ListNetworkAdapters());
  return id;
}
