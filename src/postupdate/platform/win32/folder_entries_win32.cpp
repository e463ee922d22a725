#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <sddl.h>
#include <winternl.h>

#include <cerrno>
#include <vector>

#include "folder_entries.h"
#include "platform/win32/nt_file.h"
#include "tavcommon/platform/win32/wide_text.h"

namespace {

// Rights that change an entry's bytes, its names below it, or who may do so.
constexpr ACCESS_MASK kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD |
                                     DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// The SIDs that may write anything on the machine anyway: an entry they may write is no
// one else's to change.
bool IsSystemOrAdministrators(PSID sid) {
  return IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
}

std::string SidText(PSID sid) {
  LPSTR text = nullptr;
  if (!ConvertSidToStringSidA(sid, &text)) return std::string();
  std::string out = text;
  LocalFree(text);
  return out;
}

// Whether the access list lets anyone but the owner, SYSTEM and the Administrators write.
bool OthersMayWrite(PACL dacl, PSID owner) {
  if (!dacl) return true;  // no access list: everyone may do everything
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACE_HEADER* header = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&header))) return true;
    if (header->AceFlags & INHERIT_ONLY_ACE) continue;  // for entries below only
    if (header->AceType == ACCESS_DENIED_ACE_TYPE ||
        header->AceType == ACCESS_DENIED_OBJECT_ACE_TYPE ||
        header->AceType == ACCESS_DENIED_CALLBACK_ACE_TYPE ||
        header->AceType == ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE) {
      continue;  // takes rights away only
    }
    // An entry that grants in another form (on a condition, for an object type) may grant
    // anyone anything: it is not read, it counts as others'.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return true;
    const auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
    PSID sid = const_cast<DWORD*>(&ace->SidStart);
    if (!(ace->Mask & kWriteRights)) continue;
    if (IsSystemOrAdministrators(sid) || (owner && EqualSid(sid, owner))) continue;
    return true;
  }
  return false;
}

// Opens `name` to look at it only: attributes, size, names, access list.
FolderHandle OpenToLook(HANDLE folder, const std::string& name) {
  return OpenRelative(folder, name, FILE_READ_ATTRIBUTES | READ_CONTROL, kShareAll, FILE_OPEN, 0);
}

bool SetDisposition(HANDLE entry) {
  FILE_DISPOSITION_INFO disposition = {};
  disposition.DeleteFile = TRUE;
  return SetFileInformationByHandle(entry, FileDispositionInfo, &disposition,
                                    sizeof(disposition)) != 0;
}

// Sets the attributes of an open handle; the times, left zero, stay as they are.
bool SetAttributes(HANDLE entry, DWORD attributes) {
  FILE_BASIC_INFO basic = {};
  basic.FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(entry, FileBasicInfo, &basic, sizeof(basic)) != 0;
}

