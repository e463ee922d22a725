// Platform-neutral file rules: path text helpers, folder creation along a path, the pending
// operations list and the machine identifier rule.
#include "tavcommon/file_rules.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "tavcommon/log.h"
#include "tavcommon/platform/file_ops.h"

std::string NativePath(const std::string& path) { return ToSlashes(path); }

std::string ToBackslashes(std::string text) {
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

std::string ToSlashes(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

bool IsContainedRelativePath(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  if (name.size() >= 2 && name[1] == ':') return false;  // drive prefix
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = name.find_first_of("/\\", begin);
    if (name.compare(begin, end == std::string::npos ? std::string::npos : end - begin, "..") == 0) {
      return false;
    }
    if (end == std::string::npos) return true;
    begin = end + 1;
  }
}

std::string GetFolderPart(const std::string& path) {
  const char separator = path.find('/') != std::string::npos ? '/' : '\\';
  const std::size_t last = path.rfind(separator);
  return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

bool CreateFoldersAlongPath(const std::string& path) {
  if (path.size() > kMaxPathChars) return false;
  bool result = true;
  std::size_t start = 0;
  for (;;) {
    // The next "/" wins; a "\" is used only when no "/" follows.
    std::size_t next = path.find('/', start);
    if (next == std::string::npos) next = path.find('\\', start);
    if (next == std::string::npos) break;
    if (next > 0) result = CreateFolder(path.substr(0, next));
    start = next + 1;
  }
  return result;
}

// ---- pending operations ------------------------------------------------------------------
// The list is a sequence of NUL-terminated fields: "D", path or "M", source, target, so that
// any byte of a path except NUL survives.

namespace {

std::mutex g_pendingLock;

struct PendingOperation {
  std::string kind;
  std::string source;
  std::string target;
};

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
  if (operations.empty()) return std::remove(file.c_str()) == 0 || !FileExists(file);
  CreateFoldersAlongPath(file);
  const std::string temp = file + ".new";
  FILE* out = std::fopen(temp.c_str(), "wb");
  if (!out) return false;
  bool ok = true;
  for (const auto& op : operations) {
    ok = ok && std::fwrite(op.kind.c_str(), 1, op.kind.size() + 1, out) == op.kind.size() + 1;
    ok = ok && std::fwrite(op.source.c_str(), 1, op.source.size() + 1, out) == op.source.size() + 1;
    if (op.kind == "M") {
      ok = ok && std::fwrite(op.target.c_str(), 1, op.target.size() + 1, out) ==
                     op.target.size() + 1;
    }
  }
  ok = (std::fclose(out) == 0) && ok;
  return ok && std::rename(temp.c_str(), file.c_str()) == 0;
}

}  // namespace


bool RecordPendingOperation(const std::string& kind, const std::string& source,
                            const std::string& target) {
  std::lock_guard<std::mutex> lock(g_pendingLock);
  const std::string file = PendingOperationsFile();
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
    state = "/tmp";
  }
  return state + "/liveupdate/pending-operations";
}


int RunPendingFileOperations() {
  std::lock_guard<std::mutex> lock(g_pendingLock);
  const std::string file = PendingOperationsFile();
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

// ---- machine identifier ------------------------------------------------------------------

namespace {

const char* const kVirtualMachinePrefixes[] = {"00-05-69", "00-0C-29", "00-50-56",
                                               "00-1c-14", "00-1C-42", "00-03-FF",
                                               "00-0F-4B", "00-16-3E", "08-00-27"};

std::string FormatAddress(const unsigned char* a) {
  char text[18];
  std::snprintf(text, sizeof(text), "%02x-%02x-%02x-%02x-%02x-%02x", a[0], a[1], a[2], a[3], a[4],
                a[5]);
  return text;
}

bool HasVirtualMachinePrefix(const std::string& address) {
  for (const char* prefix : kVirtualMachinePrefixes) {
    bool same = true;
    for (std::size_t i = 0; prefix[i] && same; ++i) {
      same = i < address.size() && std::tolower(static_cast<unsigned char>(prefix[i])) ==
                                       std::tolower(static_cast<unsigned char>(address[i]));
    }
    if (same) return true;
  }
  return false;
}

}  // namespace

std::string BuildMachineId(const std::vector<NetworkAdapter>& adapters) {
  std::vector<std::string> primary, fallback, firstThree;
  for (std::size_t i = 0; i < adapters.size(); ++i) {
    const std::string address = FormatAddress(adapters[i].address);
    if (adapters[i].physical) primary.push_back(address);
    if (i < 3) {
      firstThree.push_back(address);
      if (!HasVirtualMachinePrefix(address)) fallback.push_back(address);
    }
  }
  std::vector<std::string>& chosen =
      !primary.empty() ? primary : !fallback.empty() ? fallback : firstThree;
  std::sort(chosen.begin(), chosen.end());
  std::string id;
  for (const auto& address : chosen) {
    if (!id.empty()) id += ':';
    id += address;
  }
  return id;
}

const std::string& GetMachineId() {
  static const std::string id = BuildMachineId(ListNetworkAdapters());
  return id;
}
