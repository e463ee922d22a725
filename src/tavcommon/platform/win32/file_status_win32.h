#pragma once
// FileStatus of an open handle, for the Windows file services.
#include "tavcommon/platform/file_handle.h"
#include "tavcommon/platform/win32/wide_text.h"

inline bool StatusOfHandle(HANDLE handle, FileStatus* status) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return false;
  const bool folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool reparse = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  status->folder = folder && !reparse;
  status->regular = !folder && !reparse && GetFileType(handle) == FILE_TYPE_DISK;
  status->size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  status->device = info.dwVolumeSerialNumber;
  status->index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  status->links = info.nNumberOfLinks;
  status->mode = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0644;
  return true;
}
