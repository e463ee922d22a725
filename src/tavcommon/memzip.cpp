// ZIP archives mapped whole into memory (read-only, private). UnzipToFolder decodes entries on
// worker threads while the calling thread writes the finished ones in archive order, so the
// files, their order and the log lines are those of a one-by-one extraction. The decoders run
// at most a few entries ahead of the writer, so memory holds only those entries at once.
//
// Entries are inflated in blocks straight into their buffer and each block is summed into the
// CRC-32 right after it is produced, while it is still in the cache: no second pass.
#include "tavcommon/memzip.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "tavcommon/file_rules.h"
#include "tavcommon/log.h"
#include "tavcommon/settings.h"

namespace {

constexpr std::uint32_t kEndRecordSignature = 0x06054b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
// Sizes of the fixed parts only; the names, extra fields and comments that follow them have
// variable length.
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kEncryptionHeaderSize = 12;
constexpr std::size_t kInitialScratchSize = 1 << 20;
constexpr std::size_t kMaxArchivePath = 260;
constexpr std::size_t kUnzipNameCapacity = 520;  // names up to 519 characters
// Keeps every offset and length inside the archive within 32 bits, which is also what zlib's input
// counter can hold.
constexpr std::uint64_t kMaxArchiveSize = 0xFFFFFFFFull;
constexpr std::uint64_t kDefaultUnpackLimit = 8ull << 30;
// Inflated and summed per block: small enough to stay in the cache between the two.
constexpr std::size_t kCrcBlock = 128 << 10;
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

// Resetting the members makes a second call harmless; both Open and the destructor use it.
void Memzip::Release() {
  if (m_archive) munmap(const_cast<unsigned char*>(m_archive), m_archiveSize);
  m_archive = nullptr;
  m_archiveSize = 0;
}

// Maps the archive and builds the entry list from its central directory. Every offset is checked
// against the file size here, so the later readers use pName and pData without checking again. An
// object that already holds entries refuses to open another archive; after a failed Open it can be
// tried again.
bool Memzip::Open(const std::string& path) {
  if (!m_entries.empty()) return false;
  Release();
  const int fd = open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 4 &&
      static_cast<std::uint64_t>(st.st_size) < kMaxArchiveSize) {
    // Identifies the archive file, so that WriteEntry can recognise an attempt to extract over it,
    // even through another path or a link.
    m_device = static_cast<std::uint64_t>(st.st_dev);
    m_inode = static_cast<std::uint64_t>(st.st_ino);
    void* map = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ,
                     MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (map != MAP_FAILED) {
      m_archive = static_cast<const unsigned char*>(map);
      m_archiveSize = static_cast<std::size_t>(st.st_size);
    }
  }
  // The mapping stays valid after its descriptor is closed.
  close(fd);
  if (!m_archive) return false;
  m_path = path.substr(0, kMaxArchivePath);

  const unsigned char* bytes = m_archive;
  const std::uint64_t size = m_archiveSize;
  // The end record can be followed by a comment of unknown length, so its signature is searched
  // backwards from the last four bytes. Position 0 counts as not found.
  std::size_t end = size - 4;
  while (end > 0 && Read32(bytes + end) != kEndRecordSignature) --end;
  // A whole end record must fit behind the signature before its fields are read below.
  if (end == 0 || end + kEndRecordSize > size) return false;
  const std::uint16_t count = Read16(bytes + end + 8);
  const std::uint64_t directorySize = Read32(bytes + end + 12);
  const std::uint64_t directoryOffset = Read32(bytes + end + 16);
  // The directory has to end at or before the end record. Both values are 32-bit numbers held in
  // 64 bits, so their sum cannot wrap.
  if (end < directoryOffset + directorySize) return false;

