#pragma once
// Starting programs and waiting for them, also elevated; ending processes by image name.

#include <string>
#include <vector>

constexpr int kShowNormal = 5;
constexpr int kWaitForever = -1;

// Starts `program` with `parameters` in the folder part of the program path (Windows:
// CreateProcessW with the parameter text as given; POSIX: the text split by the Windows
// command-line rules) and waits at most `waitMs` milliseconds (kWaitForever: no limit).
// A program still running at the limit is killed and the call still returns true. True when
// the program was started; its exit code goes to *exitCode when it ended by itself.
bool RunAndWait(const std::string& program, const std::string& parameters, int showMode,
                int waitMs, int* exitCode = nullptr);

// The same with administrator rights. Windows: ShellExecuteExW with the verb "runas" (the user
// is asked); a refusal (ERROR_CANCELLED) gives false, and only ".exe" programs are started.
// POSIX: run directly when already root, otherwise through the `elevate_command` setting; a
// launcher exit code of 126 or 127 (refused or failed) gives false.
bool RunElevatedAndWait(const std::string& program, const std::string& parameters, int showMode,
                        int waitMs, int* exitCode = nullptr);

#ifndef _WIN32
// The non-root path of RunElevatedAndWait through a given launcher command line.
bool RunThroughLauncher(const std::string& launcher, const std::string& program,
                        const std::string& parameters, int waitMs, int* exitCode);
#endif

// Kills every process whose executable's file name equals `imageName` and waits until they
// are gone. The whole name is compared, never a pattern (on Windows without regard to case,
// as file names are); the calling process is never included.
void KillProcessByName(const std::string& imageName);

// True when the process runs under 32-bit emulation of a 64-bit system.
bool IsWow64();

// The operating system's id of the calling thread.
unsigned CurrentThreadId();

// Splits a command-line text into arguments the way Windows programs do: white space separates,
// double quotes group, backslashes escape only before a double quote.
std::vector<std::string> SplitCommandLine(const std::string& text);
