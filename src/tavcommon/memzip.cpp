// ZIP archives mapped whole into memory (read-only, private). UnzipToFolder decodes entries on
// worker threads while the calling thread writes the finished ones in archive order, so the
// files, their order and the log lines are those of a one-by-one extraction.
#include "tavcommon/memzip.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "tavcommon/file_rules.h"
#include "tavcommon/log.h"

namespace {

constexpr std::uint32_t kEndRecordSignature = 0x06054b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kEncryptionHeaderSize = 12;
constexpr std::size_t kInitialScratchSize = 1 << 20;
constexpr std::size_t kMaxArchivePath = 260;
constexpr std::size_t kUnzipNameCapacity = 520;  // names up to 519 characters
constexpr std::uint64_t kMaxArchiveSize = 0xFFFFFFFFull;

std::uint16_t Read16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::uint32_t Read32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

Memzip::Memzip() = default;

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
  if (m_archive) munmap(const_cast<unsigned char*>(m_archive), m_archiveSize);
  m_archive = nullptr;
  m_archiveSize = 0;
}

bool Memzip::Open(const std::string& path) {
  if (!m_entries.empty()) return false;
  Release();
  const int fd = open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 4 &&
      static_cast<std::uint64_t>(st.st_size) < kMaxArchiveSize) {
    void* map = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ,
                     MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (map != MAP_FAILED) {
      m_archive = static_cast<const unsigned char*>(map);
      m_archiveSize = static_cast<std::size_t>(st.st_size);
    }
  }
  close(fd);
  if (!m_archive) return false;
  m_path = path.substr(0, kMaxArchivePath);

  const unsigned char* bytes = m_archive;
  const std::uint64_t size = m_archiveSize;
  std::size_t end = size - 4;
  while (end > 0 && Read32(bytes + end) != kEndRecordSignature) --end;
  if (end == 0 || end + kEndRecordSize > size) return false;
  const std::uint16_t count = Read16(bytes + end + 8);
  const std::uint64_t directorySize = Read32(bytes + end + 12);
  const std::uint64_t directoryOffset = Read32(bytes + end + 16);
  if (end < directoryOffset + directorySize) return false;

  std::vector<ZipEntry> entries;
  entries.reserve(std::clamp<std::size_t>(count, 80, 1000) + 10);
  std::uint64_t at = directoryOffset;
  while (at + 4 <= size && Read32(bytes + at) == kCentralHeaderSignature) {
    if (at + kCentralHeaderSize > size) return false;
    const unsigned char* header = bytes + at;
    ZipEntry entry;
    entry.nFlags = Read16(header + 8);
    entry.nMethod = Read16(header + 10);
    entry.nTime = Read16(header + 12);
    entry.nDate = Read16(header + 14);
    entry.nCrc32 = Read32(header + 16);
    entry.nCompressedSize = Read32(header + 20);
    entry.nUncompressedSize = Read32(header + 24);
    entry.nNameLen = Read16(header + 28);
    const std::uint64_t next = at + kCentralHeaderSize + entry.nNameLen + Read16(header + 30) +
                               Read16(header + 32);
    const std::uint64_t local = Read32(header + 42);
    if (next > size || local + kLocalHeaderSize > size) return false;
    const std::uint64_t data =
        local + kLocalHeaderSize + Read16(bytes + local + 26) + Read16(bytes + local + 28);
    if (data + entry.nCompressedSize > size) return false;
    entry.pName = static_cast<std::size_t>(at + kCentralHeaderSize);
    entry.pData = static_cast<std::size_t>(data);
    entries.push_back(entry);
    at = next;
  }
  m_entries = std::move(entries);
  return true;
}

const ZipEntry* Memzip::GetEntry(int index) const {
  return index >= 0 && index < GetEntryCount() ? &m_entries[index] : nullptr;
}

bool Memzip::GetEntryName(const ZipEntry* entry, char* buffer, std::size_t capacity) const {
  if (!entry || !buffer || entry->nNameLen == 0 || capacity < entry->nNameLen + 1u) return false;
  std::memcpy(buffer, m_archive + entry->pName, entry->nNameLen);
  buffer[entry->nNameLen] = '\0';
  return true;
}

bool Memzip::ReadEntry(const ZipEntry* entry, unsigned char* buffer, std::size_t capacity) {
  return ReadEntryWith(entry, buffer, capacity, m_scratch);
}

bool Memzip::ReadEntryWith(const ZipEntry* entry, unsigned char* buffer, std::size_t capacity,
                           std::vector<unsigned char>& scratch) const {
  if (!entry || !buffer || capacity == 0 || capacity < entry->nUncompressedSize) return false;
  const unsigned char* data = m_archive + entry->pData;
  std::size_t length = entry->nCompressedSize;
  if (entry->nFlags & 1) {
    if (!m_keys || length < kEncryptionHeaderSize) return false;
    if (scratch.size() < length) {
      try {
        scratch.resize(std::max(length, kInitialScratchSize));
      } catch (const std::bad_alloc&) {
        return false;
      }
    }
    const z_crc_t* table = get_crc_table();
    Keys k = *m_keys;
    for (std::size_t i = 0; i < length; ++i) {
      const std::uint32_t t = (k.k2 | 2) & 0xffff;
      const unsigned char c = data[i] ^ static_cast<unsigned char>((t * (t ^ 1)) >> 8);
      scratch[i] = c;
      k.k0 = table[(k.k0 ^ c) & 0xff] ^ (k.k0 >> 8);
      k.k1 = (k.k1 + (k.k0 & 0xff)) * 134775813 + 1;
      k.k2 = table[(k.k2 ^ (k.k1 >> 24)) & 0xff] ^ (k.k2 >> 8);
    }
    data = scratch.data() + kEncryptionHeaderSize;
    length -= kEncryptionHeaderSize;
  }
  switch (entry->nMethod) {
    case 0:
      // A stored entry whose data is shorter than its size cannot be copied.
      if (length < entry->nUncompressedSize) return false;
      std::memcpy(buffer, data, entry->nUncompressedSize);
      return true;
    case 8: {
      z_stream stream{};
      if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return false;
      stream.next_in = const_cast<unsigned char*>(data);
      stream.avail_in = static_cast<uInt>(length);
      stream.next_out = buffer;
      stream.avail_out = entry->nUncompressedSize;
      const int status = inflate(&stream, Z_FINISH);
      inflateEnd(&stream);
      return status != Z_DATA_ERROR && status != Z_MEM_ERROR && status != Z_NEED_DICT;
    }
    default:
      return true;
  }
}

