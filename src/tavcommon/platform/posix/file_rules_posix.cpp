/*
 * Carries out the file, folder and network adapter queries on Linux, turning each incoming path
 * into its slash form just before the system call. Deletions and moves are tried at once, and
 * those that fail for a reason other than a missing file to delete are handed to the pending list
 * for a later run. Copying, tree deletion and the queries act immediately and never use that list.
 */
#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if_arp.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tavcommon/file_rules.h"
#include "tavcommon/log.h"
#include "tavcommon/platform/file_ops.h"

std::string NativePath(const std::string& path) { return ToSlashes(path); }

bool FileExists(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(NativePath(path).c_str(), &st) == 0;
}

// O_PATH needs no read permission on the file itself, only search permission on the folders
// leading to it.
bool FileOpenable(const std::string& path) {
  const int fd = open(NativePath(path).c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// Paths shorter than two characters are refused, so "/" alone gives false. A longer path loses one
// trailing slash: "/tmp/" is probed as "/tmp".
bool DirectoryExists(const std::string& path) {
  if (path.size() < 2) return false;
  std::string probe = NativePath(path.substr(0, kMaxPathChars));
  if (probe.size() == 2) {
    probe += '/';
  } else if (probe.back() == '/') {
    probe.pop_back();
  }
  struct stat st;
  return stat(probe.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateFolder(const std::string& path) {
  const std::string native = NativePath(path);
  if (mkdir(native.c_str(), 0755) == 0) return true;
  // EEXIST is also reported when a plain file has the name, so the folder test decides.
  return errno == EEXIST && DirectoryExists(native);
}

bool TryDeleteNow(const std::string& path) { return unlink(NativePath(path).c_str()) == 0; }

// rename replaces an existing target file in one step.
bool TryMoveNow(const std::string& source, const std::string& target) {
  return rename(NativePath(source).c_str(), NativePath(target).c_str()) == 0;
}

// Gives 0 when deleted, 1 when there was nothing to delete and 2 when the deletion is left to the
// pending list. errno must be read before another call can change it.
int DeleteFileRule(const std::string& path) {
  if (TryDeleteNow(path)) return 0;
  if (errno == ENOENT || errno == ENOTDIR) return 1;
  RecordPendingOperation("D", path, "");
  return 2;
}

// Gives 0 when moved, 2 when the move was recorded for later and 1 when even recording failed.
int MoveFileRule(const std::string& source, const std::string& target) {
  if (TryMoveNow(source, target)) return 0;
  return RecordPendingOperation("M", source, target) ? 2 : 1;
}

bool CopyFileRule(const std::string& source, const std::string& target, bool failIfExists) {
  const int in = open(NativePath(source).c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st;
  // Opening a folder for reading succeeds on Linux, so the type is checked here, on the open
  // descriptor, before the target is created or truncated.
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(in);
    return false;
  }
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (failIfExists ? O_EXCL : O_TRUNC);
  // The source's permission bits apply only when the target is created, and the umask still trims
  // them; an existing target keeps its own mode.
  const int out = open(NativePath(target).c_str(), flags, st.st_mode & 0777);
  if (out < 0) {
    close(in);
    return false;
  }
  bool ok = true;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = read(in, buffer, sizeof(buffer));
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    // write may take fewer bytes than asked: if 65536 were read and 40000 written, the next turn
    // sends the remaining 25536.
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = write(out, buffer + done, got - done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        ok = false;
        break;
      }
      done += put;
    }
    if (!ok) break;
  }
  close(in);
  // close stands first so that it runs even after a failed copy; it can also report a late write
  // error.
  return close(out) == 0 && ok;
}

// The folder must end with a separator, because entry names are appended to it directly; the
// recursive call adds one.
bool DeleteTree(const std::string& folder, int mode) {
  DIR* dir = opendir(NativePath(folder).c_str());
  if (!dir) return false;
  bool result = true;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = folder + name;
    struct stat st;
    // Symbolic links are removed as links, never followed.
    if (lstat(NativePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      result = DeleteTree(path + "/", mode);
    } else if (mode == kDeleteAll || mode == kDeleteFilesOnly) {
      chmod(NativePath(path).c_str(), 0644);
      result = TryDeleteNow(path);
    }
  }
  closedir(dir);
  // rmdir refuses a folder that still has contents, so kDeleteFoldersOnly leaves folders with
  // files in them standing.
  if (mode == kDeleteAll || mode == kDeleteFoldersOnly) rmdir(NativePath(folder).c_str());
  return result;
}

bool GetDiskFree(const std::string& path, std::uint64_t& available, std::uint64_t& total) {
  struct statvfs vfs;
  if (statvfs(NativePath(path).c_str(), &vfs) != 0) {
    available = total = 0;
    return false;
  }
  // f_bavail counts the blocks open to unprivileged users. The cast comes first so that the
  // product is computed in 64 bits.
  available = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  total = static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize;
  return true;
}

std::string GetModulePath() {
  char buffer[4096];
  // readlink adds no terminating zero, so the string is built from the returned length.
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (length <= 0) return std::string();
  return std::string(buffer, static_cast<std::size_t>(length));
}

std::string GetModuleFolder() { return GetFolderPart(GetModulePath()); }

std::vector<NetworkAdapter> ListNetworkAdapters() {
  std::vector<NetworkAdapter> adapters;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    LogPrintf("failed to call GetAdaptersInfo\n");
    return adapters;
  }
  for (const ifaddrs* it = list; it; it = it->ifa_next) {
    // An interface is listed once per address family and may have no address at all; the AF_PACKET
    // item is the one with the hardware address.
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(it->ifa_addr);
    if (link->sll_halen != 6 || link->sll_hatype == ARPHRD_LOOPBACK) continue;
    NetworkAdapter adapter;
    adapter.name = it->ifa_name;
    std::memcpy(adapter.address, link->sll_addr, 6);
    // sysfs has a device link only for interfaces backed by a device, so bridges and similar
    // virtual ones are not marked physical.
    adapter.physical = FileExists("/sys/class/net/" + adapter.name + "/device");
    adapters.push_back(adapter);
  }
  freeifaddrs(list);
  return adapters;
}
