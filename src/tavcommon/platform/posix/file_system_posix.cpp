/*
 * Path operations done directly with POSIX calls. Entry queries use lstat, so a link is reported
 * as itself, whereas MakeFolder follows one.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "tavcommon/platform/file_system.h"
#include "tavcommon/platform/posix/file_status_posix.h"

bool MoveReplacing(const std::string& from, const std::string& to) {
  // rename replaces atomically but only within one file system; across two it fails.
  return std::rename(from.c_str(), to.c_str()) == 0;
}

std::FILE* OpenStdioFile(const std::string& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0; }

bool QueryEntry(const std::string& path, FileStatus* status) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  *status = StatusOf(st);
  return true;
}

bool EntryIsMissing(const std::string& path) {
  struct stat st;
  // Only ENOENT counts as missing; a permission error, for instance, gives false.
  return lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

std::string FolderOf(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  // "/a/b" gives "/a/", and "b" gives an empty string.
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string MakeTemporaryFolder(const std::string& prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "XXXXXX";
  // mkdtemp overwrites the six X's in place, so pattern then holds the real name.
  return mkdtemp(pattern.data()) ? pattern + "/" : std::string();
}

bool MakeFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0755) == 0) return true;
  struct stat st;
  // An existing folder is a success, also through a link; an existing file is not.
  return errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
