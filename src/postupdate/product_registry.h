#pragma once
// The folders the post-update program may copy into: the InstallPath of a product key in the
// registry (either view). The registry location comes from the updater's settings, which this
// program reads itself.

#include <string>

#include "folder_handle.h"

// What the registry says of the product installed in a folder.
struct RegisteredProduct {
  std::string client;            // the key's CID
  std::string installedVersion;  // the key's Version without its dots, as packages name it
};

// "/" separators, no repeated "/", one trailing "/".
std::string NormalizedFolder(const std::string& folder);

// True when `folder` is, once normalized, an absolute folder that a product key names; the
// first such key (native view first, then by name) fills `product` when given.
bool IsRegisteredProductFolder(const std::string& folder, RegisteredProduct* product = nullptr);

// Opens the product folder `folder` (normalized) for the copy; invalid with the reason when it
// is not safe to write. POSIX: from "/" one component at a time without following links, every
// folder above it root's and not writable by group or others (tavcommon/platform/trusted_path.h).
// Windows: the folder itself without following a reparse point, which it must not be; the
// folders above are held to their access lists, which the installer sets.
FolderHandle OpenProductFolder(const std::string& folder, std::string& reason);
