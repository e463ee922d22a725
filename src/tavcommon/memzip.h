#pragma once
// ZIP archives mapped whole into memory: the end record is found by a backward scan, the central
// directory is walked into entry records, and entries are read stored or raw-deflated, with
// traditional PKWARE decryption when their flag asks for it. Every range is checked against the
// archive's bytes before it is used.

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

  // Zero-filled buffer of the uncompressed size plus one byte holding the entry's data; null
  // when it cannot be allocated or read.
  struct FreeDeleter {
    void operator()(unsigned char* bytes) const { std::free(bytes); }
  };
  using EntryData = std::unique_ptr<unsigned char, FreeDeleter>;
  EntryData ReadEntryData(const ZipEntry* entry);
  // The same with a scratch buffer of the caller's: safe on several threads at once.
  EntryData ReadEntryData(const ZipEntry* entry, std::vector<unsigned char>& scratch) const;

  // Unpacks the archive into `folder` (entry path = folder + "\" + name). False only when the
  // archive cannot be opened; single entries that fail are dropped or logged.
  static bool UnzipToFolder(const std::string& archivePath, const std::string& folder);

 private:
  struct Keys {
    std::uint32_t k0 = 305419896;
    std::uint32_t k1 = 591751049;
    std::uint32_t k2 = 878082192;
  };
  bool ReadEntryWith(const ZipEntry* entry, unsigned char* buffer, std::size_t capacity,
                     std::vector<unsigned char>& scratch) const;

  void Release();

  // The archive's bytes: a private read-only mapping of the whole file.
  const unsigned char* m_archive = nullptr;
  std::size_t m_archiveSize = 0;
  std::string m_path;
  std::vector<ZipEntry> m_entries;
  std::unique_ptr<Keys> m_keys;
  std::vector<unsigned char> m_scratch;
};
