#pragma once
// The Windows half's one way into the file system below a folder: NtCreateFile with the
// folder's handle as OBJECT_ATTRIBUTES.RootDirectory (the counterpart of openat) and a name of
// one component, always with FILE_OPEN_REPARSE_POINT so that a symbolic link, a junction or a
// mount point is opened as itself; names compare by the system's own case rule. Failures set
// errno from the status, as the folder nouns promise (folder_entries.h).
#include <windows.h>

#include <string>

#include "folder_handle.h"

// Access a folder is opened with for the walk: listing, traversal, creating, removing and
// renaming entries in it, reading its attributes and access list, flushing it.
constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_ADD_FILE |
                                      FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD |
                                      FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens `name` of `folder` (`options`: FILE_DIRECTORY_FILE, FILE_NON_DIRECTORY_FILE or 0;
// FILE_OPEN_REPARSE_POINT and synchronous I/O are added). Invalid with errno on failure.
FolderHandle OpenRelative(HANDLE folder, const std::string& name, ACCESS_MASK access, ULONG share,
                          ULONG disposition, ULONG options);

// errno from a Win32 error code (GetLastError's).
void SetErrnoFromWin32(DWORD error);

// The attributes of an open handle (FILE_ATTRIBUTE_*); false when they cannot be read.
bool AttributesOf(HANDLE handle, DWORD& attributes);
