/*
 * Opens one name relative to a folder handle through the native system call and turns its failures
 * into errno. An NTSTATUS first becomes a Win32 code, then SetErrnoFromWin32 maps that to the
 * errno values callers branch on, such as ENOENT or EEXIST.
 */
#include <winternl.h>

#include <cerrno>

#include "platform/win32/nt_file.h"
#include "tavcommon/platform/win32/wide_text.h"

void SetErrnoFromWin32(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      errno = ENOENT;
      break;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      errno = EEXIST;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
      errno = EACCES;
      break;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      errno = EBUSY;
      break;
    case ERROR_DIR_NOT_EMPTY:
      errno = ENOTEMPTY;
      break;
    case ERROR_TOO_MANY_OPEN_FILES:
      errno = EMFILE;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      errno = ENOSPC;
      break;
    case ERROR_DIRECTORY:
      errno = ENOTDIR;
      break;
    case ERROR_CANT_ACCESS_FILE:
    case ERROR_CANT_RESOLVE_FILENAME:
      errno = ELOOP;
      break;
    // Codes without a case of their own become EIO, so a caller that must tell one apart needs a
    // case added above.
    default:
      errno = EIO;
      break;
  }
}

FolderHandle OpenRelative(HANDLE folder, const std::string& name, ACCESS_MASK access, ULONG share,
                          ULONG disposition, ULONG options) {
  std::wstring wide = Widen(name);
  // UNICODE_STRING keeps its length in 16 bits, as bytes: 0xfffe is 32767 two-byte characters, and
  // a longer name would be cut by the cast below.
  if (wide.empty() || wide.size() * sizeof(wchar_t) > 0xfffe) {
    errno = ENOENT;
    return FolderHandle();
  }
  UNICODE_STRING unicode;
  unicode.Buffer = &wide[0];
  // Counts bytes without a terminator: "abc" gives 6.
  unicode.Length = static_cast<USHORT>(wide.size() * sizeof(wchar_t));
  unicode.MaximumLength = unicode.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &unicode, 0, folder, nullptr);
  IO_STATUS_BLOCK status = {};
  HANDLE handle = nullptr;
  // Synchronous I/O requires SYNCHRONIZE access, so it is added whatever the caller asked for.
  const NTSTATUS result = NtCreateFile(
      &handle, access | SYNCHRONIZE, &attributes, &status, nullptr, FILE_ATTRIBUTE_NORMAL, share,
      disposition, options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (result < 0) {
    SetErrnoFromWin32(RtlNtStatusToDosError(result));
    return FolderHandle();
  }
  return FolderHandle(handle);
}

bool AttributesOf(HANDLE handle, DWORD& attributes) {
  // This query does not follow links, so a handle opened on a reparse point reports the point's
  // own attributes.
  FILE_ATTRIBUTE_TAG_INFO tag = {};
  if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof(tag))) {
    SetErrnoFromWin32(GetLastError());
    return false;
  }
  attributes = tag.FileAttributes;
  return true;
}
