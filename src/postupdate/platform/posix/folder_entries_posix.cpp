/*
 * Works on entries by name relative to an open folder descriptor instead of by full path. Status
 * calls and opens do not follow a link at the name itself, and StatusAt and StatusOf share Fill,
 * so both report an entry the same way. Failure comes back as false, an invalid handle or -1, with
 * no retry here.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "folder_entries.h"

namespace {

void Fill(const struct stat& st, EntryStatus& status) {
  status.kind = S_ISLNK(st.st_mode)   ? EntryKind::kLink
                : S_ISDIR(st.st_mode) ? EntryKind::kFolder
                : S_ISREG(st.st_mode) ? EntryKind::kFile
                                      : EntryKind::kOther;
  status.links = st.st_nlink;
  status.size = static_cast<std::uint64_t>(st.st_size);
  // Keeps the permission, set-id and sticky bits and drops the file type: 0100644 becomes 0644.
  status.mode = st.st_mode & 07777;
  status.owner = st.st_uid;
  status.othersMayWrite = (st.st_mode & S_IWOTH) != 0;
}

}  // namespace

bool StatusAt(NativeHandle folder, const std::string& name, EntryStatus& status) {
  struct stat st;
  if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  Fill(st, status);
  return true;
}

bool StatusOf(NativeHandle entry, EntryStatus& status) {
  struct stat st;
  if (fstat(entry, &st) != 0) return false;
  Fill(st, status);
  return true;
}

// Without O_NONBLOCK, a FIFO under this name would hold the open until a writer came.
FolderHandle OpenFileAt(NativeHandle folder, const std::string& name) {
  return FolderHandle(openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

// The process umask still trims `mode`: under 022, 0666 creates a 0644 file. SetModeOf is not
// trimmed that way.
FolderHandle CreateNewFileAt(NativeHandle folder, const std::string& name, unsigned mode) {
  return FolderHandle(openat(folder, name.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             static_cast<mode_t>(mode)));
}

// `created` means something only when the returned handle is valid: it stays true if the first
// open fails for a reason other than EEXIST.
FolderHandle OpenAppendAt(NativeHandle folder, const std::string& name, bool& created) {
  // O_EXCL first, to know whether this program made the file.
  const int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  created = true;
  int fd = openat(folder, name.c_str(), flags | O_CREAT | O_EXCL, 0644);
  if (fd < 0 && errno == EEXIST) {
    created = false;
    fd = openat(folder, name.c_str(), flags);
  }
  return FolderHandle(fd);
}

bool MakeFolderAt(NativeHandle folder, const std::string& name) {
  return mkdirat(folder, name.c_str(), 0755) == 0;
}

bool RemoveFileAt(NativeHandle folder, const std::string& name) {
  return unlinkat(folder, name.c_str(), 0) == 0;
}

bool RemoveFolderAt(NativeHandle folder, const std::string& name) {
  return unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0;
}

bool RenameAt(NativeHandle folder, const std::string& from, const std::string& to, bool replace) {
  if (replace) return renameat(folder, from.c_str(), folder, to.c_str()) == 0;
  // RENAME_NOREPLACE makes the check and the rename one step, so a `to` that appears meanwhile is
  // kept and the call fails.
  return renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0;
}

bool SyncEntry(NativeHandle entry) { return fsync(entry) == 0; }

std::int64_t ReadSome(NativeHandle file, void* buffer, std::size_t size) {
  return read(file, buffer, size);
}

bool SetModeOf(NativeHandle file, unsigned mode) {
  return fchmod(file, static_cast<mode_t>(mode)) == 0;
}

bool SetOwnerOf(NativeHandle entry, const OwnerId& owner) {
  // A group of -1 leaves the group as it is.
  return fchown(entry, owner, static_cast<gid_t>(-1)) == 0;
}

bool ListFolder(NativeHandle folder, std::vector<std::string>& names) {
  // Opening "." gives a read position of its own; a duplicated descriptor would share the
  // caller's, and a second listing could start at the end.
  const int listFd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = listFd >= 0 ? fdopendir(listFd) : nullptr;
  if (!dir) {
    if (listFd >= 0) close(listFd);
    return false;
  }
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  // Also closes listFd, which the stream took over in fdopendir.
  closedir(dir);
  return true;
}
