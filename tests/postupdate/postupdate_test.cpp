// The post-update program, run as a real process on real folders.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "support/temp_dir.h"
#include "tavcommon/file_rules.h"
#include "tavcommon/run_config.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;

// Every file below `folder` with its content; folders as entries ending in "/".
Tree Snapshot(const std::string& folder) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string relative = fs::relative(entry.path(), folder).string();
    tree[entry.is_directory() ? relative + "/" : relative] =
        entry.is_directory() ? "" : ReadFile(entry.path().string());
  }
  return tree;
}

class PostUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateFoldersAlongPath(product);
    CreateFoldersAlongPath(staging);
  }
  void Put(const std::string& path, const std::string& content) {
    CreateFoldersAlongPath(path);
    WriteFile(path, content);
  }
  std::string Handover(const std::vector<std::string>& names) {
    RunConfig config(dir / "liveUpdate.xml");
    config.app_path = product;
    config.update_temp_path = work;
    config.file_names = names;
    config.Save();
    return config.configPath;
  }
  pid_t Start(const std::string& parameters) {
    const std::string program = std::string(LIVEUPDATE_BIN_DIR) + "/postupdate";
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(parameters.c_str()),
                    nullptr};
    pid_t pid = -1;
    posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    return pid;
  }
  int Run(const std::vector<std::string>& names, const char* logging = "true") {
    int status = 0;
    waitpid(Start(Handover(names) + "," + logging), &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  TempDir dir;
  std::string product = dir / "product/";
  std::string work = dir / "work/";
  std::string staging = dir / "work/unzipTemp/";
};

TEST_F(PostUpdateTest, CopiesFilesAndTreesKeepingPermissions) {
  Put(product + "app.bin", "old app");
  chmod((product + "app.bin").c_str(), 0755);
  Put(product + "keep.txt", "untouched");
  Put(staging + "app.bin", "new app");
  Put(staging + "plugins/a.so", "plugin a");
  Put(staging + "plugins/deep/b.so", "plugin b");
  Put(staging + "unlisted.txt", "not copied");

  EXPECT_EQ(Run({"app.bin", "plugins/", "update.xml", "app.bin"}), 0);
  EXPECT_EQ(Snapshot(product), (Tree{{"app.bin", "new app"},
                                     {"keep.txt", "untouched"},
                                     {"plugins/", ""},
                                     {"plugins/a.so", "plugin a"},
                                     {"plugins/deep/", ""},
                                     {"plugins/deep/b.so", "plugin b"}}));
  struct stat st;
  ASSERT_EQ(stat((product + "app.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  const std::string log = ReadFile(work + "updateLog/postupdate.log");
  EXPECT_NE(log.find("skip update.xml"), std::string::npos) << log;
}

TEST_F(PostUpdateTest, FailureLeavesTheProductAsItWas) {
  Put(product + "a.dll", "old a");
  Put(product + "b.dll/inner", "a folder where a file goes");
  Put(product + "plain", "a file where a folder goes");
  Put(staging + "a.dll", "new a");
  Put(staging + "b.dll", "new b");
  Put(staging + "plain/c.dll", "new c");
  const Tree before = Snapshot(product);

  EXPECT_EQ(Run({"a.dll", "new/x.dll", "b.dll"}), 3);
  EXPECT_EQ(Snapshot(product), before);
  EXPECT_EQ(Run({"a.dll", "plain/c.dll"}), 3);
  EXPECT_EQ(Snapshot(product), before);
}

TEST_F(PostUpdateTest, RefusesNamesThatLeaveTheirFolder) {
  Put(product + "a.dll", "old a");
  Put(staging + "a.dll", "new a");
  Put(dir / "work/outside.dll", "outside");
  const Tree before = Snapshot(product);
  for (const char* name : {"../outside.dll", "sub\\..\\..\\outside.dll", "/etc/passwd", "C:x"}) {
    EXPECT_EQ(Run({"a.dll", name}), 2) << name;
    EXPECT_EQ(Snapshot(product), before) << name;
  }
  EXPECT_EQ(Run({}, "nonsense"), 0);
  int status = 0;
  waitpid(Start("no-comma"), &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST_F(PostUpdateTest, LinksInTheStagingFolderAreNotFollowed) {
  Put(dir / "secret", "secret");
  ASSERT_EQ(symlink((dir / "secret").c_str(), (staging + "leak.txt").c_str()), 0);
  EXPECT_EQ(Run({"leak.txt"}), 0);
  EXPECT_FALSE(FileExists(product + "leak.txt"));
}

// Killed at any moment, the next run leaves the product entirely old or entirely new.
TEST_F(PostUpdateTest, KilledRunIsRecoveredByTheNextRun) {
  Tree oldTree, newTree;
  std::vector<std::string> names;
  for (int i = 0; i < 60; ++i) {
    const std::string name = "f" + std::to_string(i) + ".bin";
    if (i % 3) {
      oldTree[name] = "old " + name;
      Put(product + name, oldTree[name]);
    }
    newTree[name] = std::string(4096, static_cast<char>('a' + i % 26));
    Put(staging + name, newTree[name]);
    names.push_back(name);
  }
  const std::string handover = Handover(names);
  for (int delayUs : {0, 300, 1000, 2000, 4000, 8000, 16000}) {
    const pid_t pid = Start(handover + ",false");
    usleep(delayUs);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);

    // A run with nothing to copy only recovers.
    ASSERT_EQ(Run({}), 0);
    const Tree after = Snapshot(product);
    EXPECT_TRUE(after == oldTree || after == newTree) << "killed after " << delayUs << " us";
    // Back to the old product for the next round.
    fs::remove_all(product);
    for (const auto& [name, content] : oldTree) Put(product + name, content);
  }
}

}  // namespace
