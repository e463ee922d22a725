#pragma once
// A private temporary folder for one test, removed with everything in it at the end.

#include <string>

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder, ending in "/".
  const std::string& path() const { return m_path; }
  // path() + relative name.
  std::string operator/(const std::string& name) const { return m_path + name; }

 private:
  std::string m_path;
};

// Small file helpers for tests.
void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
