#pragma once
// The operating system's words for the last failure of one of its calls on this thread: on
// POSIX errno's, on Windows GetLastError()'s. The platform services (file_handle.h,
// file_system.h, ...) call the Win32 API on Windows, which leaves errno as it was: a message
// built from strerror(errno) there names some earlier failure, or none. Call it right after
// the call that failed, before anything else that may fail.

#include <string>

// POSIX: strerror(errno). Windows: the system's message for GetLastError() in the user's
// language, as UTF-8, followed by the code ("... (error 3)"); the thread's last error stays
// as it was.
std::string LastSystemError();
