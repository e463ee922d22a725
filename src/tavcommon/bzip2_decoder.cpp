#include "tavcommon/bzip2_decoder.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr std::uint64_t kBlockMarker = 0x314159265359;
constexpr std::uint64_t kEndMarker = 0x177245385090;
constexpr std::size_t kBlockUnit = 100000;  // the level digit counts block sizes in these
constexpr int kMaxGroups = 6;
constexpr int kMaxAlphabet = 258;   // 256 byte values, end of block, and one more run symbol
constexpr int kMaxCodeLength = 20;  // longest Huffman code the format allows
constexpr int kGroupSize = 50;      // symbols coded with one table before the next selector
// Selectors past this many cannot be used by a full block (900,000 symbols / 50); they are
// read and dropped.
constexpr int kMaxSelectors = 18002;
// Codes this long or shorter are decoded with one table lookup; longer ones bit by bit. Ten
// bits cover nearly every symbol of real data with a 4 KiB table per group.
constexpr int kLookupBits = 10;
// A run of one symbol is written in base 2 with two digits; 2^22 is past the longest run a
// block can hold, so a longer one is malformed and stops before the arithmetic can overflow.
constexpr std::uint64_t kMaxRunWeight = std::uint64_t{1} << 22;
constexpr std::size_t kInputBlock = 1 << 16;  // compressed bytes fetched from the source at once

// Checksum tables: table[0] continues a checksum by one byte, table[k] by one byte followed by
// k zero bytes, so that eight bytes take one step.
struct CrcTables {
  std::uint32_t table[8][256];
  CrcTables() {
    for (std::uint32_t b = 0; b < 256; ++b) {
      std::uint32_t crc = b << 24;
      for (int bit = 0; bit < 8; ++bit) crc = (crc << 1) ^ ((crc & 0x80000000u) ? 0x04C11DB7u : 0);
      table[0][b] = crc;
    }
    for (int k = 1; k < 8; ++k) {
      for (int b = 0; b < 256; ++b) {
        const std::uint32_t prev = table[k - 1][b];
        table[k][b] = (prev << 8) ^ table[0][prev >> 24];
      }
    }
  }
};
const CrcTables kCrc;

std::uint32_t LoadBigEndian32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// Ends a decode from anywhere inside it with the stream's final status.
struct Stop {
  Bzip2Decoder::Status status;
};

[[noreturn]] void Damaged() { throw Stop{Bzip2Decoder::Status::kDamaged}; }

// Bits of the compressed input, most significant first.
class BitReader {
 public:
  explicit BitReader(Bzip2Decoder::Source source)
      : m_source(std::move(source)), m_input(kInputBlock) {}

  // The next `count` bits (at most 32) as a number.
  std::uint32_t Take(int count) {
    if (m_count < count) Fill();
    if (m_count < count) throw Stop{Bzip2Decoder::Status::kTruncated};
    m_count -= count;
    return static_cast<std::uint32_t>(m_bits >> m_count) & Mask(count);
  }

  bool TakeBit() { return Take(1) != 0; }

  // The next `count` bits (at most 32) without taking them, padded with zeros past the end.
  std::uint32_t Peek(int count) {
    if (m_count < count) Fill();
    if (m_count >= count)
      return static_cast<std::uint32_t>(m_bits >> (m_count - count)) & Mask(count);
    return static_cast<std::uint32_t>(m_bits << (count - m_count)) & Mask(count);
  }

  void Skip(int count) {
    if (m_count < count) throw Stop{Bzip2Decoder::Status::kTruncated};
    m_count -= count;
  }

 private:
  static std::uint32_t Mask(int count) {
    return count == 32 ? 0xffffffffu : (std::uint32_t{1} << count) - 1;
  }

  // Tops the bit buffer up to at least 57 bits, or to what is left of the input.
  void Fill() {
    while (m_count <= 56) {
      if (m_pos == m_end && !Refill()) return;
      m_bits = m_bits << 8 | m_input[m_pos++];
      m_count += 8;
    }
  }

  bool Refill() {
    if (m_ended) return false;
    const std::ptrdiff_t got = m_source(m_input.data(), m_input.size());
    if (got < 0) Damaged();
    if (got == 0) {
      m_ended = true;
      return false;
    }
    m_pos = 0;
    m_end = static_cast<std::size_t>(got);
    return true;
  }

  Bzip2Decoder::Source m_source;
  std::vector<unsigned char> m_input;
  std::size_t m_pos = 0;
  std::size_t m_end = 0;
  bool m_ended = false;
  std::uint64_t m_bits = 0;  // the low m_count bits are unread
  int m_count = 0;
};

