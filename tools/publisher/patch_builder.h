#pragma once
// Binary patch builder: writes the "BSDIFF40" patches that ApplyBinaryPatch reads.
//
// The old file is indexed with a suffix array (libdivsufsort); the new file is scanned for
// long approximate matches against it, which become control entries (x, y, z) with x
// difference bytes, y extra bytes and an old-position move z. The control, difference and extra
// blocks are each one bzip2 stream (900 kB blocks), compressed to temporary files as the entries
// are produced and never held whole. The result is never larger than the plain patch that
// carries the whole new file as extra bytes: both are built (the plain one on a second thread)
// and the smaller kept.
//
// Memory: the suffix array takes 4 bytes per old byte, so large files are diffed window by
// window. A new file larger than the window is cut into windows of that size; each is diffed
// against the old bytes around the place where the previous window's last match ended (the
// matching window of the old file), reaching `overlap` bytes further on both sides so that data
// moved across a border, or shifted by insertions and deletions, is still found. Between two
// windows one control entry (0, 0, z) moves the old position to the next old window. Peak memory
// is about window + (window + 2 x overlap) x 5 bytes, whatever the file sizes. The patches stay
// plain BSDIFF40: every patcher, ours and Debian's, reads them.
//
// The reader takes only 32 bits of every patch integer, so both files must stay below 2 GiB.

#include <cstdint>
#include <string>

// Largest old or new file a patch can describe.
constexpr std::uint64_t kMaxPatchFileSize = 0x7fffffff;

struct PatchOptions {
  // New bytes diffed at once. 256 MiB keeps a window's suffix array, its old bytes and its new
  // bytes under 2 GiB together; files up to this size are diffed whole.
  std::uint64_t window = 256ull << 20;
  // How far an old window reaches past its matching new window on each side: more than the
  // largest insertion or deletion expected between two windows.
  std::uint64_t overlap = 16ull << 20;
};

// Builds the patch that turns `oldData` into `newData`. False with a reason when a file is too
// large or memory runs out.
bool BuildBinaryPatch(const std::string& oldData, const std::string& newData, std::string& patch,
                      std::string* reason = nullptr, const PatchOptions& options = {});

// The same for files, read by windows; the patch file is replaced only on success.
bool BuildBinaryPatchFile(const std::string& oldPath, const std::string& newPath,
                          const std::string& patchPath, std::string* reason = nullptr,
                          const PatchOptions& options = {});

// The 8-byte patch integer: 64-bit magnitude, little-endian, sign in bit 7 of byte 7.
void AppendPatchInteger(std::string& out, std::int64_t value);
