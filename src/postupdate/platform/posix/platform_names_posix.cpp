/*
 * Takes every name, uses it unchanged as its key, and treats a leading slash as absolute.
 */
#include "platform_names.h"

bool PlatformTakesName(const std::string&) { return true; }

std::string PlatformNameKey(const std::string& relative) { return relative; }

bool IsAbsolutePath(const std::string& path) { return !path.empty() && path[0] == '/'; }
