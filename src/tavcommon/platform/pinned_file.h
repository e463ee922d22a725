#pragma once
// A file opened once for others to read by name, so that what they read is the file that was
// checked here: a regular file with one name, reached without following a link at its last
// component. Paths are native UTF-8 ones (NativePath has been applied).
//
// POSIX: the descriptor stays open and readers are handed "/proc/self/fd/N", which names the
// open file itself; a link or a second name swapped in afterwards changes nothing.
// Windows: the handle lets others read but neither write, rename nor delete the file
// (FILE_SHARE_READ alone), so while it is open its path keeps naming this file, and readers are
// handed the path.

#include <string>

#include "tavcommon/platform/file_handle.h"

class PinnedFile {
 public:
  PinnedFile() = default;
  PinnedFile(const PinnedFile&) = delete;
  PinnedFile& operator=(const PinnedFile&) = delete;

  // False, with nothing held, when `path` is a link, a folder, a device or a pipe, or has a
  // second name.
  bool Open(const std::string& path);
  bool IsOpen() const { return m_file.IsOpen(); }

  // The name another reader in this process (or a library it loaded) opens; empty when closed.
  std::string ReaderPath() const;

  // Copies the content into the new file `target` (owner-only on POSIX; it must not exist, not
  // even as a link); a partial copy is removed.
  bool CopyTo(const std::string& target) const;

 private:
  // Whether the open file is a regular one (not a link, folder, device or pipe) with one name.
  bool HoldsOneNamedRegularFile() const;

  FileHandle m_file;
  std::string m_path;
};
