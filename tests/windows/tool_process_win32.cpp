// windows.h (through wide_text.h) before the headers that build on it.
// clang-format off
#include "tavcommon/platform/win32/wide_text.h"
// clang-format on

#include <cstdlib>

#include "support/temp_dir.h"
#include "support/tool_process.h"
#include "tavcommon/file_rules.h"

namespace {

std::string BinFolder() {
  const char* env = std::getenv("LIVEUPDATE_BIN_DIR");
  // The suites run from <build>/bin, beside the programs.
  return env && *env ? std::string(env) + "/" : GetModuleFolder();
}

// One argument as CommandLineToArgvW reads it back: quoted when it holds white space or a
// quote (or is empty), a quote escaped with a backslash, and the backslashes before a quote
// (or the closing quote) doubled.
std::wstring Quote(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}

// The suite's environment block with `added` put in place of variables of the same names
// (compared without regard to case, as Windows does).
std::wstring EnvironmentBlock(const std::vector<std::string>& added) {
  std::wstring block;
  wchar_t* own = GetEnvironmentStringsW();
  for (const wchar_t* entry = own; entry && *entry; entry += wcslen(entry) + 1) {
    const std::wstring text = entry;
    const std::wstring name = text.substr(0, text.find(L'=', 1) + 1);
    bool replaced = false;
    for (const std::string& mine : added) {
      const std::wstring wide = Widen(mine);
      replaced = replaced || _wcsnicmp(wide.c_str(), name.c_str(), name.size()) == 0;
    }
    if (!replaced) block += text + L'\0';
  }
  if (own) FreeEnvironmentStringsW(own);
  for (const std::string& mine : added) block += Widen(mine) + L'\0';
  return block + L'\0';
}

// Lines the program writes through the C runtime's text mode end in CR LF; they are given back
// ending in LF, as on POSIX.
std::string WithNewlines(const std::string& text) {
  std::string lines;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '\r' || at + 1 >= text.size() || text[at + 1] != '\n') lines += text[at];
  }
  return lines;
}

HANDLE CreateOutput(const std::string& path) {
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  // Shared: the handles of a program that has just ended may still be closing.
  return CreateFileW(Widen(NativePath(path)).c_str(), GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherited,
                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

ToolRun RunTool(const std::string& name, const std::vector<std::string>& arguments,
                const std::string& folder, const ToolOptions& options) {
  const std::wstring program = Widen(NativePath(BinFolder() + name + ".exe"));
  std::wstring commandLine = Quote(program);
  for (const std::string& argument : arguments) commandLine += L" " + Quote(Widen(argument));
  std::wstring environment = EnvironmentBlock(options.environment);
  const std::string outPath = folder + "stdout", errPath = folder + "stderr";

  ToolRun run;
  HANDLE out = CreateOutput(outPath), err = CreateOutput(errPath);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = INVALID_HANDLE_VALUE;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  const bool started = out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE &&
                       CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE,
                                      CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW,
                                      &environment[0], nullptr, &startup, &process);
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  if (err != INVALID_HANDLE_VALUE) CloseHandle(err);
  if (!started) return run;
  DWORD code = 0;
  if (WaitForSingleObject(process.hProcess, INFINITE) == WAIT_OBJECT_0 &&
      GetExitCodeProcess(process.hProcess, &code)) {
    run.exitCode = static_cast<int>(code);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  run.out = WithNewlines(ReadFile(outPath));
  run.err = WithNewlines(ReadFile(errPath));
  return run;
}
