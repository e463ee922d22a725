/*
 * Checks the bzip2 decoder against libbz2: streams are compressed by the library, decoded here,
 * and compared in status and bytes. Both the output asked for per call and the input given per
 * read are varied, since a decoder that works in pieces must be able to stop and resume at any
 * point. Further tests cover the block checksum, chosen kinds of damage, and a small stream with
 * its bits flipped and its end cut off, where the library decides what counts as sound.
 */
#include "tavcommon/bzip2_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/format_fixtures.h"

namespace {

using Status = Bzip2Decoder::Status;

// The bytes are kept beside the status, since a stream may yield output before it turns out to be
// damaged or cut short.
struct Decoded {
  Status status;
  std::string bytes;
};

// Decodes `compressed` whole, asking for `capacity` bytes per call while the source hands out
// at most `step` compressed bytes per read.
Decoded Decode(const std::string& compressed, std::size_t capacity = 1 << 16,
               std::size_t step = 1 << 16) {
  Decoded result{Status::kMore, {}};
  result.status = DecodeBzip2(compressed, result.bytes, capacity, step);
  return result;
}

std::string Pseudorandom(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  for (auto& c : out) {
    // The low bits of such a generator repeat after short periods, so the byte is taken from bit
    // 16 upwards. The result hardly compresses, which keeps blocks full.
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 16);
  }
  return out;
}

// A patch's difference block in small: long zero runs with a few changed bytes between them.
std::string MostlyZeros(std::size_t size) {
  std::string out(size, '\0');
  // A step of 65537 moves the low byte on by one each time: 977 gives 0xD1, the next position
  // 0xD2. The changed bytes therefore differ from one another.
  for (std::size_t i = 977; i < size; i += 65537) out[i] = static_cast<char>(i);
  return out;
}

// Three rounds of 0 to 255 put all 256 byte values in use in a single block.
std::string EveryByteValue() {
  std::string out;
  for (int round = 0; round < 3; ++round) {
    for (int b = 0; b < 256; ++b) out += static_cast<char>(b);
  }
  return out;
}

struct Sample {
  const char* name;
  std::string data;
};

// bzip2 first writes four equal bytes as those four and a count of up to 255 more. Hence three is
// below the limit, four has a count of 0, 259 is the longest single run and 260 needs a second.
// Level 1 blocks hold 100000 bytes, so 250000 pseudo-random ones need three.
std::vector<Sample> Samples() {
  return {
      {"empty", ""},
      {"one byte", "a"},
      {"three equal", "xxx"},
      {"four equal", "xxxx"},
      {"five equal", "xxxxx"},
      {"longest encoded run", std::string(259, 'x')},
      {"one past it", std::string(260, 'x')},
      {"two runs of one byte", std::string(600, 'x')},
      {"runs of several bytes", std::string(300, 'a') + "bbbb" + std::string(5, 'a') + "ccc"},
      {"every byte value", EveryByteValue()},
      {"text", std::string(5000, ' ').replace(0, 26, "the quick brown fox jumps ")},
      {"several blocks at level 1", Pseudorandom(250000, 7)},
      {"zeros over several blocks", MostlyZeros(30 << 20)},
  };
}

TEST(Bzip2DecoderTest, DecodesWhatLibbz2EncodesAtAnyCallAndReadSize) {
  struct Sizes {
    std::size_t capacity;
    std::size_t step;
  };
  // Besides the roomy pair, these force stops in the output, in the input, and in both at sizes
  // that share no common factor.
  const Sizes sizes[] = {{1 << 16, 1 << 16}, {7, 3}, {1, 1 << 16}, {256 << 10, 1}};
  for (const auto& sample : Samples()) {
    // The smallest and the largest block size.
    for (int level : {1, 9}) {
      const std::string compressed = Bzip2(sample.data, level);
      for (const auto& s : sizes) {
        // For samples above 1 MiB only the first pair remains, as tiny calls or reads over 30 MiB
        // would take far too long.
        if (sample.data.size() > (1 << 20) && (s.capacity < 256 || s.step < 256)) continue;
        const Decoded got = Decode(compressed, s.capacity, s.step);
        EXPECT_EQ(got.status, Status::kEnded)
            << sample.name << ", level " << level << ", " << s.capacity << "/" << s.step;
        EXPECT_TRUE(got.bytes == sample.data)
            << sample.name << ", level " << level << ", " << s.capacity << "/" << s.step;
      }
    }
  }
}

