#pragma once
// A library loaded at run time: dlopen/dlsym on POSIX, LoadLibraryW/GetProcAddress on Windows.

#include <string>

class SharedLibrary {
 public:
  SharedLibrary() = default;
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
  ~SharedLibrary() { Close(); }

  // Loads the library at the UTF-8 `path` (nothing is searched for); false with the system's
  // reason.
  bool Open(const std::string& path, std::string* reason);
  // The exported function's address, or null.
  void* Find(const char* name) const;
  // Leaves the library loaded for the rest of the process.
  void Keep() { m_library = nullptr; }
  void Close();

 private:
  void* m_library = nullptr;
};
