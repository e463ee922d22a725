// Binary patch application. The three compressed blocks are independent bzip2 streams: each is
// decoded on a thread of its own into a short queue of chunks, so decoding overlaps with the
// other blocks and with the patching loop, and no more than a few chunks of any block are held
// at once. Positions are 64-bit throughout.
#include "tavcommon/binary_patch.h"

#include <bzlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "tavcommon/file_rules.h"

namespace {

constexpr std::size_t kHeaderSize = 32;
constexpr std::size_t kChunkSize = 1 << 20;
constexpr std::size_t kQueuedChunks = 4;
constexpr std::size_t kInputSize = 1 << 16;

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
    const int status = BZ2_bzDecompressInit(&m_bz, 0, 0);
    if (status != BZ_OK) {
      Say("%d", status);
      Say("bzreadopen");
      return false;
    }
    m_bzOpen = true;
    try {
      m_thread = std::thread(&BlockStream::Produce, this);
    } catch (const std::system_error&) {
      Say("%d", BZ_MEM_ERROR);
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
      if (m_currentPos == m_current.size() && !NextChunk()) break;
      const std::size_t n = std::min(length - got, m_current.size() - m_currentPos);
      std::memcpy(out + got, m_current.data() + m_currentPos, n);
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
    if (m_bzOpen) BZ2_bzDecompressEnd(&m_bz);
    m_bzOpen = false;
    return !m_file || std::fclose(m_file.release()) == 0;
  }

 private:
  enum class State { kRunning, kEnded, kTruncated, kDamaged };

  // Takes the next decoded chunk into m_current; false when none will come.
  bool NextChunk() {
    std::unique_lock<std::mutex> lock(m_lock);
    if (!m_current.empty()) m_spare.push_back(std::move(m_current));
    m_current.clear();
    m_currentPos = 0;
    m_changed.wait(lock, [&] { return !m_ready.empty() || m_state != State::kRunning; });
    if (m_ready.empty()) return false;
    m_current = std::move(m_ready.front());
    m_ready.erase(m_ready.begin());
    m_changed.notify_all();
    return true;
  }

  void Produce() {
    std::vector<char> input(kInputSize);
    for (;;) {
      std::vector<unsigned char> chunk;
      {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [&] { return m_stop || m_ready.size() < kQueuedChunks; });
        if (m_stop) return;
        if (!m_spare.empty()) {
          chunk = std::move(m_spare.back());
          m_spare.pop_back();
        }
      }
      State state = State::kRunning;
      try {
        chunk.resize(kChunkSize);
        state = Decode(chunk, input);
      } catch (const std::bad_alloc&) {
        chunk.clear();
        state = State::kDamaged;
      }
      {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!chunk.empty()) m_ready.push_back(std::move(chunk));
        m_state = state;
      }
      m_changed.notify_all();
      if (state != State::kRunning) return;
    }
  }

  // Fills `chunk` (shrinking it to what was produced); the stream's state afterwards.
  State Decode(std::vector<unsigned char>& chunk, std::vector<char>& input) {
    m_bz.next_out = reinterpret_cast<char*>(chunk.data());
    m_bz.avail_out = static_cast<unsigned>(chunk.size());
    State state = State::kRunning;
    while (m_bz.avail_out > 0) {
      if (m_bz.avail_in == 0 && m_remaining > 0) {
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::int64_t>(m_remaining, static_cast<std::int64_t>(input.size())));
        const std::size_t got = std::fread(input.data(), 1, want, m_file.get());
        if (got == 0 && std::ferror(m_file.get())) {
          state = State::kDamaged;
          break;
        }
        if (got < want) m_remaining = 0;  // the file ends inside the block
        else m_remaining -= static_cast<std::int64_t>(got);
        m_bz.next_in = input.data();
        m_bz.avail_in = static_cast<unsigned>(got);
      }
      const unsigned outBefore = m_bz.avail_out;
      const int status = BZ2_bzDecompress(&m_bz);
      if (status == BZ_STREAM_END) {
        state = State::kEnded;
        break;
      }
      if (status != BZ_OK) {
        state = State::kDamaged;
        break;
      }
      if (m_bz.avail_in == 0 && m_remaining == 0 && m_bz.avail_out == outBefore) {
        state = State::kTruncated;
        break;
      }
    }
    chunk.resize(chunk.size() - m_bz.avail_out);
    return state;
  }

  FilePtr m_file;
  bz_stream m_bz{};
  bool m_bzOpen = false;
  std::int64_t m_remaining = 0;
  std::thread m_thread;

  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::vector<unsigned char>> m_ready;  // decoded, in order
  std::vector<std::vector<unsigned char>> m_spare;  // consumed, for reuse
  State m_state = State::kRunning;
  bool m_stop = false;

  std::vector<unsigned char> m_current;  // the consumer's chunk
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

