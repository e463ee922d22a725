#include <dlfcn.h>

#include "tavcommon/platform/shared_library.h"

bool SharedLibrary::Open(const std::string& path, std::string* reason) {
  Close();
  m_library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m_library && reason) {
    const char* error = dlerror();
    *reason = error ? error : "cannot load " + path;
  }
  return m_library != nullptr;
}

void* SharedLibrary::Find(const char* name) const {
  return m_library ? dlsym(m_library, name) : nullptr;
}

void SharedLibrary::Close() {
  if (m_library) dlclose(m_library);
  m_library = nullptr;
}
