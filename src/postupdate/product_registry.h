#pragma once
// The folders the post-update program may copy into: the InstallPath of a product key in the
// registry (either view). The registry location comes from the updater's settings, which this
// program reads itself.

#include <string>

// "/" separators, no repeated "/", one trailing "/".
std::string NormalizedFolder(const std::string& folder);

// True when `folder` is, once normalized, an absolute folder that a product key names.
bool IsRegisteredProductFolder(const std::string& folder);
