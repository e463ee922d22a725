#pragma once
// Writes the download configuration of a target file (installer or update package):
//   <download size="BYTES" sha256="HEX" segments="4" client="ID" version="DIGITS">
//     <source url="..." kind="cdn"/>...
//     <pieces length="4194304"><hash>HEX</hash>...</pieces>   one hash per piece, in order
//                                          (longer pieces for targets above 2 GiB)
//     <signature url="SOURCE1.p7s"/>          only when the target is signed
//   </download>
// A source address ending in "/" names a folder: the target's file name is appended.
// `client` and `version` name the product and the version the target installs; the updater
// refuses a configuration that names another. With a signing key the configuration itself is
// signed (<cfg>.p7s beside it), so that its sizes, hashes and sources are the vendor's.

#include <cstdint>
#include <string>
#include <vector>

// The downloader checks each piece of this length as it arrives.
constexpr std::uint64_t kDefaultPieceLength = 4 * 1024 * 1024;
constexpr std::uint64_t kMinPieceLength = 16 * 1024;  // the downloader refuses shorter ones

// True when every address is http(s); otherwise false with the offending one in `reason`.
bool CheckSourceUrls(const std::vector<std::string>& sources, std::string& reason);

struct DownloadConfigRequest {
  std::string targetPath;
  std::vector<std::string> sources;
  bool targetSigned = false;      // names <first source>.p7s as the target's signature
  std::string client, version;    // the release: product id, version as digits
  std::string keyPath, certPath;  // both or neither: sign the configuration
  std::uint64_t pieceLength = kDefaultPieceLength;
};

// Writes (replaces) `cfgPath`, and its signature when asked (else removes a stale one). The
// updater reads the size as a 32-bit count, so a target of 4 GiB or more is refused, and so is
// an empty one.
bool WriteDownloadConfig(const DownloadConfigRequest& request, const std::string& cfgPath,
                         std::string& reason);

// The name after the last "/".
std::string BaseName(const std::string& path);
