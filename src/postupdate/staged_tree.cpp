#include "staged_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "file_transaction.h"
#include "folder_handle.h"
#include "postupdate_log.h"
#include "text_escape.h"

namespace {

// Folder trees deeper than this are refused rather than walked (each level holds a descriptor).
constexpr int kMaxDepth = 64;

bool CheckEntry(const std::string& relative, const struct stat& st, uid_t owner,
                std::string& refusal) {
  if (S_ISLNK(st.st_mode)) {
    refusal = "a link in the staged tree: " + relative;
    return false;
  }
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
    refusal = "neither file nor folder in the staged tree: " + relative;
    return false;
  }
  if (S_ISREG(st.st_mode) && st.st_nlink != 1) {
    refusal = "a file with several names (hard link) in the staged tree: " + relative;
    return false;
  }
  if (!IsCallersEntry(st, owner)) {
    refusal = "not the calling user's, or writable by others, in the staged tree: " + relative;
    return false;
  }
  return true;
}

bool Walk(int folderFd, const std::string& relative, int depth, uid_t owner,
          std::vector<std::string>& files, std::string& refusal) {
  if (depth > kMaxDepth) {
    refusal = "the staged tree is too deep at " + relative;
    return false;
  }
  const int listFd = openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = listFd >= 0 ? fdopendir(listFd) : nullptr;
  if (!dir) {
    if (listFd >= 0) close(listFd);
    refusal = "cannot list the staged folder " + relative;
    return false;
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    const std::string child = relative + name;
    if (HasControlCharacter(name) || name.find('\\') != std::string::npos ||
        FileTransaction::IsReservedName(name)) {
      refusal = "a name the product cannot take: " + child;
      return false;
    }
    struct stat st;
    if (fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      refusal = "cannot look at the staged entry " + child;
      return false;
    }
    if (!CheckEntry(child, st, owner, refusal)) return false;
    if (S_ISREG(st.st_mode)) {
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

bool IsCallersEntry(const struct stat& st, uid_t owner) {
  return st.st_uid == owner && !(st.st_mode & S_IWOTH);
}

bool CollectStagedFiles(int stagingFd, uid_t owner, const std::vector<std::string>& names,
                        std::vector<std::string>& files, std::string& refusal) {
  std::set<std::string> seen;
  std::vector<std::string> found;
  for (const auto& name : names) {
    const std::vector<std::string> parts = SplitComponents(name);
    if (parts.empty()) continue;
    for (const auto& part : parts) {
      if (part == "." || FileTransaction::IsReservedName(part)) {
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
    struct stat st;
    if (fstatat(parent.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      PostLog("skip " + name + ": not in the staging folder");
      continue;
    }
    if (!CheckEntry(relative, st, owner, refusal)) return false;
    if (S_ISREG(st.st_mode)) {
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
  // A name listed twice, or inside a listed tree, is copied once.
  for (auto& file : found) {
    if (seen.insert(file).second) files.push_back(file);
  }
  return true;
}
