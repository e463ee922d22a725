#include "tavcommon/file_rules.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "support/temp_dir.h"

namespace {

// Asks the system directly, so the folder checks do not depend on the helpers under test.
bool IsDir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(FileRulesTest, CreateFoldersAlongPathWithEitherSeparator) {
  TempDir dir;
  EXPECT_TRUE(CreateFoldersAlongPath(dir.path() + "a\\b\\c\\"));
  EXPECT_TRUE(IsDir(dir / "a/b/c"));

  // Text after the last separator is taken as a file name and not created. A path that is meant as
  // a folder therefore needs a separator at its end.
  EXPECT_TRUE(CreateFoldersAlongPath(dir / "x/y/file.txt"));
  EXPECT_TRUE(IsDir(dir / "x/y"));
  EXPECT_FALSE(FileExists(dir / "x/y/file.txt"));
  EXPECT_TRUE(CreateFoldersAlongPath(dir / "x/y/"));  // existing folders count as created

  // A "/" further on wins over a nearer "\": m\n is the first level tried, so m is never
  // created on its own.
  EXPECT_FALSE(CreateFoldersAlongPath(dir.path() + "m\\n/o/"));
  EXPECT_FALSE(FileExists(dir / "m"));
  // With m in place, m/n has a parent to be created in, and the same call succeeds.
  ASSERT_TRUE(CreateFolder(dir / "m"));
  EXPECT_TRUE(CreateFoldersAlongPath(dir.path() + "m\\n/o/"));
  EXPECT_TRUE(IsDir(dir / "m/n/o"));

  // The name is longer than the 255 bytes that common Linux file systems allow for one path
  // element, so the failure must be reported.
  EXPECT_FALSE(CreateFoldersAlongPath(dir.path() + std::string(300, 'l') + "/"));
  EXPECT_TRUE(CreateFoldersAlongPath("no-separator"));
}

TEST(FileRulesTest, ExistenceTests) {
  TempDir dir;
  WriteFile(dir / "file", "x");
  EXPECT_TRUE(FileExists(dir / "file"));
  // A folder counts as existing here too; DirectoryExists is the test that tells folders from
  // files.
  EXPECT_TRUE(FileExists(dir.path()));
  EXPECT_FALSE(FileExists(dir / "none"));
  EXPECT_TRUE(FileOpenable(dir / "file"));
  EXPECT_FALSE(FileOpenable(dir / "none"));
  EXPECT_TRUE(DirectoryExists(dir.path()));
  EXPECT_TRUE(DirectoryExists(ToBackslashes(dir.path())));
  EXPECT_FALSE(DirectoryExists(dir / "file"));
  EXPECT_FALSE(DirectoryExists(""));
  // The root folder is answered with false, the same as an empty path.
  EXPECT_FALSE(DirectoryExists("/"));
}

TEST(FileRulesTest, DeleteTreeModes) {
  // Builds files at three depths plus one empty folder, and returns the root with the closing
  // separator.
  auto build = [](const TempDir& dir) {
    CreateFoldersAlongPath(dir / "t/a/b/");
    CreateFoldersAlongPath(dir / "t/empty/");
    WriteFile(dir / "t/f0", "0");
    WriteFile(dir / "t/a/f1", "1");
    WriteFile(dir / "t/a/b/f2", "2");
    return dir / "t/";
  };
  {
    TempDir dir;
    EXPECT_TRUE(DeleteTree(build(dir), kDeleteAll));
    EXPECT_FALSE(FileExists(dir / "t"));
  }
  {
    TempDir dir;
    EXPECT_TRUE(DeleteTree(build(dir), kDeleteFilesOnly));
    EXPECT_TRUE(IsDir(dir / "t/a/b"));
    EXPECT_TRUE(IsDir(dir / "t/empty"));
    EXPECT_FALSE(FileExists(dir / "t/f0"));
    EXPECT_FALSE(FileExists(dir / "t/a/b/f2"));
  }
  {
    TempDir dir;
    DeleteTree(build(dir), kDeleteFoldersOnly);
    // t/a and t/a/b hold files and so cannot be removed as empty folders.
    EXPECT_FALSE(FileExists(dir / "t/empty"));  // empty folders go, files stay
    EXPECT_EQ(ReadFile(dir / "t/a/b/f2"), "2");
  }
  {
    TempDir dir;  // a link to a folder is removed, never followed
    CreateFoldersAlongPath(dir / "keep/");
    WriteFile(dir / "keep/precious", "p");
    CreateFoldersAlongPath(dir / "t/");
    ASSERT_EQ(symlink((dir / "keep").c_str(), (dir / "t/link").c_str()), 0);
    DeleteTree(dir / "t/", kDeleteAll);
    EXPECT_EQ(ReadFile(dir / "keep/precious"), "p");
    EXPECT_FALSE(FileExists(dir / "t"));
  }
  EXPECT_FALSE(DeleteTree("/nonexistent-folder-of-tests/", kDeleteAll));
}

// Without a state folder of the user's nothing is recorded: never a folder others share.
TEST(FileRulesTest, NoStateFolderKeepsNoPendingList) {
  TempDir dir;
  const std::string xdg = getenv("XDG_STATE_HOME") ? getenv("XDG_STATE_HOME") : "";
  const std::string home = getenv("HOME") ? getenv("HOME") : "";
  unsetenv("XDG_STATE_HOME");
  unsetenv("HOME");
  EXPECT_EQ(PendingOperationsFile(), "");
  WriteFile(dir / "src", "stays");
  EXPECT_EQ(MoveFileRule(dir / "src", dir.path() + "missing\\dst"), 1);  // not recorded
  EXPECT_EQ(RunPendingFileOperations(), 0);
  EXPECT_EQ(ReadFile(dir / "src"), "stays");
  if (!xdg.empty()) setenv("XDG_STATE_HOME", xdg.c_str(), 1);
  if (!home.empty()) setenv("HOME", home.c_str(), 1);
}

TEST(FileRulesTest, DeleteAndMoveFallBackToPendingList) {
  TempDir dir;
  // The list of pending operations is kept below this folder, so the test does not touch the
  // user's own list.
  setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
  WriteFile(dir / "f", "x");
  EXPECT_EQ(DeleteFileRule(dir / "f"), 0);
  // 1 means that there was no file to delete, as against 0 for a file deleted by this call.
  EXPECT_EQ(DeleteFileRule(dir / "f"), 1);

  // The target folder does not exist yet: the move is recorded for the next start.
  WriteFile(dir / "src", "moved");
  EXPECT_EQ(MoveFileRule(dir / "src", dir.path() + "later\\dst"), 2);
  EXPECT_TRUE(FileExists(PendingOperationsFile()));
  ASSERT_TRUE(CreateFolder(dir / "later"));
  // The recorded target was written with "\", yet the file lands in later/dst. Once the one entry
  // is done, the list file is gone as well.
  EXPECT_EQ(RunPendingFileOperations(), 1);
  EXPECT_EQ(ReadFile(dir / "later/dst"), "moved");
  EXPECT_FALSE(FileExists(PendingOperationsFile()));

  WriteFile(dir / "a", "a");
  EXPECT_EQ(MoveFileRule(dir / "a", dir / "b"), 0);
  EXPECT_EQ(ReadFile(dir / "b"), "a");
}

TEST(FileRulesTest, CopyFileRule) {
  TempDir dir;
  WriteFile(dir / "a", "new");
  WriteFile(dir / "b", "old");
  // The last argument set to true forbids replacing an existing target; the call fails and b keeps
  // its text.
  EXPECT_FALSE(CopyFileRule(dir / "a", dir / "b", true));
  EXPECT_EQ(ReadFile(dir / "b"), "old");
  EXPECT_TRUE(CopyFileRule(dir / "a", dir / "b", false));
  EXPECT_EQ(ReadFile(dir / "b"), "new");
  EXPECT_FALSE(CopyFileRule(dir / "none", dir / "c", false));
}

TEST(FileRulesTest, PathText) {
  // The folder part keeps its closing separator, so a file name can be appended directly. Without
  // a separator the result is empty.
  struct Case {
    const char* path;
    const char* folder;
  } cases[] = {{"/a/b/c.txt", "/a/b/"},
               {"C:\\a\\b.txt", "C:\\a\\"},
               {"C:\\a/b\\c.txt", "C:\\a/"},  // "/" is searched when the path has one
               {"name", ""}};
  for (const auto& c : cases) EXPECT_EQ(GetFolderPart(c.path), c.folder) << c.path;
  EXPECT_EQ(ToSlashes("a\\b/c\\"), "a/b/c/");
  EXPECT_EQ(ToBackslashes("a\\b/c/"), "a\\b\\c\\");
}

TEST(FileRulesTest, ModulePathAndDiskFree) {
  EXPECT_EQ(GetFolderPart(GetModulePath()), GetModuleFolder());
  EXPECT_NE(GetModulePath().find("file_rules_test"), std::string::npos);
  TempDir dir;
  std::uint64_t available = 0, total = 0;
  EXPECT_TRUE(GetDiskFree(dir.path(), available, total));
  EXPECT_GT(total, 0u);
  EXPECT_LE(available, total);
  // On failure both outputs are set to zero, so the values of the successful call above do not
  // linger.
  EXPECT_FALSE(GetDiskFree("/nonexistent-folder-of-tests/", available, total));
  EXPECT_EQ(available, 0u);
  EXPECT_EQ(total, 0u);
}

TEST(FileRulesTest, MachineIdRule) {
  // The address starts as zeros and the bytes are copied over it; a list must not be longer than
  // the address field.
  auto adapter = [](const char* name, std::initializer_list<unsigned char> bytes, bool physical) {
    NetworkAdapter a{name, {}, physical};
    std::copy(bytes.begin(), bytes.end(), a.address);
    return a;
  };
  const auto vm = adapter("vm", {0x00, 0x0c, 0x29, 1, 2, 3}, false);
  const auto vbox = adapter("vbox", {0x08, 0x00, 0x27, 1, 2, 3}, false);
  const auto plain = adapter("plain", {0x5e, 0x80, 0xac, 0x3a, 0xd8, 0xa0}, false);
  const auto nic1 = adapter("eth1", {0x02, 0xfc, 0, 0, 0, 9}, true);
  const auto nic0 = adapter("eth0", {0x02, 0xfc, 0, 0, 0, 1}, true);
  const auto fourth = adapter("late", {0x0a, 0, 0, 0, 0, 4}, false);

  // In the second case the cut to three adapters comes before the virtual machine filter: vm,
  // plain and vbox are taken, then two are dropped. Filtering first would have added the address
  // of fourth to the result. In the first case nic1 precedes nic0 in the input, which shows the
  // sorting.
  struct Case {
    std::vector<NetworkAdapter> adapters;
    std::string expected;
  } cases[] = {
      {{plain, nic1, nic0}, "02-fc-00-00-00-01:02-fc-00-00-00-09"},  // physical only, sorted
      {{vm, plain, vbox, fourth}, "5e-80-ac-3a-d8-a0"},  // first three without VM prefixes
      {{vm, vbox}, "00-0c-29-01-02-03:08-00-27-01-02-03"},  // all virtual: unfiltered
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(BuildMachineId(c.adapters), c.expected);
  // Comparing addresses shows that each call returns a reference to the same stored id.
  EXPECT_EQ(&GetMachineId(), &GetMachineId());
}

}  // namespace
