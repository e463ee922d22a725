#include "publisher/patch_builder.h"

#include <bzlib.h>
#include <divsufsort.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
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

// One bzip2 stream at the largest block size, as the patch reader expects.
std::string Compress(const std::string& data) {
  unsigned int capacity = static_cast<unsigned int>(data.size() + data.size() / 100 + 600);
  std::string out(capacity, '\0');
  const int rc = BZ2_bzBuffToBuffCompress(out.data(), &capacity, const_cast<char*>(data.data()),
                                          static_cast<unsigned int>(data.size()), 9, 0, 0);
  if (rc == BZ_MEM_ERROR) throw std::bad_alloc();
  if (rc != BZ_OK)
    throw std::runtime_error("bzip2 compression failed (" + std::to_string(rc) + ")");
  out.resize(capacity);
  return out;
}

struct PatchBlocks {
  std::string ctrl;   // uncompressed control entries
  std::string diff;   // difference bytes
  std::string extra;  // extra bytes
};

std::string Assemble(const std::string& ctrl, const std::string& diff, const std::string& extra,
                     std::int64_t newSize) {
  std::string patch = "BSDIFF40";
  AppendPatchInteger(patch, static_cast<std::int64_t>(ctrl.size()));
  AppendPatchInteger(patch, static_cast<std::int64_t>(diff.size()));
  AppendPatchInteger(patch, newSize);
  patch.reserve(patch.size() + ctrl.size() + diff.size() + extra.size());
  patch += ctrl;
  patch += diff;
  patch += extra;
  return patch;
}

// Finds, for a position of the new file, the longest match in the old file with the suffix
// array, and extends matches into the control entries of the patch.
class Differ {
 public:
  Differ(const std::string& oldData, const std::string& newData)
      : m_old(reinterpret_cast<Bytes>(oldData.data())),
        m_oldSize(static_cast<std::int64_t>(oldData.size())),
        m_new(reinterpret_cast<Bytes>(newData.data())),
        m_newSize(static_cast<std::int64_t>(newData.size())),
        m_index(oldData.size() + 1) {
    // m_index[0] is the empty suffix, which sorts first; the sorted suffixes follow.
    m_index[0] = static_cast<saidx_t>(m_oldSize);
    if (m_oldSize > 0 &&
        divsufsort(m_old, m_index.data() + 1, static_cast<saidx_t>(m_oldSize)) != 0) {
      throw std::bad_alloc();
    }
  }

  PatchBlocks Run() {
    PatchBlocks blocks;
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

      for (std::int64_t i = 0; i < forward; ++i) {
        blocks.diff.push_back(static_cast<char>(m_new[lastScan + i] - m_old[lastPos + i]));
      }
      const std::int64_t extraLength = (scan - backward) - (lastScan + forward);
      blocks.extra.append(reinterpret_cast<const char*>(m_new + lastScan + forward),
                          static_cast<std::size_t>(extraLength));
      AppendPatchInteger(blocks.ctrl, forward);
      AppendPatchInteger(blocks.ctrl, extraLength);
      AppendPatchInteger(blocks.ctrl, (pos - backward) - (lastPos + forward));

      lastScan = scan - backward;
      lastPos = pos - backward;
      lastOffset = pos - scan;
    }
    return blocks;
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

bool ReadWhole(const std::string& path, std::string& data, std::string* reason) {
  struct stat st;
  const std::string native = NativePath(path);
  if (stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    SetReason(reason, "cannot read " + path);
    return false;
  }
  if (static_cast<std::uint64_t>(st.st_size) > kMaxPatchFileSize) {
    SetReason(reason, path + " is 2 GiB or larger, beyond what a patch can describe");
    return false;
  }
  FILE* file = std::fopen(native.c_str(), "rb");
  if (!file) {
    SetReason(reason, "cannot read " + path);
    return false;
  }
  data.resize(static_cast<std::size_t>(st.st_size));
  const bool ok =
      std::fread(data.data(), 1, data.size(), file) == data.size() && std::fgetc(file) == EOF;
  std::fclose(file);
  if (!ok) SetReason(reason, "cannot read " + path + " (it changed while being read?)");
  return ok;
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
                      std::string* reason) {
  if (oldData.size() > kMaxPatchFileSize || newData.size() > kMaxPatchFileSize) {
    SetReason(reason, "a file of 2 GiB or more cannot be described by a patch");
    return false;
  }
  try {
    const auto newSize = static_cast<std::int64_t>(newData.size());
    // The plain patch (the whole new file as extra bytes) is compressed on the other core while
    // the differ runs; it is the bound the result must not exceed.
    std::string plainCtrl;
    if (newSize > 0) {
      AppendPatchInteger(plainCtrl, 0);
      AppendPatchInteger(plainCtrl, newSize);
      AppendPatchInteger(plainCtrl, 0);
    }
    auto plainExtra = std::async(std::launch::async, [&newData] { return Compress(newData); });

    PatchBlocks blocks = Differ(oldData, newData).Run();
    auto extra = std::async(std::launch::async, [&blocks] { return Compress(blocks.extra); });
    const std::string diff = Compress(blocks.diff);
    const std::string ctrl = Compress(blocks.ctrl);
    const std::string extraBlock = extra.get();
    const std::string plainBlock = plainExtra.get();

    const std::string empty = Compress(std::string());
    const std::string plainCtrlBlock = Compress(plainCtrl);
    const std::size_t plainSize = 32 + plainCtrlBlock.size() + empty.size() + plainBlock.size();
    if (32 + ctrl.size() + diff.size() + extraBlock.size() <= plainSize) {
      patch = Assemble(ctrl, diff, extraBlock, newSize);
    } else {
      patch = Assemble(plainCtrlBlock, empty, plainBlock, newSize);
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
                          const std::string& patchPath, std::string* reason) {
  std::string oldData, newData, patch;
  if (!ReadWhole(oldPath, oldData, reason) || !ReadWhole(newPath, newData, reason)) return false;
  if (!BuildBinaryPatch(oldData, newData, patch, reason)) return false;
  const std::string target = NativePath(patchPath);
  const std::string partial = target + ".part";
  FILE* file = std::fopen(partial.c_str(), "wb");
  bool ok = file && std::fwrite(patch.data(), 1, patch.size(), file) == patch.size();
  if (file) ok = std::fclose(file) == 0 && ok;
  if (ok) ok = std::rename(partial.c_str(), target.c_str()) == 0;
  if (!ok) {
    std::remove(partial.c_str());
    SetReason(reason, "cannot write " + patchPath);
  }
  return ok;
}
