// Binary patch application. The three compressed blocks are independent bzip2 streams: each is
// decoded on a thread of its own into a short queue of chunks, so decoding overlaps with the
// other blocks and with the patching loop, and no more than a few chunks of any block are held
// at once. Positions are 64-bit throughout.
//
// The old and new files are held in page-aligned anonymous memory that may be backed by huge
// pages, which keeps the cost of first touching 2 x file size of fresh memory low. The finished
// front of the new file is written by a thread of its own while the rebuild goes on, into a
// temporary file beside the target that is renamed over it only when everything succeeded.
#include "tavcommon/binary_patch.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "tavcommon/bzip2_decoder.h"
#include "tavcommon/file_rules.h"

namespace {

constexpr std::size_t kHeaderSize = 32;
constexpr int kOutOfMemory = -3;  // the status number printed when a block cannot be started
constexpr std::size_t kChunkSize = 256 << 10;
constexpr std::size_t kQueuedChunks = 4;
constexpr std::size_t kHugePage = 2 << 20;
constexpr std::int64_t kWriteBlock = 4 << 20;  // the writer waits for this much finished output
constexpr std::size_t kIoBlock = 16 << 20;     // largest single read or write

void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fflush(stdout);
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

FilePtr OpenForReading(const std::string& path) {
  return FilePtr(std::fopen(NativePath(path).c_str(), "rb"));
}

// Size of an open regular file; -1 when it is not one or cannot be queried.
std::int64_t RegularFileSize(std::FILE* file) {
  struct stat st;
  if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

// Decoded bytes of a block; the storage is not cleared when it is allocated or reused.
struct Chunk {
  std::unique_ptr<unsigned char[]> bytes;
  std::size_t size = 0;
};

// One compressed block of the patch file, decoded ahead on a worker thread.
class BlockStream {
 public:
  BlockStream() = default;
  BlockStream(const BlockStream&) = delete;
  BlockStream& operator=(const BlockStream&) = delete;
  ~BlockStream() { Close(); }

  // Opens a handle of its own at `offset` and starts decoding at most `length` compressed
  // bytes. Prints the failure message and returns false when it cannot start.
  bool Start(const std::string& patchPath, std::int64_t offset, std::int64_t length) {
    m_file = OpenForReading(patchPath);
    if (!m_file) {
      Say("problem read %s", patchPath.c_str());
      return false;
    }
    if (fseeko(m_file.get(), offset, SEEK_SET) != 0 || ftello(m_file.get()) != offset) {
      Say("problem seek %s", patchPath.c_str());
      return false;
    }
    m_remaining = std::max<std::int64_t>(length, 0);
    try {
      m_decoder = std::make_unique<Bzip2Decoder>(
          [this](unsigned char* buffer, std::size_t capacity) { return Fetch(buffer, capacity); });
      m_thread = std::thread(&BlockStream::Produce, this);
    } catch (const std::exception&) {  // no memory or no thread
      Say("%d", kOutOfMemory);
      Say("bzreadopen");
      return false;
    }
    return true;
  }

  // Copies up to `length` decoded bytes; fewer only at the end of the stream or on an error,
  // which `failed` then reports.
  std::size_t Read(unsigned char* out, std::size_t length, bool& failed) {
    std::size_t got = 0;
    while (got < length) {
      if (m_currentPos == m_current.size && !NextChunk()) break;
      const std::size_t n = std::min(length - got, m_current.size - m_currentPos);
      std::memcpy(out + got, m_current.bytes.get() + m_currentPos, n);
      m_currentPos += n;
      got += n;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    failed = got < length && m_state != State::kEnded;
    return got;
  }

  // True when the stream has no byte left and its data was sound. A stream whose input simply
  // runs out after the last byte counts as used up; damaged data does not.
  bool UsedUp() {
    unsigned char extra;
    bool failed = false;
    if (Read(&extra, 1, failed) != 0) return false;
    std::lock_guard<std::mutex> lock(m_lock);
    return m_state != State::kDamaged;
  }

  // Stops the worker and releases the decoder and the handle; false when the handle could not
  // be closed.
  bool Close() {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_stop = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable()) m_thread.join();
    m_decoder.reset();
    return !m_file || std::fclose(m_file.release()) == 0;
  }

 private:
  using State = Bzip2Decoder::Status;

  // Takes the next decoded chunk into m_current; false when none will come.
  bool NextChunk() {
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_current.bytes) m_spare.push_back(std::move(m_current));
    m_current = Chunk();
    m_currentPos = 0;
    m_changed.wait(lock, [&] { return !m_ready.empty() || m_state != State::kMore; });
    if (m_ready.empty()) return false;
    m_current = std::move(m_ready.front());
    m_ready.pop_front();
    m_changed.notify_all();
    return true;
  }

  void Produce() {
    for (;;) {
      Chunk chunk;
      {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [&] { return m_stop || m_ready.size() < kQueuedChunks; });
        if (m_stop) return;
        if (!m_spare.empty()) {
          chunk = std::move(m_spare.back());
          m_spare.pop_back();
        }
      }
      if (!chunk.bytes) chunk.bytes.reset(new (std::nothrow) unsigned char[kChunkSize]);
      const State state = chunk.bytes ? m_decoder->Decode(chunk.bytes.get(), kChunkSize, chunk.size)
                                      : State::kDamaged;
      {
        std::lock_guard<std::mutex> lock(m_lock);
        if (chunk.size > 0) m_ready.push_back(std::move(chunk));
        m_state = state;
      }
      m_changed.notify_all();
      if (state != State::kMore) return;
    }
  }

