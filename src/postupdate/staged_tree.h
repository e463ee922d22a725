#pragma once
// The files an update staged: the names of the hand-over file expanded below the staging
// folder. The staging folder belongs to the user, so the walk follows no link: a link anywhere
// (a listed name, a folder on the way to one, an entry deep in a listed folder tree), a file
// with more than one name, an object that is neither file nor folder, or a name with a control
// character or a backslash refuses the whole update.

#include <string>
#include <vector>

// `names` are hand-over names ("/" separators; a name ending in "/" or naming a folder stands
// for the folder's tree). Names missing from the staging folder are skipped with a log line.
// Appends the files (relative paths, sorted within each folder, each once) to `files`; false
// with the reason when the update must be refused.
bool CollectStagedFiles(int stagingFd, const std::vector<std::string>& names,
                        std::vector<std::string>& files, std::string& refusal);
