// The file rules on the real Win32 file API (under Wine): UTF-8 paths with either separator,
// delayed operations recorded by the system, free space, the module path and the machine
// identifier with its physical-adapter rule read from the registry.
#include <gtest/gtest.h>

#include <regex>

#include "support/temp_dir.h"
#include "tavcommon/file_rules.h"
#include "windows/registry_writer.h"

namespace {

const wchar_t kSessionManager[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
const wchar_t kPendingValue[] = L"PendingFileRenameOperations";

// The system's list of operations for the next start: pairs of source and target (an empty
// target deletes, a "!" before it replaces an existing file), each as "\??\" + full path.
std::vector<std::wstring> PendingRenames() {
  std::vector<std::wstring> entries;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY,
                    &key) != ERROR_SUCCESS) {
    return entries;
  }
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, kPendingValue, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      type == REG_MULTI_SZ) {
    std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
    RegQueryValueExW(key, kPendingValue, nullptr, &type, reinterpret_cast<BYTE*>(&data[0]), &size);
    data.resize(size / sizeof(wchar_t));
    if (!data.empty() && data.back() == L'\0') data.pop_back();  // the list's own terminator
    // Strings one after the other, each NUL-terminated; empty strings are entries too.
    for (std::size_t begin = 0; begin < data.size();) {
      const std::size_t end = data.find(L'\0', begin);
      if (end == std::wstring::npos) break;
      entries.push_back(data.substr(begin, end - begin));
      begin = end + 1;
    }
  }
  RegCloseKey(key);
  return entries;
}

// Removes the list, so that the private prefix is never asked to carry it out.
void ForgetPendingRenames() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_SET_VALUE | KEY_WOW64_64KEY,
                    &key) == ERROR_SUCCESS) {
    RegDeleteValueW(key, kPendingValue);
    RegCloseKey(key);
  }
}

// Opened without sharing deletion: Windows refuses to delete or move the file meanwhile.
class HeldOpen {
 public:
  explicit HeldOpen(const std::string& path)
      : m_file(CreateFileW(Widen(NativePath(path)).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, 0, nullptr)) {}
  ~HeldOpen() {
    if (m_file != INVALID_HANDLE_VALUE) CloseHandle(m_file);
  }
  bool ok() const { return m_file != INVALID_HANDLE_VALUE; }

 private:
  HANDLE m_file;
};

std::wstring NtPath(const std::string& path) { return L"\\??\\" + Widen(ToBackslashes(path)); }

TEST(FileRulesWin32Test, Utf8PathsReachTheWideApi) {
  TempDir dir;
  const std::string folder = dir / "Qu\xc3\xa4rlo \xe2\x82\xac/sub/";  // "Quärlo €"
  EXPECT_TRUE(CreateFoldersAlongPath(ToBackslashes(folder) + "file.txt"));
  EXPECT_TRUE(DirectoryExists(folder));
  WriteFile(folder + "file.txt", "x");
  EXPECT_TRUE(FileExists(folder + "file.txt"));
  EXPECT_TRUE(FileOpenable(ToBackslashes(folder + "file.txt")));
  EXPECT_FALSE(FileOpenable(folder));  // a folder is not opened without backup semantics
  // The name on disk is the UTF-16 form of the UTF-8 text, not its bytes in a code page.
  WIN32_FIND_DATAW found;
  const HANDLE find = FindFirstFileW(Widen(ToBackslashes(dir / "Qu*")).c_str(), &found);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  FindClose(find);
  EXPECT_EQ(std::wstring(found.cFileName), L"Qu\x00e4rlo \x20ac");
  EXPECT_FALSE(FileExists(dir / "bad \xff name"));  // not UTF-8: refused, never replaced
  EXPECT_FALSE(CreateFolder(dir / "bad \xff name"));
}