  // The decoder's input: the block's bytes, and nothing past them. A file that ends early ends
  // the block.
  std::ptrdiff_t Fetch(unsigned char* buffer, std::size_t capacity) {
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::int64_t>(m_remaining, static_cast<std::int64_t>(capacity)));
    if (want == 0) return 0;
    const std::size_t got = std::fread(buffer, 1, want, m_file.get());
    if (got == 0 && std::ferror(m_file.get())) return -1;
    m_remaining = got < want ? 0 : m_remaining - static_cast<std::int64_t>(got);
    return static_cast<std::ptrdiff_t>(got);
  }

  FilePtr m_file;
  std::int64_t m_remaining = 0;  // compressed bytes of the block not yet read
  std::unique_ptr<Bzip2Decoder> m_decoder;
  std::thread m_thread;

  std::mutex m_lock;
  std::condition_variable m_changed;
  std::deque<Chunk> m_ready;   // decoded, in order
  std::vector<Chunk> m_spare;  // consumed, for reuse
  State m_state = State::kMore;
  bool m_stop = false;

  Chunk m_current;  // the consumer's chunk
  std::size_t m_currentPos = 0;
};

struct PatchHeader {
  bool threeBlocks = false;
  std::int64_t ctrlLen = 0;
  std::int64_t diffLen = 0;
  std::int64_t newSize = 0;
};

// Steps 1 to 5: the patch's length and header. Prints the message on failure.
bool ReadHeader(const std::string& patchPath, PatchHeader& header, std::int64_t& patchSize) {
  FilePtr file = OpenForReading(patchPath);
  patchSize = file ? RegularFileSize(file.get()) : -1;
  if (patchSize <= 0) {
    Say("Problem patchsize %s", patchPath.c_str());
    return false;
  }
  if (patchSize < static_cast<std::int64_t>(kHeaderSize)) {
    Say("Corrupt patch\n");
    return false;
  }
  unsigned char bytes[kHeaderSize];
  if (std::fread(bytes, 1, kHeaderSize, file.get()) != kHeaderSize) {
    Say("Error reading %s", patchPath.c_str());
    return false;
  }
  if (std::memcmp(bytes, "BSDIFF40", 8) == 0) {
    header.threeBlocks = true;
  } else if (std::memcmp(bytes, "BSDIFF30", 8) == 0 || std::memcmp(bytes, "QSUFDIFF", 8) == 0) {
    header.threeBlocks = false;
  } else {
    Say("Corrupt patch\n");
    return false;
  }
  header.ctrlLen = ReadPatchInteger(bytes + 8);
  header.diffLen = ReadPatchInteger(bytes + 16);
  header.newSize = ReadPatchInteger(bytes + 24);
  if (header.ctrlLen < 0 || header.diffLen < 0 || header.newSize < 0 ||
      (!header.threeBlocks &&
       patchSize != static_cast<std::int64_t>(kHeaderSize) + header.ctrlLen + header.diffLen)) {
    Say("Corrupt patch\n");
    return false;
  }
  if (std::fclose(file.release()) != 0) {
    Say("Problem closing %s", patchPath.c_str());
    return false;
  }
  return true;
}

