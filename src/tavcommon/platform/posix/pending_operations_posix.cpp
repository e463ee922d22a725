// The pending operations list: deletions and moves that could not be done now, kept in a file
// in the state folder and carried out at the updater's next start.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "tavcommon/file_rules.h"
#include "tavcommon/log.h"
#include "tavcommon/platform/file_ops.h"

// The list is a sequence of NUL-terminated fields: "D", path or "M", source, target, so that
// any byte of a path except NUL survives.

namespace {

// Held across the whole read, change and rewrite of the list, so that two threads cannot lose each
// other's entries.
std::mutex g_pendingLock;

struct PendingOperation {
  std::string kind;
  std::string source;
  std::string target;
};

// A file that cannot be opened reads as an empty list, which is the normal state when nothing is
// pending.
std::vector<PendingOperation> ReadPending(const std::string& file) {
  std::vector<PendingOperation> operations;
  FILE* in = std::fopen(file.c_str(), "rb");
  if (!in) return operations;
  std::string data;
  char chunk[4096];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof(chunk), in)) > 0) data.append(chunk, got);
  std::fclose(in);

  std::vector<std::string> fields;
  std::size_t begin = 0;
  // Only fields closed by a NUL are kept. If the data ends in the middle of a path, that path is
  // not taken as a field, and its operation then fails the count check below.
  for (std::size_t end; (end = data.find('\0', begin)) != std::string::npos; begin = end + 1) {
    fields.push_back(data.substr(begin, end - begin));
  }
  for (std::size_t i = 0; i < fields.size();) {
    if (fields[i] == "D" && i + 1 < fields.size()) {
      operations.push_back({"D", fields[i + 1], ""});
      i += 2;
    } else if (fields[i] == "M" && i + 2 < fields.size()) {
      operations.push_back({"M", fields[i + 1], fields[i + 2]});
      i += 3;
    } else {
      break;  // a damaged tail is dropped
    }
  }
  return operations;
}

bool WritePending(const std::string& file, const std::vector<PendingOperation>& operations) {
  // An empty list is stored as no file at all; one that was already absent counts as success.
  if (operations.empty()) return std::remove(file.c_str()) == 0 || !FileExists(file);
  CreateFoldersAlongPath(file);
  // The new list is written beside the old one and renamed over it, so a failed write leaves the
  // old list intact.
  const std::string temp = file + ".new";
  FILE* out = std::fopen(temp.c_str(), "wb");
  if (!out) return false;
  bool ok = true;
  for (const auto& op : operations) {
    // The extra byte is the terminator from c_str. Deleting "/a" takes five bytes: two for the
    // kind and three for the path.
    ok = ok && std::fwrite(op.kind.c_str(), 1, op.kind.size() + 1, out) == op.kind.size() + 1;
    ok = ok && std::fwrite(op.source.c_str(), 1, op.source.size() + 1, out) == op.source.size() + 1;
    if (op.kind == "M") {
      ok = ok &&
           std::fwrite(op.target.c_str(), 1, op.target.size() + 1, out) == op.target.size() + 1;
    }
  }
  // fclose flushes the buffer and may be the first to report a full disk. It is called before ok
  // is tested so that the file is closed in either case.
  ok = (std::fclose(out) == 0) && ok;
  return ok && std::rename(temp.c_str(), file.c_str()) == 0;
}

}  // namespace

bool RecordPendingOperation(const std::string& kind, const std::string& source,
                            const std::string& target) {
  std::lock_guard<std::mutex> lock(g_pendingLock);
  const std::string file = PendingOperationsFile();
  if (file.empty()) return false;
  auto operations = ReadPending(file);
  operations.push_back({kind, NativePath(source), NativePath(target)});
  return WritePending(file, operations);
}

std::string PendingOperationsFile() {
  std::string state;
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg) {
    state = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    state = std::string(home) + "/.local/state";
  } else {
    // A shared folder would let any user plant operations for the next start: none at all.
    static std::once_flag reported;
    std::call_once(reported, [] {
      LogPrintf("no state folder (neither XDG_STATE_HOME nor HOME is set): nothing is kept for "
                "the next start\n");
    });
    return std::string();
  }
  return state + "/liveupdate/pending-operations";
}

int RunPendingFileOperations() {
  std::lock_guard<std::mutex> lock(g_pendingLock);
  const std::string file = PendingOperationsFile();
  if (file.empty()) return 0;
  std::vector<PendingOperation> remaining;
  int done = 0;
  for (const auto& op : ReadPending(file)) {
    const bool ok = op.kind == "D" ? (TryDeleteNow(op.source) || !FileExists(op.source))
                                   : TryMoveNow(op.source, op.target);
    if (ok) {
      ++done;
      LogPrintf("pending file operation done: %s %s\n", op.kind.c_str(), op.source.c_str());
    } else if (FileExists(op.source)) {
      remaining.push_back(op);
    }
  }
  WritePending(file, remaining);
  return done;
}
