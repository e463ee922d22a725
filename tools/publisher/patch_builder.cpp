#include "publisher/patch_builder.h"

#include <bzlib.h>
#include <divsufsort.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <new>
#include <stdexcept>
#include <vector>

#include "tavcommon/file_rules.h"

namespace {

using Bytes = const unsigned char*;

void SetReason(std::string* reason, const std::string& text) {
  if (reason) *reason = text;
}

// Where compressed bytes go: a file or a string. Throws when they cannot be kept.
using ByteOut = std::function<void(const char* bytes, std::size_t size)>;

ByteOut ToString(std::string& text) {
  return [&text](const char* bytes, std::size_t size) { text.append(bytes, size); };
}

ByteOut ToFile(std::FILE* file) {
  return [file](const char* bytes, std::size_t size) {
    if (std::fwrite(bytes, 1, size, file) != size)
      throw std::runtime_error("cannot write a patch block");
  };
}

// One bzip2 stream at the largest block size, as the patch reader expects, compressed as its
// bytes arrive: nothing but libbz2's own block is held.
class Bzip2Writer {
 public:
  explicit Bzip2Writer(ByteOut out) : m_out(std::move(out)), m_buffer(1 << 16) {
    const int rc = BZ2_bzCompressInit(&m_stream, 9, 0, 0);
    if (rc == BZ_MEM_ERROR) throw std::bad_alloc();
    if (rc != BZ_OK)
      throw std::runtime_error("bzip2 compression failed (" + std::to_string(rc) + ")");
  }
  ~Bzip2Writer() { BZ2_bzCompressEnd(&m_stream); }
  Bzip2Writer(const Bzip2Writer&) = delete;
  Bzip2Writer& operator=(const Bzip2Writer&) = delete;

  void Write(const void* bytes, std::size_t size) {
    const char* at = static_cast<const char*>(bytes);
    while (size > 0) {
      // libbz2 counts in 32 bits.
      const unsigned n = static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30));
      m_stream.next_in = const_cast<char*>(at);
      m_stream.avail_in = n;
      while (m_stream.avail_in > 0) Step(BZ_RUN, BZ_RUN_OK);
      at += n;
      size -= n;
    }
  }

  // Ends the stream; the compressed size is then final.
  void Finish() {
    while (Step(BZ_FINISH, BZ_FINISH_OK) != BZ_STREAM_END) {
    }
  }

  std::uint64_t size() const { return m_size; }

 private:
  int Step(int action, int expected) {
    m_stream.next_out = m_buffer.data();
    m_stream.avail_out = static_cast<unsigned>(m_buffer.size());
    const int rc = BZ2_bzCompress(&m_stream, action);
    if (rc != expected && rc != BZ_STREAM_END) {
      throw std::runtime_error("bzip2 compression failed (" + std::to_string(rc) + ")");
    }
    const std::size_t produced = m_buffer.size() - m_stream.avail_out;
    if (produced > 0) m_out(m_buffer.data(), produced);
    m_size += produced;
    return rc;
  }

  ByteOut m_out;
  bz_stream m_stream{};
  std::vector<char> m_buffer;
  std::uint64_t m_size = 0;
};

// The three blocks of a patch as they are produced, each compressed on the way. Tracks where
// the patcher's old position will be, so that consecutive windows can be joined.
class PatchStreams {
 public:
  PatchStreams(ByteOut ctrl, ByteOut diff, ByteOut extra)
      : m_ctrl(std::move(ctrl)), m_diff(std::move(diff)), m_extra(std::move(extra)) {}

  // One control entry: `x` difference bytes (new - old at the old position), then `y` extra
  // bytes, then a move of the old position by `z`.
  void Entry(const unsigned char* newBytes, const unsigned char* oldBytes, std::int64_t x,
             const unsigned char* extra, std::int64_t y, std::int64_t z) {
    std::string entry;
    AppendPatchInteger(entry, x);
    AppendPatchInteger(entry, y);
    AppendPatchInteger(entry, z);
    m_ctrl.Write(entry.data(), entry.size());
    for (std::int64_t at = 0; at < x;) {
      const std::int64_t n = std::min<std::int64_t>(x - at, kDiffPiece);
      for (std::int64_t i = 0; i < n; ++i) {
        m_piece[static_cast<std::size_t>(i)] =
            static_cast<unsigned char>(newBytes[at + i] - oldBytes[at + i]);
      }
      m_diff.Write(m_piece, static_cast<std::size_t>(n));
      at += n;
    }
    m_extra.Write(extra, static_cast<std::size_t>(y));
    m_oldPos += x;
    m_alignedOldPos = m_oldPos;
    m_oldPos += z;
  }

