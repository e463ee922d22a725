// ZIP archives read in blocks by offset. UnzipToFolder decodes entries on worker threads,
// each straight into a temporary file beside its target, while the calling thread puts the
// finished ones in place in archive order, so the files, their order and the log lines are
// those of a one-by-one extraction. The decoders run ahead of the writer by a bounded number of
// bytes (kDecodeAheadBytes), never by a count of files, so many small entries flow as freely as
// a few large ones; memory is a few blocks per decoder whatever the entries' sizes.
//
// Entries are inflated in blocks and each block is summed into the CRC-32 and written right
// after it is produced, while it is still in the cache: no second pass.
#include "tavcommon/memzip.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <random>
#include <system_error>
#include <thread>

#include "tavcommon/file_rules.h"
#include "tavcommon/log.h"
#include "tavcommon/platform/file_system.h"
#include "tavcommon/settings.h"

namespace {

constexpr std::uint32_t kEndRecordSignature = 0x06054b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kEncryptionHeaderSize = 12;
constexpr std::size_t kMaxArchivePath = 260;
constexpr std::size_t kUnzipNameCapacity = 520;  // names up to 519 characters
constexpr std::uint64_t kMaxArchiveSize = 0xFFFFFFFFull;
constexpr std::uint64_t kDefaultUnpackLimit = 8ull << 30;
// The backward scan for the end record reads the archive in windows of this size.
constexpr std::size_t kScanWindow = 64 << 10;
// The central directory is held whole. 65,535 entries (the most the end record counts) with
// names of 255 characters take under 20 MiB; a larger directory is refused, not loaded.
constexpr std::uint64_t kMaxDirectorySize = 32 << 20;
// Deflate codes a 258-byte match in no fewer than 2 bits, so a stream gives at most 1032 bytes
// per byte; a declared size beyond that (plus one match) is a lie told to make us allocate.
constexpr std::uint64_t kMaxDeflateRatio = 1032;
constexpr std::uint64_t kMaxDeflateSlack = 258;

// Reasons of a failed read.
const char kNoRoom[] = "no room for the data";
const char kNoPassword[] = "encrypted, and no password was given";
const char kUnknownMethod[] = "unknown compression method";
const char kShort[] = "data shorter than the declared size";
const char kLong[] = "data longer than the declared size";
const char kDamaged[] = "damaged deflate data";
const char kNoMemory[] = "not enough memory";
const char kBadCrc[] = "CRC-32 mismatch";
const char kReadError[] = "cannot read the archive";

// ZIP numbers are little-endian and unaligned, so they are put together byte by byte instead of
// being read through a cast pointer.
std::uint16_t Read16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// Each byte is widened to unsigned before the shift; as a plain int, a top byte of 0x80 or more
// would be shifted into the sign bit.
std::uint32_t Read32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

Memzip::Memzip() = default;

// Runs the password through the three keys of the traditional ZIP cipher and keeps the resulting
// state. Each encrypted entry starts from a copy of it, so the password is processed once and not
// stored here. An object built without a password has no keys and refuses encrypted entries.
Memzip::Memzip(const std::string& password) : m_keys(std::make_unique<Keys>()) {
  const z_crc_t* table = get_crc_table();
  Keys& k = *m_keys;
  for (unsigned char c : password) {
    k.k0 = table[(k.k0 ^ c) & 0xff] ^ (k.k0 >> 8);
    k.k1 = (k.k1 + (k.k0 & 0xff)) * 134775813 + 1;
    k.k2 = table[(k.k2 ^ (k.k1 >> 24)) & 0xff] ^ (k.k2 >> 8);
  }
}

Memzip::~Memzip() { Release(); }

void Memzip::Release() {
  m_file.Close();
  m_archiveSize = 0;
  m_directory.clear();
}

bool Memzip::ReadAt(unsigned char* buffer, std::size_t length, std::uint64_t offset) const {
  return m_file.ReadAt(buffer, length, offset);
}

bool Memzip::Open(const std::string& path) {
  if (!m_entries.empty()) return false;
  Release();
  FileHandle file;
  FileStatus st;
  if (!file.Open(NativePath(path), FileHandle::Access::kRead) || !file.Status(&st) || !st.regular ||
      st.size <= 4 || st.size >= kMaxArchiveSize) {
    return false;
  }
  m_file = std::move(file);
  m_archiveSize = st.size;
  m_device = st.device;
  m_inode = st.index;
  m_path = path.substr(0, kMaxArchivePath);
  const std::uint64_t size = m_archiveSize;

  // The end record: scanned for backwards from the last four bytes down to position 1.
  std::vector<unsigned char> window(kScanWindow + 3);
  std::uint64_t end = 0;
  for (std::uint64_t high = size - 4; end == 0;) {
    const std::uint64_t low = high >= kScanWindow ? high - kScanWindow + 1 : 1;
    const std::size_t length = static_cast<std::size_t>(high - low + 4);
    if (!ReadAt(window.data(), length, low)) return false;
    for (std::uint64_t at = high + 1; at-- > low;) {
      if (Read32(window.data() + (at - low)) == kEndRecordSignature) {
        end = at;
        break;
      }
    }
    if (low == 1) break;
    high = low - 1;
  }
  unsigned char record[kEndRecordSize];
  if (end == 0 || end + kEndRecordSize > size || !ReadAt(record, kEndRecordSize, end)) {
    return false;
  }
  const std::uint16_t count = Read16(record + 8);
  const std::uint64_t directorySize = Read32(record + 12);
  const std::uint64_t directoryOffset = Read32(record + 16);
  if (end < directoryOffset + directorySize || directorySize > kMaxDirectorySize) return false;
  std::vector<unsigned char> directory;
  try {
    directory.resize(static_cast<std::size_t>(directorySize));
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (!ReadAt(directory.data(), directory.size(), directoryOffset)) return false;

  // Headers are walked inside the directory; one that runs past it is a broken directory.
  std::uint64_t claimed = 0;
  std::vector<ZipEntry> entries;
  entries.reserve(std::clamp<std::size_t>(count, 80, 1000) + 10);
  const unsigned char* bytes = directory.data();
  std::uint64_t at = 0;
  while (at + 4 <= directorySize && Read32(bytes + at) == kCentralHeaderSignature) {
    if (at + kCentralHeaderSize > directorySize) return false;
    const unsigned char* header = bytes + at;
    ZipEntry entry;
    entry.nVersionMadeBy = Read16(header + 4);
    entry.nFlags = Read16(header + 8);
    entry.nMethod = Read16(header + 10);
    entry.nTime = Read16(header + 12);
    entry.nDate = Read16(header + 14);
    entry.nCrc32 = Read32(header + 16);
    entry.nCompressedSize = Read32(header + 20);
    entry.nUncompressedSize = Read32(header + 24);
    entry.nNameLen = Read16(header + 28);
    entry.nExternalAttributes = Read32(header + 38);
    const std::uint64_t next =
        at + kCentralHeaderSize + entry.nNameLen + Read16(header + 30) + Read16(header + 32);
    const std::uint64_t local = Read32(header + 42);
    unsigned char localHeader[kLocalHeaderSize];
    if (next > directorySize || local + kLocalHeaderSize > size ||
        !ReadAt(localHeader, kLocalHeaderSize, local)) {
      return false;
    }
    const std::uint64_t data =
        local + kLocalHeaderSize + Read16(localHeader + 26) + Read16(localHeader + 28);
    if (data + entry.nCompressedSize > size) return false;
    claimed += data - local + entry.nCompressedSize;
    entry.pName = static_cast<std::size_t>(at + kCentralHeaderSize);
    entry.pData = data;
    entries.push_back(entry);
    at = next;
  }
  m_directory = std::move(directory);
  m_entries = std::move(entries);
  m_claimed = claimed;
  m_file.AdviseSequential();
  return true;
}

const ZipEntry* Memzip::GetEntry(int index) const {
  return index >= 0 && index < GetEntryCount() ? &m_entries[index] : nullptr;
}

bool Memzip::GetEntryName(const ZipEntry* entry, char* buffer, std::size_t capacity) const {
  if (!entry || !buffer || entry->nNameLen == 0 || capacity < entry->nNameLen + 1u) return false;
  std::memcpy(buffer, m_directory.data() + entry->pName, entry->nNameLen);
  buffer[entry->nNameLen] = '\0';
  return true;
}

const char Memzip::kSinkRefused[] = "the data could not be written";

bool Memzip::ReadEntry(const ZipEntry* entry, unsigned char* buffer, std::size_t capacity) const {
  const char* reason = nullptr;
  return ReadEntry(entry, buffer, capacity, &reason);
}

bool Memzip::ReadEntry(const ZipEntry* entry, unsigned char* buffer, std::size_t capacity,
                       const char** reason) const {
  *reason = kNoRoom;
  if (!entry || !buffer || capacity == 0 || capacity < entry->nUncompressedSize) return false;
  std::size_t done = 0;
  return ReadEntryTo(
      entry,
      [&](const unsigned char* bytes, std::size_t size) {
        std::memcpy(buffer + done, bytes, size);  // never more than the declared size in all
        done += size;
        return true;
      },
      reason);
}

// The two blocks of an entry read (compressed and decoded), taken from the reader's spares and
// given back when the read ends: fresh blocks for each of many small entries cost a page fault
// for every page touched, as the allocator hands freed blocks back to the system. The spares
// belong to the reader, not to the reading thread: mingw-w64 frees a thread's own storage
// before the destructors of the objects in it run, so blocks kept there were freed through
// stale pointers whenever a thread ended.
class Memzip::EntryBlocks {
 public:
  explicit EntryBlocks(const Memzip& reader) : m_reader(reader) {}
  ~EntryBlocks() {
    for (std::unique_ptr<unsigned char[]>& block : m_blocks) {
      if (block) m_reader.GiveBackBlock(std::move(block));
    }
  }
  EntryBlocks(const EntryBlocks&) = delete;
  EntryBlocks& operator=(const EntryBlocks&) = delete;

  // Block 0 or 1, kBlockSize bytes; null when there is no memory for it.
  unsigned char* Get(int which) {
    std::unique_ptr<unsigned char[]>& block = m_blocks[which];
    if (!block) block = m_reader.TakeBlock();
    return block.get();
  }

 private:
  const Memzip& m_reader;
  std::unique_ptr<unsigned char[]> m_blocks[2];
};

std::unique_ptr<unsigned char[]> Memzip::TakeBlock() const {
  {
    std::lock_guard<std::mutex> lock(m_spareLock);
    if (!m_spareBlocks.empty()) {
      std::unique_ptr<unsigned char[]> block = std::move(m_spareBlocks.back());
      m_spareBlocks.pop_back();
      return block;
    }
  }
  return std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[kBlockSize]);
}

void Memzip::GiveBackBlock(std::unique_ptr<unsigned char[]> block) const {
  std::lock_guard<std::mutex> lock(m_spareLock);
  try {
    m_spareBlocks.push_back(std::move(block));
  } catch (const std::bad_alloc&) {
    // No room to keep it: the block goes, and the next read allocates its own.
  }
}

namespace {

// Compressed bytes of one entry, read a block at a time and decrypted when the entry asks for
// it.
class EntryInput {
 public:
  EntryInput(std::uint64_t offset, std::uint64_t length) : m_offset(offset), m_left(length) {}

