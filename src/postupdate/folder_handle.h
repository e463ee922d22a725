#pragma once
// Folder descriptors and the component-by-component walk below them.
//
// The post-update program runs as root on folders that the user may write to (the staging
// folder) and on product folders. It never opens a path below them in one piece: each
// component is looked at with fstatat(AT_SYMLINK_NOFOLLOW) and opened with
// openat(O_DIRECTORY|O_NOFOLLOW) from the descriptor of its parent, so a link anywhere on the
// way is seen (and refused by the caller) instead of being followed.

#include <string>
#include <vector>

// An owned file descriptor, closed when the object goes.
class FolderHandle {
 public:
  FolderHandle() = default;
  explicit FolderHandle(int fd) : m_fd(fd) {}
  ~FolderHandle();
  FolderHandle(FolderHandle&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
  FolderHandle& operator=(FolderHandle&& other) noexcept;
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;

  int get() const { return m_fd; }
  bool valid() const { return m_fd >= 0; }
  // Hands the descriptor over to the caller, who closes it.
  int release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
  }

 private:
  int m_fd = -1;
};

enum class WalkResult {
  kOpened,     // every component is a real folder
  kMissing,    // a component does not exist
  kLink,       // a component is a symbolic link
  kNotFolder,  // a component is a file or another kind of object
  kError,      // the system refused (errno tells)
};

// The components of a relative path with "/" separators; empty components are dropped.
std::vector<std::string> SplitComponents(const std::string& relative);

// Opens the folder `relative` (may be empty: `root` itself, duplicated) below `root`.
// `failedAt` receives the components walked up to and including the one that stopped the walk.
WalkResult OpenFolderBelow(int root, const std::string& relative, FolderHandle& out,
                           std::string* failedAt = nullptr);

// Opens an absolute folder path; its last component must not be a link.
FolderHandle OpenFolderNoFollow(const std::string& path);

// The folder part of a relative path ("a/b/c" -> "a/b", "c" -> "") and its last component.
std::string ParentOf(const std::string& relative);
std::string LeafOf(const std::string& relative);
