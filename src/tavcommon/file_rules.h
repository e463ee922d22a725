#pragma once
// File system rules shared by the download and installation path. Paths are byte strings in
// which both "/" and "\" separate parts; callers join folders and names by concatenation.
// Just before the operating system is called every separator becomes the platform's own ("/"
// on POSIX, "\" on Windows), so a backslash never becomes part of a file name. On Windows
// paths are UTF-8 and reach the wide-character API as UTF-16. Nothing here throws.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr std::size_t kMaxPathChars = 260;

// The path as the operating system takes it: every separator turned into the platform's own.
std::string NativePath(const std::string& path);

// True when `name` stays inside the folder it is joined to: not empty, not absolute, no drive
// prefix, and no ".." component (either separator counts).
bool IsContainedRelativePath(const std::string& name);

bool FileExists(const std::string& path);     // a file or a folder
bool FileOpenable(const std::string& path);   // openable as an existing object, no rights asked
bool DirectoryExists(const std::string& path);
bool CreateFolder(const std::string& path);   // true when created or already there
bool CreateFoldersAlongPath(const std::string& path);

// 0: deleted; 1: did not exist; 2: recorded for deletion at the next start.
int DeleteFileRule(const std::string& path);
// 0: moved; 2: recorded for the next start (replacing the target); 1: recording failed.
int MoveFileRule(const std::string& source, const std::string& target);
bool CopyFileRule(const std::string& source, const std::string& target, bool failIfExists);

enum DeleteTreeMode { kDeleteAll = 0, kDeleteFilesOnly = 1, kDeleteFoldersOnly = 2 };
// Deletes the content of `folder` (which ends in a separator) recursively.
bool DeleteTree(const std::string& folder, int mode);

// Bytes available to the caller and total bytes of the file system holding `path`.
bool GetDiskFree(const std::string& path, std::uint64_t& available, std::uint64_t& total);

std::string GetModulePath();    // the running program, "/" separators; empty on failure
std::string GetModuleFolder();  // its folder with the final "/"
// Up to and including the last separator ("/" when the path has one, else "\"); empty if none.
std::string GetFolderPart(const std::string& path);
std::string ToBackslashes(std::string text);
std::string ToSlashes(std::string text);

// Pending operations: deletions and moves that could not be done now. On POSIX they are
// recorded in the state folder and carried out by RunPendingFileOperations at the updater's
// next start; on Windows the system records them (MoveFileEx, delayed until restart), carries
// them out when it starts, and PendingOperationsFile names the registry value that holds them.
// POSIX: empty when neither XDG_STATE_HOME nor HOME is set; nothing is then recorded (logged
// once), and nothing kept in the state folder (such as unsent statistics) either.
std::string PendingOperationsFile();
// Carries out the recorded operations; those that still fail stay recorded. Returns the number
// of operations carried out (always 0 on Windows, where the system does it).
int RunPendingFileOperations();

// The machine identifier: the hardware addresses of the physical network adapters, sorted and
// joined by ":". Computed once per process.
const std::string& GetMachineId();

struct NetworkAdapter {
  std::string name;
  unsigned char address[6];
  bool physical;
};
// The identifier rule over an adapter list in system order (exposed for the tool and tests).
std::string BuildMachineId(const std::vector<NetworkAdapter>& adapters);
std::vector<NetworkAdapter> ListNetworkAdapters();