std::size_t RoundUp(std::size_t value, std::size_t unit) {
  return (value + unit - 1) / unit * unit;
}

// Memory for a whole file: anonymous pages, which the kernel hands out cleared, so nothing here
// fills them. From 2 MiB on the bytes start on a huge-page boundary and huge pages are asked for.
class Buffer {
 public:
  Buffer() = default;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() { Release(); }

  // Room for `size` bytes (and one more); false when the memory is not available.
  bool Allocate(std::int64_t size) {
    Release();
    const std::size_t length = static_cast<std::size_t>(size) + 1;
    const bool huge = length >= kHugePage;
    const std::size_t mapped = huge ? RoundUp(length, kHugePage) + kHugePage : length;
    void* base = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return false;
    m_base = base;
    m_mapped = mapped;
    m_size = size;
    m_bytes = static_cast<unsigned char*>(base);
    if (huge) {
      m_bytes = reinterpret_cast<unsigned char*>(
          RoundUp(reinterpret_cast<std::uintptr_t>(base), kHugePage));
      madvise(m_bytes, RoundUp(length, kHugePage), MADV_HUGEPAGE);  // a hint only
    }
    return true;
  }

  void Release() {
    if (m_base) munmap(m_base, m_mapped);
    m_base = nullptr;
    m_bytes = nullptr;
    m_size = 0;
  }

  unsigned char* bytes() const { return m_bytes; }
  std::int64_t size() const { return m_size; }

 private:
  void* m_base = nullptr;
  std::size_t m_mapped = 0;
  unsigned char* m_bytes = nullptr;
  std::int64_t m_size = 0;
};

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) close(fd);
  }
};

// Reads the old file whole; `mode` gets its permission bits.
bool ReadWholeFile(const std::string& path, Buffer& buffer, mode_t& mode) {
  const FdCloser file{open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC)};
  struct stat st;
  if (file.fd < 0 || fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      !buffer.Allocate(st.st_size)) {
    return false;
  }
  mode = st.st_mode;
  posix_fadvise(file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::int64_t got = 0;
  while (got < buffer.size()) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::int64_t>(buffer.size() - got, kIoBlock));
    const ssize_t n = read(file.fd, buffer.bytes() + got, want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += n;
  }
  return true;
}

bool WriteRange(int fd, const unsigned char* bytes, std::int64_t begin, std::int64_t end) {
  while (begin < end) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::int64_t>(end - begin, kIoBlock));
    const ssize_t n = pwrite(fd, bytes + begin, want, begin);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    begin += n;
  }
  return true;
}

// Writes the new file while it is rebuilt: a thread of its own writes the finished front of the
// buffer into a temporary file in the target's folder; Commit writes the rest and renames the
// temporary file over the target. Without Commit, or when it fails, the temporary file is
// removed, so the target is never touched by a failed patch. The new file gets the permission
// bits of the file it replaces (rwx only, never world-writable).
class PrefixWriter {
 public:
  PrefixWriter(const std::string& targetPath, const Buffer& out, mode_t mode)
      : m_target(NativePath(targetPath)), m_out(out), m_mode(mode & 0777 & ~S_IWOTH) {}
  PrefixWriter(const PrefixWriter&) = delete;
  PrefixWriter& operator=(const PrefixWriter&) = delete;
  ~PrefixWriter() { Discard(); }

  // Creates the temporary file and starts the thread. A file that cannot be created shows as a
  // failed Commit; without the thread, Commit writes everything itself.
  void Start() {
    static std::atomic<unsigned> counter{0};
    const std::string::size_type slash = m_target.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : m_target.substr(0, slash + 1);
    for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
      m_temp =
          folder + ".patch-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".tmp";
      m_fd = open(m_temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (m_fd < 0 && errno != EEXIST) break;
    }
    if (m_fd < 0) return;
    if (fchmod(m_fd, m_mode) != 0) m_failed = true;
    try {
      m_thread = std::thread(&PrefixWriter::Run, this);
    } catch (const std::system_error&) {
    }
  }

