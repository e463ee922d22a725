#include <windows.h>

#include <cerrno>

#include "folder_handle.h"
#include "platform/win32/nt_file.h"
#include "tavcommon/file_rules.h"
#include "tavcommon/platform/win32/wide_text.h"

namespace {

// Opens an absolute path as itself (never through a reparse point at its last component).
FolderHandle OpenPath(const std::string& path, DWORD access, DWORD share, DWORD flags) {
  const std::wstring wide = Widen(NativePath(path));
  HANDLE handle = wide.empty() ? INVALID_HANDLE_VALUE
                               : CreateFileW(wide.c_str(), access, share, nullptr, OPEN_EXISTING,
                                             flags | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    SetErrnoFromWin32(wide.empty() ? ERROR_FILE_NOT_FOUND : GetLastError());
    return FolderHandle();
  }
  return FolderHandle(handle);
}

// Keeps `handle` when its attributes say it is what was asked for and no reparse point.
FolderHandle Checked(FolderHandle handle, bool folder) {
  DWORD attributes = 0;
  if (!handle.valid() || !AttributesOf(handle.get(), attributes)) return FolderHandle();
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    errno = ELOOP;
    return FolderHandle();
  }
  if (((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != folder) {
    errno = folder ? ENOTDIR : EISDIR;
    return FolderHandle();
  }
  return handle;
}

}  // namespace

FolderHandle::~FolderHandle() {
  if (m_handle) CloseHandle(m_handle);
}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
  if (this != &other) {
    if (m_handle) CloseHandle(m_handle);
    m_handle = other.m_handle;
    other.m_handle = kInvalid;
  }
  return *this;
}

WalkResult OpenFolderAt(NativeHandle folder, const std::string& name, FolderHandle& out) {
  // One open, no folder-or-file option: a link to a file is then seen as a link, not as "not
  // a folder", and what was looked at is what is kept.
  FolderHandle next = OpenRelative(folder, name, kFolderAccess, kShareAll, FILE_OPEN, 0);
  if (!next.valid()) return errno == ENOENT ? WalkResult::kMissing : WalkResult::kError;
  DWORD attributes = 0;
  if (!AttributesOf(next.get(), attributes)) return WalkResult::kError;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return WalkResult::kLink;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return WalkResult::kNotFolder;
  out = std::move(next);
  return WalkResult::kOpened;
}

FolderHandle DuplicateOf(NativeHandle handle) {
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    SetErrnoFromWin32(GetLastError());
    return FolderHandle();
  }
  return FolderHandle(copy);
}

FolderHandle OpenFolderNoFollow(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && (trimmed.back() == '/' || trimmed.back() == '\\'))
    trimmed.pop_back();
  return Checked(OpenPath(trimmed, kFolderAccess, kShareAll, FILE_FLAG_BACKUP_SEMANTICS), true);
}

FolderHandle OpenFileNoFollow(const std::string& path) {
  // Read sharing only: while the handle is held the file is neither written, renamed nor
  // removed (PathThroughHandle).
  return Checked(OpenPath(path, GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, 0), false);
}

std::string PathThroughHandle(const FolderHandle&, const std::string& path) { return path; }
