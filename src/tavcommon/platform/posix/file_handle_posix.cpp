/*
 * Implements FileHandle on a file descriptor stored as an integer. Reads and writes at an offset
 * use pread and pwrite, which leave the descriptor's position alone; Write advances it. Calls
 * interrupted by a signal are repeated.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "tavcommon/platform/file_handle.h"
#include "tavcommon/platform/posix/file_status_posix.h"

namespace {

int Descriptor(std::intptr_t handle) { return static_cast<int>(handle); }

int OpenFlags(FileHandle::Access access) {
  switch (access) {
    case FileHandle::Access::kRead:
      return O_RDONLY;
    case FileHandle::Access::kCreateNew:
      // O_EXCL makes the test and the creation one step, and refuses a link at the name even when
      // it points nowhere.
      return O_WRONLY | O_CREAT | O_EXCL;
    case FileHandle::Access::kReadWrite:
      return O_RDWR;
    case FileHandle::Access::kCreateReadWrite:
      return O_RDWR | O_CREAT | O_TRUNC;
  }
  return O_RDONLY;
}

}  // namespace

bool FileHandle::Open(const std::string& path, Access access, bool* existed) {
  Close();
  if (existed) *existed = false;
  // New files get 0666 less the umask, as with fopen; SetMode narrows them where it matters.
  const int fd = open(path.c_str(), OpenFlags(access) | O_CLOEXEC, 0666);
  if (fd < 0) {
    // errno is read straight after open, before another call can change it.
    if (existed) *existed = errno == EEXIST;
    return false;
  }
  m_handle = fd;
  return true;
}

std::int64_t FileHandle::ReadSomeAt(void* buffer, std::size_t length, std::uint64_t offset) const {
  for (;;) {
    const ssize_t n = pread(Descriptor(m_handle), buffer, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // A short count is passed on as it is; ReadAt is the one that loops until the length is met.
    return n;
  }
}

bool FileHandle::WriteAt(const void* bytes, std::size_t length, std::uint64_t offset) const {
  const unsigned char* at = static_cast<const unsigned char*>(bytes);
  while (length > 0) {
    const ssize_t n = pwrite(Descriptor(m_handle), at, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes written while some remain counts as a failure, or the loop could spin for ever.
    // Earlier pieces stay in the file.
    if (n <= 0) return false;
    at += n;
    length -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

// Like WriteAt, but each piece lands where the last one ended because the kernel moves the
// position.
bool FileHandle::Write(const void* bytes, std::size_t length) const {
  const unsigned char* at = static_cast<const unsigned char*>(bytes);
  while (length > 0) {
    const ssize_t n = write(Descriptor(m_handle), at, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

bool FileHandle::Status(FileStatus* status) const {
  struct stat st;
  if (fstat(Descriptor(m_handle), &st) != 0) return false;
  *status = StatusOf(st);
  return true;
}

// Shrinking drops the tail; growing adds bytes that read as zero.
bool FileHandle::SetSize(std::uint64_t size) const {
  return ftruncate(Descriptor(m_handle), static_cast<off_t>(size)) == 0;
}

bool FileHandle::SetMode(unsigned mode) const {
  return fchmod(Descriptor(m_handle), static_cast<mode_t>(mode)) == 0;
}

void FileHandle::AdviseSequential() const {
  // A length of 0 means up to the end of the file. The result is ignored, since reading works
  // without the hint.
  posix_fadvise(Descriptor(m_handle), 0, 0, POSIX_FADV_SEQUENTIAL);
}

bool FileHandle::Close() {
  if (m_handle == kClosed) return true;
  // The handle is marked closed before close reports, so a later call cannot close a descriptor
  // number the system has since reused, even after a failure.
  const bool ok = close(Descriptor(std::exchange(m_handle, kClosed))) == 0;
  return ok;
}
