#include "tavcommon/platform/pinned_file.h"
#include "tavcommon/platform/win32/wide_text.h"

bool PinnedFile::Open(const std::string& path) {
  m_file.Close();
  m_path.clear();
  const std::wstring wide = Widen(path);
  if (wide.empty()) return false;
  // FILE_SHARE_READ alone: nobody writes, renames or deletes the file while it is held. A link
  // at the name is opened as itself and refused below.
  HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  m_file = FileHandle::Adopt(reinterpret_cast<std::intptr_t>(handle));
  if (!HoldsOneNamedRegularFile()) {
    m_file.Close();
    return false;
  }
  m_path = path;
  return true;
}
