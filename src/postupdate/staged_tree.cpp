#include "staged_tree.h"

#include <algorithm>
#include <map>
#include <set>

#include "file_transaction.h"
#include "folder_handle.h"
#include "platform_names.h"
#include "postupdate_log.h"
#include "text_escape.h"

namespace {

// Folder trees deeper than this are refused rather than walked (each level holds a descriptor).
constexpr int kMaxDepth = 64;

bool CheckEntry(const std::string& relative, const EntryStatus& st, const OwnerId& owner,
                std::string& refusal) {
  if (st.kind == EntryKind::kLink) {
    refusal = "a link in the staged tree: " + relative;
    return false;
  }
  if (st.kind != EntryKind::kFolder && st.kind != EntryKind::kFile) {
    refusal = "neither file nor folder in the staged tree: " + relative;
    return false;
  }
  if (st.kind == EntryKind::kFile && st.links != 1) {
    refusal = "a file with several names (hard link) in the staged tree: " + relative;
    return false;
  }
  if (!IsCallersEntry(st, owner)) {
    refusal = "not the calling user's, or writable by others, in the staged tree: " + relative;
    return false;
  }
  return true;
}

bool Walk(NativeHandle folderFd, const std::string& relative, int depth, const OwnerId& owner,
          std::vector<std::string>& files, std::string& refusal) {
  if (depth > kMaxDepth) {
    refusal = "the staged tree is too deep at " + relative;
    return false;
  }
  std::vector<std::string> names;
  if (!ListFolder(folderFd, names)) {
    refusal = "cannot list the staged folder " + relative;
    return false;
  }
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    const std::string child = relative + name;
    if (HasControlCharacter(name) || name.find('\\') != std::string::npos ||
        FileTransaction::IsReservedName(name) || !PlatformTakesName(name)) {
      refusal = "a name the product cannot take: " + child;
      return false;
    }
    EntryStatus st;
    if (!StatusAt(folderFd, name, st)) {
      refusal = "cannot look at the staged entry " + child;
      return false;
    }
    if (!CheckEntry(child, st, owner, refusal)) return false;
    if (st.kind == EntryKind::kFile) {
      files.push_back(child);
      continue;
    }
    FolderHandle sub;
    if (OpenFolderBelow(folderFd, name, sub) != WalkResult::kOpened) {
      refusal = "a staged folder became a link or vanished: " + child;
      return false;
    }
    if (!Walk(sub.get(), child + "/", depth + 1, owner, files, refusal)) return false;
  }
  return true;
}

}  // namespace

bool IsCallersEntry(const EntryStatus& status, const OwnerId& owner) {
  return status.owner == owner && !status.othersMayWrite;
}

bool CollectStagedFiles(NativeHandle stagingFd, const OwnerId& owner,
                        const std::vector<std::string>& names, std::vector<std::string>& files,
                        std::string& refusal) {
  std::set<std::string> seen;
  std::vector<std::string> found;
  for (const auto& name : names) {
    const std::vector<std::string> parts = SplitComponents(name);
    if (parts.empty()) continue;
    for (const auto& part : parts) {
      if (part == "." || FileTransaction::IsReservedName(part) || !PlatformTakesName(part)) {
        refusal = "a name the product cannot take: " + name;
        return false;
      }
    }
    std::string relative;
    for (const auto& part : parts) relative += (relative.empty() ? "" : "/") + part;
    FolderHandle parent;
    std::string stoppedAt;
    switch (OpenFolderBelow(stagingFd, ParentOf(relative), parent, &stoppedAt)) {
      case WalkResult::kOpened:
        break;
      case WalkResult::kMissing:
        PostLog("skip " + name + ": not in the staging folder");
        continue;
      case WalkResult::kLink:
        refusal = "a link in the staged tree: " + stoppedAt + " (on the way to " + name + ")";
        return false;
      default:
        refusal = "not a folder in the staged tree: " + stoppedAt + " (on the way to " + name + ")";
        return false;
    }
    const std::string leaf = LeafOf(relative);
    EntryStatus st;
    if (!StatusAt(parent.get(), leaf, st)) {
      PostLog("skip " + name + ": not in the staging folder");
      continue;
    }
    if (!CheckEntry(relative, st, owner, refusal)) return false;
    if (st.kind == EntryKind::kFile) {
      found.push_back(relative);
      continue;
    }
    FolderHandle tree;
    if (OpenFolderBelow(parent.get(), leaf, tree) != WalkResult::kOpened) {
      refusal = "a staged folder became a link or vanished: " + relative;
      return false;
    }
    if (!Walk(tree.get(), relative + "/", 1, owner, found, refusal)) return false;
  }
  // A name listed twice, or inside a listed tree, is copied once; two names that the product's
  // file system takes for one file refuse the update.
  std::map<std::string, std::string> byKey;
  for (auto& file : found) {
    if (!seen.insert(file).second) continue;
    const auto [at, inserted] = byKey.emplace(PlatformNameKey(file), file);
    if (!inserted) {
      refusal = "two staged names are one name in the product: " + at->second + " and " + file;
      return false;
    }
    files.push_back(file);
  }
  return true;
}
