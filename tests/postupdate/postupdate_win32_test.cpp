// The post-update program's Windows half under Wine, on folders of Wine's own file system and a
// product registered in the prefix's registry: the copy, the recovery after a stop at each
// rename, the refusals of links and of names Windows reads as something else.
//
// postupdate.exe copies the staged files of a signed package (make_windows_package.sh), is
// stopped at each rename and recovered. For the refusals of the staged tree the copy step runs
// alone in a process of its own (this program, started with --copy: the staged tree collected
// and copied as postupdate.exe does once the package is checked), on trees the package cannot
// list.
#include <windows.h>
// After windows.h:
#include <gtest/gtest.h>
#include <sddl.h>
#include <winioctl.h>

#include <filesystem>
#include <map>

#include "caller.h"
#include "file_transaction.h"
#include "folder_handle.h"
#include "platform_names.h"
#include "staged_tree.h"
#include "support/temp_dir.h"
#include "tavcommon/file_rules.h"
#include "tavcommon/platform/program_arguments.h"
#include "tavcommon/platform/win32/wide_text.h"
#include "tavcommon/post_update_protocol.h"
#include "tavcommon/run_config.h"
#include "tavcommon/settings.h"
#include "tavcommon/sha256_stream.h"
#include "windows/registry_writer.h"

namespace {

namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;

const wchar_t kProductKey[] = L"Software\\Quarlo\\PostUpdate Win32 Test";
const char kCopySwitch[] = "--copy";

// Files below `folder` with their contents, "/" separators.
Tree Contents(const std::string& folder) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(fs::u8path(folder))) {
    if (entry.is_regular_file())
      tree[fs::relative(entry.path(), fs::u8path(folder)).generic_u8string()] =
          ReadFile(entry.path().u8string());
  }
  return tree;
}

void Put(const std::string& path, const std::string& content) {
  CreateFoldersAlongPath(GetFolderPart(path));
  WriteFile(path, content);
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Runs `program` with the command line `arguments`; its exit code, or -1.
int RunProgram(const std::string& program, const std::string& arguments) {
  std::wstring commandLine = Widen(Quoted(program) + " " + arguments);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION child = {};
  if (!CreateProcessW(Widen(NativePath(program)).c_str(), &commandLine[0], nullptr, nullptr, FALSE,
                      0, nullptr, nullptr, &startup, &child)) {
    return -1;
  }
  CloseHandle(child.hThread);
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hProcess);
  return static_cast<int>(code);
}

// The copy step of postupdate.exe, in this process: every staged file under `names`, digests
// taken from the staged bytes themselves (the package's part is checked elsewhere). Exit code:
// 0 copied, 1 refused, 2 failed.
int CopyForTest(const std::string& productPath, const std::string& stagingPath,
                const std::vector<std::string>& names) {
  FolderHandle product = OpenFolderNoFollow(productPath);
  FolderHandle staging = OpenFolderNoFollow(stagingPath);
  OwnerId caller;
  std::string reason;
  std::vector<std::string> files;
  if (!product.valid() || !staging.valid() || !CallingUser(caller, reason) ||
      !CollectStagedFiles(staging.get(), caller, names, files, reason)) {
    std::fprintf(stderr, "refused: %s\n", reason.c_str());
    return 1;
  }
  ContentDigests digests;
  for (const auto& file : files) {
    Sha256Stream digest;
    const std::string bytes = ReadFile(stagingPath + file);
    digest.Add(bytes.data(), bytes.size());
    digests[file] = digest.HexDigest();
  }
  FileTransaction transaction(product.get(), productPath);
  if (!transaction.Recover(reason)) return 2;
  switch (transaction.Run(staging.get(), caller, files, digests, reason)) {
    case RunResult::kCopied:
      return 0;
    case RunResult::kRefused:
      std::fprintf(stderr, "refused: %s\n", reason.c_str());
      return 1;
    default:
      std::fprintf(stderr, "failed: %s\n", reason.c_str());
      return 2;
  }
}

