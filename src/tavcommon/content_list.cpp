#include "content_list.h"

#include <algorithm>

#include "file_rules.h"

namespace {

constexpr std::size_t kDigestDigits = 64;
const char kSeparator[] = "  ";

bool IsDigest(const std::string& text) {
  return text.size() == kDigestDigits && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

bool IsListablePath(const std::string& path) {
  if (!IsContainedRelativePath(path) || path.back() == '/') return false;
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7f || c == '\\') return false;
  }
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string part = path.substr(start, end - start);
    if (part.empty() || part == ".") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

std::string ContentListText(const ContentDigests& digests) {
  std::string text;
  for (const auto& [path, digest] : digests) text += digest + kSeparator + path + "\n";
  return text;
}

bool ParseContentList(const std::string& text, ContentDigests& digests, std::string* reason) {
  auto fail = [reason](const std::string& why) {
    if (reason) *reason = why;
    return false;
  };
  digests.clear();
  if (text.size() > kMaxContentListBytes) {
    return fail("the content list is larger than " + std::to_string(kMaxContentListBytes) +
                " bytes");
  }
  std::size_t start = 0;
  int number = 0;
  while (start < text.size()) {
    ++number;
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) return fail("line " + std::to_string(number) + " has no end");
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    const std::string digest = line.substr(0, kDigestDigits);
    const std::string path =
        line.size() > kDigestDigits + 2 ? line.substr(kDigestDigits + 2) : std::string();
    if (!IsDigest(digest) || line.compare(kDigestDigits, 2, kSeparator) != 0 ||
        !IsListablePath(path)) {
      return fail("line " + std::to_string(number) + " is not \"DIGEST  PATH\"");
    }
    if (!digests.emplace(path, digest).second) return fail("listed twice: " + path);
  }
  if (digests.empty()) return fail("the content list names no file");
  return true;
}
