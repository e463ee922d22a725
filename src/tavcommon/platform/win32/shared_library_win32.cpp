#include "tavcommon/platform/shared_library.h"
#include "tavcommon/platform/win32/wide_text.h"

bool SharedLibrary::Open(const std::string& path, std::string* reason) {
  Close();
  const std::wstring wide = Widen(path);
  // The library's own dependencies are looked for beside it, not in the current folder.
  HMODULE module =
      wide.empty() ? nullptr : LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) {
    if (reason) *reason = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  m_library = module;
  return true;
}

void* SharedLibrary::Find(const char* name) const {
  return m_library ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(m_library), name))
                   : nullptr;
}

void SharedLibrary::Close() {
  if (m_library) FreeLibrary(static_cast<HMODULE>(m_library));
  m_library = nullptr;
}
