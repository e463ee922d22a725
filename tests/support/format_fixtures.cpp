/*
 * Builds the binary and text inputs that tests feed to decoders: zip archives, bsdiff-style
 * patches, bzip2 streams and XML manifests, all assembled byte by byte in std::string. Small
 * little-endian writers sit at the bottom; the archive and patch makers call them, compress the
 * payload first and then write headers that hold the compressed sizes. Further helpers edit a
 * finished archive in place at fixed header offsets, so they depend on the exact layout MakeZip
 * writes. Bytes are mostly taken as given, which lets a caller describe deliberately inconsistent
 * input. The log capture at the end works on the process-wide LogSink instead.
 */
#include "support/format_fixtures.h"

#include <bzlib.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "support/temp_dir.h"
#include "tavcommon/log.h"
#include "tavcommon/platform/digest.h"

namespace {

// Appends the low 16 bits, low byte first; higher bits are dropped. 0x1234 becomes 34 12.
void Put16(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value & 0xff);
  out += static_cast<char>((value >> 8) & 0xff);
}

void Put32(std::string& out, std::uint32_t value) {
  Put16(out, value & 0xffff);
  Put16(out, value >> 16);
}

// Negative window bits make zlib emit bare deflate data without its own header and checksum, which
// is the form zip method 8 stores.
std::string RawDeflate(const std::string& data) {
  z_stream stream{};
  if (deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  // deflateBound gives the worst-case size, so one Z_FINISH call can complete the stream; any
  // result but Z_STREAM_END is treated as failure.
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Traditional PKWARE encryption with the empty password (the keys' initial values).
std::string Encrypt(const std::string& plain) {
  const z_crc_t* table = get_crc_table();
  std::uint32_t k0 = 305419896, k1 = 591751049, k2 = 878082192;
  std::string out;
  // The length is passed explicitly: eleven characters plus 0x5c make the 12 header bytes, so
  // encrypted data is 12 bytes longer than its plain input.
  const std::string input = std::string("0123456789A\x5c", 12) + plain;  // encryption header
  for (unsigned char p : input) {
    const std::uint32_t t = (k2 | 2) & 0xffff;
    out += static_cast<char>(p ^ static_cast<unsigned char>((t * (t ^ 1)) >> 8));
    // The keys advance on the plain byte, not the encrypted one, and in this order: k1 uses the
    // new k0, and k2 uses the new k1.
    k0 = table[(k0 ^ p) & 0xff] ^ (k0 >> 8);
    k1 = (k1 + (k0 & 0xff)) * 134775813 + 1;
    k2 = table[(k2 ^ (k1 >> 24)) & 0xff] ^ (k2 >> 8);
  }
  return out;
}

// Escapes what would break a double-quoted attribute value; other characters, including > and the
// apostrophe, pass through.
std::string XmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Recurses depth first, indenting two more spaces per level. An item without children becomes a
// self-closed element.
void WriteNodes(const std::vector<ManifestItem>& items, const std::string& indent,
                std::string& out) {
  for (const auto& item : items) {
    out += indent + "<ConfigNode FullName=\"" + XmlEscape(item.fullName) + "\" MD5=\"" + item.md5 +
           "\" PatchName=\"" + XmlEscape(item.patchName) + "\" PatchSize=\"0\"";
    if (!item.patchType.empty()) out += " PatchType=\"" + item.patchType + "\"";
    if (item.children.empty()) {
      out += "/>\n";
      continue;
    }
    out += ">\n";
    WriteNodes(item.children, indent + "  ", out);
    out += indent + "</ConfigNode>\n";
  }
}

}  // namespace

// Encodes sign and magnitude, not two's complement: seven low bytes little-endian, with the sign
// in the top bit of the last byte. -258 has magnitude 0x102 and becomes 02 01 00 00 00 00 00 80.
std::string PatchInteger(std::int64_t value) {
  // Negating after the cast to unsigned keeps the most negative value from overflowing.
  const std::uint64_t magnitude = value < 0 ? -static_cast<std::uint64_t>(value) : value;
  std::string out;
  for (int i = 0; i < 8; ++i) out += static_cast<char>((magnitude >> (8 * i)) & 0xff);
  if (value < 0) out[7] = static_cast<char>(out[7] | 0x80);
  return out;
}

std::string Bzip2(const std::string& data, int level) {
  // libbz2 asks for room of the input size plus 1% plus 600 bytes; the fixed part also covers
  // empty input.
  std::string out(data.size() + data.size() / 100 + 600, '\0');
  // Passed in as the buffer's capacity and overwritten with the compressed length, which then
  // trims the string.
  unsigned int length = static_cast<unsigned int>(out.size());
  if (BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(data.data()),
                               static_cast<unsigned int>(data.size()), level, 0, 0) != BZ_OK) {
    throw std::runtime_error("BZ2_bzBuffToBuffCompress");
  }
  out.resize(length);
  return out;
}

// Returns true only if the end of the stream was reached; otherwise out keeps whatever was decoded
// so far. The ceiling is tested between chunks, so out can pass it by almost 64 KiB, and a ceiling
// of 0 decodes nothing and returns false.
bool Bunzip2(const std::string& compressed, std::string& out, std::size_t ceiling) {
  out.clear();
  bz_stream stream{};
  if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK)
    throw std::runtime_error("BZ2_bzDecompressInit");
  std::string input = compressed;  // libbz2 takes a non-const pointer
  stream.next_in = input.data();
  stream.avail_in = static_cast<unsigned>(input.size());
  char chunk[1 << 16];
  int status = BZ_OK;
  while (status == BZ_OK && out.size() < ceiling) {
    stream.next_out = chunk;
    stream.avail_out = sizeof chunk;
    status = BZ2_bzDecompress(&stream);
    out.append(chunk, sizeof chunk - stream.avail_out);
    // Truncated input leaves libbz2 returning BZ_OK with nothing consumed or produced; without
    // this break the loop would never end.
    if (status == BZ_OK && stream.avail_in == 0 && stream.avail_out == sizeof chunk) break;
  }
  BZ2_bzDecompressEnd(&stream);
  return status == BZ_STREAM_END;
}