  // Room for the blocks: as much as the entry has, at most one block, in `block`.
  bool Allocate(unsigned char* block) {
    m_capacity = static_cast<std::size_t>(std::min<std::uint64_t>(m_left, Memzip::kBlockSize));
    m_block = block;
    return m_block != nullptr;
  }

  // The next block, or none (size 0) at the end of the data; false on a read error.
  template <typename ReadAt>
  bool Next(const ReadAt& readAt, const unsigned char*& bytes, std::size_t& size) {
    size = static_cast<std::size_t>(std::min<std::uint64_t>(m_left, m_capacity));
    bytes = m_block;
    if (size == 0) return true;
    if (!readAt(m_block, size, m_offset)) return false;
    m_offset += size;
    m_left -= size;
    if (m_decrypt) m_decrypt(m_block, size);
    return true;
  }

  std::uint64_t left() const { return m_left; }
  std::function<void(unsigned char*, std::size_t)> m_decrypt;

 private:
  std::uint64_t m_offset;
  std::uint64_t m_left;
  std::size_t m_capacity = 0;
  unsigned char* m_block = nullptr;
};

}  // namespace

bool Memzip::ReadEntryTo(const ZipEntry* entry, const Sink& sink, const char** reason) const {
  *reason = kNoRoom;
  if (!entry) return false;
  std::uint64_t offset = entry->pData;
  std::uint64_t length = entry->nCompressedSize;
  Keys keys;
  const z_crc_t* table = get_crc_table();
  auto decrypt = [&keys, table](unsigned char* bytes, std::size_t size) {
    Keys k = keys;
    for (std::size_t i = 0; i < size; ++i) {
      const std::uint32_t t = (k.k2 | 2) & 0xffff;
      const unsigned char c = bytes[i] ^ static_cast<unsigned char>((t * (t ^ 1)) >> 8);
      bytes[i] = c;
      k.k0 = table[(k.k0 ^ c) & 0xff] ^ (k.k0 >> 8);
      k.k1 = (k.k1 + (k.k0 & 0xff)) * 134775813 + 1;
      k.k2 = table[(k.k2 ^ (k.k1 >> 24)) & 0xff] ^ (k.k2 >> 8);
    }
    keys = k;
  };
  if (entry->nFlags & 1) {
    *reason = kNoPassword;
    if (!m_keys) return false;
    *reason = kShort;
    if (length < kEncryptionHeaderSize) return false;
    keys = *m_keys;
    unsigned char header[kEncryptionHeaderSize];
    if (!ReadAt(header, sizeof(header), offset)) {
      *reason = kReadError;
      return false;
    }
    decrypt(header, sizeof(header));
    offset += kEncryptionHeaderSize;
    length -= kEncryptionHeaderSize;
  }
  const std::uint64_t size = entry->nUncompressedSize;
  if (entry->nMethod == 0 && length != size) {
    *reason = length < size ? kShort : kLong;
    return false;
  }
  if (entry->nMethod != 0 && entry->nMethod != 8) {
    *reason = kUnknownMethod;
    return false;
  }
  EntryBlocks blocks(*this);
  EntryInput input(offset, length);
  if (entry->nFlags & 1) input.m_decrypt = decrypt;
  if (!input.Allocate(blocks.Get(0))) {
    *reason = kNoMemory;
    return false;
  }
  auto readAt = [this](unsigned char* buffer, std::size_t n, std::uint64_t at) {
    return ReadAt(buffer, n, at);
  };
  uLong crc = crc32_z(0, nullptr, 0);
  const unsigned char* block = nullptr;
  std::size_t blockSize = 0;

  if (entry->nMethod == 0) {
    while (input.left() > 0) {
      if (!input.Next(readAt, block, blockSize)) {
        *reason = kReadError;
        return false;
      }
      crc = crc32_z(crc, block, blockSize);
      if (!sink(block, blockSize)) {
        *reason = kSinkRefused;
        return false;
      }
    }
  } else {
    const std::size_t outCapacity =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, kBlockSize));
    unsigned char* const out = blocks.Get(1);
    z_stream stream{};
    if (!out || inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
      *reason = kNoMemory;
      return false;
    }
    std::uint64_t done = 0;
    const char* failure = nullptr;
    for (;;) {
      if (stream.avail_in == 0 && input.left() > 0) {
        if (!input.Next(readAt, block, blockSize)) {
          failure = kReadError;
          break;
        }
        stream.next_in = const_cast<unsigned char*>(block);
        stream.avail_in = static_cast<uInt>(blockSize);
      }
      // Once the declared size is out, one byte of room shows whether more would come.
      unsigned char probe;
      const bool full = done == size;
      const std::size_t room =
          full ? 1 : static_cast<std::size_t>(std::min<std::uint64_t>(outCapacity, size - done));
      stream.next_out = full ? &probe : out;
      stream.avail_out = static_cast<uInt>(room);
      const uInt inBefore = stream.avail_in;
      const int status = inflate(&stream, Z_NO_FLUSH);
      const std::size_t produced = room - stream.avail_out;
      if (full && produced > 0) {
        failure = kLong;
        break;
      }
      if (produced > 0) {
        crc = crc32_z(crc, out, produced);
        if (!sink(out, produced)) {
          failure = kSinkRefused;
          break;
        }
        done += produced;
      }
      if (status == Z_STREAM_END) {
        if (done < size) failure = kShort;
        break;
      }
      if (status == Z_MEM_ERROR) {
        failure = kNoMemory;
        break;
      }
      if (status != Z_OK && status != Z_BUF_ERROR) {
        failure = kDamaged;
        break;
      }
      if (produced == 0 && stream.avail_in == inBefore && stream.avail_in == 0 &&
          input.left() == 0) {
        failure = kShort;  // the input ran out before the stream ended
        break;
      }
    }
    inflateEnd(&stream);
    if (failure) {
      *reason = failure;
      return false;
    }
  }
  if (crc != entry->nCrc32) {
    *reason = kBadCrc;
    return false;
  }
  *reason = nullptr;
  return true;
}