  std::uint64_t claimed = 0;
  std::vector<ZipEntry> entries;
  // The stored count only sizes the reservation: 5 entries reserve 90 places, 60000 reserve 1010.
  // The loop itself goes on as long as it finds central header signatures.
  entries.reserve(std::clamp<std::size_t>(count, 80, 1000) + 10);
  std::uint64_t at = directoryOffset;
  while (at + 4 <= size && Read32(bytes + at) == kCentralHeaderSignature) {
    if (at + kCentralHeaderSize > size) return false;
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
    // The next header follows this one's name, extra field and comment.
    const std::uint64_t next = at + kCentralHeaderSize + entry.nNameLen + Read16(header + 30) +
                               Read16(header + 32);
    const std::uint64_t local = Read32(header + 42);
    // This check must precede the next reads, which take two lengths from the local header.
    if (next > size || local + kLocalHeaderSize > size) return false;
    // The data position uses the name and extra lengths of the local header, since its extra field
    // may differ in length from the one in the central directory.
    const std::uint64_t data =
        local + kLocalHeaderSize + Read16(bytes + local + 26) + Read16(bytes + local + 28);
    if (data + entry.nCompressedSize > size) return false;
    // Counts the local header, its name and extra field, and the data. CheckBeforeExtracting
    // compares the sum with the archive size.
    claimed += data - local + entry.nCompressedSize;
    // Names and data are kept as offsets into the mapping, not as pointers or copies, so they are
    // usable only while the archive is mapped.
    entry.pName = static_cast<std::size_t>(at + kCentralHeaderSize);
    entry.pData = static_cast<std::size_t>(data);
    entries.push_back(entry);
    at = next;
  }
  // Stored only after the whole directory has passed, so a failed Open leaves no partial list.
  m_entries = std::move(entries);
  m_claimed = claimed;
  return true;
}

const ZipEntry* Memzip::GetEntry(int index) const {
  return index >= 0 && index < GetEntryCount() ? &m_entries[index] : nullptr;
}

// A name that does not fit is refused, not cut; the buffer needs one byte more than the name for
// the NUL. Names in the archive have no terminator of their own.
bool Memzip::GetEntryName(const ZipEntry* entry, char* buffer, std::size_t capacity) const {
  if (!entry || !buffer || entry->nNameLen == 0 || capacity < entry->nNameLen + 1u) return false;
  std::memcpy(buffer, m_archive + entry->pName, entry->nNameLen);
  buffer[entry->nNameLen] = '\0';
  return true;
}

// Decrypts into the object's own scratch buffer, so calls on one object must not overlap. The
// decoding threads use the const overloads with a buffer of their own instead.
bool Memzip::ReadEntry(const ZipEntry* entry, unsigned char* buffer, std::size_t capacity) {
  const char* reason = nullptr;
  return ReadEntryWith(entry, buffer, capacity, m_scratch, &reason);
}

bool Memzip::ReadEntry(const ZipEntry* entry, unsigned char* buffer, std::size_t capacity,
                       const char** reason) {
  return ReadEntryWith(entry, buffer, capacity, m_scratch, reason);
}

