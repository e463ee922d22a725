/*
 * Maps a whole file privately and read-only; the object owns the mapping until Release or the next
 * Open.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "tavcommon/platform/mapped_file.h"
#include "tavcommon/platform/posix/file_status_posix.h"

bool MappedFile::Open(const std::string& path, FileStatus* status) {
  Release();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok) *status = StatusOf(st);
  // mmap rejects a length of 0, so an empty file succeeds without a mapping.
  if (ok && st.st_size > 0) {
    void* map = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ok = map != MAP_FAILED;
    if (ok) {
      m_bytes = static_cast<const unsigned char*>(map);
      m_size = st.st_size;
      // Mostly read forward; moves jump, so read-ahead is welcome but not relied on.
      madvise(map, static_cast<std::size_t>(m_size), MADV_WILLNEED);
    }
  }
  // The mapping outlives the descriptor, so it is closed on success and failure alike.
  close(fd);
  return ok;
}

void MappedFile::Release() {
  // Null bytes mean nothing is mapped, which makes repeated calls harmless.
  if (m_bytes) munmap(const_cast<unsigned char*>(m_bytes), static_cast<std::size_t>(m_size));
  m_bytes = nullptr;
  m_size = 0;
}