// Only plain digits count. "8G" or "-1" selects the default of 8 GiB, as does a number too large
// for 64 bits. "0" is taken literally and refuses every archive that has data to unpack.
std::uint64_t Memzip::UnpackLimit() {
  const std::string text = settings::Get(settings::kUnpackSizeLimit);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
    return kDefaultUnpackLimit;
  }
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
  return errno == 0 ? value : kDefaultUnpackLimit;
}

std::string Memzip::EntryNameText(const ZipEntry& entry) const {
  return std::string(reinterpret_cast<const char*>(m_directory.data() + entry.pName),
                     std::min<std::size_t>(entry.nNameLen, kUnzipNameCapacity - 1));
}

namespace {

std::string Line(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Line(const char* format, ...) {
  char line[kLogBufferSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  return line;
}

}  // namespace

bool Memzip::CheckBeforeExtracting(const std::string& folder, std::string* problem) const {
  std::string why;
  if (m_claimed > m_archiveSize) {
    why = Line("the entries claim %llu bytes of the archive, which has only %llu",
               static_cast<unsigned long long>(m_claimed),
               static_cast<unsigned long long>(m_archiveSize));
  }
  std::uint64_t total = 0;
  for (const ZipEntry& entry : m_entries) {
    if (!why.empty()) break;
    const std::uint64_t size = entry.nUncompressedSize;
    if (size == 0) continue;  // dropped, never written
    std::uint64_t length = entry.nCompressedSize;
    if (entry.nFlags & 1)
      length = length >= kEncryptionHeaderSize ? length - kEncryptionHeaderSize : 0;
    const std::string name = EntryNameText(entry);
    if (entry.nMethod == 0 && length != size) {
      why = Line("stored data of %llu bytes for a declared size of %llu, name = %s",
                 static_cast<unsigned long long>(length), static_cast<unsigned long long>(size),
                 name.c_str());
    } else if (entry.nMethod == 8 && size > length * kMaxDeflateRatio + kMaxDeflateSlack) {
      why = Line("%llu bytes of deflate data cannot give the declared %llu, name = %s",
                 static_cast<unsigned long long>(length), static_cast<unsigned long long>(size),
                 name.c_str());
    } else if (entry.nMethod != 0 && entry.nMethod != 8) {
      why = Line("%s %u, name = %s", kUnknownMethod, entry.nMethod, name.c_str());
    }
    total += size;
  }
  const std::uint64_t limit = UnpackLimit();
  std::uint64_t available = 0;
  std::uint64_t capacity = 0;
  if (!why.empty()) {
  } else if (total > limit) {
    why = Line("the entries unpack to %llu bytes, more than the limit of %llu (setting %s)",
               static_cast<unsigned long long>(total), static_cast<unsigned long long>(limit),
               settings::kUnpackSizeLimit);
  } else if (GetDiskFree(folder, available, capacity) && total > available) {
    // (A folder whose file system cannot be asked fails at its first write instead.)
    why = Line("the entries unpack to %llu bytes, more than the %llu bytes free in %s",
               static_cast<unsigned long long>(total), static_cast<unsigned long long>(available),
               folder.c_str());
  }
  if (why.empty()) return true;
  if (problem) *problem = why;
  return false;
}

// Permissions to set on the extracted file, or 0 to leave them as created. Only entries made on
// Unix (host 3 in the high byte) keep a mode in the upper half of the attributes, and other types
// than regular files are ignored. The mask removes set-id and sticky bits and write access for
// others: 0100666 gives 0664, 0104755 gives 0755.
unsigned Memzip::EntryMode(const ZipEntry* entry) {
  if (!entry || (entry->nVersionMadeBy >> 8) != 3) return 0;
  const unsigned mode = entry->nExternalAttributes >> 16;
  const unsigned type = mode & S_IFMT;
  if (type != 0 && type != S_IFREG) return 0;
  return mode & 0777 & ~static_cast<unsigned>(S_IWOTH);
}

namespace {

// A name for a temporary file in `folder` that no archive can predict: a random stem drawn once
// per process and a counter.
std::string TemporaryName(const std::string& folder) {
  static const std::string stem = [] {
    unsigned long long bits = 0;
    try {
      std::random_device random;
      bits = static_cast<unsigned long long>(random()) << 32 | random();
    } catch (const std::exception&) {  // no source of randomness: the clock and the process
      bits = static_cast<unsigned long long>(
                 std::chrono::steady_clock::now().time_since_epoch().count()) ^
             static_cast<unsigned long long>(getpid()) << 40;
    }
    char text[24];
    std::snprintf(text, sizeof(text), "%016llx", bits);
    return std::string(text);
  }();
  static std::atomic<unsigned long long> counter{0};
  return folder + ".unzip-" + stem + "-" + std::to_string(counter++) + ".tmp";
}

}  // namespace

void Memzip::DiscardStaged(std::string& temp) {
  if (!temp.empty()) RemoveFile(temp);
  temp.clear();
}

bool Memzip::StageEntry(const ZipEntry* entry, const std::string& path, std::string& temp,
                        std::string* problem, bool* fatal) const {
  if (fatal) *fatal = false;
  temp.clear();
  const std::string target = NativePath(path);
  FileStatus st;
  if (QueryEntry(target, &st) && st.folder) {
    if (problem) *problem = Line("open file error, name = %s", path.c_str());
    return false;
  }
  const std::string folder = FolderOf(target);
  FileHandle out;
  for (int attempt = 0; attempt < 100 && !out.IsOpen(); ++attempt) {
    temp = TemporaryName(folder);
    bool existed = false;
    if (!out.Open(temp, FileHandle::Access::kCreateNew, &existed) && !existed) break;
  }
  if (!out.IsOpen()) {
    temp.clear();
    // Only a missing folder passes the entry over: running out of handles, a refused right or
    // a full disk in a folder that is there fails it, since the folder would then lack a file
    // the archive holds.
    FileStatus there;
    if (fatal) *fatal = QueryEntry(folder.empty() ? "." : folder, &there) && there.folder;
    if (problem) *problem = Line("open file error, name = %s", path.c_str());
    return false;
  }
  if (fatal) *fatal = true;
  const char* reason = nullptr;
  bool written = ReadEntryTo(
      entry,
      [&out](const unsigned char* bytes, std::size_t size) { return out.Write(bytes, size); },
      &reason);
  std::string why;
  if (!written && reason != kSinkRefused) {
    why = Line("%s, name = %s", reason, EntryNameText(*entry).c_str());
  } else if (!written) {
    why = Line("write file error, name = %s", path.c_str());
  }
  const unsigned mode = EntryMode(entry);
  if (why.empty() && mode != 0 && !out.SetMode(mode)) {
    why = Line("cannot set the file mode, name = %s", path.c_str());
  }
  if (!out.Close() && why.empty()) why = Line("write file error, name = %s", path.c_str());
  if (why.empty()) return true;
  DiscardStaged(temp);
  if (problem) *problem = why;
  return false;
}

bool Memzip::CommitEntry(std::string& temp, const std::string& path, std::string* problem) const {
  const std::string target = NativePath(path);
  FileStatus st;
  std::string why;
  if (QueryEntry(target, &st) && st.device == m_device && st.index == m_inode) {
    why = "the entry would overwrite the archive itself";
  } else if (!MoveReplacing(temp, target)) {
    why = "cannot move the file into place";
  }
  if (why.empty()) {
    temp.clear();
    return true;
  }
  DiscardStaged(temp);
  if (problem) *problem = why + ", name = " + path;
  return false;
}

bool Memzip::ExtractEntry(const ZipEntry* entry, const std::string& path, std::string* problem,
                          bool* fatal) const {
  std::string temp;
  if (!StageEntry(entry, path, temp, problem, fatal)) return false;
  if (fatal) *fatal = true;
  return CommitEntry(temp, path, problem);
}

namespace {

// How far, in declared bytes, the decoders may run ahead of the writer. Decoded entries wait in
// temporary files, not in memory, so this bounds the work a failure throws away and the disk it
// holds meanwhile; an entry larger than this is still decoded, alone, when the writer reaches it.
constexpr std::uint64_t kDecodeAheadBytes = 64ull << 20;

// One entry of an extraction: filled by a decoding thread, put in place by the calling thread.
struct UnzipSlot {
  std::string path;
  std::string temp;          // the decoded file, until it is in place
  std::string failure;       // the log line when the entry cannot be extracted
  std::string writeProblem;  // the log line when the file cannot be created: passed over
  bool empty = false;        // no data: dropped
  bool unsafeName = false;
  bool folder = false;  // a name ending in "/": a folder to create
  bool ready = false;
};

class UnzipJob {
 public:
  UnzipJob(const Memzip& zip, const std::string& folder, int count)
      : m_zip(zip), m_folder(folder), m_slots(static_cast<std::size_t>(count)) {}
  UnzipJob(const UnzipJob&) = delete;
  UnzipJob& operator=(const UnzipJob&) = delete;
  // Removes what was decoded but never put in place. Call after the decoders have ended.
  ~UnzipJob() {
    for (UnzipSlot& slot : m_slots) Memzip::DiscardStaged(slot.temp);
  }

  // Decodes entries until none is left or the job is stopped; run on every decoding thread.
  void Decode() {
    for (;;) {
      std::size_t i;
      std::uint64_t size;
      {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [&] {
          if (m_stop || m_next >= m_slots.size() || m_unbounded || m_next == m_taken) return true;
          return m_ahead + m_zip.GetEntry(static_cast<int>(m_next))->nUncompressedSize <=
                 kDecodeAheadBytes;
        });
        if (m_stop || m_next >= m_slots.size()) return;
        i = m_next++;
        size = m_zip.GetEntry(static_cast<int>(i))->nUncompressedSize;
        m_ahead += size;
      }
      UnzipSlot slot = DecodeOne(m_zip.GetEntry(static_cast<int>(i)));
      {
        std::lock_guard<std::mutex> lock(m_lock);
        slot.ready = true;
        m_slots[i] = std::move(slot);
      }
      m_changed.notify_all();
    }
  }

  // Decodes every entry on the calling thread (when no thread could be started).
  void DecodeAllHere() {
    m_unbounded = true;
    Decode();
  }

  // Waits for entry `i` and takes it.
  UnzipSlot& Take(std::size_t i) {
    std::unique_lock<std::mutex> lock(m_lock);
    m_changed.wait(lock, [&] { return m_slots[i].ready; });
    m_taken = i + 1;
    m_ahead -= m_zip.GetEntry(static_cast<int>(i))->nUncompressedSize;
    m_changed.notify_all();
    return m_slots[i];
  }

  // Lets the decoders end after their current entry.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      // Set under the lock, so a decoder cannot miss it between testing the condition and going to
      // sleep.
      m_stop = true;
    }
    m_changed.notify_all();
  }