namespace {

// Inflates a raw deflate stream into exactly `size` bytes of `out`, summing each block into
// `crc` as soon as it is produced. Null on success, else the reason.
const char* InflateExactly(const unsigned char* data, std::size_t length, unsigned char* out,
                           std::size_t size, uLong& crc) {
  z_stream stream{};
  // Negative window bits select raw deflate, since ZIP entries carry no zlib header or trailer.
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return kNoMemory;
  stream.next_in = const_cast<unsigned char*>(data);
  stream.avail_in = static_cast<uInt>(length);
  std::size_t done = 0;
  const char* failure = nullptr;
  for (;;) {
    // An entry of 300000 bytes is produced in rooms of 131072, 131072 and 37856 bytes, so inflate
    // is never offered space beyond the declared size.
    const std::size_t room = std::min(kCrcBlock, size - done);
    stream.next_out = out + done;
    stream.avail_out = static_cast<uInt>(room);
    const int status = inflate(&stream, Z_NO_FLUSH);
    const std::size_t produced = room - stream.avail_out;
    crc = crc32_z(crc, out + done, produced);
    done += produced;
    if (status == Z_STREAM_END) {
      if (done < size) failure = kShort;
      break;
    }
    if (status == Z_MEM_ERROR) {
      failure = kNoMemory;
      break;
    }
    // Z_BUF_ERROR only means that no progress was possible with the current input and room; the
    // checks below decide whether that is an error.
    if (status != Z_OK && status != Z_BUF_ERROR) {
      failure = kDamaged;
      break;
    }
    if (done == size) {
      // Full: the stream must end here. One byte of room shows whether more would come.
      unsigned char probe;
      stream.next_out = &probe;
      stream.avail_out = 1;
      const int last = inflate(&stream, Z_NO_FLUSH);
      // A filled probe byte means more data than declared. Otherwise inflate must have reached the
      // stream's end marker, which it may not have read yet when the last data byte came out.
      if (stream.avail_out == 0)
        failure = kLong;
      else if (last != Z_STREAM_END)
        failure = last == Z_BUF_ERROR ? kShort : kDamaged;
      break;
    }
    if (produced == 0 && stream.avail_in == 0) {
      failure = kShort;  // the input ran out before the stream ended
      break;
    }
  }
  inflateEnd(&stream);
  return failure;
}

}  // namespace

// Common core of all reads: checks the room, decrypts if needed, unpacks and compares the CRC-32.
// It changes nothing in the object, so several threads may call it at once if each brings its own
// scratch. On false the buffer may already hold part of the data, and `reason` says why.
bool Memzip::ReadEntryWith(const ZipEntry* entry, unsigned char* buffer, std::size_t capacity,
                           std::vector<unsigned char>& scratch, const char** reason) const {
  *reason = kNoRoom;
  if (!entry || !buffer || capacity == 0 || capacity < entry->nUncompressedSize) return false;
  const unsigned char* data = m_archive + entry->pData;
  std::size_t length = entry->nCompressedSize;
  if (entry->nFlags & 1) {
    *reason = kNoPassword;
    if (!m_keys) return false;
    *reason = kShort;
    if (length < kEncryptionHeaderSize) return false;
    // The scratch buffer grows but never shrinks, and starts at 1 MiB, so that a run of small
    // entries does not reallocate it each time.
    if (scratch.size() < length) {
      try {
        scratch.resize(std::max(length, kInitialScratchSize));
      } catch (const std::bad_alloc&) {
        *reason = kNoMemory;
        return false;
      }
    }
    const z_crc_t* table = get_crc_table();
    // A copy, because decryption advances the keys and the next entry must start from the
    // password's state again.
    Keys k = *m_keys;
    for (std::size_t i = 0; i < length; ++i) {
      // Limited to 16 bits, the largest product is 65535 * 65534 = 4294770690, which still fits in
      // 32 bits.
      const std::uint32_t t = (k.k2 | 2) & 0xffff;
      const unsigned char c = data[i] ^ static_cast<unsigned char>((t * (t ^ 1)) >> 8);
      scratch[i] = c;
      // The keys advance with the decrypted byte, so the bytes must be processed in order and none
      // can be skipped.
      k.k0 = table[(k.k0 ^ c) & 0xff] ^ (k.k0 >> 8);
      k.k1 = (k.k1 + (k.k0 & 0xff)) * 134775813 + 1;
      k.k2 = table[(k.k2 ^ (k.k1 >> 24)) & 0xff] ^ (k.k2 >> 8);
    }
    // The first 12 decrypted bytes are the encryption header. They had to pass through the keys
    // but are not part of the entry's data.
    data = scratch.data() + kEncryptionHeaderSize;
    length -= kEncryptionHeaderSize;
  }
  const std::size_t size = entry->nUncompressedSize;
  uLong crc = crc32_z(0, nullptr, 0);
  switch (entry->nMethod) {
    case 0:
      // Stored data must match the declared size exactly; for an encrypted entry the 12 header
      // bytes are already taken off.
      if (length != size) {
        *reason = length < size ? kShort : kLong;
        return false;
      }
      for (std::size_t at = 0; at < size; at += kCrcBlock) {
        const std::size_t n = std::min(kCrcBlock, size - at);
        std::memcpy(buffer + at, data + at, n);
        crc = crc32_z(crc, buffer + at, n);
      }
      break;
    case 8:
      if (const char* failure = InflateExactly(data, length, buffer, size, crc)) {
        *reason = failure;
        return false;
      }
      break;
    default:
      *reason = kUnknownMethod;
      return false;
  }
  // For an encrypted entry this is also where a wrong password shows up, if the unpacking has not
  // failed before.
  if (crc != entry->nCrc32) {
    *reason = kBadCrc;
    return false;
  }
  *reason = nullptr;
  return true;
}

