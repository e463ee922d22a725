#pragma once
// The login session the process runs in, as a key for what must exist once per session (the
// updater's single instance).
// POSIX: the desktop session's id (XDG_SESSION_ID), or "uid-N" for the user when there is none.
// Windows: "session-N", the Terminal Services session of the process (ProcessIdToSessionId):
// each logged-on user, local or remote, has one of their own.

#include <string>

std::string LoginSessionKey();
