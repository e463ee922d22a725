#pragma once
// What the post-update program takes from the process that started it.
//
// The caller is the user who asked for the update: pkexec names that user in PKEXEC_UID and
// sudo in SUDO_UID; started any other way it is the real user. What the caller hands over (the
// working folder and everything staged in it) must belong to that user, so root never copies a
// file the caller could not have written. The caller also shapes the process: its umask, the
// signals it can send or cause (a launcher that passes on a parent-death signal, a stderr pipe
// closed to raise SIGPIPE, Ctrl+C at the terminal, RLIMIT_FSIZE raising SIGXFSZ). A copy ended
// by one of these is recovered, but it need not end at all: ShieldFromCaller takes them away
// for the whole run. Resource limits stay: a step that fails under them is undone or kept for
// recovery (file_transaction.h).

#include <sys/types.h>

#include <string>

// Sets umask 022, ignores the signals above and clears the parent-death signal.
void ShieldFromCaller();

// The calling user; false with the reason when a launcher variable is malformed, or when
// PKEXEC_UID and SUDO_UID name different users (one of them was set by the caller).
bool CallingUser(uid_t& uid, std::string& reason);
