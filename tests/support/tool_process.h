#pragma once
// Runs one of the build's programs (liveupdate-tool, ...) as a child process, as a user or a
// script would: its own process, its standard output and error in files, its exit code.
//
// The program is <bin>/<name> (".exe" added on Windows), where <bin> is LIVEUPDATE_BIN_DIR or
// else the build's bin folder beside the test programs. POSIX: fork and exec; Windows:
// CreateProcessW with the arguments quoted by the command-line rules that the program's own
// CommandLineToArgvW undoes.

#include <cstdint>
#include <string>
#include <vector>

struct ToolRun {
  int exitCode = -1;  // -1 when it could not be started or a signal ended it
  std::string out;    // what it wrote to its standard output
  std::string err;    // and to its standard error
};

struct ToolOptions {
  // NAME=VALUE entries added to the suite's own environment (replacing a variable of that name).
  std::vector<std::string> environment;
  // POSIX: the child's address space in bytes (setrlimit RLIMIT_AS); 0: no limit. Windows has
  // no such limit for a process; it is ignored there.
  std::uint64_t addressSpace = 0;
};

// Runs `name` with `arguments` and waits for it; its output goes to `folder` + "stdout" and
// "stderr" (replaced on every run).
ToolRun RunTool(const std::string& name, const std::vector<std::string>& arguments,
                const std::string& folder, const ToolOptions& options = {});
