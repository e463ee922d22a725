/*
 * Translates a stat record, taken by path or by descriptor, into FileStatus. The mode keeps only
 * the nine permission bits: 0104755 (a set-user-ID regular file) gives 0755.
 */
#pragma once
// FileStatus from a stat record, for the POSIX file services.
#include <sys/stat.h>

#include "tavcommon/platform/file_handle.h"

inline FileStatus StatusOf(const struct stat& st) {
  FileStatus status;
  status.regular = S_ISREG(st.st_mode);
  status.folder = S_ISDIR(st.st_mode);
  status.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  status.device = static_cast<std::uint64_t>(st.st_dev);
  status.index = static_cast<std::uint64_t>(st.st_ino);
  status.links = static_cast<std::uint32_t>(st.st_nlink);
  status.mode = static_cast<unsigned>(st.st_mode) & 0777;
  return status;
}
