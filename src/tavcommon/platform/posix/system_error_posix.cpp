#include <cerrno>
#include <cstring>

#include "tavcommon/platform/system_error.h"

std::string LastSystemError() { return std::strerror(errno); }
