#include "postupdate_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "folder_handle.h"
#include "text_escape.h"

namespace {

const char kLogFolder[] = "updateLog";
const char kLogName[] = "postupdate.log";
// Lines held before the log opens: the checks log a line per missing name at most.
constexpr std::size_t kMaxHeldBytes = 1 << 20;

int g_logFd = -1;
std::string g_held;

// `fd` (just created by this program when `created`) must end up the caller's.
bool GiveToCaller(int fd, bool created, uid_t owner, const char* what, std::string& reason) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    reason = std::string("cannot look at the ") + what;
    return false;
  }
  if (st.st_uid == owner) return true;
  if (created && st.st_uid == geteuid() && fchown(fd, owner, static_cast<gid_t>(-1)) == 0) {
    return true;
  }
  reason = std::string("the ") + what + " is not the calling user's";
  return false;
}

void WriteLine(const std::string& line) {
  const char* data = line.data();
  std::size_t size = line.size();
  while (size > 0) {
    const ssize_t n = write(g_logFd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a log that cannot be written changes nothing about the copy
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace

bool OpenPostUpdateLog(int workFd, uid_t owner, std::string& reason) {
  const bool folderCreated = mkdirat(workFd, kLogFolder, 0755) == 0;
  if (!folderCreated && errno != EEXIST) {
    reason = "cannot create the log folder: " + std::string(std::strerror(errno));
    return false;
  }
  FolderHandle logFolder;
  if (OpenFolderBelow(workFd, kLogFolder, logFolder) != WalkResult::kOpened) {
    reason = "the log folder is a link or not a folder";
    return false;
  }
  if (!GiveToCaller(logFolder.get(), folderCreated, owner, "log folder", reason)) return false;
  // O_EXCL first, to know whether this program made the file; O_NONBLOCK: a planted FIFO must
  // not hold the program, it is refused below.
  const int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  bool created = true;
  int fd = openat(logFolder.get(), kLogName, flags | O_CREAT | O_EXCL, 0644);
  if (fd < 0 && errno == EEXIST) {
    created = false;
    fd = openat(logFolder.get(), kLogName, flags);
  }
  if (fd < 0) {
    reason = errno == ELOOP ? "the log is a link"
                            : "cannot open the log: " + std::string(std::strerror(errno));
    return false;
  }
  FolderHandle file(fd);
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
    reason = "the log is not a regular file with a single name";
    return false;
  }
  if (!GiveToCaller(fd, created, owner, "log", reason)) return false;
  g_logFd = fd;
  (void)file.release();
  WriteLine(g_held);
  g_held.clear();
  return true;
}

void PostLog(const std::string& message) {
  const std::string body = EscapeForLog(message);
  std::fprintf(stderr, "postupdate: %s\n", body.c_str());
  char stamp[32] = {};
  const std::time_t now = std::time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof(stamp), "[%Y-%m-%d %H:%M:%S] ", &local);
  const std::string line = stamp + std::string("postupdate: ") + body + "\n";
  if (g_logFd >= 0) {
    WriteLine(line);
  } else if (g_held.size() + line.size() <= kMaxHeldBytes) {
    g_held += line;
  }
}
