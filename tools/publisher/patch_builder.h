#pragma once
// Binary patch builder: writes the "BSDIFF40" patches that ApplyBinaryPatch reads.
//
// The old file is indexed with a suffix array (libdivsufsort); the new file is scanned for
// long approximate matches against it, which become control entries (x, y, z) with x
// difference bytes, y extra bytes and an old-position move z. The control, difference and extra
// blocks are each one bzip2 stream (900 kB blocks). The result is never larger than the plain
// patch that carries the whole new file as extra bytes: both are built and the smaller kept.
//
// The reader takes only 32 bits of every patch integer, so both files must stay below 2 GiB.

#include <cstdint>
#include <string>

// Largest old or new file a patch can describe.
constexpr std::uint64_t kMaxPatchFileSize = 0x7fffffff;

// Builds the patch that turns `oldData` into `newData`. False with a reason when a file is too
// large or memory runs out.
bool BuildBinaryPatch(const std::string& oldData, const std::string& newData, std::string& patch,
                      std::string* reason = nullptr);

// The same for files; the patch file is replaced only on success.
bool BuildBinaryPatchFile(const std::string& oldPath, const std::string& newPath,
                          const std::string& patchPath, std::string* reason = nullptr);

// The 8-byte patch integer: 64-bit magnitude, little-endian, sign in bit 7 of byte 7.
void AppendPatchInteger(std::string& out, std::int64_t value);
