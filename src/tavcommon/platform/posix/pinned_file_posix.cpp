#include <fcntl.h>

#include "tavcommon/platform/pinned_file.h"

bool PinnedFile::Open(const std::string& path) {
  m_file.Close();
  m_path.clear();
  // O_NONBLOCK: a FIFO planted there must not hold the open; it is refused below.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  m_file = FileHandle::Adopt(fd);
  if (!HoldsOneNamedRegularFile()) {
    m_file.Close();
    return false;
  }
  m_path = "/proc/self/fd/" + std::to_string(fd);
  return true;
}