// One Huffman table of a block. Codes are canonical: shorter codes first, and within one
// length in symbol order.
class HuffmanTable {
 public:
  // `lengths` are 1 to 20 each.
  void Build(const unsigned char* lengths, int alphabetSize) {
    int count[kMaxCodeLength + 2] = {};
    for (int s = 0; s < alphabetSize; ++s) ++count[lengths[s]];
    m_minLength = kMaxCodeLength;
    m_maxLength = 1;
    for (int s = 0; s < alphabetSize; ++s) {
      m_minLength = std::min<int>(m_minLength, lengths[s]);
      m_maxLength = std::max<int>(m_maxLength, lengths[s]);
    }
    // First code and first index (into the symbols sorted by length) of every length.
    std::uint32_t code = 0;
    int index = 0;
    for (int length = 1; length <= kMaxCodeLength; ++length) {
      m_first[length] = code;
      m_count[length] = count[length];
      m_start[length] = index;
      code = (code + static_cast<std::uint32_t>(count[length])) << 1;
      index += count[length];
    }
    int next[kMaxCodeLength + 1];
    std::copy(std::begin(m_start), std::end(m_start), std::begin(next));
    for (int s = 0; s < alphabetSize; ++s)
      m_sorted[next[lengths[s]]++] = static_cast<std::uint16_t>(s);
    // Lookup: the symbol whose code is a prefix of each kLookupBits-bit value, found the way a
    // bit-by-bit decoder finds it, so that both agree even on malformed tables.
    for (std::uint32_t value = 0; value < (1u << kLookupBits); ++value) {
      m_lookup[value] = 0;
      for (int length = m_minLength; length <= std::min(m_maxLength, kLookupBits); ++length) {
        int symbol;
        if (Match(value >> (kLookupBits - length), length, symbol)) {
          m_lookup[value] =
              static_cast<std::uint32_t>(symbol) << 8 | static_cast<std::uint32_t>(length);
          break;
        }
      }
    }
  }

  int Decode(BitReader& bits) const {
    const std::uint32_t entry = m_lookup[bits.Peek(kLookupBits)];
    if (entry != 0) {
      bits.Skip(static_cast<int>(entry & 0xff));
      return static_cast<int>(entry >> 8);
    }
    const std::uint32_t value = bits.Peek(kMaxCodeLength);
    for (int length = std::max(m_minLength, kLookupBits + 1); length <= m_maxLength; ++length) {
      int symbol;
      if (Match(value >> (kMaxCodeLength - length), length, symbol)) {
        bits.Skip(length);
        return symbol;
      }
    }
    bits.Skip(m_maxLength);  // throws when the input ended inside the code
    Damaged();
  }

 private:
  bool Match(std::uint32_t code, int length, int& symbol) const {
    const std::uint32_t offset = code - m_first[length];
    if (code < m_first[length] || offset >= static_cast<std::uint32_t>(m_count[length])) {
      return false;
    }
    symbol = m_sorted[m_start[length] + static_cast<int>(offset)];
    return true;
  }

  int m_minLength = 1;
  int m_maxLength = 1;
  std::uint32_t m_first[kMaxCodeLength + 1] = {};
  int m_count[kMaxCodeLength + 1] = {};
  int m_start[kMaxCodeLength + 1] = {};
  std::uint16_t m_sorted[kMaxAlphabet] = {};
  std::uint32_t m_lookup[1u << kLookupBits] = {};  // symbol << 8 | length; 0: longer code
};

}  // namespace

std::uint32_t Bzip2CrcUpdate(std::uint32_t crc, const unsigned char* data, std::size_t length) {
  const auto& t = kCrc.table;
  for (; length >= 8; data += 8, length -= 8) {
    const std::uint32_t one = crc ^ LoadBigEndian32(data);
    const std::uint32_t two = LoadBigEndian32(data + 4);
    crc = t[7][one >> 24] ^ t[6][(one >> 16) & 0xff] ^ t[5][(one >> 8) & 0xff] ^ t[4][one & 0xff] ^
          t[3][two >> 24] ^ t[2][(two >> 16) & 0xff] ^ t[1][(two >> 8) & 0xff] ^ t[0][two & 0xff];
  }
  for (; length > 0; ++data, --length) crc = (crc << 8) ^ t[0][(crc >> 24) ^ *data];
  return crc;
}

class Bzip2Decoder::Impl {
 public:
  explicit Impl(Source source) : m_bits(std::move(source)) {}

