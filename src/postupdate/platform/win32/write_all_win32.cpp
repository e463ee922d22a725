#include <windows.h>

#include "platform/win32/nt_file.h"
#include "write_all.h"

bool WriteAll(NativeHandle file, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    // WriteFile takes a DWORD count: a whole buffer goes in pieces of at most 1 GiB.
    const DWORD piece = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(file, bytes, piece, &written, nullptr)) {
      SetErrnoFromWin32(GetLastError());
      return false;
    }
    if (written == 0) return false;
    bytes += written;
    size -= written;
  }
  return true;
}
