// Binary patch application. The three compressed blocks are independent bzip2 streams: each is
// decoded on a thread of its own into a short queue of chunks, so decoding overlaps with the
// other blocks and with the patching loop, and no more than a few chunks of any block are held
// at once. Positions are 64-bit throughout.
//
// The old file is read through a read-only mapping: its pages are the page cache's, never
// copied into memory of ours. The new file only ever grows at its end, so it is rebuilt into a
// ring of chunks: the patching loop fills one chunk while a writer thread writes the full ones,
// in order, into a temporary file beside the target (summing them into the MD5 when asked) and
// hands them back. The temporary file is renamed over the target only when everything
// succeeded. Memory is the ring, the block queues and the three decoders, whatever the sizes
// of the files.
#include "tavcommon/binary_patch.h"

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
#include "tavcommon/platform/digest.h"
#include "tavcommon/platform/file_system.h"
#include "tavcommon/platform/mapped_file.h"

namespace {

constexpr std::size_t kHeaderSize = 32;
constexpr int kOutOfMemory = -3;  // the status number printed when a block cannot be started
constexpr std::size_t kChunkSize = 256 << 10;
constexpr std::size_t kQueuedChunks = 4;
// The ring of the new file: chunks large enough that handing one over and writing it cost
// little per byte, and enough of them that the writer can fall behind by a few chunks while
// the disk is busy without stopping the patching loop.
constexpr std::size_t kOutputChunk = kPatchOutputChunk;
constexpr std::size_t kOutputChunks = 6;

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
  return FilePtr(OpenStdioFile(NativePath(path), "rb"));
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

// The old file: a private read-only mapping of its bytes (none for an empty file).
class OldFile {
 public:
  OldFile() = default;
  OldFile(const OldFile&) = delete;
  OldFile& operator=(const OldFile&) = delete;
  ~OldFile() { Release(); }

  // Maps the file; `mode` gets its permission bits.
  bool Open(const std::string& path, unsigned& mode) {
    FileStatus status;
    if (!m_map.Open(NativePath(path), &status)) return false;
    mode = status.mode;
    return true;
  }

  void Release() { m_map.Release(); }

  const unsigned char* bytes() const { return m_map.bytes(); }
  std::int64_t size() const { return m_map.size(); }

 private:
  MappedFile m_map;
};

// The new file, written forward through a ring of chunks. The patching loop asks for room at
// the current position (Room), fills it and moves on (Advance); a full chunk goes to the writer
// thread, which writes it to a temporary file in the target's folder, sums it into the MD5 when
// one is wanted, and gives the chunk back. Commit writes the last chunk and renames the
// temporary file over the target. Without Commit, or when it fails, the temporary file is
// removed, so the target is never touched by a failed patch. The new file gets the permission
// bits of the file it replaces (rwx only, never world-writable).
//
// Room and Advance are called by one thread, the patching loop; the writer thread only takes
// full chunks from m_full and puts them back on m_free under m_lock.
class OutputRing {
 public:
  OutputRing(const std::string& targetPath, unsigned mode, bool digest)
      : m_target(NativePath(targetPath)), m_mode(mode & 0777 & ~S_IWOTH), m_digest(digest) {}
  OutputRing(const OutputRing&) = delete;
  OutputRing& operator=(const OutputRing&) = delete;
  ~OutputRing() { Discard(); }

  // Creates the temporary file and the chunks and starts the writer; false when any of them
  // cannot be had.
  bool Start() {
    static std::atomic<unsigned> counter{0};
    const std::string folder = FolderOf(m_target);
    for (int attempt = 0; attempt < 100 && !m_out.IsOpen(); ++attempt) {
      m_temp =
          folder + ".patch-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".tmp";
      bool existed = false;
      if (!m_out.Open(m_temp, FileHandle::Access::kCreateNew, &existed) && !existed) break;
    }
    if (!m_out.IsOpen()) {
      m_temp.clear();
      return false;
    }
    if (!m_out.SetMode(m_mode)) return false;
    if (m_digest) {
      m_md5 = std::make_unique<Digest>(DigestKind::kMd5);
      if (!m_md5->ok()) return false;
    }
    for (std::size_t i = 0; i < kOutputChunks; ++i) {
      std::unique_ptr<unsigned char[]> chunk(new (std::nothrow) unsigned char[kOutputChunk]);
      if (!chunk) return false;
      m_free.push_back(std::move(chunk));
    }
    try {
      m_thread = std::thread(&OutputRing::Run, this);
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  // Room for up to `want` bytes at the current position, at least one; null when the writer
  // has failed.
  unsigned char* Room(std::size_t want, std::size_t& room) {
    if (!m_current) {
      std::unique_lock<std::mutex> lock(m_lock);
      m_changed.wait(lock, [&] { return !m_free.empty() || m_failed; });
      if (m_failed) return nullptr;
      m_current = std::move(m_free.back());
      m_free.pop_back();
      m_used = 0;
    }
    room = std::min(want, kOutputChunk - m_used);
    return m_current.get() + m_used;
  }

  // The `count` bytes given by Room are final.
  void Advance(std::size_t count) {
    m_used += count;
    if (m_used == kOutputChunk) Hand();
  }

  // Writes the rest, closes the file and moves it into place; false on any failure (nothing is
  // left behind). `md5` gets the digest when one was wanted.
  bool Commit(std::string* md5) {
    if (m_current && m_used > 0) Hand();
    StopThread();
    bool ok = m_out.IsOpen() && !m_failed;
    ok = m_out.Close() && ok;
    if (ok && m_digest) {
      const std::string hex = m_md5->FinishHex();
      ok = !hex.empty();
      if (md5) *md5 = hex;
    }
    ok = ok && MoveReplacing(m_temp, m_target);
    if (!ok) RemoveTemporary();
    m_temp.clear();
    return ok;
  }

 private:
  struct Full {
    std::unique_ptr<unsigned char[]> bytes;
    std::size_t size;
  };

  // Gives the current chunk to the writer.
  void Hand() {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_full.push_back(Full{std::move(m_current), m_used});
    }
    m_changed.notify_all();
    m_used = 0;
  }

  void Run() {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
      m_changed.wait(lock, [&] { return m_stop || !m_full.empty(); });
      if (m_full.empty()) return;  // stopped, and everything written
      Full chunk = std::move(m_full.front());
      m_full.pop_front();
      const bool failed = m_failed;
      lock.unlock();
      bool ok = !failed && m_out.Write(chunk.bytes.get(), chunk.size);
      if (ok && m_md5) ok = m_md5->Update(chunk.bytes.get(), chunk.size);
      lock.lock();
      if (!ok) m_failed = true;
      m_free.push_back(std::move(chunk.bytes));
      m_changed.notify_all();
    }
  }

