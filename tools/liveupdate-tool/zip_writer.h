#pragma once
// A small ZIP writer over minizip for update packages: plain ZIP (no ZIP64, no encryption),
// entries stored or deflated, every entry dated 1980-01-01 so that the same input gives the
// same archive. Every entry carries Unix permission bits ("version made by" Unix and the mode in
// the external attributes): a file's own rwx bits, 0644 for entries made from memory.

#include <string>

class ZipWriter {
 public:
  ZipWriter() = default;
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Creates (replaces) the archive. False when it cannot be created.
  bool Create(const std::string& path);
  // Adds an entry with the bytes of a file or with `data`; `deflate` false stores them.
  bool AddFile(const std::string& entryName, const std::string& filePath, bool deflate);
  bool AddData(const std::string& entryName, const std::string& data, bool deflate);
  // Writes the central directory. False when any step since Create failed.
  bool Close();

  const std::string& error() const { return m_error; }

 private:
  bool OpenEntry(const std::string& entryName, bool deflate, unsigned mode);
  bool CloseEntry(bool ok);

  void* m_zip = nullptr;  // zipFile
  std::string m_path;
  std::string m_error;
};
