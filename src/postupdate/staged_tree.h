#pragma once
// The files an update staged: the names of the hand-over file expanded below the staging
// folder. The staging folder belongs to the user, so the walk follows no link: a link anywhere
// (a listed name, a folder on the way to one, an entry deep in a listed folder tree), a file
// with more than one name, an object that is neither file nor folder, or a name with a control
// character or a backslash refuses the whole update. So does an entry that is not the calling
// user's or that others may write: root copies only what the caller could have written.
// On Windows names are also held to the product's file system (platform_names.h).

#include <string>
#include <vector>

#include "folder_entries.h"

// `names` are hand-over names ("/" separators; a name ending in "/" or naming a folder stands
// for the folder's tree). Names missing from the staging folder are skipped with a log line.
// Every entry walked must belong to `owner`. Appends the files (relative paths, sorted within
// each folder, each once) to `files`; false with the reason when the update must be refused.
bool CollectStagedFiles(NativeHandle stagingFd, const OwnerId& owner,
                        const std::vector<std::string>& names, std::vector<std::string>& files,
                        std::string& refusal);

// Whether a staged entry may be read by root for the caller `owner`: the caller's, and not
// writable by others.
bool IsCallersEntry(const EntryStatus& status, const OwnerId& owner);
