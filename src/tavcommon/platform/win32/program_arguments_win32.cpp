#include "tavcommon/platform/program_arguments.h"
#include "tavcommon/platform/win32/wide_text.h"
// After windows.h, which declares the types it uses.
#include <shellapi.h>

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) {
    // An argument that is not valid UTF-16 becomes empty, which no command takes for a name.
    arguments.push_back(wide[i][0] ? Narrow(wide[i]) : std::string());
  }
  LocalFree(wide);
  return arguments;
}
