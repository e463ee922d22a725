#pragma once
// Builders for the package formats: binary patches, ZIP archives and manifests, written without
// external tools so that each test can shape exactly the bytes it needs.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tavcommon/bzip2_decoder.h"

// ---- binary patches -------------------------------------------------------------------------

// The 8-byte patch integer: magnitude in bytes 0 to 3 (little-endian), sign in bit 7 of byte 7.
std::string PatchInteger(std::int64_t value);
// One bzip2 stream; `level` 1 to 9 picks the block size (100,000 to 900,000 bytes).
std::string Bzip2(const std::string& data, int level = 9);
// libbz2's reading of `compressed`, stopped once `ceiling` bytes are out: true when the stream
// ended soundly (its end marker and checksums read) before that.
bool Bunzip2(const std::string& compressed, std::string& out, std::size_t ceiling = SIZE_MAX);
// The patcher's decoder on the same: `capacity` bytes asked for per call, at most `step`
// compressed bytes handed to it per read, stopped once `ceiling` bytes are out. Its last status.
Bzip2Decoder::Status DecodeBzip2(const std::string& compressed, std::string& out,
                                 std::size_t capacity, std::size_t step,
                                 std::size_t ceiling = SIZE_MAX);

struct PatchParts {
  std::string magic = "BSDIFF40";
  std::string ctrl;   // uncompressed control entries (see PatchInteger)
  std::string diff;   // uncompressed difference bytes
  std::string extra;  // uncompressed extra bytes ("BSDIFF40" only)
  std::int64_t newSize = 0;
};
// Header + bzip2 blocks; the header lengths are those of the compressed blocks.
std::string MakePatch(const PatchParts& parts);

// A "BSDIFF40" patch turning `oldData` into `newData` with one control entry: the common
// length as difference bytes, the rest of the new file as extra bytes.
std::string MakeBsdiff40(const std::string& oldData, const std::string& newData);
// A two-block patch ("BSDIFF30" or "QSUFDIFF") with one entry (x = new size, y = `seek`).
std::string MakeTwoBlockPatch(const std::string& magic, const std::string& oldData,
                              const std::string& newData, std::int64_t seek = 0);

// ---- ZIP archives ---------------------------------------------------------------------------

struct ZipItem {
  std::string name;
  std::string data;
  int method = 8;          // 0 stored, 8 deflate, anything else written as stored bytes
  bool encrypted = false;  // traditional PKWARE encryption with the empty password
  bool damaged = false;    // deflate data with a broken block type
  unsigned unixMode = 0;   // when set: made on Unix, this st_mode in the external attributes
};
std::string MakeZip(const std::vector<ZipItem>& items);

// Tampering with an archive MakeZip wrote.
void Put32At(std::string& archive, std::size_t at, std::uint32_t value);  // little-endian
// The sizes of the first entry, in its central and its local header.
std::string WithSizes(std::string archive, std::uint32_t compressed, std::uint32_t uncompressed);
std::uint32_t CompressedSize(const std::string& archive);  // of the first entry
// Six central headers (a.bin to f.bin) that all point at the one local header and stream of a
// `data` entry: a small archive whose entries claim six times its stream.
std::string SharedStream(const std::string& data);

// ---- manifests ------------------------------------------------------------------------------

std::string Md5Hex(const std::string& data);

struct ManifestItem {
  std::string fullName;
  std::string md5;
  std::string patchName;
  std::string patchType;  // written as is; empty leaves the attribute out
  std::vector<ManifestItem> children;
};
// `configAttributes` are written into the Config element as they stand (" client=\"50\"").
std::string MakeManifest(const std::vector<ManifestItem>& items,
                         const std::string& configAttributes = "");

// ---- diagnostic log -------------------------------------------------------------------------

// Switches the diagnostic log on into a file of its own (no time stamps) while it lives.
class ScopedLogFile {
 public:
  ScopedLogFile();
  ~ScopedLogFile();
  ScopedLogFile(const ScopedLogFile&) = delete;
  ScopedLogFile& operator=(const ScopedLogFile&) = delete;
  // Everything logged so far.
  std::string Text() const;

 private:
  std::string m_path;
};
