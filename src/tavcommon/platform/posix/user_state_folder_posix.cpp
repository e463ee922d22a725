#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "tavcommon/platform/user_state_folder.h"

namespace {

// One level: creates `path` with `mode` when missing. True when it is then a real folder (not
// a link) owned by this user.
bool OwnFolder(const std::string& path, mode_t mode) {
  if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return false;
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == getuid();
}

}  // namespace

std::string UserStateFolder(const std::string& name) {
  std::string base;
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && state[0] == '/') {
    base = state;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return "";
    base = std::string(home) + "/.local";
    if (mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) return "";
    base += "/state";
  }
  // The base folder is created private when missing, as the XDG rules ask.
  if (mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) return "";
  const std::string folder = base + "/" + name;
  if (!OwnFolder(folder, 0700) || chmod(folder.c_str(), 0700) != 0) return "";
  return folder + "/";
}
