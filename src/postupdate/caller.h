#pragma once
// What the post-update program takes from the process that started it.
//
// POSIX. The caller is the user who asked for the update: pkexec names that user in PKEXEC_UID
// and sudo in SUDO_UID; started any other way it is the real user. What the caller hands over
// (the working folder and everything staged in it) must belong to that user, so root never
// copies a file the caller could not have written. The caller also shapes the process: its
// umask, the signals it can send or cause (a launcher that passes on a parent-death signal, a
// stderr pipe closed to raise SIGPIPE, Ctrl+C at the terminal, RLIMIT_FSIZE raising SIGXFSZ).
// A copy ended by one of these is recovered, but it need not end at all: ShieldFromCaller takes
// them away for the whole run. Resource limits stay: a step that fails under them is undone or
// kept for recovery (file_transaction.h).
//
// Windows. The program is started elevated ("runas") by the updater, which runs as the user;
// the elevated token has the same user. The caller is therefore the token user of the process
// (its SID): everything handed over must be owned by that SID, and its access list must let no
// one else (beyond SYSTEM and the Administrators, who could write it anyway) write it
// (folder_entries.h). Files the elevated program itself makes (its log) are given to that SID.
// The caller's environment reaches the elevated copy through the user's profile, so
// LIVEUPDATE_SETTINGS is never taken from it. ShieldFromCaller ignores Ctrl+C, Ctrl+Break and
// the console's close and logoff events, and turns off the system's error dialogs (a
// missing-disk or fault dialog would hold the copy mid-way until someone answers it).

#include <string>

#include "folder_entries.h"

// POSIX: sets umask 022, ignores the signals above and clears the parent-death signal.
// Windows: the console events and error dialogs above.
void ShieldFromCaller();

// Drops LIVEUPDATE_SETTINGS when the caller could have set it (POSIX: started through pkexec;
// Windows: always), so that only the settings file beside the program is read.
void ForgetCallerSettings();

// The calling user; false with the reason when a launcher variable is malformed, or when
// PKEXEC_UID and SUDO_UID name different users (one of them was set by the caller), or on
// Windows when the process token cannot be read.
bool CallingUser(OwnerId& owner, std::string& reason);

// Test-only: stops the process (SIGSTOP) for a test to act on it mid-copy; Windows: nothing.
void PauseForTest();