  Status Decode(unsigned char* out, std::size_t capacity, std::size_t& produced) {
    produced = 0;
    if (m_status != Status::kMore) return m_status;
    try {
      if (m_blockLimit == 0) ReadStreamHeader();
      while (produced < capacity) {
        if (m_left == 0 && m_runLeft == 0) {
          if (m_inBlock) FinishBlock();
          if (!StartBlock()) {
            m_status = Status::kEnded;
            break;
          }
        }
        const std::size_t before = produced;
        produced += Emit(out + produced, capacity - produced);
        m_blockCrc = Bzip2CrcUpdate(m_blockCrc, out + before, produced - before);
      }
      // A block that just ended is checked now, before its last bytes are used.
      if (m_status == Status::kMore && m_inBlock && m_left == 0 && m_runLeft == 0) FinishBlock();
    } catch (const Stop& stop) {
      m_status = stop.status;
    } catch (const std::bad_alloc&) {
      m_status = Status::kDamaged;
    }
    return m_status;
  }

 private:
  void ReadStreamHeader() {
    if (m_bits.Take(8) != 'B' || m_bits.Take(8) != 'Z' || m_bits.Take(8) != 'h') Damaged();
    const std::uint32_t level = m_bits.Take(8);
    if (level < '1' || level > '9') Damaged();
    m_blockLimit = (level - '0') * kBlockUnit;
  }

  // Reads the next block into m_tt and prepares its output; false at the end marker, whose
  // combined checksum it checks.
  bool StartBlock() {
    const std::uint64_t high = m_bits.Take(24);  // two reads: the operands of | are unordered
    const std::uint64_t marker = high << 24 | m_bits.Take(24);
    if (marker == kEndMarker) {
      if (m_bits.Take(32) != m_combinedCrc) Damaged();
      return false;
    }
    if (marker != kBlockMarker) Damaged();
    if (!m_tt) m_tt.reset(new (std::nothrow) std::uint32_t[m_blockLimit]);
    if (!m_tt) Damaged();
    m_expectedCrc = m_bits.Take(32);
    if (m_bits.TakeBit()) Damaged();  // randomised
    const std::uint32_t origin = m_bits.Take(24);

    // The byte values in use, as 16 groups of 16.
    unsigned char alphabet[256];
    int inUse = 0;
    const std::uint32_t groupsUsed = m_bits.Take(16);
    for (int g = 0; g < 16; ++g) {
      if (!(groupsUsed & (0x8000u >> g))) continue;
      const std::uint32_t used = m_bits.Take(16);
      for (int i = 0; i < 16; ++i) {
        if (used & (0x8000u >> i)) alphabet[inUse++] = static_cast<unsigned char>(g * 16 + i);
      }
    }
    if (inUse == 0) Damaged();
    const int alphabetSize = inUse + 2;

    const int groups = static_cast<int>(m_bits.Take(3));
    if (groups < 2 || groups > kMaxGroups) Damaged();
    const int selectorCount = static_cast<int>(m_bits.Take(15));
    if (selectorCount < 1) Damaged();
    // Selectors are move-to-front positions written in unary.
    unsigned char order[kMaxGroups];
    for (int g = 0; g < groups; ++g) order[g] = static_cast<unsigned char>(g);
    m_selectors.clear();
    for (int i = 0; i < selectorCount; ++i) {
      int position = 0;
      while (m_bits.TakeBit()) {
        if (++position >= groups) Damaged();
      }
      const unsigned char group = order[position];
      std::memmove(order + 1, order, static_cast<std::size_t>(position));
      order[0] = group;
      if (i < kMaxSelectors) m_selectors.push_back(group);
    }

    // Code lengths, each table's written as steps from the one before.
    for (int g = 0; g < groups; ++g) {
      unsigned char lengths[kMaxAlphabet];
      int length = static_cast<int>(m_bits.Take(5));
      for (int s = 0; s < alphabetSize; ++s) {
        for (;;) {
          if (length < 1 || length > kMaxCodeLength) Damaged();
          if (!m_bits.TakeBit()) break;
          length += m_bits.TakeBit() ? -1 : 1;
        }
        lengths[s] = static_cast<unsigned char>(length);
      }
      m_tables[g].Build(lengths, alphabetSize);
    }

    const std::size_t count = ReadSymbols(alphabet, inUse);
    if (origin >= count) Damaged();
    InvertTransform(count);
    m_position = m_tt[origin] >> 8;
    m_left = count;
    m_runLeft = 0;
    m_last = -1;
    m_same = 0;
    m_blockCrc = 0xffffffffu;
    m_inBlock = true;
    return true;
  }