  // Every byte below `finished` is final.
  void Publish(std::int64_t finished) {
    if (finished - m_published < kWriteBlock) return;
    m_published = finished;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_finished = finished;
    }
    m_changed.notify_one();
  }

  // Completes the file and moves it into place; false on any failure (nothing left behind).
  bool Commit() {
    StopThread();
    bool ok = m_fd >= 0 && !m_failed && WriteRange(m_fd, m_out.bytes(), m_written, m_out.size());
    if (m_fd >= 0) ok = close(m_fd) == 0 && ok;
    m_fd = -1;
    ok = ok && std::rename(m_temp.c_str(), m_target.c_str()) == 0;
    if (!ok) RemoveTemporary();
    m_temp.clear();
    return ok;
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
      m_changed.wait(lock, [&] { return m_stop || m_finished - m_written >= kWriteBlock; });
      if (m_stop) return;
      const std::int64_t end = m_finished;
      lock.unlock();
      const bool ok = WriteRange(m_fd, m_out.bytes(), m_written, end);
      lock.lock();
      if (!ok) {
        m_failed = true;
        return;
      }
      m_written = end;
    }
  }

  void StopThread() {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_stop = true;
    }
    m_changed.notify_one();
    if (m_thread.joinable()) m_thread.join();
  }

  void RemoveTemporary() {
    if (!m_temp.empty()) std::remove(m_temp.c_str());
  }

  void Discard() {
    StopThread();
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
    RemoveTemporary();
    m_temp.clear();
  }

  const std::string m_target;
  const Buffer& m_out;
  const mode_t m_mode;
  std::string m_temp;
  int m_fd = -1;
  std::thread m_thread;
  std::int64_t m_published = 0;  // the rebuild's side

  std::mutex m_lock;
  std::condition_variable m_changed;
  std::int64_t m_finished = 0;
  std::int64_t m_written = 0;  // changed by the thread only
  bool m_stop = false;
  bool m_failed = false;
};

// new[0, count) += old[oldPos, oldPos + count) where the old range lies inside the old file.
void AddOldBytes(unsigned char* out, const Buffer& old, std::int64_t oldPos, std::int64_t count) {
  const std::int64_t begin = std::max<std::int64_t>(oldPos, 0);
  const std::int64_t end = std::min<std::int64_t>(oldPos + count, old.size());
  if (begin >= end) return;
  unsigned char* to = out + (begin - oldPos);
  const unsigned char* from = old.bytes() + begin;
  const std::size_t length = static_cast<std::size_t>(end - begin);
  // Sixteen bytes at a time, each lane wrapping modulo 256.
  typedef unsigned char Lanes __attribute__((vector_size(16)));
  std::size_t i = 0;
  for (; i + sizeof(Lanes) <= length; i += sizeof(Lanes)) {
    Lanes sum;
    Lanes add;
    std::memcpy(&sum, to + i, sizeof(Lanes));
    std::memcpy(&add, from + i, sizeof(Lanes));
    sum += add;
    std::memcpy(to + i, &sum, sizeof(Lanes));
  }
  for (; i < length; ++i) to[i] += from[i];
}

