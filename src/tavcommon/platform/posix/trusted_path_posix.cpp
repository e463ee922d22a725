// The ancestor rule on POSIX: a walk from "/" with openat(O_NOFOLLOW), each folder checked on
// its descriptor, so that what is checked is what the next step opens.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tavcommon/platform/trusted_path.h"

namespace {

// Closes a descriptor when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : m_fd(fd) {}
  ~Descriptor() {
    if (m_fd >= 0) close(m_fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return m_fd; }
  int release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
  }
  void reset(int fd) {
    if (m_fd >= 0) close(m_fd);
    m_fd = fd;
  }

 private:
  int m_fd;
};

bool TrustedOwner(uid_t owner) { return owner == 0 || owner == geteuid(); }

std::string Describe(const std::string& walked) { return walked.empty() ? "/" : walked; }

// The ancestor rule for one folder; `sticky` tells the next step that the folder is a sticky
// one others may write.
bool CheckAncestor(const struct stat& st, const std::string& walked, bool& sticky,
                   std::string& reason) {
  if (!TrustedOwner(st.st_uid)) {
    reason = Describe(walked) + " is owned by user " + std::to_string(st.st_uid);
    return false;
  }
  sticky = false;
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    if (!(st.st_mode & S_ISVTX)) {
      reason = Describe(walked) + " is writable by group or others";
      return false;
    }
    sticky = true;
  }
  return true;
}

}  // namespace

bool RunningAsAdministrator() { return geteuid() == 0; }

int OpenBelowTrustedFolders(const std::string& path, int flags, std::string& reason) {
  if (path.empty() || path[0] != '/') {
    reason = "not an absolute path: " + path;
    return -1;
  }
  // The components, "/" separated; repeated separators and a trailing one are dropped.
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  Descriptor folder(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st;
  bool sticky = false;
  if (folder.get() < 0 || fstat(folder.get(), &st) != 0) {
    reason = "cannot open /: " + std::string(std::strerror(errno));
    return -1;
  }
  if (!CheckAncestor(st, "", sticky, reason)) return -1;
  std::string walked;
  for (std::size_t begin = 1; begin < trimmed.size();) {
    std::size_t end = trimmed.find('/', begin);
    const bool last = end == std::string::npos;
    if (last) end = trimmed.size();
    const std::string part = trimmed.substr(begin, end - begin);
    begin = end + 1;
    if (part.empty()) continue;
    walked += "/" + part;
    if (part == "." || part == "..") {
      reason = "a relative component in " + path;
      return -1;
    }
    const int openFlags = (last ? flags : O_RDONLY | O_DIRECTORY) | O_NOFOLLOW | O_CLOEXEC;
    Descriptor next(openat(folder.get(), part.c_str(), openFlags));
    if (next.get() < 0) {
      reason = errno == ELOOP || errno == ENOTDIR
                   ? walked + " is a link or not a folder"
                   : "cannot open " + walked + ": " + std::string(std::strerror(errno));
      return -1;
    }
    if (fstat(next.get(), &st) != 0) {
      reason = "cannot look at " + walked + ": " + std::string(std::strerror(errno));
      return -1;
    }
    // Below a sticky folder only its owner's entries are safe from others' renames.
    if (sticky && !TrustedOwner(st.st_uid)) {
      reason = walked + " lies in a folder others may write and is owned by user " +
               std::to_string(st.st_uid);
      return -1;
    }
    if (last) return next.release();
    if (!CheckAncestor(st, walked, sticky, reason)) return -1;
    folder.reset(next.release());
  }
  reason = "no file named by " + path;
  return -1;
}

bool ReadAdministratorFile(const std::string& path, std::size_t maxBytes, std::string& content,
                           std::string& reason) {
  // O_NONBLOCK: a FIFO planted there must not hold the program; it is refused below.
  Descriptor file(OpenBelowTrustedFolders(path, O_RDONLY | O_NONBLOCK, reason));
  if (file.get() < 0) return false;
  struct stat st;
  if (fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    reason = path + " is not a regular file";
    return false;
  }
  if (!TrustedOwner(st.st_uid) || (st.st_mode & (S_IWGRP | S_IWOTH))) {
    reason = path + " is not owned by root alone (owner " + std::to_string(st.st_uid) +
             ", or writable by group or others)";
    return false;
  }
  if (static_cast<std::size_t>(st.st_size) > maxBytes) {
    reason = path + " is too large";
    return false;
  }
  content.clear();
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(file.get(), chunk, sizeof(chunk));
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || content.size() + static_cast<std::size_t>(n) > maxBytes) {
      reason = "cannot read " + path;
      return false;
    }
    content.append(chunk, static_cast<std::size_t>(n));
  }
  return true;
}
