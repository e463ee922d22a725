#include "utilities/library_log.h"

#include <sys/time.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>

#include "tavcommon/platform/file_system.h"
#include "tavcommon/platform/local_time.h"

namespace utilities {
namespace {

std::mutex g_logMutex;
std::string g_logPath;

}  // namespace

void SetLogFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_logMutex);
  g_logPath = path;
}

void Log(const char* format, ...) {
  char message[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof(message), format, args);
  va_end(args);

  timeval now{};
  gettimeofday(&now, nullptr);
  const std::tm local = LocalTime(static_cast<std::time_t>(now.tv_sec));
  char stamp[32];
  std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &local);

  std::lock_guard<std::mutex> lock(g_logMutex);
  if (g_logPath.empty()) return;
  FILE* file = OpenStdioFile(g_logPath, "ab");
  if (!file) return;
  std::fprintf(file, "%s.%03ld [%zx] %s\n", stamp, static_cast<long>(now.tv_usec / 1000),
               std::hash<std::thread::id>()(std::this_thread::get_id()) & 0xffffff, message);
  std::fclose(file);
}

}  // namespace utilities