// Steps 10 and 11: rebuilds the new file's bytes from the blocks.
bool Rebuild(const PatchHeader& header, const Buffer& old, const Buffer& out, BlockStream& ctrl,
             BlockStream& diff, BlockStream* extra, PrefixWriter& writer) {
  const int integers = header.threeBlocks ? 3 : 2;
  std::int64_t newPos = 0;
  std::int64_t oldPos = 0;
  unsigned char* bytes = out.bytes();
  while (newPos < header.newSize) {
    unsigned char entry[24];
    const std::size_t entrySize = 8 * static_cast<std::size_t>(integers);
    bool failed = false;
    const std::size_t got = ctrl.Read(entry, entrySize, failed);
    if (failed) {
      Say("bzread");
      return false;
    }
    if (got < entrySize) {
      Say("1: Corrupt patch\n");
      return false;
    }
    const std::int64_t x = ReadPatchInteger(entry);
    const std::int64_t y = ReadPatchInteger(entry + 8);
    if (!header.threeBlocks && __builtin_add_overflow(oldPos, y, &oldPos)) {
      Say("Corrupt patch\n");
      return false;
    }
    if (x < 0 || newPos + x > header.newSize) {
      Say("2: Corrupt patch\n");
      return false;
    }
    const std::size_t addLen = static_cast<std::size_t>(x);
    if (diff.Read(bytes + newPos, addLen, failed) < addLen) {
      Say(failed ? "bzread" : "3: Corrupt patch\n");
      return false;
    }
    std::int64_t nextOldPos;
    if (__builtin_add_overflow(oldPos, x, &nextOldPos)) {
      Say("Corrupt patch\n");
      return false;
    }
    AddOldBytes(bytes + newPos, old, oldPos, x);
    newPos += x;
    oldPos = nextOldPos;
    if (header.threeBlocks) {
      if (y < 0 || newPos + y > header.newSize) {
        Say("4: Corrupt patch\n");
        return false;
      }
      const std::size_t copyLen = static_cast<std::size_t>(y);
      if (extra->Read(bytes + newPos, copyLen, failed) < copyLen) {
        Say("5: Corrupt patch\n");
        return false;
      }
      newPos += y;
      if (__builtin_add_overflow(oldPos, ReadPatchInteger(entry + 16), &oldPos)) {
        Say("Corrupt patch\n");
        return false;
      }
    }
    writer.Publish(newPos);
  }
  if (!ctrl.UsedUp()) {
    Say("6: Corrupt patch\n");
    return false;
  }
  if (!diff.UsedUp()) {
    Say("7:Corrupt patch\n");
    return false;
  }
  if (extra && !extra->UsedUp()) {
    Say("8: Corrupt patch\n");
    return false;
  }
  return true;
}

}  // namespace

std::int64_t ReadPatchInteger(const unsigned char* bytes) {
  const std::uint32_t low =
      static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
      static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
  const std::int64_t magnitude = static_cast<std::int32_t>(low);
  return (bytes[7] & 0x80) ? -magnitude : magnitude;
}

int ApplyBinaryPatch(const std::string& oldPath, const std::string& newPath,
                     const std::string& patchPath) {
  PatchHeader header;
  std::int64_t patchSize = 0;
  if (!ReadHeader(patchPath, header, patchSize)) return -1;

  const std::int64_t diffOffset = static_cast<std::int64_t>(kHeaderSize) + header.ctrlLen;
  const std::int64_t extraOffset = diffOffset + header.diffLen;
  BlockStream ctrl;
  BlockStream diff;
  BlockStream extra;
  if (!ctrl.Start(patchPath, kHeaderSize, header.ctrlLen) ||
      !diff.Start(patchPath, diffOffset, header.diffLen) ||
      (header.threeBlocks && !extra.Start(patchPath, extraOffset, patchSize - extraOffset))) {
    return -1;
  }

  Buffer old;
  mode_t mode = 0644;
  if (!ReadWholeFile(oldPath, old, mode)) {
    Say("%s", oldPath.c_str());
    return -1;
  }
  Buffer out;
  if (!out.Allocate(header.newSize)) {
    Say("%s", newPath.c_str());
    return -1;
  }
  PrefixWriter writer(newPath, out, mode);
  writer.Start();
  if (!Rebuild(header, old, out, ctrl, diff, header.threeBlocks ? &extra : nullptr, writer)) {
    return -1;
  }
  old.Release();

  // All three are closed, whatever the first ones say.
  const bool ctrlClosed = ctrl.Close();
  const bool diffClosed = diff.Close();
  const bool extraClosed = extra.Close();
  if (!ctrlClosed || !diffClosed || !extraClosed) {
    Say("Problem closing %s", patchPath.c_str());
    return -1;
  }
  if (!writer.Commit()) {
    Say("%s", newPath.c_str());
    return -1;
  }
  return 0;
}
