#pragma once
// Writing a whole buffer to a descriptor, for the journal and the copies the program makes.
// Short writes are continued and interrupted ones retried; false on any other failure, with
// errno from the failing call.

#include <unistd.h>

#include <cerrno>
#include <cstddef>

inline bool WriteAll(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}
