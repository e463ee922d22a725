#pragma once
// A folder only root can write, for the bytes the program must hold still while it checks them.
//
// It is made with mkdtemp below a folder of root's settings (never one the caller names, nor
// TMPDIR; by default /var/tmp), so it is root's with mode 0700 from the start; it is then opened
// from "/" with the ancestor rule (tavcommon/platform/trusted_path.h: a sticky base folder is
// allowed because the folder in it is root's) and must still be root's, mode 0700. Everything in it
// is reached through that descriptor. The files made in it, and the folder, go when the object
// does; a killed run leaves the folder, root's and closed to others, in a folder the system cleans.
//
// Windows: a folder with a fresh random name below the base, made with its own protected
// access list (owner the Administrators; SYSTEM and the Administrators alone may do anything in
// it, nothing inherited from the base) and opened without following a reparse point; its access
// list must still let nobody else write. The default base is the system's own Temp folder.

#include <string>
#include <vector>

#include "folder_handle.h"

// The base folder when root's settings name none: /var/tmp; on Windows %SystemRoot%/Temp.
std::string DefaultScratchBase();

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
