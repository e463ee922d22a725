#pragma once
// A folder only root can write, for the bytes the program must hold still while it checks them.
//
// It is made with mkdtemp below a folder of root's settings (never one the caller names, nor
// TMPDIR; by default /var/tmp), so it is root's with mode 0700 from the start; it is then opened
// from "/" with the ancestor rule (tavcommon/platform/trusted_path.h: a sticky base folder is
// allowed because the folder in it is root's) and must still be root's, mode 0700. Everything in it
// is reached through that descriptor. The files made in it, and the folder, go when the object
// does; a killed run leaves the folder, root's and closed to others, in a folder the system cleans.

#include <string>
#include <vector>

#include "folder_handle.h"

class RootFolder {
 public:
  RootFolder() = default;
  ~RootFolder();
  RootFolder(const RootFolder&) = delete;
  RootFolder& operator=(const RootFolder&) = delete;

  // Makes the folder below the absolute folder `base`; false with the reason when it cannot be
  // made or fails its checks.
  bool Create(const std::string& base, std::string& reason);

  // A new file `name` in the folder (O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600), open for writing;
  // invalid on failure. It is removed with the folder.
  FolderHandle NewFile(const std::string& name);

  // The path by which code that takes paths opens `name` in the folder: through the folder's
  // descriptor, so the folder checked is the folder read.
  std::string PathOf(const std::string& name) const;

 private:
  FolderHandle m_folder;
  std::string m_path;
  std::vector<std::string> m_names;
};
