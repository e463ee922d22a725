/*
 * Looks up values in a recorded request, filters request lists by path and adds up the bytes that
 * their Range headers ask for.
 */
#include "support/recorded_request.h"

#include <algorithm>
#include <cctype>

bool HeaderNameLess::operator()(const std::string& a, const std::string& b) const {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char can hold for bytes above 127.
  return std::lexicographical_compare(
      a.begin(), a.end(), b.begin(), b.end(),
      [](unsigned char x, unsigned char y) { return std::tolower(x) < std::tolower(y); });
}

std::string RecordedRequest::Header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

std::string RecordedRequest::FormField(const std::string& name) const {
  auto it = formFields.find(name);
  return it == formFields.end() ? std::string() : it->second;
}

std::vector<RecordedRequest> RequestsTo(std::vector<RecordedRequest> requests,
                                        const std::string& path) {
  std::vector<RecordedRequest> matching;
  for (auto& request : requests) {
    // The list came in by value, so moving elements out leaves the caller's list intact.
    if (request.path == path) matching.push_back(std::move(request));
  }
  return matching;
}

std::int64_t RequestedBytes(const std::vector<RecordedRequest>& requests, std::int64_t size) {
  std::int64_t total = 0;
  for (const RecordedRequest& request : requests) {
    const std::string range = request.Header("Range");
    if (range.empty()) {
      total += size;
      continue;
    }
    const auto dash = range.find('-');
    const std::int64_t first = std::stoll(range.substr(6, dash - 6));
    const std::string last = range.substr(dash + 1);
    // Both ends are inclusive, hence the + 1: "bytes=100-199" counts 199 - 100 + 1 = 100, and
    // "bytes=100-" with size 1000 counts 999 - 100 + 1 = 900.
    total += (last.empty() ? size - 1 : std::stoll(last)) - first + 1;
  }
  return total;
}
