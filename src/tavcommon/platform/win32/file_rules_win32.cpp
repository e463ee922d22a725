// The file rules on the Win32 file API. Paths arrive as UTF-8 with either separator and reach
// the API as UTF-16 with backslashes.

// windows.h (through wide_text.h) before the headers that build on it.
// clang-format off
#include "tavcommon/platform/win32/wide_text.h"
#include <iphlpapi.h>
// clang-format on

#include <algorithm>
#include <cstring>
#include <memory>

#include "tavcommon/file_rules.h"
#include "tavcommon/log.h"
#include "tavcommon/platform/file_ops.h"
#include "tavcommon/platform/win32/registry_key.h"

namespace {

std::wstring WidePath(const std::string& path) { return Widen(NativePath(path)); }

bool IsNotFound(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

}  // namespace

std::string NativePath(const std::string& path) { return ToBackslashes(path); }

bool FileExists(const std::string& path) {
  const std::wstring wide = WidePath(path);
  return !wide.empty() && GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool FileOpenable(const std::string& path) {
  const std::wstring wide = WidePath(path);
  if (wide.empty()) return false;
  const HANDLE file = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

bool DirectoryExists(const std::string& path) {
  if (path.size() < 2) return false;
  std::string probe = NativePath(path.substr(0, kMaxPathChars));
  if (probe.size() == 2) {
    probe += '\\';  // "C:" names the drive's current folder; its root is meant
  } else if (probe.back() == '\\') {
    probe.pop_back();
  }
  const std::wstring wide = Widen(probe);
  const DWORD attributes =
      wide.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool CreateFolder(const std::string& path) {
  const std::wstring wide = WidePath(path);
  if (wide.empty()) return false;
  if (CreateDirectoryW(wide.c_str(), nullptr)) return true;
  return GetLastError() == ERROR_ALREADY_EXISTS && DirectoryExists(path);
}

bool TryDeleteNow(const std::string& path) {
  const std::wstring wide = WidePath(path);
  return !wide.empty() && DeleteFileW(wide.c_str());
}

bool TryMoveNow(const std::string& source, const std::string& target) {
  const std::wstring from = WidePath(source);
  const std::wstring to = WidePath(target);
  return !from.empty() && !to.empty() &&
         MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED);
}

// The system keeps the list (PendingFileRenameOperations of the session manager) and carries
// it out early in the next start of Windows. Recording needs administrator rights.
bool RecordPendingOperation(const std::string& kind, const std::string& source,
                            const std::string& target) {
  const std::wstring from = WidePath(source);
  const std::wstring to = kind == "M" ? WidePath(target) : std::wstring();
  if (from.empty() || (kind == "M" && to.empty())) return false;
  const DWORD flags = MOVEFILE_DELAY_UNTIL_REBOOT | (kind == "M" ? MOVEFILE_REPLACE_EXISTING : 0);
  if (MoveFileExW(from.c_str(), kind == "M" ? to.c_str() : nullptr, flags)) return true;
  LogPrintf("cannot record %s of %s for the next restart: error %lu\n",
            kind == "M" ? "the move" : "the deletion", source.c_str(), GetLastError());
  return false;
}

std::string PendingOperationsFile() {
  return "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\"
         "PendingFileRenameOperations";
}

int RunPendingFileOperations() { return 0; }  // Windows carries them out itself

int DeleteFileRule(const std::string& path) {
  if (WidePath(path).empty()) return 1;  // no file can have a name that is not UTF-8
  if (TryDeleteNow(path)) return 0;
  if (IsNotFound(GetLastError())) return 1;
  RecordPendingOperation("D", path, "");
  return 2;
}

int MoveFileRule(const std::string& source, const std::string& target) {
  if (TryMoveNow(source, target)) return 0;
  return RecordPendingOperation("M", source, target) ? 2 : 1;
}

bool CopyFileRule(const std::string& source, const std::string& target, bool failIfExists) {
  const std::wstring from = WidePath(source);
  const std::wstring to = WidePath(target);
  return !from.empty() && !to.empty() && CopyFileW(from.c_str(), to.c_str(), failIfExists);
}

bool DeleteTree(const std::string& folder, int mode) {
  const std::wstring pattern = WidePath(folder + "*");
  if (pattern.empty()) return false;
  WIN32_FIND_DATAW entry;
  const HANDLE find =
      FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return false;
  bool result = true;
  do {
    const std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::string path = folder + Narrow(name);
    const std::wstring wide = WidePath(path);
    const bool isFolder = entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    const bool isLink = entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
    if (isFolder && !isLink) {
      result = DeleteTree(path + "/", mode);
    } else if (mode == kDeleteAll || mode == kDeleteFilesOnly) {
      // Links (also to folders) are removed as links, never followed.
      SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
      result = isFolder ? RemoveDirectoryW(wide.c_str()) : DeleteFileW(wide.c_str());
    }
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  if (mode == kDeleteAll || mode == kDeleteFoldersOnly) {
    std::string self = NativePath(folder);
    if (!self.empty() && self.back() == '\\') self.pop_back();
    RemoveDirectoryW(Widen(self).c_str());
  }
  return result;
}

bool GetDiskFree(const std::string& path, std::uint64_t& available, std::uint64_t& total) {
  available = total = 0;
  // A path with a drive letter is measured at the drive's root, any other at the folder named.
  std::string root = NativePath(path);
  if (root.size() >= 2 && root[1] == ':') root = root.substr(0, 2) + "\\";
  const std::wstring wide = Widen(root);
  if (wide.empty()) return false;
  ULARGE_INTEGER free = {}, size = {};
  if (GetDiskFreeSpaceExW(wide.c_str(), &free, &size, nullptr)) {
    available = free.QuadPart;
    total = size.QuadPart;
    return true;
  }
  DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
  if (GetDiskFreeSpaceW(wide.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters,
                        &clusters)) {
    const std::uint64_t cluster = std::uint64_t{sectorsPerCluster} * bytesPerSector;
    available = freeClusters * cluster;
    total = clusters * cluster;
    return true;
  }
  return false;
}

std::string GetModulePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, &buffer[0], static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::string();
    if (length < buffer.size()) {
      buffer.resize(length);
      return ToSlashes(Narrow(buffer));
    }
    if (buffer.size() >= 32768) return std::string();  // longer than any Windows path
    buffer.resize(buffer.size() * 2);
  }
}

std::string GetModuleFolder() { return GetFolderPart(GetModulePath()); }

namespace {

// The network adapter class and the place of each adapter's connection.
const wchar_t kAdapterClass[] =
    L"SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002bE10318}";
const wchar_t kAdapterConnections[] =
    L"SYSTEM\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\";
// NCF_PHYSICAL: the adapter is a physical device.
constexpr DWORD kCharacteristicPhysical = 0x4;

// Physical: its class entry carries the physical characteristic, or its connection names a
// device on the PCI bus.
bool IsPhysicalAdapter(const std::wstring& name) {
  if (name.empty() || name.find(L'\\') != std::wstring::npos) return false;
  const RegistryKey adapterClass(HKEY_LOCAL_MACHINE, kAdapterClass, KEY_WOW64_64KEY);
  for (const auto& entry : adapterClass.SubKeys()) {
    const RegistryKey adapter(adapterClass.Handle(), entry, KEY_WOW64_64KEY);
    std::wstring instance;
    DWORD characteristics = 0;
    if (adapter.ReadString(L"NetCfgInstanceId", instance) &&
        CompareStringOrdinal(instance.c_str(), -1, name.c_str(), -1, TRUE) == CSTR_EQUAL &&
        adapter.ReadDword(L"Characteristics", characteristics) &&
        (characteristics & kCharacteristicPhysical)) {
      return true;
    }
  }
  const RegistryKey connection(HKEY_LOCAL_MACHINE,
                               std::wstring(kAdapterConnections) + name + L"\\Connection",
                               KEY_WOW64_64KEY);
  std::wstring device;
  return connection.ReadString(L"PnpInstanceID", device) &&
         CompareStringOrdinal(device.c_str(), std::min<int>(3, device.size()), L"PCI", 3, TRUE) ==
             CSTR_EQUAL;
}

}  // namespace

std::vector<NetworkAdapter> ListNetworkAdapters() {
  std::vector<NetworkAdapter> adapters;
  // One call with room for one adapter; when the system asks for more, one more with its size.
  ULONG size = sizeof(IP_ADAPTER_INFO);
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[size]);
  ULONG rc = GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.get()), &size);
  if (rc == ERROR_BUFFER_OVERFLOW) {
    buffer.reset(new unsigned char[size]);
    rc = GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.get()), &size);
  }
  if (rc != ERROR_SUCCESS) {
    LogPrintf("failed to call GetAdaptersInfo\n");
    return adapters;
  }
  for (auto* info = reinterpret_cast<const IP_ADAPTER_INFO*>(buffer.get()); info;
       info = info->Next) {
    if (info->AddressLength != 6) continue;
    NetworkAdapter adapter;
    adapter.name = info->AdapterName;  // a GUID in braces: ASCII
    std::memcpy(adapter.address, info->Address, 6);
    adapter.physical = IsPhysicalAdapter(Widen(adapter.name));
    adapters.push_back(adapter);
  }
  return adapters;
}
