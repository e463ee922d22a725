/*
 * Repeats write until every byte is taken, since one call may accept fewer, and restarts after a
 * signal.
 */
#include <unistd.h>

#include <cerrno>

#include "write_all.h"

bool WriteAll(NativeHandle file, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(file, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}