// Removes the entry an open handle (with DELETE and FILE_WRITE_ATTRIBUTES access) stands for.
// A read-only file cannot be removed as it is: its read-only attribute is cleared first, and
// put back when the removal fails all the same.
bool RemoveByHandle(const FolderHandle& entry) {
  if (SetDisposition(entry.get())) return true;
  const DWORD error = GetLastError();
  DWORD attributes = 0;
  if (error == ERROR_ACCESS_DENIED && AttributesOf(entry.get(), attributes) &&
      (attributes & FILE_ATTRIBUTE_READONLY) &&
      SetAttributes(entry.get(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
    if (SetDisposition(entry.get())) return true;
    const DWORD retried = GetLastError();
    SetAttributes(entry.get(), attributes);
    SetErrnoFromWin32(retried);
    return false;
  }
  SetErrnoFromWin32(error);
  return false;
}

bool RemoveAt(HANDLE folder, const std::string& name, ULONG options) {
  FolderHandle entry =
      OpenRelative(folder, name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kShareAll,
                   FILE_OPEN, options);
  return entry.valid() && RemoveByHandle(entry);
}

}  // namespace

bool StatusOf(NativeHandle entry, EntryStatus& status) {
  FILE_ATTRIBUTE_TAG_INFO tag = {};
  FILE_STANDARD_INFO standard = {};
  if (!GetFileInformationByHandleEx(entry, FileAttributeTagInfo, &tag, sizeof(tag)) ||
      !GetFileInformationByHandleEx(entry, FileStandardInfo, &standard, sizeof(standard))) {
    SetErrnoFromWin32(GetLastError());
    return false;
  }
  const DWORD type = GetFileType(entry);
  status.kind = (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? EntryKind::kLink
                : (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)   ? EntryKind::kFolder
                : type == FILE_TYPE_DISK                            ? EntryKind::kFile
                                                                    : EntryKind::kOther;
  status.links = standard.NumberOfLinks;
  status.size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
  status.mode = 0;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error =
      GetSecurityInfo(entry, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                      &owner, nullptr, &dacl, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) {
    SetErrnoFromWin32(error);
    return false;
  }
  status.owner = owner ? SidText(owner) : std::string();
  status.othersMayWrite = OthersMayWrite(dacl, owner);
  LocalFree(descriptor);
  return true;
}

bool StatusAt(NativeHandle folder, const std::string& name, EntryStatus& status) {
  FolderHandle entry = OpenToLook(folder, name);
  return entry.valid() && StatusOf(entry.get(), status);
}

FolderHandle OpenFileAt(NativeHandle folder, const std::string& name) {
  // Read sharing only: nobody writes the file while it is read.
  FolderHandle file = OpenRelative(folder, name, GENERIC_READ | READ_CONTROL, FILE_SHARE_READ,
                                   FILE_OPEN, FILE_NON_DIRECTORY_FILE);
  DWORD attributes = 0;
  if (!file.valid() || !AttributesOf(file.get(), attributes)) return FolderHandle();
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    errno = ELOOP;
    return FolderHandle();
  }
  return file;
}

FolderHandle CreateNewFileAt(NativeHandle folder, const std::string& name, unsigned) {
  // FILE_CREATE fails on any name that exists, a link or a junction included. Readers may
  // open it meanwhile (the root folder's files are read by path while still held).
  return OpenRelative(folder, name, GENERIC_WRITE | READ_CONTROL | WRITE_OWNER, FILE_SHARE_READ,
                      FILE_CREATE, FILE_NON_DIRECTORY_FILE);
}

FolderHandle OpenAppendAt(NativeHandle folder, const std::string& name, bool& created) {
  // Append access alone: every write goes to the end.
  const ACCESS_MASK access = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | READ_CONTROL | WRITE_OWNER;
  created = true;
  FolderHandle file =
      OpenRelative(folder, name, access, FILE_SHARE_READ, FILE_CREATE, FILE_NON_DIRECTORY_FILE);
  if (!file.valid() && errno == EEXIST) {
    created = false;
    file = OpenRelative(folder, name, access, FILE_SHARE_READ, FILE_OPEN, FILE_NON_DIRECTORY_FILE);
    DWORD attributes = 0;
    if (file.valid() &&
        (!AttributesOf(file.get(), attributes) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))) {
      errno = ELOOP;
      return FolderHandle();
    }
  }
  return file;
}

bool MakeFolderAt(NativeHandle folder, const std::string& name) {
  return OpenRelative(folder, name, FILE_LIST_DIRECTORY, kShareAll, FILE_CREATE,
                      FILE_DIRECTORY_FILE)
      .valid();
}

bool RemoveFileAt(NativeHandle folder, const std::string& name) {
  return RemoveAt(folder, name, FILE_NON_DIRECTORY_FILE);
}

bool RemoveFolderAt(NativeHandle folder, const std::string& name) {
  return RemoveAt(folder, name, FILE_DIRECTORY_FILE);
}

bool RenameAt(NativeHandle folder, const std::string& from, const std::string& to, bool replace) {
  FolderHandle entry =
      OpenRelative(folder, from, DELETE | FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, 0);
  if (!entry.valid()) return false;
  const std::wstring wide = Widen(to);
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + wide.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  info->RootDirectory = folder;
  // FILE_RENAME_INFO has the layout of the system call's FILE_RENAME_INFORMATION.
  info->FileNameLength = static_cast<DWORD>(wide.size() * sizeof(wchar_t));
  std::copy(wide.begin(), wide.end(), info->FileName);
  // The system call itself: the Win32 wrapper may turn a relative name into a path from the
  // current folder instead of leaving it relative to RootDirectory.
  IO_STATUS_BLOCK status = {};
  const NTSTATUS result = NtSetInformationFile(
      entry.get(), &status, info, static_cast<ULONG>(buffer.size()), FileRenameInformation);
  if (result < 0) {
    SetErrnoFromWin32(RtlNtStatusToDosError(result));
    return false;
  }
  return true;
}