Memzip::EntryData Memzip::ReadEntryData(const ZipEntry* entry) {
  return ReadEntryData(entry, m_scratch);
}

Memzip::EntryData Memzip::ReadEntryData(const ZipEntry* entry,
                                        std::vector<unsigned char>& scratch) const {
  const char* reason = nullptr;
  return ReadEntryData(entry, scratch, &reason);
}

Memzip::EntryData Memzip::ReadEntryData(const ZipEntry* entry, std::vector<unsigned char>& scratch,
                                        const char** reason) const {
  *reason = kNoRoom;
  if (!entry) return nullptr;
  const std::size_t size = entry->nUncompressedSize;
  // The extra zeroed byte leaves a NUL after the data, so text can be used as a C string. An entry
  // of declared size 0 yields null, because ReadEntryWith refuses a capacity of 0.
  EntryData data(static_cast<unsigned char*>(std::calloc(size + 1, 1)));
  if (!data) {
    *reason = kNoMemory;
    return nullptr;
  }
  if (!ReadEntryWith(entry, data.get(), size, scratch, reason)) return nullptr;
  return data;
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

namespace {

// For messages only: a name longer than 519 bytes is cut here, whereas GetEntryName refuses it.
std::string EntryNameText(const unsigned char* archive, const ZipEntry& entry) {
  return std::string(reinterpret_cast<const char*>(archive + entry.pName),
                     std::min<std::size_t>(entry.nNameLen, kUnzipNameCapacity - 1));
}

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

// Judges the whole archive from its headers before any file is created, and reports the first
// problem found. Sizes are checked per entry, then their total against the configured limit and
// the free disk space.
bool Memzip::CheckBeforeExtracting(const std::string& folder, std::string* problem) const {
  std::string why;
  // Entries that share data claim it more than once. Two entries pointing to the same 1000 bytes
  // in an archive of 1200 claim at least 2000 and are refused.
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
    const std::string name = EntryNameText(m_archive, entry);
    if (entry.nMethod == 0 && length != size) {
      // With 10 bytes of deflate data, for example, a declared size up to 10 * 1032 + 258 = 10578
      // passes the next test.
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

// Writes one entry over `path`. `opened` tells the caller whether a failure came before or after
// the file was opened, which UnzipToFolder needs to choose between passing over the file and
// giving up. A null entry leaves an empty file.
bool Memzip::WriteEntry(const ZipEntry* entry, const unsigned char* data, const std::string& path,
                        std::string* problem, bool* opened) const {
  if (opened) *opened = false;
  // Opened without O_TRUNC on purpose: truncating here would destroy the archive, or another wrong
  // target, before the checks below could refuse it.
  const int fd = open(NativePath(path).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (problem) *problem = Line("open file error, name = %s", path.c_str());
    return false;
  }
  if (opened) *opened = true;
  struct stat st;
  std::string why;
  if (fstat(fd, &st) != 0) {
    why = "cannot query";
  } else if (static_cast<std::uint64_t>(st.st_dev) == m_device &&
             static_cast<std::uint64_t>(st.st_ino) == m_inode) {
    why = "the entry would overwrite the archive itself";
  } else if (!S_ISREG(st.st_mode)) {
    why = "not a regular file";
  } else if (ftruncate(fd, 0) != 0) {
    why = "cannot truncate";
  } else {
    const std::size_t size = entry ? entry->nUncompressedSize : 0;
    for (std::size_t at = 0; at < size && why.empty();) {
      // write may take fewer bytes than asked, so the loop advances by what was really written. An
      // interrupted call is repeated; a result of 0 counts as an error, since repeating it could
      // go on forever.
      const ssize_t n = write(fd, data + at, std::min<std::size_t>(size - at, 1u << 30));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0)
        why = "write file error";
      else
        at += static_cast<std::size_t>(n);
    }
    const unsigned mode = EntryMode(entry);
    // Set through the open descriptor after the data, so a read-only mode does not hinder the
    // writing, and the umask does not apply.
    if (why.empty() && mode != 0 && fchmod(fd, mode) != 0) why = "cannot set the file mode";
  }
  // Some file systems report a failed write only at close, so its result counts too.
  if (close(fd) != 0 && why.empty()) why = "write file error";
  if (why.empty()) return true;
  if (problem) *problem = why + ", name = " + path;
  return false;
}

namespace {

// How many entries the decoders may finish ahead of the writer.
constexpr std::size_t kDecodeAhead = 4;

// One entry of an extraction: filled by a decoding thread, written by the calling thread.
struct UnzipSlot {
  Memzip::EntryData data;
  std::string path;
  const char* failure = nullptr;  // why an entry with data cannot be extracted
  bool empty = false;             // no data: dropped
  bool unsafeName = false;
  bool ready = false;
};

// Shares the entries between decoding threads and one writer. m_lock guards the counters, the stop
// flag and the slots, and one condition variable announces every change. The archive and folder
// are held by reference, so both must outlive the job and its threads.
class UnzipJob {
 public:
  UnzipJob(const Memzip& zip, const std::string& folder, int count)
      : m_zip(zip), m_folder(folder), m_slots(static_cast<std::size_t>(count)) {}

  // Decodes entries until none is left or the job is stopped; run on every decoding thread.
  void Decode() {
    std::vector<unsigned char> scratch;
    for (;;) {
      std::size_t i;
      {
        std::unique_lock<std::mutex> lock(m_lock);
        // With 2 entries taken and 5 handed out the distance is 3, so entry 5 may start; at 6
        // handed out it is 4 and the decoders wait. Counting the entry being written, at most five
        // are held at once.
        m_changed.wait(lock, [&] { return m_stop || m_next - m_taken < m_ahead; });
        if (m_stop || m_next >= m_slots.size()) return;
        i = m_next++;
      }
      const ZipEntry* entry = m_zip.GetEntry(static_cast<int>(i));
      UnzipSlot slot;
      char name[kUnzipNameCapacity];
      if (entry->nUncompressedSize == 0) {
        slot.empty = true;
      } else if (!m_zip.GetEntryName(entry, name, sizeof(name))) {
        slot.failure =
            entry->nNameLen == 0 ? "an entry without a name" : "a name longer than 519 characters";
      } else {
        slot.path = m_folder + "\\" + name;
        // The check and the path use the same C string, so what was checked is what is written to.
        // An unsafe entry is not even decoded.
        slot.unsafeName = !IsContainedRelativePath(name);
        if (!slot.unsafeName) slot.data = m_zip.ReadEntryData(entry, scratch, &slot.failure);
      }
      {
        std::lock_guard<std::mutex> lock(m_lock);
        slot.ready = true;
        // Decoding ran without the lock; only this move needs it. Data and the ready flag appear
        // together, so the writer never sees half a slot.
        m_slots[i] = std::move(slot);
      }
      // Both the writer and the decoders wait on this variable; waking only one could pick a
      // thread that cannot go on.
      m_changed.notify_all();
    }
  }

  // Decodes every entry on the calling thread (when no thread could be started).
  void DecodeAllHere() {
    // Nobody takes entries while this runs, so the usual limit would block it for good. One more
    // than the entry count is never reached, at the price of holding all decoded data at once.
    // With no entries it returns immediately.
    m_ahead = m_slots.size() + 1;
    Decode();
  }

  // Waits for entry `i` and takes it.
  UnzipSlot Take(std::size_t i) {
    std::unique_lock<std::mutex> lock(m_lock);
    m_changed.wait(lock, [&] { return m_slots[i].ready; });
    // Moves the window on and so allows one more entry to be decoded. Entries must be taken once
    // each, in ascending order, because the slot is emptied by the move.
    m_taken = i + 1;
    m_changed.notify_all();
    return std::move(m_slots[i]);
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
  const Memzip& m_zip;
  const std::string& m_folder;
  std::vector<UnzipSlot> m_slots;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::size_t m_next = 0;   // the next entry to decode
  std::size_t m_taken = 0;  // entries the writer has taken
  std::size_t m_ahead = kDecodeAhead;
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
  // hardware_concurrency may return 0, which becomes one worker. Sixteen cores give four, and an
  // archive of 3 entries starts only three.
  const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < workers && static_cast<int>(i) < count; ++i) {
    try {
      threads.emplace_back([&] { job.Decode(); });
    } catch (const std::system_error&) {
      // Threads already started are enough to do all the work, so a failure to start another is
      // not an error.
      break;
    }
  }
  if (threads.empty()) job.DecodeAllHere();

  // Files are written as soon as they are decoded, in archive order; the log keeps the order
  // of a one-by-one extraction: dropped names, the kept count, then the write problems. The
  // first entry that cannot be extracted whole ends the extraction.
  int kept = 0;
  std::string failure;
  std::vector<std::string> writeProblems;
  // A failure ends the loop through its condition, after which the decoders are stopped and joined
  // before the function returns.
  for (std::size_t i = 0; i < job.Count() && failure.empty(); ++i) {
    UnzipSlot slot = job.Take(i);
    if (slot.empty) continue;
    const ZipEntry* entry = zip.GetEntry(static_cast<int>(i));
    if (slot.unsafeName) {
      LogPrintf("Memzip unzip: entry dropped, its name leaves the folder, name = %s \n",
                slot.path.c_str());
      continue;
    }
    if (slot.failure) {
      failure = Line("Memzip unzip error: %s, name = %s \n", slot.failure,
                     EntryNameText(zip.m_archive, *entry).c_str());
      continue;
    }
    // Counted before writing, so an entry whose file cannot be opened is still included in the
    // logged number.
    ++kept;
    // Only an entry with data gets this far, so a folder name here has its bytes discarded and
    // just the folder is made.
    if (!slot.path.empty() && slot.path.back() == '/') {
      if (!CreateFolder(slot.path) && !CreateFoldersAlongPath(slot.path)) {
        writeProblems.push_back(
            Line("Memzip unzip error: creator dir error, name = %s \n", slot.path.c_str()));
      }
      continue;
    }
    bool opened = false;
    if (!zip.WriteEntry(entry, slot.data.get(), slot.path, &problem, &opened)) {
      // A file whose folder is missing is passed over; a file half written is a failure.
      std::string line = "Memzip unzip error: " + problem + " \n";
      if (opened)
        failure = line;
      else
        writeProblems.push_back(line);
    }
  }
  // Needed after a failure, when decoders may be waiting for entries to be taken. All threads must
  // be joined before the job and the archive they refer to go away.
  job.Stop();
  for (auto& thread : threads) thread.join();
  if (!failure.empty()) {
    LogPrintf("%s", failure.c_str());
    return false;
  }
  LogPrintf("Memzip unzip: EntryData vector size = %d \n", kept);
  // Files or folders that could not be created are logged but do not change the result, which
  // stays true.
  for (const auto& line : writeProblems) LogPrintf("%s", line.c_str());
  return true;
}
