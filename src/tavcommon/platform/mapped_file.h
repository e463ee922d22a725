#pragma once
// A regular file mapped read-only into memory as a whole: mmap on POSIX, CreateFileMappingW
// and MapViewOfFile on Windows. An empty file maps to no bytes (bytes() is null, size() 0).

#include <cstdint>
#include <string>

#include "tavcommon/platform/file_handle.h"

class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile() { Release(); }

  // Maps the native `path`; false when it is not a regular file or cannot be mapped. *status
  // gets what the file is (its mode among it).
  bool Open(const std::string& path, FileStatus* status);
  void Release();

  const unsigned char* bytes() const { return m_bytes; }
  std::int64_t size() const { return m_size; }

 private:
  const unsigned char* m_bytes = nullptr;
  std::int64_t m_size = 0;
  void* m_mapping = nullptr;  // Windows: the mapping object's handle
};
