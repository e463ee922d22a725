#pragma once
// Writes the download configuration of a target file (installer or update package):
//   <download size="BYTES" sha256="HEX" segments="4">
//     <source url="..." kind="cdn"/>...
//     <pieces length="4194304"><hash>HEX</hash>...</pieces>   one hash per piece, in order
//     <signature url="SOURCE1.p7s"/>          only when the target is signed
//   </download>
// A source address ending in "/" names a folder: the target's file name is appended.

#include <cstdint>
#include <string>
#include <vector>

// The downloader checks each piece of this length as it arrives.
constexpr std::uint64_t kDefaultPieceLength = 4 * 1024 * 1024;
constexpr std::uint64_t kMinPieceLength = 16 * 1024;  // the downloader refuses shorter ones

// True when every address is http(s); otherwise false with the offending one in `reason`.
bool CheckSourceUrls(const std::vector<std::string>& sources, std::string& reason);

// Writes (replaces) `cfgPath`. The updater reads the size as a 32-bit count, so a target of
// 4 GiB or more is refused, and so is an empty one.
bool WriteDownloadConfig(const std::string& targetPath, const std::vector<std::string>& sources,
                         bool withSignature, const std::string& cfgPath, std::string& reason,
                         std::uint64_t pieceLength = kDefaultPieceLength);

// The name after the last "/".
std::string BaseName(const std::string& path);
