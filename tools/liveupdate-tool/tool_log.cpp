#include "tool_log.h"

#include <cstdio>

#include "tavcommon/log.h"
#include "tavcommon/platform/file_system.h"
#include "tavcommon/platform/user_state_folder.h"

std::string ToolStateFolder() { return UserStateFolder("liveupdate"); }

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
  FileStatus status;
  const char* path = LogSink::Instance().FilePath();
  if (LogSink::Instance().OutputMode() == LOG_TO_FILE && QueryEntry(path, &status)) {
    m_start = static_cast<long long>(status.size);
  }
}

void LogExcerpt::ShowOnStderr() const {
  if (LogSink::Instance().OutputMode() != LOG_TO_FILE) return;  // it went to stderr already
  FILE* file = OpenStdioFile(LogSink::Instance().FilePath(), "rb");
  if (!file) return;
  if (fseeko(file, m_start, SEEK_SET) == 0) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof(buffer), file)) > 0;) {
      std::fwrite(buffer, 1, n, stderr);
    }
  }
  std::fclose(file);
}
