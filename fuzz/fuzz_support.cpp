/*
 * Gives the fuzz targets a scratch folder created on first use, with helpers that prepare
 * subfolders and input files in it.
 */
#include "fuzz_support.h"

#include <cstdio>

#include "support/temp_dir.h"
#include "tavcommon/file_rules.h"

const std::string& FuzzFolder() {
  static const TempDir folder;
  return folder.path();
}

std::string FreshFolder(const std::string& name) {
  const std::string folder = FuzzFolder() + name + "/";
  // Deleting first keeps files left by an earlier input from influencing the next.
  if (DirectoryExists(folder)) DeleteTree(folder, kDeleteAll);
  CreateFoldersAlongPath(folder);
  return folder;
}

std::string WriteInput(const std::string& path, const std::uint8_t* data, std::size_t size) {
  WriteFile(path, std::string(reinterpret_cast<const char*>(data), size));
  return path;
}

void SilenceStdout() {
  if (!std::freopen("/dev/null", "w", stdout)) std::perror("stdout");
}
