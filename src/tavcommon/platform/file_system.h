#pragma once
// Operations on paths (UTF-8, native: NativePath has been applied) that differ between the
// platforms. On Windows std::rename does not replace an existing file and std::fopen takes the
// local code page, so the core goes through these.

#include <cstdio>
#include <string>

#include "tavcommon/platform/file_handle.h"

// Moves `from` over `to` in one step, replacing `to` if it exists: readers see the old file or
// the new one, never neither. Windows: MoveFileExW with MOVEFILE_REPLACE_EXISTING and
// MOVEFILE_WRITE_THROUGH.
bool MoveReplacing(const std::string& from, const std::string& to);

// std::fopen for a UTF-8 path; `mode` is fopen's ("rb", "wb", "ab+" ...: always give "b").
std::FILE* OpenStdioFile(const std::string& path, const char* mode);

bool RemoveFile(const std::string& path);

// What is at `path`, without following a link there; false when nothing is.
bool QueryEntry(const std::string& path, FileStatus* status);

// True only when the system says that nothing is at `path` (a link there is something); a
// refusal to look, or any other failure, is not an answer that nothing is there.
bool EntryIsMissing(const std::string& path);

// The folder part of a native path, with its last separator ("/" on POSIX; "\\" or "/" on
// Windows); empty when the path has none. A temporary file made beside a target goes there.
std::string FolderOf(const std::string& path);

// A new folder of this user's own in the temporary folder (POSIX: $TMPDIR, else /tmp, made by
// mkdtemp with mode 0700; Windows: the user's own temporary folder), named `prefix` and a unique
// suffix; the path ends in its separator. Empty when none could be made.
std::string MakeTemporaryFolder(const std::string& prefix);

// One folder (its parent must exist); true when it exists afterwards.
bool MakeFolder(const std::string& path);
