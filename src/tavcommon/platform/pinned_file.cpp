/*
 * Checks and copies a file through its open handle, so the name is not looked up again. The copy
 * reads at explicit offsets and leaves no shared position moved.
 */
#include "tavcommon/platform/pinned_file.h"

#include "tavcommon/platform/file_system.h"

namespace {

// One read of the copy; the attachments are log archives of a few hundred kilobytes.
constexpr std::size_t kCopyBlock = 1 << 16;

}  // namespace

std::string PinnedFile::ReaderPath() const { return IsOpen() ? m_path : std::string(); }

bool PinnedFile::HoldsOneNamedRegularFile() const {
  FileStatus status;
  return m_file.Status(&status) && status.regular && status.links == 1;
}

bool PinnedFile::CopyTo(const std::string& target) const {
  if (!IsOpen()) return false;
  FileHandle out;
  // A refused target returns before the clean-up below, so a file that was already there is not
  // removed.
  if (!out.Open(target, FileHandle::Access::kCreateNew)) return false;
  bool ok = out.SetMode(0600);
  std::string buffer(kCopyBlock, '\0');
  for (std::uint64_t offset = 0; ok;) {
    const std::int64_t got = m_file.ReadSomeAt(&buffer[0], buffer.size(), offset);
    if (got == 0) break;
    ok = got > 0 && out.Write(buffer.data(), static_cast<std::size_t>(got));
    offset += static_cast<std::uint64_t>(got);
  }
  // Close comes first so that it runs even after an error, and its own failure spoils the copy
  // too.
  ok = out.Close() && ok;
  if (!ok) RemoveFile(target);
  return ok;
}
