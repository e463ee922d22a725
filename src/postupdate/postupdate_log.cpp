#include "postupdate_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "folder_entries.h"
#include "folder_handle.h"
#include "tavcommon/platform/local_time.h"
#include "text_escape.h"
#include "write_all.h"

namespace {

const char kLogFolder[] = "updateLog";
const char kLogName[] = "postupdate.log";
// Lines held before the log opens: the checks log a line per missing name at most.
constexpr std::size_t kMaxHeldBytes = 1 << 20;

FolderHandle g_log;
std::string g_held;

// `entry` (just created by this program when `created`) must end up the caller's.
bool GiveToCaller(NativeHandle entry, bool created, const OwnerId& owner, const char* what,
                  std::string& reason) {
  EntryStatus st;
  if (!StatusOf(entry, st)) {
    reason = std::string("cannot look at the ") + what;
    return false;
  }
  if (st.owner == owner) return true;
  if (created && SetOwnerOf(entry, owner)) return true;
  reason = std::string("the ") + what + " is not the calling user's";
  return false;
}

// A line that cannot be written changes nothing about the copy.
void WriteLine(const std::string& line) { (void)WriteAll(g_log.get(), line.data(), line.size()); }

}  // namespace

bool OpenPostUpdateLog(NativeHandle workFd, const OwnerId& owner, std::string& reason) {
  const bool folderCreated = MakeFolderAt(workFd, kLogFolder);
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
  // A planted FIFO does not hold the program: it is refused below.
  bool created = true;
  FolderHandle file = OpenAppendAt(logFolder.get(), kLogName, created);
  if (!file.valid()) {
    reason = errno == ELOOP ? "the log is a link"
                            : "cannot open the log: " + std::string(std::strerror(errno));
    return false;
  }
  EntryStatus st;
  if (!StatusOf(file.get(), st) || st.kind != EntryKind::kFile || st.links != 1) {
    reason = "the log is not a regular file with a single name";
    return false;
  }
  if (!GiveToCaller(file.get(), created, owner, "log", reason)) return false;
  g_log = std::move(file);
  WriteLine(g_held);
  g_held.clear();
  return true;
}

void PostLog(const std::string& message) {
  const std::string body = EscapeForLog(message);
  std::fprintf(stderr, "postupdate: %s\n", body.c_str());
  char stamp[32] = {};
  const std::time_t now = std::time(nullptr);
  const std::tm local = LocalTime(now);
  std::strftime(stamp, sizeof(stamp), "[%Y-%m-%d %H:%M:%S] ", &local);
  const std::string line = stamp + std::string("postupdate: ") + body + "\n";
  if (g_log.valid()) {
    WriteLine(line);
  } else if (g_held.size() + line.size() <= kMaxHeldBytes) {
    g_held += line;
  }
}
