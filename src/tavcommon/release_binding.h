#pragma once
// What a signed release file says it is for, held against the update under way. A signature
// says who made a file; these names say which product it belongs to and which versions it
// moves between, so that a validly signed file of another product, or of an older release, is
// refused:
//   download configuration:  <download client="ID" version="TO" ...>
//   package manifest:        <Config client="ID" from="FROM" to="TO" ...>
// Versions are decimal digits only, as the update servers carry them (12.0.3.4 is 12034), and
// compare as whole numbers.

#include <string>

struct ReleaseTarget {
  std::string client;            // the product id being updated
  std::string installedVersion;  // digits; empty when the product is not installed yet
  std::string offeredVersion;    // digits: the new version the update information offered
};

// A non-empty text of decimal digits.
bool IsVersionNumber(const std::string& text);

// Compares two version numbers as whole numbers of any length: negative, 0 or positive.
int CompareVersionNumbers(const std::string& a, const std::string& b);

// Whether the offered version is a step forward: a version number above the installed one
// (any version number when nothing is installed). False with the reason otherwise.
bool IsStepForward(const ReleaseTarget& target, std::string* reason);

// A download configuration's `client` and `version` (null when absent): the product's, the
// offered version, and a step forward.
bool CheckConfigRelease(const char* client, const char* version, const ReleaseTarget& target,
                        std::string* reason);

// A package manifest's `client`, `from` and `to` (null when absent): the product's, from the
// installed version to the offered one, a step forward.
bool CheckPackageRelease(const char* client, const char* from, const char* to,
                         const ReleaseTarget& target, std::string* reason);
