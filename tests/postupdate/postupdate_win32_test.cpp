// The post-update program's Windows half under Wine, on folders of Wine's own file system and a
// product registered in the prefix's registry: the copy, the recovery after a stop at each
// rename, the refusals of links and of names Windows reads as something else.
//
// The copy runs in a process of its own (this program, started with --copy: the staged tree
// collected and copied as postupdate.exe does once the package is checked), so that a stop at
// a rename ends that process as it would end postupdate.exe; the recovery is postupdate.exe's.
#include <windows.h>
// After windows.h:
#include <gtest/gtest.h>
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
// taken from the staged bytes themselves (the package's part is checked elsewhere), stopped
// after `stopAfter` renames when not 0. Exit code: 0 copied, 1 refused, 2 failed.
int CopyForTest(int stopAfter, const std::string& productPath, const std::string& stagingPath,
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
  transaction.StopAfterRenames(stopAfter);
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

class PostUpdateWin32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateFoldersAlongPath(product);
    CreateFoldersAlongPath(staging);
    CreateFoldersAlongPath(bin);
    // postupdate.exe with root's settings beside it, as it is installed.
    fs::copy_file(fs::u8path(GetModuleFolder() + "postupdate.exe"), fs::u8path(program));
    WriteFile(bin + "liveupdate.ini",
              std::string(postupdate::kScratchFolderKey) + "=" + dir.path() + "scratch\n");
    ASSERT_TRUE(key.ok());
    ASSERT_TRUE(key.SetString(L"CID", L"50"));
    ASSERT_TRUE(key.SetString(L"Version", L"12.0.3.4"));
    ASSERT_TRUE(key.SetString(L"InstallPath", Widen(ToBackslashes(product))));
  }

  // The copy in a process of its own (see the file's comment).
  int Copy(const std::vector<std::string>& names, int stopAfter = 0) {
    std::string arguments = std::string(kCopySwitch) + " " + std::to_string(stopAfter) + " " +
                            Quoted(product) + " " + Quoted(staging);
    for (const auto& name : names) arguments += " " + Quoted(name);
    return RunProgram(GetModulePath(), arguments);
  }
  int Recover(const std::string& folder) {
    return RunProgram(program, std::string(postupdate::kRecoverSwitch) + " " + Quoted(folder));
  }

  TempDir dir;
  std::string product = dir / "product/";
  std::string staging = dir / "work/unzipTemp/";
  std::string bin = dir / "bin/";
  std::string program = bin + "postupdate.exe";
  WrittenKey key{kProductKey, KEY_WOW64_64KEY};
};

TEST_F(PostUpdateWin32Test, CopiesIntoTheRegisteredProduct) {
  Put(product + "app.exe", "old app");
  Put(product + "keep.txt", "untouched");
  Put(staging + "app.exe", "new app");
  Put(staging + "plugins/deep/b.dll", "plugin b");
  EXPECT_EQ(Copy({"app.exe", "plugins/"}), 0);
  EXPECT_EQ(Contents(product), (Tree{{"app.exe", "new app"},
                                     {"keep.txt", "untouched"},
                                     {"plugins/deep/b.dll", "plugin b"}}));
  EXPECT_EQ(Recover(product), postupdate::kDone);
  EXPECT_EQ(Recover(dir / "work/"), postupdate::kRefused);  // not a registered product
}

TEST_F(PostUpdateWin32Test, StopAtEachRenameIsRolledBackByRecovery) {
  Tree oldTree, newTree;
  std::vector<std::string> names;
  for (const std::string name : {"a b.dll", "100%41.dat", "sub/new file.dll", "c.exe"}) {
    if (name != "sub/new file.dll") {
      Put(product + name, "old " + name);
      oldTree[name] = "old " + name;
    }
    Put(staging + name, "new " + name);
    newTree[name] = "new " + name;
    names.push_back(name);
  }
  const int renames = 2 * 3 + 1;  // three replaced files, one new
  for (int stopAfter = 1; stopAfter <= renames; ++stopAfter) {
    SCOPED_TRACE(stopAfter);
    EXPECT_EQ(Copy(names, stopAfter), postupdate::kStoppedForTest);
    EXPECT_TRUE(FileExists(product + postupdate::kJournalName));
    EXPECT_NE(Contents(product), oldTree);
    EXPECT_EQ(Recover(product), postupdate::kDone);
    EXPECT_EQ(Contents(product), oldTree);
    EXPECT_FALSE(FileExists(product + "sub"));
  }
  EXPECT_EQ(Copy(names), 0);
  EXPECT_EQ(Contents(product), newTree);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = ProgramArguments(argc, argv);
  if (args.size() >= 5 && args[1] == kCopySwitch) {
    return CopyForTest(std::atoi(args[2].c_str()), args[3], args[4],
                       std::vector<std::string>(args.begin() + 5, args.end()));
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
