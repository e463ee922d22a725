#pragma once
// Folder handles and the component-by-component walk below them.
//
// The post-update program runs as root (the administrator on Windows) on folders that the user
// may write to (the staging folder) and on product folders. It never opens a path below them
// in one piece: each component is opened from the handle of its parent without following a
// link, so a link anywhere on the way is seen (and refused by the caller) instead of being
// followed. POSIX: fstatat(AT_SYMLINK_NOFOLLOW) and openat(O_DIRECTORY|O_NOFOLLOW). Windows:
// NtCreateFile with the parent's handle as OBJECT_ATTRIBUTES.RootDirectory and
// FILE_OPEN_REPARSE_POINT, so a symbolic link, a junction or a mount point is opened as itself
// and refused by its reparse-point attribute.

#include <string>
#include <vector>

// The platform's own handle: a descriptor on POSIX, a HANDLE on Windows.
#ifdef _WIN32
using NativeHandle = void*;
#else
using NativeHandle = int;
#endif

// An owned handle of a folder or a file, closed when the object goes.
class FolderHandle {
 public:
  FolderHandle() = default;
  explicit FolderHandle(NativeHandle handle) : m_handle(handle) {}
  ~FolderHandle();
  FolderHandle(FolderHandle&& other) noexcept : m_handle(other.m_handle) {
    other.m_handle = kInvalid;
  }
  FolderHandle& operator=(FolderHandle&& other) noexcept;
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;

  NativeHandle get() const { return m_handle; }
  bool valid() const { return m_handle != kInvalid; }
  // Hands the handle over to the caller, who closes it.
  NativeHandle release() {
    const NativeHandle handle = m_handle;
    m_handle = kInvalid;
    return handle;
  }

#ifdef _WIN32
  static constexpr NativeHandle kInvalid = nullptr;
#else
  static constexpr NativeHandle kInvalid = -1;
#endif

 private:
  NativeHandle m_handle = kInvalid;
};

enum class WalkResult {
  kOpened,     // every component is a real folder
  kMissing,    // a component does not exist
  kLink,       // a component is a symbolic link (on Windows any reparse point)
  kNotFolder,  // a component is a file or another kind of object
  kError,      // the system refused (errno tells)
};

// The components of a relative path with "/" separators; empty components are dropped.
std::vector<std::string> SplitComponents(const std::string& relative);

// Opens the folder `name` (one component) of `folder` without following a link.
WalkResult OpenFolderAt(NativeHandle folder, const std::string& name, FolderHandle& out);

// A second handle of the same folder or file; invalid on failure.
FolderHandle DuplicateOf(NativeHandle handle);

// Opens the folder `relative` (may be empty: `root` itself, duplicated) below `root`.
// `failedAt` receives the components walked up to and including the one that stopped the walk.
WalkResult OpenFolderBelow(NativeHandle root, const std::string& relative, FolderHandle& out,
                           std::string* failedAt = nullptr);

// Opens an absolute folder path; its last component must not be a link.
FolderHandle OpenFolderNoFollow(const std::string& path);
// Opens an absolute file path for reading; its last component must not be a link. A FIFO or
// device does not hold the call (POSIX: O_NONBLOCK). Invalid with errno (ENOENT: missing).
FolderHandle OpenFileNoFollow(const std::string& path);

// The path by which code that takes paths reads the file `handle` was opened for (at `path`):
// POSIX: through the descriptor, so the file checked is the file read. Windows: `path` itself;
// the handle, opened without FILE_SHARE_WRITE or FILE_SHARE_DELETE, keeps the file from being
// written, renamed or removed while it is held.
std::string PathThroughHandle(const FolderHandle& handle, const std::string& path);

// The folder part of a relative path ("a/b/c" -> "a/b", "c" -> "") and its last component.
std::string ParentOf(const std::string& relative);
std::string LeafOf(const std::string& relative);
