#pragma once
// The content list of an update package: "update.sha256" at the package's root names every file
// the update produces (each patched file and each file of a folder package) with the SHA-256
// digest of its finished bytes, one line per file in the form sha256sum writes and checks:
//
//   <64 lower-case hexadecimal digits><two spaces><path relative to the product folder>\n
//
// The list lies inside the signed package, so the digests are the vendor's: the post-update
// program holds every staged file to them while it copies it into the product. Paths use "/",
// stay inside the product folder and hold no control character or "\" (a name sha256sum would
// escape); each path is listed once.

#include <cstddef>
#include <map>
#include <string>

inline constexpr const char kContentListName[] = "update.sha256";

// One line per file: a package of the largest manifest (8 MiB) lists fewer files than this
// holds lines of the longest path the readers take.
constexpr std::size_t kMaxContentListBytes = 8 << 20;

// Path -> digest (lower-case hexadecimal).
using ContentDigests = std::map<std::string, std::string>;

// The list's text, paths in byte order.
std::string ContentListText(const ContentDigests& digests);

// Reads a list's text; false with the reason (the first bad line) when a line breaks the form
// above, a path is listed twice, the text is larger than kMaxContentListBytes or names nothing.
bool ParseContentList(const std::string& text, ContentDigests& digests, std::string* reason);