bool SyncEntry(NativeHandle entry) {
  if (FlushFileBuffers(entry)) return true;
  const DWORD error = GetLastError();
  // A file system that cannot flush a folder's handle (it answers that the call does not apply)
  // commits the folder's name changes through its own log: there is nothing left to write.
  DWORD attributes = 0;
  if ((error == ERROR_INVALID_FUNCTION || error == ERROR_INVALID_PARAMETER) &&
      AttributesOf(entry, attributes) && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return true;
  }
  SetErrnoFromWin32(error);
  return false;
}

std::int64_t ReadSome(NativeHandle file, void* buffer, std::size_t size) {
  DWORD got = 0;
  const DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
  if (!ReadFile(file, buffer, want, &got, nullptr)) {
    SetErrnoFromWin32(GetLastError());
    return -1;
  }
  return got;
}

bool SetModeOf(NativeHandle, unsigned) { return true; }

namespace {

// Naming another user as a file's owner takes the restore privilege, which an administrator's
// token holds but leaves disabled; enabled once for the process.
bool EnableRestorePrivilege() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) return false;
  TOKEN_PRIVILEGES privileges = {};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  const bool ok = LookupPrivilegeValueW(nullptr, L"SeRestorePrivilege",
                                        &privileges.Privileges[0].Luid) &&
                  AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr) &&
                  GetLastError() == ERROR_SUCCESS;
  CloseHandle(token);
  return ok;
}

DWORD SetOwnerThrough(HANDLE handle, PSID sid) {
  return SetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, sid, nullptr, nullptr,
                         nullptr);
}

}  // namespace

bool SetOwnerOf(NativeHandle entry, const OwnerId& owner) {
  PSID sid = nullptr;
  if (!ConvertStringSidToSidA(owner.c_str(), &sid)) {
    SetErrnoFromWin32(GetLastError());
    return false;
  }
  DWORD error = SetOwnerThrough(entry, sid);
  if (error == ERROR_ACCESS_DENIED) {
    // The walk's handles do not carry WRITE_OWNER: the same file is opened again from its
    // handle (no path, so nothing can be swapped in), with the privilege another owner needs.
    static const bool privileged = EnableRestorePrivilege();
    HANDLE owned = ReOpenFile(entry, WRITE_OWNER | READ_CONTROL, kShareAll,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    if (owned != INVALID_HANDLE_VALUE) {
      error = privileged ? SetOwnerThrough(owned, sid) : ERROR_PRIVILEGE_NOT_HELD;
      CloseHandle(owned);
    }
  }
  LocalFree(sid);
  if (error == ERROR_SUCCESS) return true;
  SetErrnoFromWin32(error);
  return false;
}

bool ListFolder(NativeHandle folder, std::vector<std::string>& names) {
  // Room for many entries a call; each record is followed by its name.
  std::vector<unsigned char> buffer(64 * 1024);
  FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
  for (;;) {
    if (!GetFileInformationByHandleEx(folder, kind, buffer.data(),
                                      static_cast<DWORD>(buffer.size()))) {
      const DWORD error = GetLastError();
      if (error == ERROR_NO_MORE_FILES) return true;
      SetErrnoFromWin32(error);
      return false;
    }
    kind = FileIdBothDirectoryInfo;
    std::size_t offset = 0;
    for (;;) {
      const auto* record = reinterpret_cast<FILE_ID_BOTH_DIR_INFO*>(buffer.data() + offset);
      const std::string name =
          Narrow(std::wstring(record->FileName, record->FileNameLength / sizeof(wchar_t)));
      if (name != "." && name != "..") names.push_back(name);
      if (record->NextEntryOffset == 0) break;
      offset += record->NextEntryOffset;
    }
  }
}
