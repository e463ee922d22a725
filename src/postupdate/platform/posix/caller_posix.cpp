#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "caller.h"

namespace {

// Signals the caller can send to a process it started (the terminal's too) or cause in it.
constexpr int kIgnoredSignals[] = {SIGPIPE, SIGHUP,  SIGTERM, SIGINT, SIGQUIT,
                                   SIGTSTP, SIGTTIN, SIGTTOU, SIGXFSZ};

// A launcher variable: absent (true, `set` false), a decimal user id (true), or malformed.
bool ReadUid(const char* name, bool& set, uid_t& uid) {
  const char* value = std::getenv(name);
  set = value != nullptr;
  if (!set) return true;
  if (*value == '\0' || std::string(value).find_first_not_of("0123456789") != std::string::npos)
    return false;
  char* end = nullptr;
  const unsigned long long number = std::strtoull(value, &end, 10);
  uid = static_cast<uid_t>(number);
  return *end == '\0' && number == static_cast<unsigned long long>(uid) &&
         uid != static_cast<uid_t>(-1);
}

}  // namespace

void ShieldFromCaller() {
  umask(022);
  for (int signal : kIgnoredSignals) ::signal(signal, SIG_IGN);
  prctl(PR_SET_PDEATHSIG, 0);
}

void ForgetCallerSettings() {
  if (std::getenv("PKEXEC_UID")) unsetenv("LIVEUPDATE_SETTINGS");
}

bool CallingUser(uid_t& uid, std::string& reason) {
  bool pkexec = false, sudo = false;
  uid_t pkexecUid = 0, sudoUid = 0;
  if (!ReadUid("PKEXEC_UID", pkexec, pkexecUid) || !ReadUid("SUDO_UID", sudo, sudoUid)) {
    reason = "PKEXEC_UID or SUDO_UID is not a user id";
    return false;
  }
  if (pkexec && sudo && pkexecUid != sudoUid) {
    reason = "PKEXEC_UID and SUDO_UID name different users";
    return false;
  }
  uid = pkexec ? pkexecUid : sudo ? sudoUid : getuid();
  return true;
}

void PauseForTest() { raise(SIGSTOP); }
