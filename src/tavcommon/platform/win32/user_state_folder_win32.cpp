#include <shlobj.h>

#include "tavcommon/platform/user_state_folder.h"
#include "tavcommon/platform/win32/wide_text.h"

std::string UserStateFolder(const std::string& name) {
  wchar_t* local = nullptr;
  if (FAILED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &local))) {
    return "";
  }
  const std::wstring base = local;
  CoTaskMemFree(local);
  const std::wstring leaf = Widen(name);
  if (base.empty() || leaf.empty()) return "";
  const std::wstring folder = base + L"\\" + leaf;
  if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return "";
  }
  // A real folder, not a link or junction planted in its place.
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return "";
  }
  return Narrow(folder) + "\\";
}
