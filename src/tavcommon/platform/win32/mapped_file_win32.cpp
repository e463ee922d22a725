#include "tavcommon/platform/mapped_file.h"
#include "tavcommon/platform/win32/file_status_win32.h"
#include "tavcommon/platform/win32/wide_text.h"

bool MappedFile::Open(const std::string& path, FileStatus* status) {
  Release();
  const std::wstring wide = Widen(path);
  if (wide.empty()) return false;
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = StatusOfHandle(file, status) && status->regular;
  if (ok && status->size > 0) {
    // The view holds the mapping's own reference to the file, so the file handle may go.
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    const void* view = mapping ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
    ok = view != nullptr;
    if (ok) {
      m_bytes = static_cast<const unsigned char*>(view);
      m_size = static_cast<std::int64_t>(status->size);
      m_mapping = mapping;
    } else if (mapping) {
      CloseHandle(mapping);
    }
  }
  CloseHandle(file);
  return ok;
}

void MappedFile::Release() {
  if (m_bytes) UnmapViewOfFile(m_bytes);
  if (m_mapping) CloseHandle(static_cast<HANDLE>(m_mapping));
  m_bytes = nullptr;
  m_mapping = nullptr;
  m_size = 0;
}
