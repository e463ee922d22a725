// The patcher's bzip2 decoder against libbz2: on every input both must agree on whether the
// stream ends soundly and on every byte either hands out. Output is compared up to a ceiling,
// since a few bytes of runs can stand for tens of megabytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/format_fixtures.h"
#include "tavcommon/bzip2_decoder.h"

namespace {

constexpr std::size_t kCeiling = 8 << 20;

// Whether the first block sets the randomised flag, which libbz2 still honours and the
// decoder refuses: both must then only agree on the bytes handed out before.
bool FirstBlockRandomised(const std::uint8_t* data, std::size_t size) {
  static const unsigned char kMarker[] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
  return size > 14 && std::memcmp(data + 4, kMarker, sizeof kMarker) == 0 && (data[14] & 0x80);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::string ours;
  std::string reference;
  // Odd read sizes, so that the bit reader refills inside fields.
  const bool oursEnded =
      DecodeBzip2(input, ours, 1 << 16, 333, kCeiling) == Bzip2Decoder::Status::kEnded;
  const bool referenceEnded = Bunzip2(input, reference, kCeiling);
  const std::size_t common = std::min(ours.size(), reference.size());
  if (ours.compare(0, common, reference, 0, common) != 0) {
    std::fprintf(stderr, "outputs differ within the first %zu bytes\n", common);
    std::abort();
  }
  if (oursEnded && !referenceEnded) {
    std::fprintf(stderr, "only the decoder ended the stream soundly\n");
    std::abort();
  }
  const bool bothFinished = ours.size() < kCeiling && reference.size() < kCeiling;
  if (bothFinished && referenceEnded && !oursEnded && !FirstBlockRandomised(data, size)) {
    std::fprintf(stderr, "only libbz2 ended the stream soundly\n");
    std::abort();
  }
  if (oursEnded && referenceEnded && ours != reference) std::abort();
  return 0;
}