// A symbolic link at `at` to `target` (a folder's when `folder`); false when the system cannot
// make one.
bool MakeSymbolicLink(const std::string& at, const std::string& target, bool folder) {
  const DWORD flags = (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | 0x2;  // unprivileged
  return CreateSymbolicLinkW(Widen(NativePath(at)).c_str(), Widen(NativePath(target)).c_str(),
                             flags) != 0;
}

// The mount-point reparse data FSCTL_SET_REPARSE_POINT takes for a junction.
struct MountPointData {
  DWORD tag;
  WORD dataLength;
  WORD reserved;
  WORD substituteOffset;
  WORD substituteLength;
  WORD printOffset;
  WORD printLength;
  wchar_t names[512];
};

// A junction at `at` (a new folder) to the folder `target`; false, with nothing left at `at`,
// when the system cannot.
bool MakeJunction(const std::string& at, const std::string& target) {
  const std::wstring folder = Widen(NativePath(at));
  if (!CreateDirectoryW(folder.c_str(), nullptr)) return false;
  HANDLE handle = CreateFileW(folder.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const std::wstring substitute = L"\\??\\" + Widen(NativePath(target));
  MountPointData data = {};
  data.tag = IO_REPARSE_TAG_MOUNT_POINT;
  data.substituteLength = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
  data.printOffset = static_cast<WORD>(data.substituteLength + sizeof(wchar_t));
  std::copy(substitute.begin(), substitute.end(), data.names);
  const DWORD header = 8;  // tag, length, reserved
  data.dataLength = static_cast<WORD>(8 + data.printOffset + sizeof(wchar_t));
  DWORD returned = 0;
  const bool made = DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, &data,
                                    header + data.dataLength, nullptr, 0, &returned, nullptr);
  CloseHandle(handle);
  if (!made) RemoveDirectoryW(folder.c_str());
  return made;
}

// Gives everyone every right on `path` (its access list replaced); false on failure.
bool LetEveryoneWrite(const std::string& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;FA;;;WD)", SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return false;
  }
  const bool set =
      SetFileSecurityW(Widen(NativePath(path)).c_str(), DACL_SECURITY_INFORMATION, descriptor) != 0;
  LocalFree(descriptor);
  return set;
}

class PostUpdateWin32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateFoldersAlongPath(product);
    CreateFoldersAlongPath(staging);
    CreateFoldersAlongPath(bin);
    fs::copy_file(fs::u8path(GetModuleFolder() + "postupdate.exe"), fs::u8path(program));
    CreateFoldersAlongPath(dir / "scratch/");
    WriteSettings("");
    ASSERT_TRUE(key.ok());
    ASSERT_TRUE(key.SetString(L"CID", L"50"));
    ASSERT_TRUE(key.SetString(L"Version", L"12.0.3.4"));
    ASSERT_TRUE(key.SetString(L"InstallPath", Widen(ToBackslashes(product))));
  }

  // The copy in a process of its own (see the file's comment).
  int Copy(const std::vector<std::string>& names) {
    std::string arguments =
        std::string(kCopySwitch) + " " + Quoted(product) + " " + Quoted(staging);
    for (const auto& name : names) arguments += " " + Quoted(name);
    return RunProgram(GetModulePath(), arguments);
  }
  // postupdate.exe's settings beside it, as it is installed: a folder for root's copy of the
  // package, the vendor, and `extra`.
  void WriteSettings(const std::string& extra) {
    std::string vendor = ReadFile(fixtures + "root.sha256");
    while (!vendor.empty() && (vendor.back() == '\n' || vendor.back() == '\r')) vendor.pop_back();
    WriteFile(bin + "liveupdate.ini", std::string(postupdate::kScratchFolderKey) + "=" +
                                          dir.path() + "scratch\n" + settings::kTrustedSigners +
                                          "=" + vendor + "\n" + extra);
  }
  // The signed package's staged files in the staging folder, the package in the working
  // folder, and the hand-over file naming them; the hand-over file's path.
  std::string StageSignedPackage() {
    // Written afresh, as the updater's own files are.
    for (const auto& entry : fs::recursive_directory_iterator(fs::u8path(fixtures + "staged"))) {
      if (!entry.is_regular_file()) continue;
      const std::string relative =
          fs::relative(entry.path(), fs::u8path(fixtures + "staged")).generic_u8string();
      Put(staging + relative, ReadFile(entry.path().u8string()));
    }
    for (const char* name : {"package.zip", "package.zip.p7s"})
      Put(work + name, ReadFile(fixtures + name));
    RunConfig config(dir / "liveUpdate.xml");
    config.app_path = ToBackslashes(product);
    config.update_temp_path = ToBackslashes(work);
    config.file_names = {"app.exe", "a b.dll", "100%41.dat", "plugins\\"};
    config.package = ToBackslashes(work + "package.zip");
    config.Save();
    return config.configPath;
  }
  int RunHandover(const std::string& handover) {
    return RunProgram(program, Quoted(handover + ",true"));
  }
  std::string Log() const { return ReadFile(work + "updateLog/postupdate.log"); }
  // The product before the update: three of the package's files in their old version.
  Tree PutOldProduct() {
    const Tree old{{"app.exe", "old app"},
                   {"a b.dll", "old a b"},
                   {"100%41.dat", "old data"},
                   {"keep.txt", "untouched"}};
    for (const auto& [name, content] : old) Put(product + name, content);
    return old;
  }
  const Tree newProduct{{"app.exe", "new app\n"},
                        {"a b.dll", "new a b\n"},
                        {"100%41.dat", "new data\n"},
                        {"keep.txt", "untouched"},
                        {"plugins/deep/b.dll", "plugin b\n"}};
  int Recover(const std::string& folder) {
    return RunProgram(program, std::string(postupdate::kRecoverSwitch) + " " + Quoted(folder));
  }

  TempDir dir;
  std::string product = dir / "product/";
  std::string work = dir / "work/";
  std::string staging = dir / "work/unzipTemp/";
  std::string fixtures = GetModuleFolder() + "postupdate-package/";
  std::string bin = dir / "bin/";
  std::string program = bin + "postupdate.exe";
  WrittenKey key{kProductKey, KEY_WOW64_64KEY};
};

