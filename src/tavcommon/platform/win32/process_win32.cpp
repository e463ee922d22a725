// Starting programs with CreateProcessW, elevated ones with ShellExecuteExW "runas", and ending
// processes by image name through a Toolhelp snapshot.

// windows.h (through wide_text.h) before the headers that build on it.
// clang-format off
#include "tavcommon/platform/win32/wide_text.h"
#include <shellapi.h>
#include <tlhelp32.h>
// clang-format on

#include <chrono>
#include <vector>

#include "tavcommon/file_rules.h"
#include "tavcommon/log.h"
#include "tavcommon/platform/process.h"

namespace {

class Handle {
 public:
  explicit Handle(HANDLE handle = nullptr) : m_handle(handle) {}
  ~Handle() {
    if (m_handle && m_handle != INVALID_HANDLE_VALUE) CloseHandle(m_handle);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return m_handle; }

 private:
  HANDLE m_handle;
};

// Waits at most `waitMs` (kWaitForever: no limit). At the limit the process is terminated with
// exit code 0; otherwise its exit code goes to *exitCode.
void WaitWithLimit(HANDLE process, int waitMs, int* exitCode) {
  const DWORD limit = waitMs < 0 ? INFINITE : static_cast<DWORD>(waitMs);
  if (WaitForSingleObject(process, limit) == WAIT_OBJECT_0) {
    DWORD code = 0;
    if (exitCode && GetExitCodeProcess(process, &code)) *exitCode = static_cast<int>(code);
    return;
  }
  TerminateProcess(process, 0);
  WaitForSingleObject(process, INFINITE);
}

// The program's own folder, with the platform's separators; empty when the path has none.
std::wstring WorkingFolder(const std::string& program) {
  return Widen(GetFolderPart(NativePath(program)));
}

bool HasExeSuffix(const std::wstring& path) {
  return path.size() > 4 &&
         CompareStringOrdinal(path.c_str() + path.size() - 4, 4, L".exe", 4, TRUE) == CSTR_EQUAL;
}

}  // namespace

bool RunAndWait(const std::string& program, const std::string& parameters, int showMode, int waitMs,
                int* exitCode) {
  if (program.empty() || !FileExists(program)) return false;
  const std::wstring path = Widen(NativePath(program));
  const std::wstring arguments = Widen(parameters);
  if (path.empty() || (arguments.empty() && !parameters.empty())) return false;
  // The program's path is the first argument; the parameter text follows as given, so the
  // started program splits it by its own rules. A path never holds a double quote.
  std::wstring commandLine = L"\"" + path + L"\"";
  if (!arguments.empty()) commandLine += L" " + arguments;
  const std::wstring folder = WorkingFolder(program);

  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = static_cast<WORD>(showMode);
  PROCESS_INFORMATION info = {};
  if (!CreateProcessW(path.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                      folder.empty() ? nullptr : folder.c_str(), &startup, &info)) {
    LogPrintf("cannot start %s: error %lu\n", program.c_str(), GetLastError());
    return false;
  }
  const Handle process(info.hProcess);
  const Handle thread(info.hThread);
  WaitWithLimit(process.get(), waitMs, exitCode);
  return true;
}

bool RunElevatedAndWait(const std::string& program, const std::string& parameters, int showMode,
                        int waitMs, int* exitCode) {
  if (program.empty() || !FileExists(program)) return false;
  const std::wstring path = Widen(NativePath(program));
  const std::wstring arguments = Widen(parameters);
  // The shell would open any other file with the program its type is associated with, and
  // that with administrator rights: only programs are started elevated.
  if (!HasExeSuffix(path) || (arguments.empty() && !parameters.empty())) return false;
  const std::wstring folder = WorkingFolder(program);

  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"runas";
  info.lpFile = path.c_str();
  info.lpParameters = arguments.empty() ? nullptr : arguments.c_str();
  info.lpDirectory = folder.empty() ? nullptr : folder.c_str();
  info.nShow = showMode;
  if (!ShellExecuteExW(&info)) {
    const DWORD error = GetLastError();
    if (error == ERROR_CANCELLED) {
      LogPrintf("elevation of %s refused\n", program.c_str());
    } else {
      LogPrintf("cannot start %s elevated: error %lu\n", program.c_str(), error);
    }
    return false;
  }
  // The shell gives no handle when it handed the start to a running process; nothing to wait for.
  if (!info.hProcess) return true;
  const Handle process(info.hProcess);
  WaitWithLimit(process.get(), waitMs, exitCode);
  return true;
}

void KillProcessByName(const std::string& imageName) {
  const std::wstring name = Widen(imageName);
  if (name.empty() || name.find_first_of(L"\\/") != std::wstring::npos) return;
  const DWORD self = GetCurrentProcessId();
  std::vector<HANDLE> killed;
  {
    const Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (snapshot.get() == INVALID_HANDLE_VALUE) return;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
      // The whole file name, compared as the file system compares names (case ignored).
      if (entry.th32ProcessID == self ||
          CompareStringOrdinal(entry.szExeFile, -1, name.c_str(), -1, TRUE) != CSTR_EQUAL) {
        continue;
      }
      HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ProcessID);
      if (!process) continue;
      if (TerminateProcess(process, 1)) {
        killed.push_back(process);
      } else {
        CloseHandle(process);
      }
    }
  }
  // Wait until each is gone, at most five seconds in all.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (HANDLE process : killed) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    WaitForSingleObject(process, left.count() > 0 ? static_cast<DWORD>(left.count()) : 0);
    CloseHandle(process);
  }
}

bool IsWow64() {
  using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (!kernel) return false;
  // Looked up at run time: systems without the emulation lack the function.
  const auto query = reinterpret_cast<IsWow64ProcessFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "IsWow64Process")));
  BOOL wow64 = FALSE;
  return query && query(GetCurrentProcess(), &wow64) && wow64;
}

unsigned CurrentThreadId() { return static_cast<unsigned>(GetCurrentThreadId()); }
