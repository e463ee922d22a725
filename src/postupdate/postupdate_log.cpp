/*
 * Sends each message to stderr and, once a log is open, appends it to the file through one
 * descriptor shared by the whole process. OpenPostUpdateLog stores that descriptor only after its
 * last check, so after a failed first attempt messages still go to stderr alone. Messages posted
 * before the opening are not added to the file later.
 */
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

int g_logFd = -1;

}  // namespace

bool OpenPostUpdateLog(const std::string& workFolder, std::string& reason) {
  FolderHandle work = OpenFolderNoFollow(workFolder);
  if (!work.valid()) {
    reason = "cannot open the working folder: " + std::string(std::strerror(errno));
    return false;
  }
  // EEXIST says only that the name is taken, perhaps by a link or a file; the walk below decides
  // whether it is a folder.
  if (mkdirat(work.get(), kLogFolder, 0755) != 0 && errno != EEXIST) {
    reason = "cannot create the log folder: " + std::string(std::strerror(errno));
    return false;
  }
  FolderHandle logFolder;
  if (OpenFolderBelow(work.get(), kLogFolder, logFolder) != WalkResult::kOpened) {
    reason = "the log folder is a link or not a folder";
    return false;
  }
  // O_NONBLOCK: a planted FIFO must not hold the program; it is refused below.
  const int fd = openat(logFolder.get(), kLogName,
                        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) {
    reason = errno == ELOOP ? "the log is a link"
                            : "cannot open the log: " + std::string(std::strerror(errno));
    return false;
  }
  struct stat st;
  // The checks use the open descriptor, so they concern the very object that will be written. A
  // second hard link would mean the lines also land in a file known under another name.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
    close(fd);
    reason = "the log is not a regular file with a single name";
    return false;
  }
  g_logFd = fd;
  return true;
}

void PostLog(const std::string& message) {
  const std::string body = EscapeForLog(message);
  std::fprintf(stderr, "postupdate: %s\n", body.c_str());
  if (g_logFd < 0) return;
  char stamp[32] = {};
  const std::time_t now = std::time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof(stamp), "[%Y-%m-%d %H:%M:%S] ", &local);
  // Stamp, text and newline are joined first so that one write call appends them together.
  const std::string line = stamp + std::string("postupdate: ") + body + "\n";
  const ssize_t written = write(g_logFd, line.data(), line.size());
  (void)written;  // a log that cannot be written changes nothing about the copy
}
