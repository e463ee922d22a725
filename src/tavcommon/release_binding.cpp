#include "tavcommon/release_binding.h"

#include <algorithm>

namespace {

bool Fail(std::string* reason, const std::string& text) {
  if (reason) *reason = text;
  return false;
}

std::string WithoutLeadingZeros(const std::string& digits) {
  const auto first = digits.find_first_not_of('0');
  return first == std::string::npos ? "0" : digits.substr(first);
}

// The product named by a signed file must be the one being updated.
bool SameClient(const char* client, const ReleaseTarget& target, std::string* reason) {
  if (!client) return Fail(reason, "it names no product");
  if (client != target.client) {
    return Fail(reason,
                "it is for product " + std::string(client) + ", not for product " + target.client);
  }
  return true;
}

// A version named by a signed file must be a version number equal to `expected`.
bool SameVersion(const char* what, const char* version, const std::string& expected,
                 std::string* reason) {
  if (!version) return Fail(reason, std::string("it names no ") + what + " version");
  if (!IsVersionNumber(version)) {
    return Fail(reason, std::string("its ") + what + " version \"" + version +
                            "\" is not a version number");
  }
  if (CompareVersionNumbers(version, expected) != 0) {
    return Fail(reason,
                std::string("its ") + what + " version is " + version + ", not " + expected);
  }
  return true;
}

}  // namespace

bool IsVersionNumber(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int CompareVersionNumbers(const std::string& a, const std::string& b) {
  const std::string x = WithoutLeadingZeros(a);
  const std::string y = WithoutLeadingZeros(b);
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  return x.compare(y);
}

bool IsStepForward(const ReleaseTarget& target, std::string* reason) {
  if (!IsVersionNumber(target.offeredVersion)) {
    return Fail(reason,
                "the offered version \"" + target.offeredVersion + "\" is not a version number");
  }
  if (target.installedVersion.empty()) return true;
  if (!IsVersionNumber(target.installedVersion)) {
    return Fail(reason, "the installed version \"" + target.installedVersion +
                            "\" is not a version number");
  }
  if (CompareVersionNumbers(target.offeredVersion, target.installedVersion) <= 0) {
    return Fail(reason, "version " + target.offeredVersion + " is not newer than the installed " +
                            target.installedVersion);
  }
  return true;
}

bool CheckConfigRelease(const char* client, const char* version, const ReleaseTarget& target,
                        std::string* reason) {
  return SameClient(client, target, reason) &&
         SameVersion("release", version, target.offeredVersion, reason) &&
         IsStepForward(target, reason);
}

bool CheckPackageRelease(const char* client, const char* from, const char* to,
                         const ReleaseTarget& target, std::string* reason) {
  if (target.installedVersion.empty()) return Fail(reason, "the product is not installed");
  return SameClient(client, target, reason) &&
         SameVersion("from", from, target.installedVersion, reason) &&
         SameVersion("to", to, target.offeredVersion, reason) && IsStepForward(target, reason);
}
