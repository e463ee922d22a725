/*
 * Splits relative paths as text, and opens a folder below a root one component at a time, each
 * from its parent's handle.
 */
#include "folder_handle.h"

std::vector<std::string> SplitComponents(const std::string& relative) {
  std::vector<std::string> parts;
  std::size_t begin = 0;
  while (begin <= relative.size()) {
    std::size_t end = relative.find('/', begin);
    if (end == std::string::npos) end = relative.size();
    // "a//b/" gives "a" and "b": at the second slash and at the end, `end` equals `begin`.
    if (end > begin) parts.push_back(relative.substr(begin, end - begin));
    begin = end + 1;
  }
  return parts;
}

WalkResult OpenFolderBelow(NativeHandle root, const std::string& relative, FolderHandle& out,
                           std::string* failedAt) {
  // `current` closes what it owns, so it starts from a duplicate and `root` stays open for the
  // caller.
  FolderHandle current = DuplicateOf(root);
  if (!current.valid()) return WalkResult::kError;
  std::string walked;
  for (const std::string& part : SplitComponents(relative)) {
    walked += walked.empty() ? part : "/" + part;
    // Set before the open, so a link at "b" in "a/b/c" reports "a/b".
    if (failedAt) *failedAt = walked;
    FolderHandle next;
    const WalkResult step = OpenFolderAt(current.get(), part, next);
    if (step != WalkResult::kOpened) return step;
    current = std::move(next);
  }
  // A walk that stops early leaves `out` untouched.
  out = std::move(current);
  return WalkResult::kOpened;
}

std::string ParentOf(const std::string& relative) {
  const std::size_t slash = relative.rfind('/');
  return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

// With a trailing slash the leaf is empty: "a/b/" gives "".
std::string LeafOf(const std::string& relative) {
  const std::size_t slash = relative.rfind('/');
  return slash == std::string::npos ? relative : relative.substr(slash + 1);
}
