#pragma once
// Process-wide diagnostic log: one printf-style call per entry, each entry one line appended
// to the log file with a time stamp and the writing thread's id. Nothing is buffered.

#include <cstddef>

enum LogOutputMode {
  LOG_TO_DEBUGGER = 0,  // debugger output (stderr on POSIX)
  LOG_TO_CONSOLE = 1,   // diagnostic console (stderr)
  LOG_TO_FILE = 2,
};

constexpr std::size_t kLogBufferSize = 10240;  // message and line buffers, NUL included
constexpr std::size_t kLogPathSize = 260;      // file path buffer, NUL included

// Switches the log on or off. Off at process start: every call is dropped unformatted.
void LogEnable(bool enable);
bool LogIsEnabled();

// Formats one message (cut at 10 239 bytes) and writes it with its prefix. The caller
// supplies the line end.
void LogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Adds the prefix to a finished message and hands it to the sink.
void LogWriteLine(const char* text);

// The process-wide output object. Its settings are written during start-up only.
class LogSink {
 public:
  LogSink();
  ~LogSink();
  LogSink(const LogSink&) = delete;
  LogSink& operator=(const LogSink&) = delete;

  static LogSink& Instance();

  void SetFilePath(const char* path);  // keeps at most 259 bytes
  void SetOutputMode(int mode);
  void SetTimeStamp(bool on);
  void SetThreadId(bool on);
  void Output(const char* line);

  const char* FilePath() const { return m_filePath; }
  int OutputMode() const { return m_outputMode; }
  bool TimeStamp() const { return m_timeStamp; }
  bool ThreadId() const { return m_threadId; }

 private:
  char m_filePath[kLogPathSize] = {};
  int m_outputMode = LOG_TO_DEBUGGER;
  bool m_timeStamp = false;
  bool m_threadId = false;
};
