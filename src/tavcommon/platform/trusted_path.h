#pragma once
// Files and folders that only an administrator can have put where they are.
//
// A program that runs with administrator rights takes its settings, and the folders it writes
// into, only from such places. The ancestor rule: every component of the path, from the root,
// is looked at without following links, and each folder above the last component must be
// owned by the administrator (root; or the program's own user, who gains nothing from it) and
// must not be writable by group or others. A sticky folder such as /tmp is the exception:
// others may write it, but nobody but its owner can rename what the administrator put in it,
// so the component that follows it must be the administrator's. Windows: the file API's own
// access rules, without a walk.

#include <string>

// True when the process runs with administrator rights.
bool RunningAsAdministrator();

// Reads the file at the absolute `path` when its folders pass the ancestor rule and the file
// is a regular file owned by the administrator and not writable by group or others; false with
// the reason otherwise. Files larger than `maxBytes` are refused.
bool ReadAdministratorFile(const std::string& path, std::size_t maxBytes, std::string& content,
                           std::string& reason);

#ifndef _WIN32
// Opens the absolute `path` with `flags` (O_NOFOLLOW and O_CLOEXEC added) from descriptors,
// one component at a time, after checking every folder above it with the ancestor rule; the
// descriptor, or -1 with the reason.
int OpenBelowTrustedFolders(const std::string& path, int flags, std::string& reason);
#endif
