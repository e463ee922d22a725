#pragma once
// The program's command-line arguments as UTF-8, the program's name first. POSIX: argv as it
// is. Windows: the wide command line (CommandLineToArgvW), since argv holds the local code page,
// where letters outside it are lost.

#include <string>
#include <vector>

std::vector<std::string> ProgramArguments(int argc, char** argv);
