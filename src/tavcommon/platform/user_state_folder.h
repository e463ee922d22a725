#pragma once
// A folder of the user's own for a program's state and logs, created when missing:
// POSIX: $XDG_STATE_HOME/NAME (else ~/.local/state/NAME), mode 0700, refused when it is not a
// real folder owned by this user; Windows: %LOCALAPPDATA%\NAME, which the user's profile
// already keeps private.

#include <string>

// The folder, ending in its separator; empty when it cannot be had.
std::string UserStateFolder(const std::string& name);
