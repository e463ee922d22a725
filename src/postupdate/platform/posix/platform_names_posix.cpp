#include "platform_names.h"

bool PlatformTakesName(const std::string&) { return true; }

bool IsAbsolutePath(const std::string& path) { return !path.empty() && path[0] == '/'; }
