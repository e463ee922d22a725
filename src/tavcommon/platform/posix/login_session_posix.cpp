/*
 * Prefers the desktop session's id; an empty variable counts as unset.
 */
#include <unistd.h>

#include <cstdlib>

#include "tavcommon/platform/login_session.h"

std::string LoginSessionKey() {
  const char* session = std::getenv("XDG_SESSION_ID");
  if (session && *session) return session;
  return "uid-" + std::to_string(getuid());
}