// Drives Bzip2Decoder with chosen buffer sizes: step caps the bytes handed over per read, capacity
// the bytes taken per Decode call. Small values make block and field boundaries fall between
// calls.
Bzip2Decoder::Status DecodeBzip2(const std::string& compressed, std::string& out,
                                 std::size_t capacity, std::size_t step, std::size_t ceiling) {
  out.clear();
  std::size_t offset = 0;
  Bzip2Decoder decoder([&](unsigned char* buffer, std::size_t room) {
    // Once the input is used up this is 0, so the reader reports zero bytes from then on.
    const std::size_t n = std::min({room, step, compressed.size() - offset});
    std::memcpy(buffer, compressed.data() + offset, n);
    offset += n;
    return static_cast<std::ptrdiff_t>(n);
  });
  std::vector<unsigned char> chunk(capacity);
  Bzip2Decoder::Status status = Bzip2Decoder::Status::kMore;
  while (status == Bzip2Decoder::Status::kMore && out.size() < ceiling) {
    std::size_t produced = 0;
    status = decoder.Decode(chunk.data(), chunk.size(), produced);
    out.append(reinterpret_cast<const char*>(chunk.data()), produced);
  }
  return status;
}

// Layout: magic, compressed ctrl size, compressed diff size, new size, then the blocks. newSize is
// written as given and not checked against the blocks, so a test can make them disagree.
std::string MakePatch(const PatchParts& parts) {
  const std::string ctrl = Bzip2(parts.ctrl);
  const std::string diff = Bzip2(parts.diff);
  std::string out = parts.magic + PatchInteger(static_cast<std::int64_t>(ctrl.size())) +
                    PatchInteger(static_cast<std::int64_t>(diff.size())) +
                    PatchInteger(parts.newSize) + ctrl + diff;
  // The extra block has no size field in the header; it simply runs to the end of the patch.
  if (parts.magic == "BSDIFF40") out += Bzip2(parts.extra);
  return out;
}

