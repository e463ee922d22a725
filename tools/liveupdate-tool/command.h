#pragma once
// The subcommand table of liveupdate-tool. A subcommand registers itself from its own file:
//   static const CommandRegistration reg{"name", "ARGS  what it does", &RunName};
// Each returns the exit code: 0 on success, 1 on failure with a one-line reason on stderr.

#include <string>
#include <vector>

using Arguments = std::vector<std::string>;
using CommandFunction = int (*)(const Arguments& args);

struct CommandRegistration {
  CommandRegistration(const char* name, const char* usage, CommandFunction run);
};

// Prints "liveupdate-tool: <reason>" on stderr and returns 1.
int Fail(const std::string& reason);

// Parses a decimal count; false on anything else.
bool ParseCount(const std::string& text, unsigned long long& value);
