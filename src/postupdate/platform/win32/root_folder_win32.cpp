#include <windows.h>
// After windows.h:
#include <sddl.h>

#include "folder_entries.h"
#include "platform/win32/nt_file.h"
#include "platform_names.h"
#include "root_folder.h"
#include "tavcommon/file_rules.h"
#include "tavcommon/platform/random_bytes.h"
#include "tavcommon/platform/win32/wide_text.h"

namespace {

// Owner the Administrators; a protected access list (nothing inherited from the base folder)
// that gives SYSTEM and the Administrators everything, in the folder and below, and nobody else
// anything.
const wchar_t kRootOnly[] = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
// Random bytes of the folder's name: no other process guesses it beforehand.
constexpr std::size_t kNameBytes = 12;

}  // namespace

RootFolder::~RootFolder() {
  if (!m_folder.valid()) return;
  for (const auto& name : m_names) RemoveFileAt(m_folder.get(), name);
  m_folder = FolderHandle();
  RemoveDirectoryW(Widen(NativePath(m_path)).c_str());
}

bool RootFolder::Create(const std::string& base, std::string& reason) {
  unsigned char random[kNameBytes];
  std::string name = "liveupdate-postupdate-";
  static const char kHex[] = "0123456789abcdef";
  const bool named = FillRandomBytes(random, sizeof(random));
  for (unsigned char byte : random) {
    name += kHex[byte >> 4];
    name += kHex[byte & 15];
  }
  const std::string path = ToSlashes(base) + (base.empty() || base.back() == '/' ? "" : "/") + name;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  SECURITY_ATTRIBUTES attributes = {sizeof(attributes), nullptr, FALSE};
  if (!named || !IsAbsolutePath(ToSlashes(base)) ||
      !ConvertStringSecurityDescriptorToSecurityDescriptorW(kRootOnly, SDDL_REVISION_1, &descriptor,
                                                            nullptr)) {
    reason = "cannot make a folder of its own in " + base;
    return false;
  }
  attributes.lpSecurityDescriptor = descriptor;
  const bool made = CreateDirectoryW(Widen(NativePath(path)).c_str(), &attributes) != 0;
  LocalFree(descriptor);
  if (!made) {
    reason = "cannot make a folder of its own in " + base + " (error " +
             std::to_string(GetLastError()) + ")";
    return false;
  }
  m_path = path;
  m_folder = OpenFolderNoFollow(m_path);
  if (!m_folder.valid()) {
    // Without its handle the destructor cannot reach the folder: it goes now.
    RemoveDirectoryW(Widen(NativePath(m_path)).c_str());
    reason = "its own folder " + m_path + " cannot be opened";
    return false;
  }
  EntryStatus status;
  if (!StatusOf(m_folder.get(), status) || status.othersMayWrite) {
    reason = "its own folder " + m_path + " is not the administrators' alone";
    return false;
  }
  return true;
}

FolderHandle RootFolder::NewFile(const std::string& name) {
  FolderHandle file = CreateNewFileAt(m_folder.get(), name, 0600);
  if (file.valid()) m_names.push_back(name);
  return file;
}

std::string RootFolder::PathOf(const std::string& name) const { return m_path + "/" + name; }

std::string DefaultScratchBase() {
  wchar_t folder[MAX_PATH] = {};
  const UINT length = GetWindowsDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return std::string();
  return ToSlashes(Narrow(folder)) + "/Temp";
}
