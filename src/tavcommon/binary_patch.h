#pragma once
// Binary patch application: rebuilds a new file from an old file and a bsdiff patch.
//
// Patch layout: 32-byte header (8-byte magic, control block length, difference block length,
// new file size), then the bzip2-compressed control and difference blocks and, for "BSDIFF40",
// the bzip2-compressed extra block that runs to the end of the file. "BSDIFF30" and "QSUFDIFF"
// patches have no extra block and two integers per control entry instead of three.
//
// Every failure prints its message on stdout, writes no new file and returns non-zero; nothing
// here ends the process or throws. The new file keeps the permission bits of the old one (rwx
// only; world-writable dropped).

#include <cstddef>
#include <cstdint>
#include <string>

// 0 on success; -1 on failure (the message has been printed on stdout). With `md5`, the new
// file's MD5 digest as 32 lower-case hexadecimal digits, summed while the file is written.
// Memory stays the same whatever the sizes of the files: the old file is read through a
// read-only mapping and the new one written forward through a ring of kPatchOutputChunk-byte
// chunks.
int ApplyBinaryPatch(const std::string& oldPath, const std::string& newPath,
                     const std::string& patchPath, std::string* md5 = nullptr);

// The size of the new file's chunks (a test's files cross their borders on purpose).
constexpr std::size_t kPatchOutputChunk = 2 << 20;

// Reads one 8-byte patch integer: the magnitude is bytes 0 to 3 as a little-endian signed
// 32-bit value, negated when bit 7 of byte 7 is set; bytes 4 to 6 are ignored.
std::int64_t ReadPatchInteger(const unsigned char* bytes);