TEST(FileRulesWin32Test, DirectoryExistsOnDrivesAndTrailingSeparators) {
  TempDir dir;
  WriteFile(dir / "file", "x");
  struct Case {
    std::string path;
    bool expected;
  } cases[] = {
      {"C:", true},  // the drive's root, not its current folder
      {"c:/", true},
      {"Q:", false},  // no such drive in the prefix
      {dir.path(), true},
      {ToBackslashes(dir.path()), true},
      {dir.path().substr(0, dir.path().size() - 1), true},
      {dir / "file", false},
      {dir / "none/", false},
      {"", false},
      {"C", false},
  };
  for (const auto& c : cases) EXPECT_EQ(DirectoryExists(c.path), c.expected) << c.path;
}

TEST(FileRulesWin32Test, FilesInUseAreRecordedInPendingFileRenameOperations) {
  ForgetPendingRenames();
  TempDir dir;
  WriteFile(dir / "gone", "x");
  EXPECT_EQ(DeleteFileRule(dir / "gone"), 0);
  EXPECT_EQ(DeleteFileRule(dir / "gone"), 1);
  EXPECT_EQ(DeleteFileRule(dir / "no-folder/gone"), 1);
  EXPECT_EQ(DeleteFileRule(dir / "bad \xff name"), 1);
  EXPECT_TRUE(PendingRenames().empty());

  WriteFile(dir / "busy.dll", "old");
  WriteFile(dir / "staged.dll", "new");
  {
    HeldOpen busy(dir / "busy.dll");
    HeldOpen staged(dir / "staged.dll");
    ASSERT_TRUE(busy.ok() && staged.ok());
    EXPECT_EQ(DeleteFileRule(dir / "busy.dll"), 2);
    EXPECT_EQ(MoveFileRule(dir / "staged.dll", dir.path() + "sub\\busy.dll"), 2);
  }
  EXPECT_EQ(ReadFile(dir / "busy.dll"), "old");  // nothing happens before the restart
  EXPECT_EQ(ReadFile(dir / "staged.dll"), "new");
  const std::vector<std::wstring> expected = {
      NtPath(dir / "busy.dll"), L"",                                    // delete
      NtPath(dir / "staged.dll"), L"!" + NtPath(dir / "sub/busy.dll"),  // replacing move
  };
  EXPECT_EQ(PendingRenames(), expected);
  EXPECT_EQ(RunPendingFileOperations(), 0);  // the system's own work
  ForgetPendingRenames();

  // A move that can be done now is done now, replacing the target.
  WriteFile(dir / "a", "a");
  EXPECT_EQ(MoveFileRule(dir / "a", dir / "staged.dll"), 0);
  EXPECT_EQ(ReadFile(dir / "staged.dll"), "a");
}

TEST(FileRulesWin32Test, CopyAndDeleteTree) {
  TempDir dir;
  WriteFile(dir / "a", "new");
  WriteFile(dir / "b", "old");
  EXPECT_FALSE(CopyFileRule(dir / "a", dir / "b", true));
  EXPECT_EQ(ReadFile(dir / "b"), "old");
  EXPECT_TRUE(CopyFileRule(dir / "a", dir / "b", false));
  EXPECT_EQ(ReadFile(dir / "b"), "new");

  auto build = [&dir](const std::string& name) {
    CreateFoldersAlongPath(dir / name + "/x/y/");
    CreateFoldersAlongPath(dir / name + "/empty/");
    WriteFile(dir / name + "/f0", "0");
    WriteFile(dir / name + "/x/y/f2", "2");
    // Read-only files are deleted too: their attributes are reset first.
    SetFileAttributesW(Widen(ToBackslashes(dir / name + "/x/y/f2")).c_str(),
                       FILE_ATTRIBUTE_READONLY);
    return dir / name + "/";
  };
  EXPECT_TRUE(DeleteTree(build("all"), kDeleteAll));
  EXPECT_FALSE(FileExists(dir / "all"));
  EXPECT_TRUE(DeleteTree(build("files"), kDeleteFilesOnly));
  EXPECT_TRUE(DirectoryExists(dir / "files/x/y"));
  EXPECT_FALSE(FileExists(dir / "files/x/y/f2"));
  DeleteTree(build("folders"), kDeleteFoldersOnly);
  EXPECT_FALSE(FileExists(dir / "folders/empty"));
  EXPECT_EQ(ReadFile(dir / "folders/f0"), "0");
  EXPECT_FALSE(DeleteTree(dir / "none/", kDeleteAll));
}

