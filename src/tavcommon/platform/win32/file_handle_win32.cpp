#include <utility>

#include "tavcommon/platform/file_handle.h"
#include "tavcommon/platform/win32/file_status_win32.h"
#include "tavcommon/platform/win32/wide_text.h"

namespace {

HANDLE Native(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// One ReadFile or WriteFile moves at most this much: the calls count bytes in a DWORD.
constexpr std::size_t kMaxTransfer = 1u << 30;

OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED overlapped{};
  overlapped.Offset = static_cast<DWORD>(offset);
  overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return overlapped;
}

}  // namespace

bool FileHandle::Open(const std::string& path, Access access, bool* existed) {
  Close();
  if (existed) *existed = false;
  const std::wstring wide = Widen(path);
  if (wide.empty()) return false;
  DWORD desired = GENERIC_READ;
  DWORD disposition = OPEN_EXISTING;
  switch (access) {
    case Access::kRead:
      break;
    case Access::kCreateNew:
      desired = GENERIC_WRITE;
      disposition = CREATE_NEW;
      break;
    case Access::kReadWrite:
      desired = GENERIC_READ | GENERIC_WRITE;
      break;
    case Access::kCreateReadWrite:
      desired = GENERIC_READ | GENERIC_WRITE;
      disposition = CREATE_ALWAYS;
      break;
  }
  // Others may read, rename and delete the file while it is open, as on POSIX.
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE handle = CreateFileW(wide.c_str(), desired, share, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (existed) *existed = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
    return false;
  }
  m_handle = reinterpret_cast<std::intptr_t>(handle);
  return true;
}

std::int64_t FileHandle::ReadSomeAt(void* buffer, std::size_t length, std::uint64_t offset) const {
  OVERLAPPED overlapped = At(offset);
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(length < kMaxTransfer ? length : kMaxTransfer);
  if (!ReadFile(Native(m_handle), buffer, want, &got, &overlapped)) {
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  }
  return got;
}

bool FileHandle::WriteAt(const void* bytes, std::size_t length, std::uint64_t offset) const {
  const unsigned char* at = static_cast<const unsigned char*>(bytes);
  while (length > 0) {
    OVERLAPPED overlapped = At(offset);
    DWORD put = 0;
    const DWORD want = static_cast<DWORD>(length < kMaxTransfer ? length : kMaxTransfer);
    if (!WriteFile(Native(m_handle), at, want, &put, &overlapped) || put == 0) return false;
    at += put;
    length -= put;
    offset += put;
  }
  return true;
}

bool FileHandle::Write(const void* bytes, std::size_t length) const {
  const unsigned char* at = static_cast<const unsigned char*>(bytes);
  while (length > 0) {
    DWORD put = 0;
    const DWORD want = static_cast<DWORD>(length < kMaxTransfer ? length : kMaxTransfer);
    if (!WriteFile(Native(m_handle), at, want, &put, nullptr) || put == 0) return false;
    at += put;
    length -= put;
  }
  return true;
}

bool FileHandle::Status(FileStatus* status) const {
  return StatusOfHandle(Native(m_handle), status);
}

bool FileHandle::SetSize(std::uint64_t size) const {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  return SetFileInformationByHandle(Native(m_handle), FileEndOfFileInfo, &end, sizeof(end)) != 0;
}

bool FileHandle::SetMode(unsigned) const { return true; }

void FileHandle::AdviseSequential() const {}

bool FileHandle::Close() {
  if (m_handle == kClosed) return true;
  return CloseHandle(Native(std::exchange(m_handle, kClosed))) != 0;
}