  // An entry that only moves the old position to `oldPos`.
  void MoveTo(std::int64_t oldPos) {
    if (oldPos != m_oldPos) Entry(nullptr, nullptr, 0, nullptr, 0, oldPos - m_oldPos);
  }

  void Finish() {
    m_ctrl.Finish();
    m_diff.Finish();
    m_extra.Finish();
  }

  // The patcher's old position, and where it stood right after the last difference run: the
  // old byte that lines up with the next new byte, as far as the last match tells.
  std::int64_t oldPos() const { return m_oldPos; }
  std::int64_t alignedOldPos() const { return m_alignedOldPos; }
  std::uint64_t size() const { return m_ctrl.size() + m_diff.size() + m_extra.size(); }
  std::uint64_t ctrlSize() const { return m_ctrl.size(); }
  std::uint64_t diffSize() const { return m_diff.size(); }

 private:
  static constexpr std::int64_t kDiffPiece = 1 << 16;
  Bzip2Writer m_ctrl, m_diff, m_extra;
  unsigned char m_piece[kDiffPiece];
  std::int64_t m_oldPos = 0;
  std::int64_t m_alignedOldPos = 0;
};

// Finds, for a position of the new file, the longest match in the old file with the suffix
// array, and extends matches into the control entries of the patch.
class Differ {
 public:
  Differ(Bytes oldData, std::size_t oldSize, Bytes newData, std::size_t newSize)
      : m_old(oldData),
        m_oldSize(static_cast<std::int64_t>(oldSize)),
        m_new(newData),
        m_newSize(static_cast<std::int64_t>(newSize)),
        m_index(oldSize + 1) {
    // m_index[0] is the empty suffix, which sorts first; the sorted suffixes follow.
    m_index[0] = static_cast<saidx_t>(m_oldSize);
    if (m_oldSize > 0 &&
        divsufsort(m_old, m_index.data() + 1, static_cast<saidx_t>(m_oldSize)) != 0) {
      throw std::bad_alloc();
    }
  }

  // Emits the entries that turn the old bytes into the new ones, the old position counted from
  // the first old byte given.
  void Run(PatchStreams& out) {
    std::int64_t scan = 0, length = 0, pos = 0;
    std::int64_t lastScan = 0, lastPos = 0, lastOffset = 0;
    while (scan < m_newSize) {
      std::int64_t oldScore = 0;
      scan += length;
      // Look for the next match that beats simply continuing the previous alignment.
      for (std::int64_t scored = scan; scan < m_newSize; ++scan) {
        length = Search(scan, pos);
        for (; scored < scan + length; ++scored) {
          if (SameAtOffset(scored, lastOffset)) ++oldScore;
        }
        if ((length == oldScore && length != 0) || length > oldScore + 8) break;
        if (SameAtOffset(scan, lastOffset)) --oldScore;
      }
      if (length == oldScore && scan != m_newSize) continue;

      // Extend the previous match forwards and this one backwards; split any overlap.
      std::int64_t forward = 0;
      for (std::int64_t i = 0, same = 0, best = 0;
           lastScan + i < scan && lastPos + i < m_oldSize;) {
        if (m_old[lastPos + i] == m_new[lastScan + i]) ++same;
        ++i;
        if (same * 2 - i > best * 2 - forward) {
          best = same;
          forward = i;
        }
      }
      std::int64_t backward = 0;
      if (scan < m_newSize) {
        for (std::int64_t i = 1, same = 0, best = 0; scan >= lastScan + i && pos >= i; ++i) {
          if (m_old[pos - i] == m_new[scan - i]) ++same;
          if (same * 2 - i > best * 2 - backward) {
            best = same;
            backward = i;
          }
        }
      }
      if (lastScan + forward > scan - backward) {
        const std::int64_t overlap = lastScan + forward - (scan - backward);
        std::int64_t shift = 0;
        for (std::int64_t i = 0, score = 0, best = 0; i < overlap; ++i) {
          if (m_new[lastScan + forward - overlap + i] == m_old[lastPos + forward - overlap + i])
            ++score;
          if (m_new[scan - backward + i] == m_old[pos - backward + i]) --score;
          if (score > best) {
            best = score;
            shift = i + 1;
          }
        }
        forward += shift - overlap;
        backward -= shift;
      }

      const std::int64_t extraLength = (scan - backward) - (lastScan + forward);
      const std::int64_t move = (pos - backward) - (lastPos + forward);
      out.Entry(m_new + lastScan, m_old + lastPos, forward, m_new + lastScan + forward, extraLength,
                scan < m_newSize ? move : 0);

      lastScan = scan - backward;
      lastPos = pos - backward;
      lastOffset = pos - scan;
    }
  }

