#pragma once
// ZIP archives read in blocks: the end record is found by a backward scan, the central directory
// is read into memory and walked into entry records, and entries are read stored or
// raw-deflated, with traditional PKWARE decryption when their flag asks for it, through `pread`
// on the archive's handle. Every range is checked against the archive's size before it is used.
// Memory does not grow with the archive or its entries: the reader holds the directory, and a
// read holds one block of compressed and one block of decoded bytes (kBlockSize each), which
// the reader keeps for its next read until it goes: at most a pair for each read that ran at
// the same time as others.
//
// An entry is good only when its data gives exactly its declared size and its CRC-32 matches:
// reading never hands on more than the declared size, and an unknown method, a stream that ends
// early or runs on, or a wrong CRC-32 fails the read. Before an extraction writes anything,
// CheckBeforeExtracting proves that the archive is as long as its entries claim and that the
// declared sizes fit under the unpack limit (setting "unpack_size_limit", default 8 GiB) and
// into the destination's free space.
//
// Extracting an entry streams it into a temporary file beside its target (".unzip-" and a
// random stem, in the target's folder); only when its size and CRC-32 check out is the file
// renamed over the target, so a target is either untouched or complete, and a killed run leaves
// at most such temporary files. The target is never the archive itself (same device and inode).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tavcommon/platform/file_handle.h"

struct ZipEntry {
  std::uint16_t nMethod = 0;
  std::uint16_t nNameLen = 0;
  std::uint16_t nTime = 0;
  std::uint16_t nDate = 0;
  std::uint32_t nCrc32 = 0;
  std::uint32_t nCompressedSize = 0;
  std::uint32_t nUncompressedSize = 0;
  std::uint16_t nFlags = 0;
  std::uint16_t nVersionMadeBy = 0;       // offset 4; high byte 3: Unix attributes follow
  std::uint32_t nExternalAttributes = 0;  // offset 38; with Unix, the mode in the high 16 bits
  std::size_t pName = 0;    // offset of the name bytes in the reader's copy of the directory
  std::uint64_t pData = 0;  // offset of the entry's data in the archive
};

class Memzip {
 public:
  // Compressed bytes are read, and decoded bytes handed on, in blocks of at most this size:
  // large enough that a read or write call costs little per byte, small enough that several
  // reads at once stay far below the unpacker's memory bound.
  static constexpr std::size_t kBlockSize = 256 << 10;

  // With a password the decryption keys are set up from it; without one they are absent.
  Memzip();
  explicit Memzip(const std::string& password);
  ~Memzip();
  Memzip(const Memzip&) = delete;
  Memzip& operator=(const Memzip&) = delete;

  // Loads and parses the archive. Fails on a reader that already holds entries.
  bool Open(const std::string& path);
  int GetEntryCount() const { return static_cast<int>(m_entries.size()); }
  // The entry at `index` in central-directory order; null when out of range.
  const ZipEntry* GetEntry(int index) const;

  // The entry's uncompressed data into `buffer`; fails when the capacity is below the entry's
  // uncompressed size (so always for entries without data).
  bool ReadEntry(const ZipEntry* entry, unsigned char* buffer, std::size_t capacity) const;
  // The name and a terminating zero; fails for an empty name or a capacity below length + 1.
  bool GetEntryName(const ZipEntry* entry, char* buffer, std::size_t capacity) const;

  // The name as the log shows it: at most 519 characters, no terminating zero needed.
  std::string EntryNameText(const ZipEntry& entry) const;

  // The same with the reason of a failure (a static text) in `reason`.
  bool ReadEntry(const ZipEntry* entry, unsigned char* buffer, std::size_t capacity,
                 const char** reason) const;