TEST_F(PostUpdateWin32Test, CopiesTheSignedPackagesFilesIntoTheRegisteredProduct) {
  PutOldProduct();
  EXPECT_EQ(RunHandover(StageSignedPackage()), postupdate::kDone) << Log();
  EXPECT_EQ(Contents(product), newProduct);
  EXPECT_FALSE(FileExists(product + postupdate::kJournalName));
  EXPECT_NE(Log().find("4 files copied"), std::string::npos) << Log();
  // Root's copy of the package went with the run.
  EXPECT_TRUE(fs::is_empty(fs::u8path(dir / "scratch")));
  EXPECT_EQ(Recover(product), postupdate::kDone);
  EXPECT_EQ(Recover(work), postupdate::kRefused);  // not a registered product
}

// A read-only file of the product is replaced as any other, and its backup removed.
TEST_F(PostUpdateWin32Test, AReadOnlyFileIsReplacedAndItsBackupRemoved) {
  PutOldProduct();
  ASSERT_TRUE(
      SetFileAttributesW(Widen(NativePath(product + "app.exe")).c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(RunHandover(StageSignedPackage()), postupdate::kDone) << Log();
  EXPECT_EQ(Contents(product), newProduct);
  EXPECT_FALSE(FileExists(product + postupdate::kJournalName));
}

TEST_F(PostUpdateWin32Test, StagedBytesThatDifferFromTheSignedPackageAreRefused) {
  const Tree before = PutOldProduct();
  const std::string handover = StageSignedPackage();
  WriteFile(staging + "plugins/deep/b.dll", "changed\n");
  EXPECT_EQ(RunHandover(handover), postupdate::kRefused);
  EXPECT_EQ(Contents(product), before);
  EXPECT_NE(Log().find("the staged file differs from the signed package: plugins/deep/b.dll"),
            std::string::npos)
      << Log();
}

TEST_F(PostUpdateWin32Test, StopAtEachRenameIsRolledBackByRecovery) {
  const Tree before = PutOldProduct();
  const std::string handover = StageSignedPackage();
  const int renames = 2 * 3 + 1;  // three replaced files, one new
  for (int stopAfter = 1; stopAfter <= renames; ++stopAfter) {
    SCOPED_TRACE(stopAfter);
    WriteSettings(std::string(postupdate::kTestStopAfterRenamesKey) + "=" +
                  std::to_string(stopAfter) + "\n");
    EXPECT_EQ(RunHandover(handover), postupdate::kStoppedForTest);
    EXPECT_TRUE(FileExists(product + postupdate::kJournalName));
    EXPECT_NE(Contents(product), before);
    EXPECT_EQ(Recover(product), postupdate::kDone);
    EXPECT_EQ(Contents(product), before);
    EXPECT_FALSE(FileExists(product + "plugins"));
  }
  WriteSettings("");
  EXPECT_EQ(RunHandover(handover), postupdate::kDone);
  EXPECT_EQ(Contents(product), newProduct);
}

// A run stopped after its commit mark (every new file in place, backups left) is finished.
TEST_F(PostUpdateWin32Test, ACommittedJournalIsFinishedByRecovery) {
  Put(product + "app.exe", "new app");
  Put(product + "app.exe.postupdate-old", "old app");
  Put(product + "plugins/b.dll", "new b");
  Put(product + "plugins/b.dll.postupdate-new", "a leftover");
  Put(product + postupdate::kJournalName,
      "postupdate-journal 2\nstate committed\nfolder plugins\nfile 1 app.exe\nfile 0 "
      "plugins/b.dll\n");
  EXPECT_EQ(Recover(product), postupdate::kDone);
  EXPECT_EQ(Contents(product), (Tree{{"app.exe", "new app"}, {"plugins/b.dll", "new b"}}));
}

// A file with a second name, a file others may write, and what the copy finds at a temporary
// name refuse the copy and change nothing. Wine 8 makes no reparse point: CreateSymbolicLinkW
// reports success and makes nothing, FSCTL_SET_REPARSE_POINT fails (and a symbolic link of the
// host's file system is followed as if it were its target). So the refusal of a symbolic link or a
// junction, in the staged tree or at a temporary name, is not shown here; these cases check what
// Wine does instead: nothing is made, and nothing is copied through it.
TEST_F(PostUpdateWin32Test,
       HardLinksOpenFilesAndLeftoverFoldersAreRefused_WineMakesNoReparsePoints) {
  Put(dir / "outside/secret", "secret");
  Put(product + "a.bin", "old a");
  Put(staging + "a.bin", "new a");
  const Tree before = Contents(product);

  ASSERT_TRUE(CreateHardLinkW(Widen(NativePath(staging + "hard")).c_str(),
                              Widen(NativePath(dir / "outside/secret")).c_str(), nullptr));
  EXPECT_EQ(Copy({"a.bin", "hard"}), 1);
  EXPECT_EQ(Contents(product), before);
  ASSERT_TRUE(DeleteFileW(Widen(NativePath(staging + "hard")).c_str()));

  // A staged file whose access list lets everyone write it.
  Put(staging + "open.bin", "anyone's");
  ASSERT_TRUE(LetEveryoneWrite(staging + "open.bin"));
  EXPECT_EQ(Copy({"a.bin", "open.bin"}), 1);
  EXPECT_EQ(Contents(product), before);

  // A folder (where a junction would stand) at the temporary name.
  ASSERT_TRUE(CreateFolder(product + "a.bin.postupdate-new"));
  EXPECT_EQ(Copy({"a.bin"}), 1);
  EXPECT_EQ(Contents(product), before);
  ASSERT_TRUE(RemoveDirectoryW(Widen(NativePath(product + "a.bin.postupdate-new")).c_str()));

  // What Wine does with links: a junction cannot be made; a symbolic link is not there.
  EXPECT_FALSE(MakeJunction(staging + "junction", dir / "outside"));
  EXPECT_FALSE(MakeJunction(product + "a.bin.postupdate-old", dir / "outside"));
  MakeSymbolicLink(staging + "leak.txt", dir / "outside/secret", false);
  MakeSymbolicLink(staging + "leakdir", dir / "outside", true);
  EXPECT_FALSE(FileExists(staging + "leak.txt"));
  EXPECT_FALSE(FileExists(staging + "leakdir"));
  EXPECT_EQ(Copy({"a.bin", "leak.txt", "leakdir/"}), 0);
  EXPECT_EQ(Contents(product), (Tree{{"a.bin", "new a"}}));
}

// Names Windows reads as another file, a stream or a device refuse the whole update, as a
// hand-over name and as the name rule the staged tree's walk applies.
TEST_F(PostUpdateWin32Test, NamesWindowsReadsAsSomethingElseAreRefused) {
  const struct {
    const char* name;
    bool taken;
  } cases[] = {
      {"app.exe", true},
      {"a b.dll", true},
      {"CONFIG.SYS", true},
      {"COM0", false},
      {"LPT0.txt", false},
      {"COM\xC2\xB9", false},
      {"COM\xC2\xB4", true},
      {"LPT10", true},
      {"console.txt", true},
      {".hidden", true},
      {"CON", false},
      {"con", false},
      {"nul.txt", false},
      {"NUL.tar.gz", false},
      {"Aux", false},
      {"prn.", false},
      {"COM1", false},
      {"lpt9.log", false},
      {"CON .txt", false},
      {"app.exe:stream", false},
      {"app.exe::$DATA", false},
      {"trailing.", false},
      {"trailing ", false},
      {"tab\tname", false},
      {"a?b", false},
      {"a*b", false},
      {"a|b", false},
      {"a<b>", false},
      {"a\"b", false},
      {"PROGRA~1", false},
      {"quarlo~1.dll", false},
      {"ABCD~XYZ.TXT", false},
      {"backup~", false},
      {"release~notes.txt", true},
      {"notes.txt~", true},
      {"a~1.tar.gz", true},
  };
  for (const auto& c : cases) EXPECT_EQ(PlatformTakesName(c.name), c.taken) << c.name;

  Put(product + "app.exe", "old app");
  Put(staging + "app.exe", "new app");
  const Tree before = Contents(product);
  for (const char* name : {"NUL.txt", "sub/con", "app.exe:evil", "dots./x.dll", "space /x.dll",
                           "APP~1.EXE", "APP.EXE", "App.Exe"}) {
    EXPECT_EQ(Copy({"app.exe", name}), 1) << name;
    EXPECT_EQ(Contents(product), before) << name;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = ProgramArguments(argc, argv);
  if (args.size() >= 4 && args[1] == kCopySwitch) {
    return CopyForTest(args[2], args[3], std::vector<std::string>(args.begin() + 4, args.end()));
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