  // Decodes the block's symbols (runs of the front byte and move-to-front positions) into the
  // low bytes of m_tt and counts every byte value; the block's length.
  std::size_t ReadSymbols(const unsigned char* alphabet, int inUse) {
    const int endOfBlock = inUse + 1;
    unsigned char front[256];
    for (int i = 0; i < 256; ++i) front[i] = static_cast<unsigned char>(i);
    std::fill(std::begin(m_byteCount), std::end(m_byteCount), 0);
    std::size_t count = 0;
    std::uint64_t run = 0;
    std::uint64_t weight = 1;
    std::size_t selector = 0;
    int leftInGroup = 0;
    const HuffmanTable* table = nullptr;
    for (;;) {
      if (leftInGroup == 0) {
        if (selector >= m_selectors.size()) Damaged();
        table = &m_tables[m_selectors[selector++]];
        leftInGroup = kGroupSize;
      }
      --leftInGroup;
      const int symbol = table->Decode(m_bits);
      if (symbol <= 1) {  // a digit of a run length
        if (weight >= kMaxRunWeight) Damaged();
        run += static_cast<std::uint64_t>(symbol + 1) * weight;
        weight <<= 1;
        continue;
      }
      if (run > 0) {
        if (run > m_blockLimit - count) Damaged();
        const unsigned char byte = alphabet[front[0]];
        std::fill(m_tt.get() + count, m_tt.get() + count + run, byte);
        m_byteCount[byte] += run;
        count += run;
        run = 0;
        weight = 1;
      }
      if (symbol == endOfBlock) return count;
      const int position = symbol - 1;
      const unsigned char index = front[position];
      std::memmove(front + 1, front, static_cast<std::size_t>(position));
      front[0] = index;
      if (count == m_blockLimit) Damaged();
      const unsigned char byte = alphabet[index];
      m_tt[count++] = byte;
      ++m_byteCount[byte];
    }
  }

  // Links every position of the sorted block to the next one in the original order: the high
  // 24 bits of m_tt[i] become the successor of i, the low 8 stay its byte.
  void InvertTransform(std::size_t count) {
    std::size_t next[256];
    std::size_t sum = 0;
    for (int b = 0; b < 256; ++b) {
      next[b] = sum;
      sum += m_byteCount[b];
    }
    std::uint32_t* tt = m_tt.get();
    for (std::size_t i = 0; i < count; ++i) {
      tt[next[tt[i] & 0xff]++] |= static_cast<std::uint32_t>(i) << 8;
    }
  }

  // Writes the block's bytes with their runs expanded: four equal bytes are followed by a count
  // of further copies. Returns how many were written.
  std::size_t Emit(unsigned char* out, std::size_t capacity) {
    const std::uint32_t* tt = m_tt.get();
    std::size_t written = 0;
    while (written < capacity) {
      if (m_runLeft > 0) {
        const std::size_t n = std::min<std::size_t>(m_runLeft, capacity - written);
        std::memset(out + written, m_last, n);
        written += n;
        m_runLeft -= n;
        continue;
      }
      if (m_left == 0) break;
      const std::uint32_t entry = tt[m_position];
      m_position = entry >> 8;
      --m_left;
      const int byte = static_cast<int>(entry & 0xff);
      if (m_same == 4) {
        m_runLeft = static_cast<std::size_t>(byte);
        m_same = 0;
        continue;
      }
      m_same = byte == m_last ? m_same + 1 : 1;
      m_last = byte;
      out[written++] = static_cast<unsigned char>(byte);
    }
    return written;
  }

  void FinishBlock() {
    m_inBlock = false;
    const std::uint32_t crc = ~m_blockCrc;
    if (crc != m_expectedCrc) Damaged();
    m_combinedCrc = (m_combinedCrc << 1 | m_combinedCrc >> 31) ^ crc;
  }

  BitReader m_bits;
  Status m_status = Status::kMore;
  std::size_t m_blockLimit = 0;  // 0 until the stream header was read
  std::unique_ptr<std::uint32_t[]> m_tt;
  std::vector<unsigned char> m_selectors;
  HuffmanTable m_tables[kMaxGroups];
  std::size_t m_byteCount[256] = {};
  std::uint32_t m_combinedCrc = 0;

  // The block being written out.
  bool m_inBlock = false;
  std::uint32_t m_expectedCrc = 0;
  std::uint32_t m_blockCrc = 0;
  std::uint32_t m_position = 0;  // in m_tt
  std::size_t m_left = 0;        // bytes of the block not yet read from m_tt
  std::size_t m_runLeft = 0;     // copies of m_last still to write
  int m_last = -1;
  int m_same = 0;  // how many times m_last was written in a row, up to 4
};

Bzip2Decoder::Bzip2Decoder(Source source) : m_impl(new Impl(std::move(source))) {}

Bzip2Decoder::~Bzip2Decoder() = default;

Bzip2Decoder::Status Bzip2Decoder::Decode(unsigned char* out, std::size_t capacity,
                                          std::size_t& produced) {
  return m_impl->Decode(out, capacity, produced);
}