 private:
  bool SameAtOffset(std::int64_t newPos, std::int64_t offset) const {
    const std::int64_t oldPos = newPos + offset;
    return oldPos >= 0 && oldPos < m_oldSize && m_old[oldPos] == m_new[newPos];
  }

  std::int64_t MatchLength(std::int64_t oldPos, std::int64_t newPos) const {
    const std::int64_t limit = std::min(m_oldSize - oldPos, m_newSize - newPos);
    std::int64_t n = 0;
    while (n < limit && m_old[oldPos + n] == m_new[newPos + n]) ++n;
    return n;
  }

  // Binary search over the sorted suffixes; the better of the two neighbours wins.
  std::int64_t Search(std::int64_t newPos, std::int64_t& pos) const {
    std::int64_t low = 0, high = m_oldSize;
    while (high - low >= 2) {
      const std::int64_t middle = low + (high - low) / 2;
      const std::int64_t start = m_index[middle];
      const auto n = static_cast<std::size_t>(std::min(m_oldSize - start, m_newSize - newPos));
      if (std::memcmp(m_old + start, m_new + newPos, n) < 0) {
        low = middle;
      } else {
        high = middle;
      }
    }
    const std::int64_t lowLength = MatchLength(m_index[low], newPos);
    const std::int64_t highLength = MatchLength(m_index[high], newPos);
    if (lowLength > highLength) {
      pos = m_index[low];
      return lowLength;
    }
    pos = m_index[high];
    return highLength;
  }

  Bytes m_old;
  std::int64_t m_oldSize;
  Bytes m_new;
  std::int64_t m_newSize;
  std::vector<saidx_t> m_index;
};

// A file read by ranges, with its size; the size is checked against the patch limit.
class InputFile {
 public:
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile() {
    if (m_fd >= 0) close(m_fd);
  }

  bool Open(const std::string& path, std::string* reason) {
    m_path = path;
    m_fd = open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (m_fd < 0 || fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      SetReason(reason, "cannot read " + path);
      return false;
    }
    if (static_cast<std::uint64_t>(st.st_size) > kMaxPatchFileSize) {
      SetReason(reason, path + " is 2 GiB or larger, beyond what a patch can describe");
      return false;
    }
    m_size = static_cast<std::uint64_t>(st.st_size);
    return true;
  }

  // Bytes [begin, end) into `bytes`; throws when the file changed or cannot be read.
  void Read(std::uint64_t begin, std::uint64_t end, std::vector<unsigned char>& bytes) const {
    bytes.resize(static_cast<std::size_t>(end - begin));
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n =
          pread(m_fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(begin + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0)
        throw std::runtime_error("cannot read " + m_path + " (it changed while being read?)");
      done += static_cast<std::size_t>(n);
    }
  }

  std::uint64_t size() const { return m_size; }

 private:
  std::string m_path;
  int m_fd = -1;
  std::uint64_t m_size = 0;
};

// The files' bytes for the builder: either held in memory or read by ranges from files.
struct Sources {
  Bytes oldBytes = nullptr, newBytes = nullptr;  // in memory
  std::uint64_t oldSize = 0, newSize = 0;
  const InputFile* oldFile = nullptr;  // or from files
  const InputFile* newFile = nullptr;
};

