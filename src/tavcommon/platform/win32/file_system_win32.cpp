#include "tavcommon/platform/file_system.h"
#include "tavcommon/platform/win32/file_status_win32.h"
#include "tavcommon/platform/win32/wide_text.h"

bool MoveReplacing(const std::string& from, const std::string& to) {
  const std::wstring source = Widen(from);
  const std::wstring target = Widen(to);
  return !source.empty() && !target.empty() &&
         MoveFileExW(source.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

std::FILE* OpenStdioFile(const std::string& path, const char* mode) {
  const std::wstring wide = Widen(path);
  const std::wstring wideMode = Widen(mode);
  return wide.empty() || wideMode.empty() ? nullptr : _wfopen(wide.c_str(), wideMode.c_str());
}

bool RemoveFile(const std::string& path) {
  const std::wstring wide = Widen(path);
  return !wide.empty() && DeleteFileW(wide.c_str()) != 0;
}

bool QueryEntry(const std::string& path, FileStatus* status) {
  const std::wstring wide = Widen(path);
  if (wide.empty()) return false;
  // No access asked for: only the attributes are read. A link is looked at, not followed.
  HANDLE handle = CreateFileW(
      wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool ok = StatusOfHandle(handle, status);
  CloseHandle(handle);
  return ok;
}

bool EntryIsMissing(const std::string& path) {
  const std::wstring wide = Widen(path);
  if (wide.empty()) return false;
  if (GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

std::string FolderOf(const std::string& path) {
  const std::string::size_type slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string MakeTemporaryFolder(const std::string& prefix) {
  wchar_t base[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, base);  // ends in "\"
  const std::wstring stem = Widen(prefix);
  if (length == 0 || length > MAX_PATH || stem.empty()) return "";
  static LONG counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // CreateDirectoryW fails on a name that exists, so a taken suffix only costs a retry.
    const std::wstring folder =
        std::wstring(base, length) + stem + std::to_wstring(GetCurrentProcessId()) + L"-" +
        std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(InterlockedIncrement(&counter));
    if (CreateDirectoryW(folder.c_str(), nullptr)) return Narrow(folder) + "\\";
    if (GetLastError() != ERROR_ALREADY_EXISTS) return "";
  }
  return "";
}

bool MakeFolder(const std::string& path) {
  const std::wstring wide = Widen(path);
  if (wide.empty()) return false;
  if (CreateDirectoryW(wide.c_str(), nullptr)) return true;
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}
