#pragma once
// The download configuration file:
//   <download size="BYTES" sha256="HEX" segments="N" stall_seconds="S">
//     <source url="..." kind="cdn"/>            one or more, tried in this order
//     <pieces length="BYTES">                    optional: one <hash> per piece, in order
//       <hash>SHA-256 hex</hash>...
//     </pieces>
//     <signature url="..."/>                     optional: fetched to target + ".p7s"
//     <repair url="..."/>                        optional: reported only
//   </download>
// "size" is required; "sha256" (64 hex digits) is optional; "segments" defaults to 4 and is
// held between 1 and 16; "stall_seconds" (how long a request may go without a byte before it
// counts as failed) defaults to 20 and is held between 1 and 600. Piece i covers the bytes
// [i * length, min((i + 1) * length, size)); there must be exactly ceil(size / length) hashes.
// Only http and https sources are accepted.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace utilities {

struct DownloadSource {
  std::string url;
  std::string kind;
};

using Sha256Digest = std::array<unsigned char, 32>;

struct DownloadConfig {
  std::uint64_t size = 0;
  std::string sha256;  // lower-case hex, empty when not given
  int segments = 4;
  int stallSeconds = 20;
  std::vector<DownloadSource> sources;
  std::uint64_t pieceLength = 0;     // 0: no piece hashes
  std::vector<Sha256Digest> pieces;  // ceil(size / pieceLength) digests
  std::string signatureUrl;
  std::string repairUrl;

  std::uint64_t PieceCount() const {
    return pieceLength == 0 ? 0 : (size + pieceLength - 1) / pieceLength;
  }
};

constexpr int kDefaultSegments = 4;
constexpr int kMaxSegments = 16;
constexpr int kDefaultStallSeconds = 20;
constexpr int kMaxStallSeconds = 600;
// Pieces shorter than this would make the hash list longer than the document size limit
// allows for any target worth splitting.
constexpr std::uint64_t kMinPieceLength = 16 * 1024;

// False with a reason when the file cannot be read or breaks the rules above.
bool LoadDownloadConfig(const std::string& path, DownloadConfig& config, std::string& error);

// The 64 hex digits of `text` (either case) as bytes; false when it is not that.
bool ParseSha256Hex(const std::string& text, Sha256Digest& digest);

}  // namespace utilities