// Diffs the new file window by window (see the header) into `out`.
void DiffWindows(const Sources& in, const PatchOptions& options, PatchStreams& out) {
  const std::uint64_t window = std::max<std::uint64_t>(options.window, 1);
  const bool whole = in.oldSize <= window + 2 * options.overlap && in.newSize <= window;
  std::vector<unsigned char> oldWindow, newWindow;
  std::int64_t anchor = 0;  // the old position that lines up with the next new byte
  for (std::uint64_t newBegin = 0; newBegin < in.newSize || (newBegin == 0 && in.newSize == 0);) {
    const std::uint64_t newEnd = whole ? in.newSize : std::min(newBegin + window, in.newSize);
    std::uint64_t oldBegin = 0, oldEnd = in.oldSize;
    if (!whole) {
      const auto clampOld = [&](std::int64_t at) {
        return static_cast<std::uint64_t>(
            std::clamp<std::int64_t>(at, 0, static_cast<std::int64_t>(in.oldSize)));
      };
      const auto overlap = static_cast<std::int64_t>(options.overlap);
      oldBegin = clampOld(anchor - overlap);
      oldEnd = clampOld(anchor + static_cast<std::int64_t>(newEnd - newBegin) + overlap);
    }
    Bytes oldBytes = in.oldBytes ? in.oldBytes + oldBegin : nullptr;
    Bytes newBytes = in.newBytes ? in.newBytes + newBegin : nullptr;
    if (in.oldFile) {
      in.oldFile->Read(oldBegin, oldEnd, oldWindow);
      in.newFile->Read(newBegin, newEnd, newWindow);
      oldBytes = oldWindow.data();
      newBytes = newWindow.data();
    }
    if (newEnd > newBegin) out.MoveTo(static_cast<std::int64_t>(oldBegin));
    {
      Differ differ(oldBytes, static_cast<std::size_t>(oldEnd - oldBegin), newBytes,
                    static_cast<std::size_t>(newEnd - newBegin));
      differ.Run(out);  // the patcher's old position is absolute: oldBegin plus the moves
    }
    anchor = out.alignedOldPos();
    if (newEnd == in.newSize) break;
    newBegin = newEnd;
  }
  out.Finish();
}

// The patch file: the header, then the three compressed blocks copied from their files.
void Assemble(std::FILE* target, std::FILE* ctrl, std::FILE* diff, std::FILE* extra,
              std::uint64_t ctrlSize, std::uint64_t diffSize, std::uint64_t newSize) {
  std::string header = "BSDIFF40";
  AppendPatchInteger(header, static_cast<std::int64_t>(ctrlSize));
  AppendPatchInteger(header, static_cast<std::int64_t>(diffSize));
  AppendPatchInteger(header, static_cast<std::int64_t>(newSize));
  ToFile(target)(header.data(), header.size());
  std::vector<char> buffer(1 << 20);
  for (std::FILE* block : {ctrl, diff, extra}) {
    std::rewind(block);
    while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), block)) {
      ToFile(target)(buffer.data(), n);
    }
    if (std::ferror(block)) throw std::runtime_error("cannot read a patch block back");
  }
}

struct TemporaryFile {
  std::FILE* file = std::tmpfile();
  ~TemporaryFile() {
    if (file) std::fclose(file);
  }
};

