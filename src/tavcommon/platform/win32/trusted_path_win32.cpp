// The administrator's files on Windows. Folders there are protected by their access lists,
// which the installer sets; this side only tells whether the process is elevated and reads the
// file without following a reparse point at its last component.
#include "tavcommon/file_rules.h"
#include "tavcommon/platform/trusted_path.h"
#include "tavcommon/platform/win32/wide_text.h"

bool RunningAsAdministrator() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation = {};
  DWORD size = 0;
  const bool elevated =
      GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size) &&
      elevation.TokenIsElevated != 0;
  CloseHandle(token);
  return elevated;
}

bool ReadAdministratorFile(const std::string& path, std::size_t maxBytes, std::string& content,
                           std::string& reason) {
  const std::wstring wide = Widen(NativePath(path));
  HANDLE file = wide.empty() ? INVALID_HANDLE_VALUE
                             : CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    reason = "cannot open " + path;
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info = {};
  bool ok = GetFileInformationByHandle(file, &info) &&
            !(info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) &&
            info.nFileSizeHigh == 0 && info.nFileSizeLow <= maxBytes;
  if (!ok) reason = path + " is a link, a folder or too large";
  content.assign(ok ? info.nFileSizeLow : 0, '\0');
  DWORD got = 0;
  if (ok && !content.empty() &&
      (!ReadFile(file, &content[0], static_cast<DWORD>(content.size()), &got, nullptr) ||
       got != content.size())) {
    reason = "cannot read " + path;
    ok = false;
  }
  CloseHandle(file);
  return ok;
}
