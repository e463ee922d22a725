#pragma once
// ZIP archives mapped whole into memory: the end record is found by a backward scan, the central
// directory is walked into entry records, and entries are read stored or raw-deflated, with
// traditional PKWARE decryption when their flag asks for it. Every range is checked against the
// archive's bytes before it is used.
//
// An entry is good only when its data gives exactly its declared size and its CRC-32 matches:
// reading never writes past the declared size, and an unknown method, a stream that ends early
// or runs on, or a wrong CRC-32 fails the read. Before an extraction writes anything,
// CheckBeforeExtracting proves that the archive is as long as its entries claim and that the
// declared sizes fit under the unpack limit (setting "unpack_size_limit", default 8 GiB) and
// into the destination's free space. WriteEntry never writes into the archive itself (same
// device and inode), which would pull the mapped bytes from under the reader.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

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
  std::size_t pName = 0;  // offset of the name bytes in the archive
  std::size_t pData = 0;  // offset of the entry's data in the archive
};

class Memzip {
 public:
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
  bool ReadEntry(const ZipEntry* entry, unsigned char* buffer, std::size_t capacity);
  // The name and a terminating zero; fails for an empty name or a capacity below length + 1.
  bool GetEntryName(const ZipEntry* entry, char* buffer, std::size_t capacity) const;

  // The same with the reason of a failure (a static text) in `reason`.
  bool ReadEntry(const ZipEntry* entry, unsigned char* buffer, std::size_t capacity,
                 const char** reason);

  // Zero-filled buffer of the uncompressed size plus one byte holding the entry's data; null
  // when it cannot be allocated or read.
  struct FreeDeleter {
    void operator()(unsigned char* bytes) const { std::free(bytes); }
  };
  using EntryData = std::unique_ptr<unsigned char, FreeDeleter>;
  EntryData ReadEntryData(const ZipEntry* entry);
  // The same with a scratch buffer of the caller's: safe on several threads at once.
  EntryData ReadEntryData(const ZipEntry* entry, std::vector<unsigned char>& scratch) const;
  EntryData ReadEntryData(const ZipEntry* entry, std::vector<unsigned char>& scratch,
                          const char** reason) const;

  // Checks made before an extraction into `folder` writes anything: the entries' local headers
  // and data fit in the archive even when they share bytes; every entry with data has a known
  // method and a declared size its data can give; the sum of the declared sizes is within the
  // unpack limit and the folder's free space. False with one line in `problem` otherwise.
  bool CheckBeforeExtracting(const std::string& folder, std::string* problem) const;

  // Writes an entry's data to `path` (replacing a file there) and gives it the entry's Unix
  // permission bits when it carries them (rwx only, never world-writable). Fails, with a line in
  // `problem`, when the path is the archive itself or the file cannot be written; `opened` tells
  // whether the failure came after the file was opened.
  bool WriteEntry(const ZipEntry* entry, const unsigned char* data, const std::string& path,
                  std::string* problem, bool* opened = nullptr) const;

  // The permission bits an entry carries (0 when it carries none), as WriteEntry applies them.
  static unsigned EntryMode(const ZipEntry* entry);
  // The most an extraction may unpack: the setting "unpack_size_limit" in bytes, else 8 GiB.
  static std::uint64_t UnpackLimit();

  // Unpacks the archive into `folder` (entry path = folder + "\" + name). False when the
  // archive cannot be opened, fails CheckBeforeExtracting, or an entry with data cannot be read
  // whole and sound, would overwrite the archive, or cannot be written completely; the log line
  // names the entry. Entries without data and names that leave the folder are dropped; an entry
  // whose folder does not exist is logged and passed over (no folders are created).
  static bool UnzipToFolder(const std::string& archivePath, const std::string& folder);

 private:
  struct Keys {
    std::uint32_t k0 = 305419896;
    std::uint32_t k1 = 591751049;
    std::uint32_t k2 = 878082192;
  };
  bool ReadEntryWith(const ZipEntry* entry, unsigned char* buffer, std::size_t capacity,
                     std::vector<unsigned char>& scratch, const char** reason) const;

  void Release();

  // The archive's bytes: a private read-only mapping of the whole file.
  const unsigned char* m_archive = nullptr;
  std::size_t m_archiveSize = 0;
  std::uint64_t m_device = 0;  // the archive file's device and inode
  std::uint64_t m_inode = 0;
  std::uint64_t m_claimed = 0;  // bytes the entries' local headers and data claim together
  std::string m_path;
  std::vector<ZipEntry> m_entries;
  std::unique_ptr<Keys> m_keys;
  std::vector<unsigned char> m_scratch;
};
