/*
 * Walks below a folder by descriptors: each component is looked up in the folder opened just
 * before it, so renaming a folder already passed cannot redirect the rest of the walk.
 * SplitComponents feeds OpenFolderBelow, which moves each opened child over its parent and so
 * closes the parent. The walk starts on a duplicate, which leaves the caller's `root` open, and
 * `out` changes only when every component was opened.
 */
#include "folder_handle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

FolderHandle::~FolderHandle() {
  if (m_fd >= 0) close(m_fd);
}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
  if (this != &other) {
    if (m_fd >= 0) close(m_fd);
    m_fd = other.m_fd;
    // Without this reset both objects would close the same number, which might by then belong to
    // another file.
    other.m_fd = -1;
  }
  return *this;
}

std::vector<std::string> SplitComponents(const std::string& relative) {
  std::vector<std::string> parts;
  std::size_t begin = 0;
  while (begin <= relative.size()) {
    std::size_t end = relative.find('/', begin);
    if (end == std::string::npos) end = relative.size();
    // "a//b/" gives "a" and "b": an empty stretch has end == begin and adds nothing.
    if (end > begin) parts.push_back(relative.substr(begin, end - begin));
    begin = end + 1;
  }
  return parts;
}

WalkResult OpenFolderBelow(int root, const std::string& relative, FolderHandle& out,
                           std::string* failedAt) {
  FolderHandle current(fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (!current.valid()) return WalkResult::kError;
  std::string walked;
  for (const std::string& part : SplitComponents(relative)) {
    walked += walked.empty() ? part : "/" + part;
    // Set before the look, so every early return below leaves the stopping component as the last
    // one named.
    if (failedAt) *failedAt = walked;
    struct stat st;
    if (fstatat(current.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return errno == ENOENT ? WalkResult::kMissing : WalkResult::kError;
    }
    if (S_ISLNK(st.st_mode)) return WalkResult::kLink;
    if (!S_ISDIR(st.st_mode)) return WalkResult::kNotFolder;
    // O_NOFOLLOW again: the entry may have been swapped for a link since the look.
    FolderHandle next(
        openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) return errno == ELOOP ? WalkResult::kLink : WalkResult::kError;
    current = std::move(next);
  }
  out = std::move(current);
  return WalkResult::kOpened;
}

FolderHandle OpenFolderNoFollow(const std::string& path) {
  // A trailing "/" would make the system follow a link in the last component despite O_NOFOLLOW;
  // "/" alone is kept.
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  return FolderHandle(open(trimmed.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

std::string ParentOf(const std::string& relative) {
  const std::size_t slash = relative.rfind('/');
  return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

std::string LeafOf(const std::string& relative) {
  const std::size_t slash = relative.rfind('/');
  return slash == std::string::npos ? relative : relative.substr(slash + 1);
}