// Uses a single control triple: add over the common length, copy the rest, seek 0. Old "abc" and
// new "abdef" give diff bytes 0, 0, 1, extra "ef" and the triple 3, 2, 0.
std::string MakeBsdiff40(const std::string& oldData, const std::string& newData) {
  const std::size_t common = std::min(oldData.size(), newData.size());
  PatchParts parts;
  for (std::size_t i = 0; i < common; ++i) {
    parts.diff += static_cast<char>(newData[i] - oldData[i]);
  }
  parts.extra = newData.substr(common);
  parts.ctrl = PatchInteger(static_cast<std::int64_t>(common)) +
               PatchInteger(static_cast<std::int64_t>(parts.extra.size())) + PatchInteger(0);
  parts.newSize = static_cast<std::int64_t>(newData.size());
  return MakePatch(parts);
}

// Uses one control pair, the length and the starting position in the old data, so all new bytes
// travel in the diff block.
std::string MakeTwoBlockPatch(const std::string& magic, const std::string& oldData,
                              const std::string& newData, std::int64_t seek) {
  PatchParts parts;
  parts.magic = magic;
  for (std::size_t i = 0; i < newData.size(); ++i) {
    const std::int64_t oldPos = seek + static_cast<std::int64_t>(i);
    // Positions outside the old data count as 0. With seek -1 the first new byte is stored
    // unchanged and the second is taken relative to oldData[0].
    const bool inside = oldPos >= 0 && oldPos < static_cast<std::int64_t>(oldData.size());
    parts.diff += static_cast<char>(newData[i] - (inside ? oldData[oldPos] : 0));
  }
  parts.ctrl = PatchInteger(static_cast<std::int64_t>(newData.size())) + PatchInteger(seek);
  parts.newSize = static_cast<std::int64_t>(newData.size());
  return MakePatch(parts);
}

// Local headers with data and the central directory grow side by side; the directory is appended
// after the last entry, followed by the end record. Sizes and offsets are 32-bit fields and the
// entry count 16-bit.
std::string MakeZip(const std::vector<ZipItem>& items) {
  std::string archive;
  std::string directory;
  for (const auto& item : items) {
    std::string data = item.data;
    // The damaged payload starts with 0x07, whose low three bits mean final block with the
    // reserved block type 3, so inflating fails at once. Methods other than 8 keep the data as it
    // is under the given method number.
    if (item.method == 8) data = item.damaged ? std::string("\x07garbage", 8) : RawDeflate(data);
    if (item.encrypted) data = Encrypt(data);
    // Taken over the original data, before compression, encryption or damage, as zip defines it.
    const std::uint32_t crc = static_cast<std::uint32_t>(crc32(
        0, reinterpret_cast<const Bytef*>(item.data.data()), static_cast<uInt>(item.data.size())));
    // Must be read before the local header is appended, since the directory points at the header's
    // first byte.
    const std::uint32_t offset = static_cast<std::uint32_t>(archive.size());
    const std::uint32_t flags = item.encrypted ? 1 : 0;

    Put32(archive, 0x04034b50);
    Put16(archive, 20);
    Put16(archive, flags);
    Put16(archive, item.method);
    Put32(archive, 0);  // time and date
    Put32(archive, crc);
    Put32(archive, static_cast<std::uint32_t>(data.size()));
    Put32(archive, static_cast<std::uint32_t>(item.data.size()));
    Put16(archive, static_cast<std::uint32_t>(item.name.size()));
    Put16(archive, 0);
    archive += item.name + data;

    Put32(directory, 0x02014b50);
    // High byte 3 marks a Unix host, which tells readers that the upper half of the external
    // attributes holds a file mode.
    Put16(directory, item.unixMode ? (3 << 8) | 20 : 20);  // version made by
    Put16(directory, 20);
    Put16(directory, flags);
    Put16(directory, item.method);
    Put32(directory, 0);
    Put32(directory, crc);
    Put32(directory, static_cast<std::uint32_t>(data.size()));
    Put32(directory, static_cast<std::uint32_t>(item.data.size()));
    Put16(directory, static_cast<std::uint32_t>(item.name.size()));
    Put16(directory, 0);                    // extra
    Put16(directory, 0);                    // comment
    Put16(directory, 0);                    // disk
    Put16(directory, 0);                    // internal attributes
    Put32(directory, item.unixMode << 16);  // external attributes
    Put32(directory, offset);
    directory += item.name;
  }
  const std::uint32_t directoryOffset = static_cast<std::uint32_t>(archive.size());
  archive += directory;
  Put32(archive, 0x06054b50);
  // Covers two 16-bit fields, this disk's number and the directory's disk, both 0.
  Put32(archive, 0);
  Put16(archive, static_cast<std::uint32_t>(items.size()));
  Put16(archive, static_cast<std::uint32_t>(items.size()));
  Put32(archive, static_cast<std::uint32_t>(directory.size()));
  Put32(archive, directoryOffset);
  Put16(archive, 0);
  return archive;
}

