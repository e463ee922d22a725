#include "tavcommon/platform/login_session.h"
#include "tavcommon/platform/win32/wide_text.h"

std::string LoginSessionKey() {
  DWORD session = 0;
  // Without an answer every process of the machine shares one key: one updater at a time.
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) return "session-unknown";
  return "session-" + std::to_string(session);
}