// Builds the patch into `target`: the diffed patch or, when it would be larger, the plain one
// that carries the whole new file as extra bytes (compressed meanwhile on a thread of its own).
void BuildInto(const Sources& in, const PatchOptions& options, std::FILE* target) {
  TemporaryFile ctrl, diff, extra, plain;
  if (!ctrl.file || !diff.file || !extra.file || !plain.file) {
    throw std::runtime_error("cannot create temporary files for the patch blocks");
  }
  std::string plainCtrl;
  if (in.newSize > 0) {
    AppendPatchInteger(plainCtrl, 0);
    AppendPatchInteger(plainCtrl, static_cast<std::int64_t>(in.newSize));
    AppendPatchInteger(plainCtrl, 0);
  }
  std::string plainCtrlBlock, emptyBlock;
  {
    Bzip2Writer writer(ToString(plainCtrlBlock));
    writer.Write(plainCtrl.data(), plainCtrl.size());
    writer.Finish();
    Bzip2Writer empty(ToString(emptyBlock));
    empty.Finish();
  }
  auto plainExtra = std::async(std::launch::async, [&in, &plain] {
    Bzip2Writer writer(ToFile(plain.file));
    std::vector<unsigned char> piece;
    constexpr std::uint64_t kPiece = 16 << 20;
    for (std::uint64_t at = 0; at < in.newSize; at += kPiece) {
      const std::uint64_t end = std::min(at + kPiece, in.newSize);
      if (in.newFile) {
        in.newFile->Read(at, end, piece);
        writer.Write(piece.data(), piece.size());
      } else {
        writer.Write(in.newBytes + at, static_cast<std::size_t>(end - at));
      }
    }
    writer.Finish();
    return writer.size();
  });

  PatchStreams streams(ToFile(ctrl.file), ToFile(diff.file), ToFile(extra.file));
  DiffWindows(in, options, streams);
  const std::uint64_t plainSize = plainCtrlBlock.size() + emptyBlock.size() + plainExtra.get();
  if (streams.size() <= plainSize) {
    Assemble(target, ctrl.file, diff.file, extra.file, streams.ctrlSize(), streams.diffSize(),
             in.newSize);
    return;
  }
  std::rewind(ctrl.file);
  std::rewind(diff.file);
  for (std::FILE* file : {ctrl.file, diff.file}) {
    if (ftruncate(fileno(file), 0) != 0) throw std::runtime_error("cannot reuse a temporary file");
  }
  ToFile(ctrl.file)(plainCtrlBlock.data(), plainCtrlBlock.size());
  ToFile(diff.file)(emptyBlock.data(), emptyBlock.size());
  std::fflush(ctrl.file);
  std::fflush(diff.file);
  Assemble(target, ctrl.file, diff.file, plain.file, plainCtrlBlock.size(), emptyBlock.size(),
           in.newSize);
}

}  // namespace

void AppendPatchInteger(std::string& out, std::int64_t value) {
  std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : value;
  unsigned char bytes[8];
  for (unsigned char& byte : bytes) {
    byte = static_cast<unsigned char>(magnitude & 0xff);
    magnitude >>= 8;
  }
  if (value < 0) bytes[7] |= 0x80;
  out.append(reinterpret_cast<const char*>(bytes), sizeof(bytes));
}

bool BuildBinaryPatch(const std::string& oldData, const std::string& newData, std::string& patch,
                      std::string* reason, const PatchOptions& options) {
  if (oldData.size() > kMaxPatchFileSize || newData.size() > kMaxPatchFileSize) {
    SetReason(reason, "a file of 2 GiB or more cannot be described by a patch");
    return false;
  }
  Sources in;
  in.oldBytes = reinterpret_cast<Bytes>(oldData.data());
  in.oldSize = oldData.size();
  in.newBytes = reinterpret_cast<Bytes>(newData.data());
  in.newSize = newData.size();
  TemporaryFile built;
  try {
    if (!built.file) throw std::runtime_error("cannot create a temporary file for the patch");
    BuildInto(in, options, built.file);
    patch.clear();
    std::rewind(built.file);
    char buffer[1 << 16];
    while (const std::size_t n = std::fread(buffer, 1, sizeof(buffer), built.file)) {
      patch.append(buffer, n);
    }
    return true;
  } catch (const std::bad_alloc&) {
    SetReason(reason, "not enough memory to build the patch");
  } catch (const std::exception& e) {
    SetReason(reason, e.what());
  }
  return false;
}

bool BuildBinaryPatchFile(const std::string& oldPath, const std::string& newPath,
                          const std::string& patchPath, std::string* reason,
                          const PatchOptions& options) {
  InputFile oldFile, newFile;
  if (!oldFile.Open(oldPath, reason) || !newFile.Open(newPath, reason)) return false;
  Sources in;
  in.oldFile = &oldFile;
  in.oldSize = oldFile.size();
  in.newFile = &newFile;
  in.newSize = newFile.size();
  const std::string target = NativePath(patchPath);
  const std::string partial = target + ".part";
  std::FILE* file = std::fopen(partial.c_str(), "wb");
  bool ok = file != nullptr;
  try {
    if (ok) BuildInto(in, options, file);
  } catch (const std::bad_alloc&) {
    SetReason(reason, "not enough memory to build the patch");
    ok = false;
  } catch (const std::exception& e) {
    SetReason(reason, e.what());
    ok = false;
  }
  if (file) ok = std::fclose(file) == 0 && ok;
  if (ok) ok = std::rename(partial.c_str(), target.c_str()) == 0;
  if (!ok) {
    std::remove(partial.c_str());
    if (reason && reason->empty()) SetReason(reason, "cannot write " + patchPath);
  }
  return ok;
}