  void StopThread() {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_stop = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable()) m_thread.join();
  }

  void RemoveTemporary() {
    if (!m_temp.empty()) RemoveFile(m_temp);
  }

  void Discard() {
    StopThread();
    m_out.Close();
    RemoveTemporary();
    m_temp.clear();
    m_md5.reset();
  }

  const std::string m_target;
  const unsigned m_mode;
  const bool m_digest;
  std::string m_temp;
  FileHandle m_out;
  std::unique_ptr<Digest> m_md5;  // used by the writer thread only, once started
  std::thread m_thread;

  std::unique_ptr<unsigned char[]> m_current;  // the patching loop's chunk
  std::size_t m_used = 0;

  std::mutex m_lock;
  std::condition_variable m_changed;
  std::deque<Full> m_full;  // in file order
  std::vector<std::unique_ptr<unsigned char[]>> m_free;
  bool m_failed = false;
  bool m_stop = false;
};

// new[0, count) += old[oldPos, oldPos + count) where the old range lies inside the old file.
void AddOldBytes(unsigned char* out, const OldFile& old, std::int64_t oldPos, std::int64_t count) {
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

// Moves `count` bytes of `stream` into the ring, adding the old file's bytes from `oldPos` on
// when `old` is given. False when the stream gives fewer (`failed` tells whether it failed) or
// the ring's writer failed (`ringFailed`).
bool Transfer(BlockStream& stream, std::int64_t count, const OldFile* old, std::int64_t oldPos,
              OutputRing& ring, bool& failed, bool& ringFailed) {
  while (count > 0) {
    std::size_t room = 0;
    unsigned char* to = ring.Room(static_cast<std::size_t>(count), room);
    if (!to) {
      ringFailed = true;
      return false;
    }
    if (stream.Read(to, room, failed) < room) return false;
    if (old) AddOldBytes(to, *old, oldPos, static_cast<std::int64_t>(room));
    ring.Advance(room);
    count -= static_cast<std::int64_t>(room);
    oldPos += static_cast<std::int64_t>(room);
  }
  return true;
}

// Steps 10 and 11: rebuilds the new file's bytes from the blocks, front to back.
bool Rebuild(const PatchHeader& header, const OldFile& old, BlockStream& ctrl, BlockStream& diff,
             BlockStream* extra, OutputRing& ring, const std::string& newPath) {
  const int integers = header.threeBlocks ? 3 : 2;
  std::int64_t newPos = 0;
  std::int64_t oldPos = 0;
  bool ringFailed = false;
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
    std::int64_t nextOldPos;
    if (__builtin_add_overflow(oldPos, x, &nextOldPos)) {
      Say("Corrupt patch\n");
      return false;
    }
    if (!Transfer(diff, x, &old, oldPos, ring, failed, ringFailed)) {
      if (ringFailed) {
        Say("%s", newPath.c_str());
      } else {
        Say(failed ? "bzread" : "3: Corrupt patch\n");
      }
      return false;
    }
    newPos += x;
    oldPos = nextOldPos;
    if (header.threeBlocks) {
      if (y < 0 || newPos + y > header.newSize) {
        Say("4: Corrupt patch\n");
        return false;
      }
      if (!Transfer(*extra, y, nullptr, 0, ring, failed, ringFailed)) {
        if (ringFailed) {
          Say("%s", newPath.c_str());
        } else {
          Say("5: Corrupt patch\n");
        }
        return false;
      }
      newPos += y;
      if (__builtin_add_overflow(oldPos, ReadPatchInteger(entry + 16), &oldPos)) {
        Say("Corrupt patch\n");
        return false;
      }
    }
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
                     const std::string& patchPath, std::string* md5) {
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

  OldFile old;
  unsigned mode = 0644;
  if (!old.Open(oldPath, mode)) {
    Say("%s", oldPath.c_str());
    return -1;
  }
  OutputRing ring(newPath, mode, md5 != nullptr);
  if (!ring.Start()) {
    Say("%s", newPath.c_str());
    return -1;
  }
  if (!Rebuild(header, old, ctrl, diff, header.threeBlocks ? &extra : nullptr, ring, newPath)) {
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
  if (!ring.Commit(md5)) {
    Say("%s", newPath.c_str());
    return -1;
  }
  return 0;
}