  // Receives an entry's decoded bytes in order, a block at a time; false stops the read.
  using Sink = std::function<bool(const unsigned char* bytes, std::size_t size)>;
  // Reads an entry through `sink`: false with the reason (a static text) in `reason` when the
  // data is not exactly the declared size with a matching CRC-32, or when the sink refused
  // (reason kSinkRefused). The sink has then seen only part of the data, and that part may be
  // wrong. Safe on several threads at once.
  bool ReadEntryTo(const ZipEntry* entry, const Sink& sink, const char** reason) const;
  static const char kSinkRefused[];

  // Checks made before an extraction into `folder` writes anything: the entries' local headers
  // and data fit in the archive even when they share bytes; every entry with data has a known
  // method and a declared size its data can give; the sum of the declared sizes is within the
  // unpack limit and the folder's free space. False with one line in `problem` otherwise.
  bool CheckBeforeExtracting(const std::string& folder, std::string* problem) const;

  // Extracts an entry to `path` (replacing a file there) and gives it the entry's Unix
  // permission bits when it carries them (rwx only, never world-writable). Fails, with a line in
  // `problem`, when the path is the archive itself or a folder, the data is not sound ("<reason>,
  // name = <entry name>"), or the file cannot be written ("<what>, name = <path>"); `fatal`
  // tells whether the failure is more than the path's folder missing (or the path being a
  // folder), which an extraction passes over. Safe on several threads at once for different
  // paths.
  bool ExtractEntry(const ZipEntry* entry, const std::string& path, std::string* problem,
                    bool* fatal = nullptr) const;
  // The two halves of ExtractEntry, for extractions that decode several entries at once but
  // put them in place in archive order: the entry written to a temporary file beside `path`
  // (its name in `temp`), then that file renamed over `path`. A failed step removes the
  // temporary file and clears `temp`; so does DiscardStaged.
  bool StageEntry(const ZipEntry* entry, const std::string& path, std::string& temp,
                  std::string* problem, bool* fatal) const;
  bool CommitEntry(std::string& temp, const std::string& path, std::string* problem) const;
  static void DiscardStaged(std::string& temp);

  // The permission bits an entry carries (0 when it carries none), as ExtractEntry applies them.
  static unsigned EntryMode(const ZipEntry* entry);
  // The most an extraction may unpack: the setting "unpack_size_limit" in bytes, else 8 GiB.
  static std::uint64_t UnpackLimit();

  // Unpacks the archive into `folder` (entry path = folder + "\" + name). False when the
  // archive cannot be opened, fails CheckBeforeExtracting, or an entry with data cannot be read
  // whole and sound, would overwrite the archive, or cannot be created or written completely;
  // the log line names the entry. Entries without data and names that leave the folder are
  // dropped; an entry whose folder does not exist is logged and passed over (no folders are
  // created).
  static bool UnzipToFolder(const std::string& archivePath, const std::string& folder);

 private:
  struct Keys {
    std::uint32_t k0 = 305419896;
    std::uint32_t k1 = 591751049;
    std::uint32_t k2 = 878082192;
  };
  bool ReadAt(unsigned char* buffer, std::size_t length, std::uint64_t offset) const;

  class EntryBlocks;
  // A spare block, or a fresh one when none is spare; null when there is no memory for it.
  std::unique_ptr<unsigned char[]> TakeBlock() const;
  void GiveBackBlock(std::unique_ptr<unsigned char[]> block) const;

  void Release();

  FileHandle m_file;  // the archive, open for reading
  std::uint64_t m_archiveSize = 0;
  std::vector<unsigned char> m_directory;  // the central directory's bytes
  std::uint64_t m_device = 0;              // the archive file's device and inode
  std::uint64_t m_inode = 0;
  std::uint64_t m_claimed = 0;  // bytes the entries' local headers and data claim together
  std::string m_path;
  std::vector<ZipEntry> m_entries;
  std::unique_ptr<Keys> m_keys;
  mutable std::mutex m_spareLock;
  mutable std::vector<std::unique_ptr<unsigned char[]>> m_spareBlocks;  // under m_spareLock
};