  std::size_t Count() const { return m_slots.size(); }

 private:
  UnzipSlot DecodeOne(const ZipEntry* entry) const {
    UnzipSlot slot;
    char name[kUnzipNameCapacity];
    if (entry->nUncompressedSize == 0) {
      slot.empty = true;
      return slot;
    }
    if (!m_zip.GetEntryName(entry, name, sizeof(name))) {
      slot.failure = Line(
          "Memzip unzip error: %s, name = %s \n",
          entry->nNameLen == 0 ? "an entry without a name" : "a name longer than 519 characters",
          m_zip.EntryNameText(*entry).c_str());
      return slot;
    }
    slot.path = m_folder + "\\" + name;
    slot.unsafeName = !IsContainedRelativePath(name);
    if (slot.unsafeName) return slot;
    if (slot.path.back() == '/') {
      // A folder entry with data: its data must still be sound.
      slot.folder = true;
      const char* reason = nullptr;
      if (!m_zip.ReadEntryTo(
              entry, [](const unsigned char*, std::size_t) { return true; }, &reason)) {
        slot.failure = Line("Memzip unzip error: %s, name = %s \n", reason, name);
      }
      return slot;
    }
    std::string problem;
    bool fatal = false;
    if (!m_zip.StageEntry(entry, slot.path, slot.temp, &problem, &fatal)) {
      // A file whose folder is missing is passed over; any other failure ends the extraction.
      (fatal ? slot.failure : slot.writeProblem) = "Memzip unzip error: " + problem + " \n";
    }
    return slot;
  }

