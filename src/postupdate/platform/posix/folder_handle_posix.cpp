/*
 * Holds one descriptor per handle object and closes it on destruction or reassignment. The open
 * functions wrap their result in such a handle and refuse a link at the last component, while
 * OpenFolderAt also tells its caller why a step failed.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "folder_handle.h"

FolderHandle::~FolderHandle() {
  if (m_handle >= 0) close(m_handle);
}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
  if (this != &other) {
    if (m_handle >= 0) close(m_handle);
    m_handle = other.m_handle;
    // Leaves the source empty, so its destructor does not close the descriptor now held here.
    other.m_handle = kInvalid;
  }
  return *this;
}

WalkResult OpenFolderAt(NativeHandle folder, const std::string& name, FolderHandle& out) {
  struct stat st;
  if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? WalkResult::kMissing : WalkResult::kError;
  }
  if (S_ISLNK(st.st_mode)) return WalkResult::kLink;
  if (!S_ISDIR(st.st_mode)) return WalkResult::kNotFolder;
  // O_NOFOLLOW again: the entry may have been swapped for a link since the look.
  FolderHandle next(openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!next.valid()) return errno == ELOOP ? WalkResult::kLink : WalkResult::kError;
  out = std::move(next);
  return WalkResult::kOpened;
}

FolderHandle DuplicateOf(NativeHandle handle) {
  return FolderHandle(fcntl(handle, F_DUPFD_CLOEXEC, 0));
}

FolderHandle OpenFolderNoFollow(const std::string& path) {
  // A trailing slash would make the system follow a link despite O_NOFOLLOW, so "/a/b/" is opened
  // as "/a/b"; "/" itself stays.
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  return FolderHandle(open(trimmed.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

FolderHandle OpenFileNoFollow(const std::string& path) {
  return FolderHandle(open(path.c_str(), O_NONBLOCK | O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
}

// The path works only while `handle` stays open, and only within this process.
std::string PathThroughHandle(const FolderHandle& handle, const std::string&) {
  return "/proc/self/fd/" + std::to_string(handle.get());
}
