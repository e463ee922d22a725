#pragma once
// What stands at a name in a folder, and the changes the program makes there, each relative to
// the folder's handle and never following a link (folder_handle.h). Failures leave errno set
// (on Windows to the nearest value: ENOENT, EEXIST, EACCES, EBUSY, ENOTEMPTY, ELOOP, EIO), so
// callers say why in one way on every platform.
//
// POSIX: fstatat(AT_SYMLINK_NOFOLLOW), openat(O_NOFOLLOW), mkdirat, unlinkat, renameat2, fsync.
// Windows: NtCreateFile relative to the folder's handle with FILE_OPEN_REPARSE_POINT; an entry
// that is a reparse point (symbolic link, junction, mount point) reads as a link; renames are
// SetFileInformationByHandle(FileRenameInfo) with the folder as RootDirectory, removals
// FileDispositionInfo on a handle opened without following the entry, syncs FlushFileBuffers.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "folder_handle.h"

// Who owns an entry: a user id on POSIX; on Windows the owner's SID in its text form.
#ifdef _WIN32
using OwnerId = std::string;
inline std::string OwnerText(const OwnerId& owner) { return owner; }
#else
using OwnerId = uid_t;
inline std::string OwnerText(const OwnerId& owner) { return std::to_string(owner); }
#endif

enum class EntryKind { kNone, kFile, kFolder, kLink, kOther };

struct EntryStatus {
  EntryKind kind = EntryKind::kNone;
  std::uint64_t links = 0;  // names of the file (hard links)
  std::uint64_t size = 0;
  unsigned mode = 0;  // permission bits on POSIX (setuid, setgid, sticky included); 0 on Windows
  OwnerId owner{};
  // POSIX: the world-write bit. Windows: the access list lets someone other than the owner,
  // SYSTEM or the Administrators write, append, delete, or change its access list or owner
  // (no access list at all counts as everyone).
  bool othersMayWrite = false;
};

// The entry `name` of `folder`, not followed; false with errno (ENOENT: nothing there).
bool StatusAt(NativeHandle folder, const std::string& name, EntryStatus& status);
// The entry an open handle stands for.
bool StatusOf(NativeHandle entry, EntryStatus& status);

// Opens the existing file `name` of `folder` for reading, not following a link; a FIFO or
// device does not hold the call. Invalid with errno (ELOOP: a link).
FolderHandle OpenFileAt(NativeHandle folder, const std::string& name);
// Creates the new file `name` (it must not exist, not even as a link) for writing, with
// permission bits `mode` on POSIX (the folder's inherited access list on Windows).
FolderHandle CreateNewFileAt(NativeHandle folder, const std::string& name, unsigned mode);
// Opens `name` for appending, creating it when missing (`created` tells); not following a link
// and not held by a FIFO.
FolderHandle OpenAppendAt(NativeHandle folder, const std::string& name, bool& created);

// Creates the folder `name` (POSIX mode 0755); false with errno (EEXIST: something is there).
bool MakeFolderAt(NativeHandle folder, const std::string& name);
// Removes the file (or the link itself) `name`; false with errno.
bool RemoveFileAt(NativeHandle folder, const std::string& name);
// Removes the empty folder `name`; false with errno.
bool RemoveFolderAt(NativeHandle folder, const std::string& name);
// Renames `from` to `to` within `folder`. With `replace` false nothing standing at `to` is
// replaced (EEXIST); with it true an existing file at `to` is.
bool RenameAt(NativeHandle folder, const std::string& from, const std::string& to, bool replace);

// Writes the file's (or folder's) data and names to the disk.
bool SyncEntry(NativeHandle entry);
// Up to `size` bytes from the handle's position: the count, 0 at the end, -1 on an error.
std::int64_t ReadSome(NativeHandle file, void* buffer, std::size_t size);
// Permission bits of an open file (POSIX fchmod); Windows keeps the inherited access list.
bool SetModeOf(NativeHandle file, unsigned mode);
// Makes `owner` the owner of an entry the program has just made.
bool SetOwnerOf(NativeHandle entry, const OwnerId& owner);
// The names in an open folder, "." and ".." left out, in the order the system lists them.
bool ListFolder(NativeHandle folder, std::vector<std::string>& names);