struct Buffer {
  std::unique_ptr<unsigned char[]> bytes;
  std::int64_t size = 0;
};

bool Allocate(Buffer& buffer, std::int64_t size) {
  buffer.bytes.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(size) + 1]);
  buffer.size = size;
  return buffer.bytes != nullptr;
}

bool ReadWholeFile(const std::string& path, Buffer& buffer) {
  FilePtr file = OpenForReading(path);
  if (!file) return false;
  const std::int64_t size = RegularFileSize(file.get());
  if (size < 0 || !Allocate(buffer, size)) return false;
  return std::fread(buffer.bytes.get(), 1, static_cast<std::size_t>(size), file.get()) ==
         static_cast<std::size_t>(size);
}

bool WriteWholeFile(const std::string& path, const Buffer& buffer) {
  const std::string native = NativePath(path);
  std::FILE* file = std::fopen(native.c_str(), "wb");
  if (!file) return false;
  const std::size_t size = static_cast<std::size_t>(buffer.size);
  bool ok = std::fwrite(buffer.bytes.get(), 1, size, file) == size;
  ok = std::fclose(file) == 0 && ok;
  if (!ok) std::remove(native.c_str());  // no partial new file is left behind
  return ok;
}

// new[0, count) += old[oldPos, oldPos + count) where the old range lies inside the old file.
void AddOldBytes(unsigned char* out, const Buffer& old, std::int64_t oldPos, std::int64_t count) {
  const std::int64_t begin = std::max<std::int64_t>(oldPos, 0);
  const std::int64_t end = std::min<std::int64_t>(oldPos + count, old.size);
  const unsigned char* in = old.bytes.get();
  for (std::int64_t i = begin; i < end; ++i) out[i - oldPos] += in[i];
}

// Steps 10 and 11: rebuilds the new file's bytes from the blocks.
bool Rebuild(const PatchHeader& header, const Buffer& old, Buffer& out, BlockStream& ctrl,
             BlockStream& diff, BlockStream* extra) {
  const int integers = header.threeBlocks ? 3 : 2;
  std::int64_t newPos = 0;
  std::int64_t oldPos = 0;
  unsigned char* bytes = out.bytes.get();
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
  const std::uint32_t low = static_cast<std::uint32_t>(bytes[0]) |
                            static_cast<std::uint32_t>(bytes[1]) << 8 |
                            static_cast<std::uint32_t>(bytes[2]) << 16 |
                            static_cast<std::uint32_t>(bytes[3]) << 24;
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
  if (!ReadWholeFile(oldPath, old)) {
    Say("%s", oldPath.c_str());
    return -1;
  }
  Buffer out;
  if (!Allocate(out, header.newSize)) {
    Say("%s", newPath.c_str());
    return -1;
  }
  if (!Rebuild(header, old, out, ctrl, diff, header.threeBlocks ? &extra : nullptr)) return -1;
  old = Buffer();

  const bool closed = ctrl.Close() & diff.Close() & extra.Close();
  if (!closed) {
    Say("Problem closing %s", patchPath.c_str());
    return -1;
  }
  if (!WriteWholeFile(newPath, out)) {
    Say("%s", newPath.c_str());
    return -1;
  }
  return 0;
}
