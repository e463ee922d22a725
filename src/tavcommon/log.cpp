#include "tavcommon/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "tavcommon/platform/local_time.h"
#include "tavcommon/platform/process.h"
#ifdef _WIN32
#include "tavcommon/platform/win32/wide_text.h"
#endif

namespace {

std::atomic<bool> g_logEnabled{false};

// Constant-initialised, so they are usable before any dynamic initialiser runs; the live count
// tells Output whether the sink has been constructed and not yet destroyed.
std::mutex g_outputLock;
std::atomic<int> g_liveSinks{0};

// Diagnostic console: stderr stands in for the console window, and on POSIX for the debugger
// output as well.
void WriteToStderr(const char* line) {
  std::fputs(line, stderr);
  std::fflush(stderr);
}

void WriteToDebugger(const char* line) {
#ifdef _WIN32
  OutputDebugStringW(Widen(line).c_str());
#else
  WriteToStderr(line);
#endif
}

// The log file opened for appending. Windows: the UTF-8 path through the wide API, and binary,
// so that the file holds the same bytes on every platform.
FILE* OpenForAppend(const char* path) {
#ifdef _WIN32
  const std::wstring wide = Widen(path);
  return wide.empty() ? nullptr : _wfopen(wide.c_str(), L"ab");
#else
  return std::fopen(path, "a+");
#endif
}

}  // namespace

LogSink g_logSink;

LogSink::LogSink() { ++g_liveSinks; }

LogSink::~LogSink() { --g_liveSinks; }

LogSink& LogSink::Instance() { return g_logSink; }

void LogSink::SetFilePath(const char* path) {
  std::snprintf(m_filePath, sizeof(m_filePath), "%s", path ? path : "");
}

void LogSink::SetOutputMode(int mode) { m_outputMode = mode; }

void LogSink::SetTimeStamp(bool on) { m_timeStamp = on; }

void LogSink::SetThreadId(bool on) { m_threadId = on; }

void LogSink::Output(const char* line) {
  if (g_liveSinks.load() == 0) return;
  std::lock_guard<std::mutex> lock(g_outputLock);
  switch (m_outputMode) {
    case LOG_TO_DEBUGGER:
      WriteToDebugger(line);
      break;
    case LOG_TO_CONSOLE:
      WriteToStderr(line);
      break;
    case LOG_TO_FILE: {
      if (m_filePath[0] == '\0') return;
      FILE* file = OpenForAppend(m_filePath);
      if (!file) return;
      std::fwrite(line, 1, std::strlen(line), file);
      std::fclose(file);
      break;
    }
    default:
      break;
  }
}

void LogEnable(bool enable) { g_logEnabled = enable; }

bool LogIsEnabled() { return g_logEnabled; }

void LogPrintf(const char* format, ...) {
  if (!g_logEnabled) return;
  char message[kLogBufferSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof(message), format, args);
  va_end(args);
  message[kLogBufferSize - 1] = '\0';
  LogWriteLine(message);
}

void LogWriteLine(const char* text) {
  if (!g_logEnabled) return;
  LogSink& sink = LogSink::Instance();
  char line[kLogBufferSize] = {};
  if (sink.TimeStamp()) {
    const std::tm local = LocalTime(std::time(nullptr));
    char stamp[32];
    std::strftime(stamp, sizeof(stamp), "%Y.%m.%d-%H:%M:%S", &local);
    if (sink.ThreadId()) {
      std::snprintf(line, sizeof(line), "%s (%u): %s", stamp, CurrentThreadId(), text);
    } else {
      std::snprintf(line, sizeof(line), "%s: %s", stamp, text);
    }
  } else {
    std::snprintf(line, sizeof(line), "%s", text);
  }
  line[kLogBufferSize - 1] = '\0';
  sink.Output(line);
}
