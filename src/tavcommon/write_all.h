#pragma once
// Writing a whole buffer to a POSIX file descriptor, shared by the archive reader and the binary
// patcher (both write what they decode in blocks). Short writes are continued and interrupted
// ones retried; false on any other failure, with errno from the failing call.

#include <unistd.h>

#include <cerrno>
#include <cstddef>

inline bool WriteAll(int fd, const unsigned char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}
