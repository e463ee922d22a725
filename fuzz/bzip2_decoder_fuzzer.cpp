// The patcher's bzip2 decoder against libbz2: on every input both must agree on whether the
// stream ends soundly and on every byte either hands out. Output is compared up to a ceiling,
// since a few bytes of runs can stand for tens of megabytes.
#include <bzlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tavcommon/bzip2_decoder.h"

namespace {

constexpr std::size_t kCeiling = 8 << 20;
constexpr std::size_t kOutStep = 1 << 16;

// Output up to the ceiling; `ended` when the stream ended soundly before it.
std::string Ours(const std::uint8_t* data, std::size_t size, bool& ended) {
  std::size_t offset = 0;
  Bzip2Decoder decoder([&](unsigned char* buffer, std::size_t capacity) {
    // Odd read sizes, so that the bit reader refills mid-field.
    const std::size_t n = std::min({capacity, size - offset, std::size_t{333}});
    std::memcpy(buffer, data + offset, n);
    offset += n;
    return static_cast<std::ptrdiff_t>(n);
  });
  std::string out;
  unsigned char chunk[kOutStep];
  Bzip2Decoder::Status status = Bzip2Decoder::Status::kMore;
  while (status == Bzip2Decoder::Status::kMore && out.size() < kCeiling) {
    std::size_t produced = 0;
    status = decoder.Decode(chunk, sizeof chunk, produced);
    out.append(reinterpret_cast<const char*>(chunk), produced);
  }
  ended = status == Bzip2Decoder::Status::kEnded;
  return out;
}

std::string Reference(const std::uint8_t* data, std::size_t size, bool& ended) {
  ended = false;
  bz_stream stream{};
  if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) std::abort();
  stream.next_in = reinterpret_cast<char*>(const_cast<std::uint8_t*>(data));
  stream.avail_in = static_cast<unsigned>(size);
  std::string out;
  char chunk[kOutStep];
  for (;;) {
    stream.next_out = chunk;
    stream.avail_out = sizeof chunk;
    const int status = BZ2_bzDecompress(&stream);
    out.append(chunk, sizeof chunk - stream.avail_out);
    if (status == BZ_STREAM_END) ended = true;
    if (status != BZ_OK || out.size() >= kCeiling) break;
    if (stream.avail_in == 0 && stream.avail_out == sizeof chunk) break;  // input used up
  }
  BZ2_bzDecompressEnd(&stream);
  return out;
}

// Whether the first block sets the randomised flag, which libbz2 still honours and the
// decoder refuses: both must then only agree on the bytes handed out before.
bool FirstBlockRandomised(const std::uint8_t* data, std::size_t size) {
  static const unsigned char kMarker[] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
  return size > 14 && std::memcmp(data + 4, kMarker, sizeof kMarker) == 0 && (data[14] & 0x80);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bool oursEnded = false;
  bool referenceEnded = false;
  const std::string ours = Ours(data, size, oursEnded);
  const std::string reference = Reference(data, size, referenceEnded);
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
