#include <windows.h>
// After windows.h:
#include <sddl.h>

#include <cstdlib>
#include <vector>

#include "caller.h"

namespace {

// Every console event the caller's console can send: Ctrl+C and Ctrl+Break are ignored; close,
// logoff and shutdown cannot be refused (the system ends the process after the handler), and a
// copy ended by them is recovered by the next run.
BOOL WINAPI IgnoreConsoleEvent(DWORD) { return TRUE; }

}  // namespace

void ShieldFromCaller() {
  SetConsoleCtrlHandler(IgnoreConsoleEvent, TRUE);
  // No dialog waits for an answer mid-copy: a drive without a disk, a fault, a file not found.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
}

void ForgetCallerSettings() {
  SetEnvironmentVariableW(L"LIVEUPDATE_SETTINGS", nullptr);
  _putenv("LIVEUPDATE_SETTINGS=");
}

bool CallingUser(OwnerId& owner, std::string& reason) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    reason = "cannot read the process token";
    return false;
  }
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  LPSTR text = nullptr;
  const bool ok =
      size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
      ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text);
  CloseHandle(token);
  if (!ok) {
    reason = "cannot read the process token's user";
    return false;
  }
  owner = text;
  LocalFree(text);
  return true;
}

void PauseForTest() {}
