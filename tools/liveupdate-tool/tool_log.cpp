#include "tool_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "tavcommon/log.h"

namespace {

// One level: creates `path` with `mode` when missing. True when it is then a real folder (not
// a link) owned by this user.
bool OwnFolder(const std::string& path, mode_t mode) {
  if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return false;
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == getuid();
}

}  // namespace

std::string ToolStateFolder() {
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
  const std::string folder = base + "/liveupdate";
  if (!OwnFolder(folder, 0700) || chmod(folder.c_str(), 0700) != 0) return "";
  return folder + "/";
}

bool LogToStateFolder() {
  const std::string folder = ToolStateFolder();
  if (folder.empty()) return false;
  LogSink::Instance().SetOutputMode(LOG_TO_FILE);
  LogSink::Instance().SetTimeStamp(true);
  LogSink::Instance().SetFilePath((folder + "liveupdate-tool.log").c_str());
  LogEnable(true);
  return true;
}

LogExcerpt::LogExcerpt() {
  struct stat status {};
  const char* path = LogSink::Instance().FilePath();
  if (LogSink::Instance().OutputMode() == LOG_TO_FILE && stat(path, &status) == 0) {
    m_start = status.st_size;
  }
}

void LogExcerpt::ShowOnStderr() const {
  if (LogSink::Instance().OutputMode() != LOG_TO_FILE) return;  // it went to stderr already
  FILE* file = std::fopen(LogSink::Instance().FilePath(), "rb");
  if (!file) return;
  if (fseeko(file, m_start, SEEK_SET) == 0) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof(buffer), file)) > 0;) {
      std::fwrite(buffer, 1, n, stderr);
    }
  }
  std::fclose(file);
}
