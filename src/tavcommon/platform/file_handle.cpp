// The platform-independent half of FileHandle.
#include "tavcommon/platform/file_handle.h"

#include <utility>

// The source is left closed, so its destructor cannot close the handle that moved here.
FileHandle::FileHandle(FileHandle&& other) noexcept
    : m_handle(std::exchange(other.m_handle, kClosed)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  // Without this test a self-move would close the handle and lose it.
  if (this != &other) {
    Close();
    m_handle = std::exchange(other.m_handle, kClosed);
  }
  return *this;
}

FileHandle FileHandle::Adopt(std::intptr_t handle) {
  FileHandle file;
  file.m_handle = handle;
  return file;
}

// Loops because one read may return fewer bytes than asked: 4 of 10 leaves 6 to read at offset +
// 4. On false the buffer may be partly filled.
bool FileHandle::ReadAt(void* buffer, std::size_t length, std::uint64_t offset) const {
  unsigned char* at = static_cast<unsigned char*>(buffer);
  while (length > 0) {
    const std::int64_t n = ReadSomeAt(at, length, offset);
    if (n <= 0) return false;
    at += n;
    length -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}