Memzip::EntryData Memzip::ReadEntryData(const ZipEntry* entry) {
  return ReadEntryData(entry, m_scratch);
}

Memzip::EntryData Memzip::ReadEntryData(const ZipEntry* entry,
                                        std::vector<unsigned char>& scratch) const {
  if (!entry) return nullptr;
  const std::size_t size = entry->nUncompressedSize;
  EntryData data(static_cast<unsigned char*>(std::calloc(size + 1, 1)));
  if (!data || !ReadEntryWith(entry, data.get(), size, scratch)) return nullptr;
  return data;
}

namespace {

// One entry of an extraction: filled by a decoding thread, written by the calling thread.
struct UnzipSlot {
  Memzip::EntryData data;
  std::size_t size = 0;
  std::string path;
  bool unsafeName = false;
  bool ready = false;
};

class UnzipJob {
 public:
  UnzipJob(const Memzip& zip, const std::string& folder, int count)
      : m_zip(zip), m_folder(folder), m_slots(static_cast<std::size_t>(count)) {}

  // Decodes entries until none is left; run on every decoding thread.
  void Decode() {
    std::vector<unsigned char> scratch;
    for (std::size_t i = m_next++; i < m_slots.size(); i = m_next++) {
      const ZipEntry* entry = m_zip.GetEntry(static_cast<int>(i));
      UnzipSlot slot;
      char name[kUnzipNameCapacity];
      slot.data = m_zip.ReadEntryData(entry, scratch);
      if (slot.data && m_zip.GetEntryName(entry, name, sizeof(name))) {
        slot.size = entry->nUncompressedSize;
        slot.unsafeName = !IsContainedRelativePath(name);
        slot.path = m_folder + "\\" + name;
      } else {
        slot.data.reset();
      }
      {
        std::lock_guard<std::mutex> lock(m_lock);
        slot.ready = true;
        m_slots[i] = std::move(slot);
      }
      m_changed.notify_all();
    }
  }

  // Waits for entry `i` and takes it.
  UnzipSlot Take(std::size_t i) {
    std::unique_lock<std::mutex> lock(m_lock);
    m_changed.wait(lock, [&] { return m_slots[i].ready; });
    return std::move(m_slots[i]);
  }

  std::size_t Count() const { return m_slots.size(); }

 private:
  const Memzip& m_zip;
  const std::string& m_folder;
  std::vector<UnzipSlot> m_slots;
  std::atomic<std::size_t> m_next{0};
  std::mutex m_lock;
  std::condition_variable m_changed;
};

// Writes one kept entry; a problem is returned as a log line (empty when none).
std::string WriteKeptEntry(const UnzipSlot& slot) {
  char line[kLogBufferSize];
  line[0] = '\0';
  if (!slot.path.empty() && slot.path.back() == '/') {
    if (!CreateFolder(slot.path) && !CreateFoldersAlongPath(slot.path)) {
      std::snprintf(line, sizeof(line), "Memzip unzip error: creator dir error, name = %s \n",
                    slot.path.c_str());
    }
    return line;
  }
  std::FILE* file = std::fopen(NativePath(slot.path).c_str(), "wb+");
  if (!file) {
    std::snprintf(line, sizeof(line), "Memzip unzip error: open file error, name = %s \n",
                  slot.path.c_str());
    return line;
  }
  bool written = std::fwrite(slot.data.get(), 1, slot.size, file) == slot.size;
  written = std::fclose(file) == 0 && written;
  if (!written) {
    std::snprintf(line, sizeof(line), "Memzip unzip error: write file error, name = %s \n",
                  slot.path.c_str());
  }
  return line;
}

}  // namespace

bool Memzip::UnzipToFolder(const std::string& archivePath, const std::string& folder) {
  Memzip zip{std::string()};
  if (!zip.Open(archivePath)) {
    LogPrintf("Memzip unzip: open failed. \n");
    return false;
  }
  const int count = zip.GetEntryCount();
  LogPrintf("Memzip unzip: vector size = %d \n", count);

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
  if (threads.empty()) job.Decode();

  // Files are written as soon as they are decoded, in archive order; the log keeps the order
  // of a one-by-one extraction: dropped names, the kept count, then the write problems.
  int kept = 0;
  std::vector<std::string> writeProblems;
  for (std::size_t i = 0; i < job.Count(); ++i) {
    UnzipSlot slot = job.Take(i);
    if (!slot.data) continue;
    if (slot.unsafeName) {
      LogPrintf("Memzip unzip: entry dropped, its name leaves the folder, name = %s \n",
                slot.path.c_str());
      continue;
    }
    ++kept;
    std::string problem = WriteKeptEntry(slot);
    if (!problem.empty()) writeProblems.push_back(std::move(problem));
  }
  for (auto& thread : threads) thread.join();
  LogPrintf("Memzip unzip: EntryData vector size = %d \n", kept);
  for (const auto& problem : writeProblems) LogPrintf("%s", problem.c_str());
  return true;
}
