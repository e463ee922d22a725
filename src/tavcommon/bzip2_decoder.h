// Decoder for one bzip2 stream, built for the blocks of binary patches: their difference block
// is mostly long runs of zero bytes, which a general decoder writes out one byte at a time and
// checksums one byte at a time. Here a run is written with memset and the block checksum is
// computed over each finished span of output, eight bytes per step; everything else (Huffman
// tables, move-to-front, the inverse Burrows-Wheeler transform) is the ordinary algorithm.
//
// Every block's checksum and the stream's combined checksum are checked, so bytes handed out
// belong to a block whose checksum matched: a block's output is released only as it is
// produced, and a mismatch found at the end of a block ends the stream as damaged before the
// next block starts. A caller that must not act on a damaged stream's output therefore waits
// for kEnded, as the patcher does (it writes nothing unless every stream ended soundly).
//
// Refused as damaged, beside malformed data: the "randomised" block flag, which no encoder has
// set since bzip2 0.9.5 (1999). Bytes after the end of the first stream are not read.
//
// One decoder is used by one thread at a time.
#ifndef TAVCOMMON_BZIP2_DECODER_H_
#define TAVCOMMON_BZIP2_DECODER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

class Bzip2Decoder {
 public:
  // Reads compressed bytes into buffer[0, capacity): the count, 0 at the end of the input, or
  // -1 on a read error.
  using Source = std::function<std::ptrdiff_t(unsigned char* buffer, std::size_t capacity)>;

  enum class Status {
    kMore,       // more output may follow: call Decode again
    kEnded,      // the end marker and the combined checksum were read and matched
    kTruncated,  // the input ended before the end marker
    kDamaged,    // malformed data, a checksum mismatch, a read error or no memory
  };

  explicit Bzip2Decoder(Source source);
  ~Bzip2Decoder();
  Bzip2Decoder(const Bzip2Decoder&) = delete;
  Bzip2Decoder& operator=(const Bzip2Decoder&) = delete;

  // Writes up to `capacity` decoded bytes to `out`; `produced` gets their count. Once a call
  // returns anything but kMore, every later call returns the same with nothing produced.
  Status Decode(unsigned char* out, std::size_t capacity, std::size_t& produced);

  class Impl;

 private:
  std::unique_ptr<Impl> m_impl;
};

// The checksum bzip2 uses (CRC-32, polynomial 0x04C11DB7, most significant bit first, without
// the initial and final inversion): `crc` continued over data[0, length).
std::uint32_t Bzip2CrcUpdate(std::uint32_t crc, const unsigned char* data, std::size_t length);

#endif  // TAVCOMMON_BZIP2_DECODER_H_