void Put32At(std::string& archive, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) archive[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// Rewrites both sizes of the first entry, in its directory record and its local header, leaving
// the data alone. The first directory signature is searched for, so the entry data must not
// contain those four bytes, and the archive needs at least one entry.
std::string WithSizes(std::string archive, std::uint32_t compressed, std::uint32_t uncompressed) {
  const std::size_t central = archive.find("PK\x01\x02");
  Put32At(archive, central + 20, compressed);
  Put32At(archive, central + 24, uncompressed);
  // Fixed offsets work because the first local header starts at byte 0.
  Put32At(archive, 18, compressed);
  Put32At(archive, 22, uncompressed);
  return archive;
}

std::uint32_t CompressedSize(const std::string& archive) {
  const std::size_t central = archive.find("PK\x01\x02");
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = value << 8 | static_cast<unsigned char>(archive[central + 20 + i]);
  return value;
}

// Makes six directory entries, a.bin to f.bin, that all refer to the one local header at offset 0,
// so the declared total is six times what is stored.
std::string SharedStream(const std::string& data) {
  const std::string one = MakeZip({{"a.bin", data, 8}});
  const std::size_t central = one.find("PK\x01\x02");
  const std::size_t end = one.find("PK\x05\x06");
  const std::string header = one.substr(central, end - central);
  std::string archive = one.substr(0, central);
  std::string directory;
  for (int i = 0; i < 6; ++i) {
    std::string copy = header;
    // The name follows the 46 fixed bytes of a directory record, so this changes its first letter.
    copy[46] = static_cast<char>('a' + i);
    directory += copy;
  }
  std::string record = one.substr(end);
  archive += directory;
  // Low bytes of the two entry counts. The directory size is patched next; its offset stays right
  // because the directory still starts at the same place.
  record[8] = record[10] = 6;
  Put32At(record, 12, static_cast<std::uint32_t>(directory.size()));
  return archive + record;
}

std::string Md5Hex(const std::string& data) {
  Digest digest(DigestKind::kMd5);
  digest.Update(data.data(), data.size());
  return digest.FinishHex();
}

// configAttributes is pasted straight after the version attribute, so a non-empty value must begin
// with a space.
std::string MakeManifest(const std::vector<ManifestItem>& items,
                         const std::string& configAttributes) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Config version=\"1.0\"" +
                    configAttributes + ">\n";
  WriteNodes(items, "  ", out);
  return out + "</Config>\n";
}

// Redirects the shared LogSink to a file of its own, so keep just one instance alive at a time.
// Process id and serial keep names apart between parallel test processes and successive instances.
ScopedLogFile::ScopedLogFile() {
  static int serial = 0;
  m_path = std::filesystem::temp_directory_path().string() + "/lutest-log-" +
           std::to_string(getpid()) + "-" + std::to_string(++serial) + ".log";
  std::remove(m_path.c_str());
  LogSink::Instance().SetFilePath(m_path.c_str());
  LogSink::Instance().SetOutputMode(LOG_TO_FILE);
  LogSink::Instance().SetTimeStamp(false);
  // Comes last, so that logging starts with path, mode and timestamp setting already in place.
  LogEnable(true);
}

ScopedLogFile::~ScopedLogFile() {
  // Logging stops before the output mode is switched back and the file removed.
  LogEnable(false);
  LogSink::Instance().SetOutputMode(LOG_TO_DEBUGGER);
  std::remove(m_path.c_str());
}

std::string ScopedLogFile::Text() const { return ReadFile(m_path); }
