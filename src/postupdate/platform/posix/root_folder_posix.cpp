/*
 * Makes a scratch folder with a unique name, keeps it open, and creates files in it through that
 * descriptor. Create must succeed before NewFile or PathOf is used; the destructor removes the
 * recorded files, then the folder.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "root_folder.h"
#include "tavcommon/platform/trusted_path.h"
#include "tavcommon/post_update_protocol.h"

RootFolder::~RootFolder() {
  if (!m_folder.valid()) return;
  // The files go first, because rmdir takes only an empty folder.
  for (const auto& name : m_names) unlinkat(m_folder.get(), name.c_str(), 0);
  m_folder = FolderHandle();
  rmdir(m_path.c_str());
}

bool RootFolder::Create(const std::string& base, std::string& reason) {
  std::string pattern = base + "/liveupdate-postupdate-XXXXXX";
  // mkdtemp writes the final name over the X's in `pattern` and creates the folder with mode 0700.
  if (base.empty() || base[0] != '/' || !mkdtemp(pattern.data())) {
    reason = "cannot make a folder of its own in " + base;
    return false;
  }
  m_path = pattern;
  m_folder = FolderHandle(OpenBelowTrustedFolders(m_path, O_RDONLY | O_DIRECTORY, reason));
  if (!m_folder.valid()) {
    rmdir(m_path.c_str());
    reason = "its own folder " + m_path + " is not safe: " + reason;
    return false;
  }
  struct stat st;
  if (fstat(m_folder.get(), &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 07777) != 0700) {
    // m_folder stays valid here, so the destructor still removes the folder.
    reason = "its own folder " + m_path + " is not root's alone";
    return false;
  }
  return true;
}

FolderHandle RootFolder::NewFile(const std::string& name) {
  FolderHandle file(openat(m_folder.get(), name.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  // Only files created here are recorded, so a name that already existed is not deleted at the
  // end.
  if (file.valid()) m_names.push_back(name);
  return file;
}

std::string RootFolder::PathOf(const std::string& name) const {
  return "/proc/self/fd/" + std::to_string(m_folder.get()) + "/" + name;
}

std::string DefaultScratchBase() { return postupdate::kDefaultScratchFolder; }
