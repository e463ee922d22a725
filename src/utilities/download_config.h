#pragma once
// The download configuration file:
//   <download size="BYTES" sha256="HEX" segments="N">
//     <source url="..." kind="cdn"/>            one or more, tried in this order
//     <signature url="..."/>                     optional: fetched to target + ".p7s"
//     <repair url="..."/>                        optional: reported only
//   </download>
// "size" is required; "sha256" (64 hex digits) is optional; "segments" defaults to 4 and is
// held between 1 and 16. Only http and https sources are accepted.

#include <cstdint>
#include <string>
#include <vector>

namespace utilities {

struct DownloadSource {
  std::string url;
  std::string kind;
};

struct DownloadConfig {
  std::uint64_t size = 0;
  std::string sha256;  // lower-case hex, empty when not given
  int segments = 4;
  std::vector<DownloadSource> sources;
  std::string signatureUrl;
  std::string repairUrl;
};

constexpr int kDefaultSegments = 4;
constexpr int kMaxSegments = 16;

// False with a reason when the file cannot be read or breaks the rules above.
bool LoadDownloadConfig(const std::string& path, DownloadConfig& config, std::string& error);

}  // namespace utilities
