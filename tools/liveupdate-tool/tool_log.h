#pragma once
// Where liveupdate-tool keeps its logs: the user's state folder "liveupdate"
// (user_state_folder.h: $XDG_STATE_HOME/liveupdate/, else ~/.local/state/liveupdate/, mode 0700;
// %LOCALAPPDATA%\liveupdate\ on Windows). The diagnostic log
// of the updater's code goes to "liveupdate-tool.log" there instead of the terminal, and the
// utility library writes its "utilities.log" beside it.

#include <string>

// The folder, ending in its separator, created when missing (POSIX: mode 0700; an existing one
// is set to 0700). Empty when it cannot be made private (not a folder of this user, or a link).
std::string ToolStateFolder();

// Sends the diagnostic log to the file in ToolStateFolder() and switches it on; false (log
// left off) when there is no such folder.
bool LogToStateFolder();

// Remembers the end of the log file, and later writes what was logged since then to stderr:
// a failing subcommand shows the reasons its library calls gave, and nothing else.
class LogExcerpt {
 public:
  LogExcerpt();
  void ShowOnStderr() const;

 private:
  long long m_start = 0;
};