TEST(Bzip2DecoderTest, ChecksumMatchesTheStandardCheckValue) {
  const std::string digits = "123456789";
  const auto* bytes = reinterpret_cast<const unsigned char*>(digits.data());
  // The update function works on the raw register: the caller starts it with all ones and inverts
  // the result at the end.
  EXPECT_EQ(~Bzip2CrcUpdate(0xffffffffu, bytes, digits.size()), 0xFC891918u);
  // Split at every point, so that the eight-byte steps meet every alignment.
  const std::string data = Pseudorandom(37, 3);
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const std::uint32_t whole = Bzip2CrcUpdate(0xffffffffu, p, data.size());
  // Includes a cut at 0 and at the full length, so an empty piece must leave the register
  // unchanged.
  for (std::size_t cut = 0; cut <= data.size(); ++cut) {
    EXPECT_EQ(Bzip2CrcUpdate(Bzip2CrcUpdate(0xffffffffu, p, cut), p + cut, data.size() - cut),
              whole)
        << cut;
  }
}

TEST(Bzip2DecoderTest, DamagedStreamsAreRefused) {
  // Small enough for one block, so the fixed byte positions used below hold.
  const std::string good = Bzip2(std::string(1000, 'q') + "tail", 1);
  ASSERT_EQ(Decode(good).status, Status::kEnded);
  auto changed = [&](std::size_t at, char value) {
    std::string s = good;
    s[at] = value;
    return s;
  };
  // Bit 0 is the lowest. The change is made on a copy, so the cases do not affect each other.
  auto flipped = [&](std::size_t at, int bit) {
    std::string s = good;
    s[at] = static_cast<char>(s[at] ^ (1 << bit));
    return s;
  };
  // The block starts at byte 4: marker (6 bytes), checksum (4), then the randomised bit.
  const struct {
    const char* name;
    std::string stream;
    Status status;
  } cases[] = {
      {"no header", "", Status::kTruncated},
      {"not bzip2", changed(0, 'b'), Status::kDamaged},
      {"level 0", changed(3, '0'), Status::kDamaged},
      {"unknown marker", flipped(4, 0), Status::kDamaged},
      {"block checksum", flipped(12, 0), Status::kDamaged},
      {"randomised block", flipped(14, 7), Status::kDamaged},
      {"combined checksum", flipped(good.size() - 2, 3), Status::kDamaged},
      {"ends before the end marker", good.substr(0, good.size() - 10), Status::kTruncated},
      {"ends inside the block", good.substr(0, 20), Status::kTruncated},
      {"bytes after the end are not read", good + "garbage", Status::kEnded},
  };
  // Truncated and damaged are told apart: input that merely stops is not reported as a wrong
  // value.
  for (const auto& c : cases) {
    const Decoded got = Decode(c.stream);
    EXPECT_EQ(got.status, c.status) << c.name;
  }
}

TEST(Bzip2DecoderTest, AReadErrorIsDamage) {
  Bzip2Decoder decoder([](unsigned char*, std::size_t) { return std::ptrdiff_t{-1}; });
  unsigned char out[16];
  // Starts at 1 to show that a failing call sets the count to 0. The second call must report
  // damage again.
  std::size_t produced = 1;
  EXPECT_EQ(decoder.Decode(out, sizeof out, produced), Status::kDamaged);
  EXPECT_EQ(produced, 0u);
  EXPECT_EQ(decoder.Decode(out, sizeof out, produced), Status::kDamaged);
}

// Every single-bit change of a small stream, and every truncation of it: the decoder ends
// soundly exactly when libbz2 does, with the same bytes. The one exception is the randomised
// flag (bit 7 of byte 14), which libbz2 still honours and this decoder refuses.
TEST(Bzip2DecoderTest, AgreesWithLibbz2OnEveryDamagedCopy) {
  // Pseudo-random bytes, a long run and a short text, so that changes hit different parts of the
  // coding while the stream stays small enough to try every bit.
  const std::string data = Pseudorandom(150, 11) + std::string(1000, 'z') + "end";
  const std::string good = Bzip2(data, 1);
  std::string expected;
  // Makes sure that the library reads its own undamaged stream before its verdict is used as the
  // measure.
  ASSERT_TRUE(Bunzip2(good, expected));
  ASSERT_EQ(expected, data);
  auto check = [&](const std::string& stream, const std::string& what) {
    std::string reference;
    const bool referenceEnded = Bunzip2(stream, reference);
    const Decoded got = Decode(stream);
    EXPECT_EQ(got.status == Status::kEnded, referenceEnded) << what;
    // Output is compared only when both reached the end; what each produced before failing may
    // differ.
    if (referenceEnded && got.status == Status::kEnded) {
      EXPECT_TRUE(got.bytes == reference) << what;
    }
  };
  for (std::size_t at = 0; at < good.size(); ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      if (at == 14 && bit == 7) continue;
      std::string s = good;
      s[at] = static_cast<char>(s[at] ^ (1 << bit));
      check(s, "bit " + std::to_string(bit) + " of byte " + std::to_string(at));
    }
    // Position 0 gives an empty stream. The full stream is not among the truncations.
    check(good.substr(0, at), "first " + std::to_string(at) + " bytes");
  }
}

}  // namespace