  const Memzip& m_zip;
  const std::string& m_folder;
  std::vector<UnzipSlot> m_slots;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::size_t m_next = 0;     // the next entry to decode
  std::size_t m_taken = 0;    // entries the writer has taken
  std::uint64_t m_ahead = 0;  // declared bytes claimed by the decoders and not yet taken
  bool m_unbounded = false;
  bool m_stop = false;
};

}  // namespace

bool Memzip::UnzipToFolder(const std::string& archivePath, const std::string& folder) {
  Memzip zip{std::string()};
  if (!zip.Open(archivePath)) {
    LogPrintf("Memzip unzip: open failed. \n");
    return false;
  }
  const int count = zip.GetEntryCount();
  LogPrintf("Memzip unzip: vector size = %d \n", count);
  std::string problem;
  if (!zip.CheckBeforeExtracting(folder, &problem)) {
    LogPrintf("Memzip unzip error: %s \n", problem.c_str());
    return false;
  }

  UnzipJob job(zip, folder, count);
  const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < workers && static_cast<int>(i) < count; ++i) {
    try {
      threads.emplace_back([&] { job.Decode(); });
    } catch (const std::system_error&) {
      break;
    }
  }
  if (threads.empty()) job.DecodeAllHere();

  // Files are put in place as soon as they are decoded, in archive order; the log keeps the
  // order of a one-by-one extraction: dropped names, the kept count, then the write problems.
  // The first entry that cannot be extracted whole ends the extraction.
  int kept = 0;
  std::string failure;
  std::vector<std::string> writeProblems;
  for (std::size_t i = 0; i < job.Count() && failure.empty(); ++i) {
    UnzipSlot& slot = job.Take(i);
    if (slot.empty) continue;
    if (slot.unsafeName) {
      LogPrintf("Memzip unzip: entry dropped, its name leaves the folder, name = %s \n",
                slot.path.c_str());
      continue;
    }
    if (!slot.failure.empty()) {
      failure = slot.failure;
      continue;
    }
    ++kept;
    if (slot.folder) {
      if (!CreateFolder(slot.path) && !CreateFoldersAlongPath(slot.path)) {
        writeProblems.push_back(
            Line("Memzip unzip error: creator dir error, name = %s \n", slot.path.c_str()));
      }
      continue;
    }
    if (!slot.writeProblem.empty()) {
      writeProblems.push_back(slot.writeProblem);
      continue;
    }
    if (!zip.CommitEntry(slot.temp, slot.path, &problem)) {
      failure = "Memzip unzip error: " + problem + " \n";
    }
  }
  job.Stop();
  for (auto& thread : threads) thread.join();
  if (!failure.empty()) {
    LogPrintf("%s", failure.c_str());
    return false;
  }
  LogPrintf("Memzip unzip: EntryData vector size = %d \n", kept);
  for (const auto& line : writeProblems) LogPrintf("%s", line.c_str());
  return true;
}