TEST(FileRulesWin32Test, FreeSpaceOfThePrefixDrive) {
  TempDir dir;
  std::uint64_t available = 0, total = 0;
  ASSERT_TRUE(GetDiskFree("C:/", available, total));
  EXPECT_GT(total, 0u);
  EXPECT_GT(available, 0u);
  EXPECT_LE(available, total);
  // A folder on the drive is measured at the drive's root.
  std::uint64_t folderTotal = 0;
  EXPECT_TRUE(GetDiskFree(dir.path(), available, folderTotal));
  EXPECT_EQ(folderTotal, total);

  available = total = 1;
  EXPECT_FALSE(GetDiskFree("Q:/", available, total));
  EXPECT_EQ(available, 0u);
  EXPECT_EQ(total, 0u);
}

TEST(FileRulesWin32Test, ModulePathHasForwardSlashes) {
  const std::string path = GetModulePath();
  EXPECT_TRUE(std::regex_match(path, std::regex(R"([A-Za-z]:/.*/file_rules_win32_test\.exe)")))
      << path;
  EXPECT_EQ(GetModuleFolder(), GetFolderPart(path));
  EXPECT_TRUE(FileExists(path));
}

const wchar_t kAdapterClass[] =
    L"SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002bE10318}";
const wchar_t kAdapterConnections[] =
    L"SYSTEM\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\";

TEST(FileRulesWin32Test, MachineIdFromGetAdaptersInfo) {
  const std::string id = GetMachineId();
  EXPECT_TRUE(std::regex_match(
      id, std::regex(R"((([0-9a-f]{2}-){5}[0-9a-f]{2}(:([0-9a-f]{2}-){5}[0-9a-f]{2})*)?)")))
      << id;
  const auto adapters = ListNetworkAdapters();
  EXPECT_EQ(id, BuildMachineId(adapters));
  ASSERT_FALSE(adapters.empty()) << "Wine lists the host's adapters";
  for (const auto& adapter : adapters) {
    EXPECT_TRUE(std::regex_match(adapter.name, std::regex(R"(\{[0-9A-Fa-f-]{36}\})")))
        << adapter.name;
  }
}

// Wine keeps no network class entries for the adapters it lists, so none counts as physical
// until the test writes the entries Windows would have.
TEST(FileRulesWin32Test, PhysicalAdaptersByClassCharacteristicsOrPciConnection) {
  const auto before = ListNetworkAdapters();
  ASSERT_FALSE(before.empty());
  const std::wstring name = Widen(before[0].name);
  EXPECT_FALSE(before[0].physical);
  {
    WrittenKey entry(std::wstring(kAdapterClass) + L"\\9990", KEY_WOW64_64KEY);
    ASSERT_TRUE(entry.SetString(L"NetCfgInstanceId", name));
    ASSERT_TRUE(entry.SetDword(L"Characteristics", 0x84));  // physical, among others
    EXPECT_TRUE(ListNetworkAdapters()[0].physical);
    ASSERT_TRUE(entry.SetDword(L"Characteristics", 0x81));
    EXPECT_FALSE(ListNetworkAdapters()[0].physical);
  }
  struct Case {
    const wchar_t* device;
    bool physical;
  } cases[] = {{L"PCI\\VEN_8086&DEV_100E&SUBSYS_001E8086", true},
               {L"pci\\ven_1af4&dev_1000", true},
               {L"ROOT\\NET\\0000", false},
               {L"USB\\VID_0B95&PID_1790", false}};
  for (const auto& c : cases) {
    WrittenKey connection(std::wstring(kAdapterConnections) + name + L"\\Connection",
                          KEY_WOW64_64KEY);
    ASSERT_TRUE(connection.SetString(L"PnpInstanceID", c.device));
    EXPECT_EQ(ListNetworkAdapters()[0].physical, c.physical) << Narrow(c.device);
    WrittenKey::RemoveTree(std::wstring(kAdapterConnections) + name, KEY_WOW64_64KEY);
  }
}

}  // namespace
