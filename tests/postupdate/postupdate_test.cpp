// The post-update program, run as a real process on real folders, with a registry naming the
// product folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>

#include "support/temp_dir.h"
#include "tavcommon/file_rules.h"
#include "tavcommon/post_update_protocol.h"
#include "tavcommon/run_config.h"

// Runs the built postupdate program as a child process on temporary folders and judges it by its
// exit code, its messages and the folder trees before and after. A test puts files into the
// product and staging folders, Handover saves a run configuration that lists them, Start spawns
// the program with that path and a logging flag, and Wait returns the exit code. The child finds
// the registry through a settings file named in LIVEUPDATE_SETTINGS, so the variable must be set
// before the spawn; environ, declared here, hands it on. The last two tests interrupt the program
// and check the recovery.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;

// Every entry below `folder` without following links: files with mode and content, folders
// with mode, links with their target.
Tree Snapshot(const std::string& folder) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string path = entry.path().string();
    const std::string relative = fs::relative(entry.path(), folder).string();
    struct stat st;
    // With lstat a link is recorded as a link; stat would report its target, and a planted link
    // would look like an ordinary file.
    lstat(path.c_str(), &st);
    // The mask keeps the setuid, setgid and sticky bits as well as the permissions. The number is
    // written in decimal, so 0644 appears as "420 ".
    const std::string mode = std::to_string(st.st_mode & 07777) + " ";
    if (S_ISLNK(st.st_mode)) {
      tree[relative] = "link " + fs::read_symlink(entry.path()).string();
    } else if (S_ISDIR(st.st_mode)) {
      // The slash sets a folder apart from a file of the same name and makes an empty folder show
      // up in a comparison.
      tree[relative + "/"] = mode;
    } else {
      tree[relative] = mode + ReadFile(path);
    }
  }
  return tree;
}

// Contents only, for the copy outcome.
Tree Contents(const std::string& folder) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // This test follows links, so a link to a file would appear as that file's content. Empty
    // folders and modes are left out; use Snapshot where those matter.
    if (entry.is_regular_file()) {
      tree[fs::relative(entry.path(), folder).string()] = ReadFile(entry.path().string());
    }
  }
  return tree;
}

// Gives the mode of the entry itself, not of a link's target, and 0 when nothing is there, so
// compare it with a nonzero mode.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Each test gets a registered product folder, a work folder that holds the staged files and the
// log, and an outside folder for things the program must leave alone. The settings file and the
// registry lie beside them, so a test can wipe all three folders and the product stays registered.
class PostUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateFoldersAlongPath(product);
    CreateFoldersAlongPath(staging);
    CreateFoldersAlongPath(outside);
    CreateFoldersAlongPath(dir / "registry/HKLM/Software/Quarlo/");
    // The registry names the product folder without its final separator.
    WriteFile(dir / "registry/HKLM/Software/Quarlo/Test Product.ini",
              "CID=50\nInstallPath=" + product.substr(0, product.size() - 1) + "\n");
    WriteSettings("");
    setenv("LIVEUPDATE_SETTINGS", (dir / "liveupdate.ini").c_str(), 1);
  }
  void TearDown() override { unsetenv("LIVEUPDATE_SETTINGS"); }

  // Rewrites the whole file, so a key passed in an earlier call is gone; WriteSettings("") goes
  // back to the registry line alone.
  void WriteSettings(const std::string& extra) {
    WriteFile(dir / "liveupdate.ini", "registry_root=" + dir / "registry" + "\n" + extra);
  }
  // The chmod comes after the write because the umask would otherwise cut the mode: under 022, a
  // file meant to be 0666 would end up 0644.
  void Put(const std::string& path, const std::string& content, mode_t mode = 0644) {
    CreateFoldersAlongPath(path);
    WriteFile(path, content);
    chmod(path.c_str(), mode);
  }
  // Saves the list the way the updater hands it over and returns the path for the command line.
  // Each call overwrites the same liveUpdate.xml, so a path returned earlier leads to the content
  // of the latest call.
  std::string Handover(const std::vector<std::string>& names, const std::string& appPath = "") {
    RunConfig config(dir / "liveUpdate.xml");
    config.app_path = appPath.empty() ? product : appPath;
    config.update_temp_path = work;
    config.file_names = names;
    config.Save();
    return config.configPath;
  }
  // Runs the program with these arguments; its stderr goes to `stderrPath`.
  pid_t Start(const std::vector<std::string>& args) {
    const std::string program = std::string(LIVEUPDATE_BIN_DIR) + "/postupdate";
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Truncated at each start, so the file holds the messages of the latest run only.
    posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid = -1;
    posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }
  // A child ended by a signal gives -1, which no exit code can equal, so a crash is not mistaken
  // for a refusal.
  int Wait(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int Run(const std::vector<std::string>& names, const char* logging = "true",
          const std::string& appPath = "") {
    return Wait(Start({Handover(names, appPath) + "," + logging}));
  }
  int Recover(const std::string& folder) { return Wait(Start({"--recover", folder})); }
  std::string Log() const { return ReadFile(work + "updateLog/postupdate.log"); }

  // Stays the first member: the paths below are built from it, and members are initialised in the
  // order of their declaration.
  TempDir dir;
  std::string product = dir / "product/";
  std::string work = dir / "work/";
  std::string staging = dir / "work/unzipTemp/";
  std::string outside = dir / "outside/";
  std::string stderrPath = dir / "stderr.txt";
};

TEST_F(PostUpdateTest, CopiesFilesAndTreesWithTheirModes) {
  Put(product + "app.bin", "old app", 0750);
  Put(product + "open.cfg", "old cfg", 0666);
  Put(product + "keep.txt", "untouched");
  Put(staging + "open.cfg", "new cfg", 0600);            // replaces: old bits, never world-writable
  Put(staging + "app.bin", "new app", 0644);             // replaces: keeps the old mode
  Put(staging + "plugins/helper", "new tool", 0755);     // new executable: stays executable
  Put(staging + "plugins/deep/b.so", "plugin b", 0666);  // new: limited to 0755's bits
  Put(staging + "plugins/setid", "set id", 06777);       // never setuid, setgid or sticky
  Put(staging + "unlisted.txt", "not copied");

  // A name ending in a slash stands for a whole tree. Listing app.bin twice does no harm, and
  // update.xml is skipped with a log line although it is not staged.
  EXPECT_EQ(Run({"app.bin", "plugins/", "update.xml", "app.bin", "open.cfg"}), 0)
      << ReadFile(stderrPath);
  // Comparing the full map also shows that unlisted.txt was not copied and that no temporary or
  // backup file stayed behind.
  EXPECT_EQ(Contents(product), (Tree{{"app.bin", "new app"},
                                     {"keep.txt", "untouched"},
                                     {"open.cfg", "new cfg"},
                                     {"plugins/deep/b.so", "plugin b"},
                                     {"plugins/helper", "new tool"},
                                     {"plugins/setid", "set id"}}));
  EXPECT_EQ(ModeOf(product + "app.bin"), 0750u);
  // The old 0666 loses only its world-write bit and becomes 0664. New files are masked with 0755
  // instead, so 0666 gives 0644 and 06777 gives 0755.
  EXPECT_EQ(ModeOf(product + "open.cfg"), 0664u);
  EXPECT_EQ(ModeOf(product + "plugins/helper"), 0755u);
  EXPECT_EQ(ModeOf(product + "plugins/deep/b.so"), 0644u);
  EXPECT_EQ(ModeOf(product + "plugins/setid"), 0755u);
  EXPECT_NE(Log().find("skip update.xml"), std::string::npos) << Log();
  EXPECT_FALSE(FileExists(product + postupdate::kJournalName));
}

TEST_F(PostUpdateTest, FailureLeavesTheProductAsItWas) {
  Put(product + "a.dll", "old a");
  Put(product + "b.dll/inner", "a folder where a file goes");
  Put(product + "plain", "a file where a folder goes");
  Put(staging + "a.dll", "new a");
  Put(staging + "b.dll", "new b");
  Put(staging + "plain/c.dll", "new c");
  const Tree before = Snapshot(product);

  // a.dll could be copied and stands first in the list, yet it must stay old: one name that cannot
  // be taken refuses the whole handover.
  EXPECT_EQ(Run({"a.dll", "new/x.dll", "b.dll"}), postupdate::kRefused);
  EXPECT_EQ(Snapshot(product), before);
  EXPECT_EQ(Run({"a.dll", "plain/c.dll"}), postupdate::kRefused);
  EXPECT_EQ(Snapshot(product), before);
  EXPECT_NE(Log().find("not a folder in the product: plain"), std::string::npos) << Log();
}

TEST_F(PostUpdateTest, RefusesNamesThatLeaveTheirFolder) {
  Put(product + "a.dll", "old a");
  Put(staging + "a.dll", "new a");
  // A real file where "../outside.dll" leads from the staging folder, so the refusal cannot come
  // from a missing source.
  Put(dir / "work/outside.dll", "outside");
  const Tree before = Snapshot(product);
  // Backslashes count as separators too: "sub\..\..\outside.dll" climbs out just like
  // "../outside.dll". The last name is refused because it ends in the suffix the program uses for
  // its own temporary files.
  for (const char* name : {"../outside.dll", "sub\\..\\..\\outside.dll", "/etc/passwd", "C:x",
                           "a.dll.postupdate-new"}) {
    EXPECT_EQ(Run({"a.dll", name}), postupdate::kRefused) << name;
    EXPECT_EQ(Snapshot(product), before) << name;
  }
  // An unknown logging word is accepted, and an empty list is a successful run. Without a comma
  // the argument cannot be split into path and flag, which has an exit code of its own.
  EXPECT_EQ(Run({}, "nonsense"), 0);
  EXPECT_EQ(Wait(Start({"no-comma"})), postupdate::kBadInput);
}

// Hostile input from the user's side: each case refuses with its reason in the log (or, when
// the log itself is the target, on stderr), and neither the product folder nor anything
// outside it changes.
TEST_F(PostUpdateTest, HostileInputIsRefusedAndChangesNothing) {
  // One round of the loop below: plant changes the freshly built folders, names and appPath go
  // into the handover, and reason is text the messages must contain. Values with control
  // characters appear there in escaped form, such as \x0A for a line feed.
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::vector<std::string> names;
    std::string appPath;  // empty: the registered product folder
    const char* reason;
  };
  auto link = [](const std::string& target, const std::string& at) {
    CreateFoldersAlongPath(at);
    ASSERT_EQ(symlink(target.c_str(), at.c_str()), 0) << at;
  };
  const std::string secret = outside + "secret";
  const std::string secretFolder = outside + "root-only";
  const Case cases[] = {
      {"link at the top level",
       [&] { link(secret, staging + "leak.txt"); },
       {"leak.txt"},
       "",
       "a link in the staged tree: leak.txt"},
      {"linked parent deep in a listed tree",
       [&] {
         Put(staging + "tree/ok.txt", "fine");
         link(secretFolder, staging + "tree/deep/sub");
       },
       {"tree/"},
       "",
       "a link in the staged tree: tree/deep/sub"},
      {"listed file below a linked folder",
       [&] {
         link(secretFolder, staging + "sub");
         Put(staging + "tree/ok.txt", "fine");
       },
       {"sub/shadow", "tree/"},
       "",
       "a link in the staged tree: sub (on the way to sub/shadow)"},
      {"trailing-slash name through a link",
       [&] { link(secretFolder, staging + "sub"); },
       {"sub/"},
       "",
       "a link in the staged tree: sub"},
      {"hard link to a file outside",
       [&] { ASSERT_EQ(::link(secret.c_str(), (staging + "hard").c_str()), 0); },
       {"hard"},
       "",
       "several names (hard link) in the staged tree: hard"},
      {"link planted at the temporary name",
       [&] { link(outside + "target", product + "a.bin.postupdate-new"); },
       {"a.bin"},
       "",
       "stands at a.bin.postupdate-new"},
      {"link planted at the backup name",
       [&] { link(outside + "target", product + "a.bin.postupdate-old"); },
       {"a.bin"},
       "",
       "stands at a.bin.postupdate-old"},
      {"link planted at the temporary name of a new file",
       [&] {
         Put(staging + "bin/new.bin", "new");
         link(outside + "target", product + "bin/new.bin.postupdate-new");
       },
       {"bin/"},
       "",
       "stands at bin/new.bin.postupdate-new"},
      {"link in the product folder on the way",
       [&] {
         Put(staging + "lib/x.so", "new");
         link(secretFolder, product + "lib");
       },
       {"lib/"},
       "",
       "a link in the product folder: lib"},
      {"link where a product file goes",
       [&] {
         // symlink fails when the name already exists, so the file from the common setup has to go
         // first.
         fs::remove(product + "a.bin");
         link(secret, product + "a.bin");
       },
       {"a.bin"},
       "",
       "a link stands where a file goes: a.bin"},
      {"log is a link",
       [&] { link(outside + "root.log", work + "updateLog/postupdate.log"); },
       {"a.bin"},
       "",
       "the log is a link"},
      {"control character in a staged name",
       [&] { Put(staging + "bin/x\nfile 0 keep.txt", "journal breaker"); },
       {"bin/"},
       "",
       "a name the product cannot take: bin/x\\x0Afile 0 keep.txt"},
      {"control character in a listed name", [] {}, {"a.bin", "x\x01y"}, "", "name x\\x01y"},
      {"control characters in app_path",
       [] {},
       {"a.bin"},
       product + "\x1b[2J\x7f",
       "control characters in the product folder"},
      {"unregistered app_path",
       [&] { Put(dir / "other/a.bin", "other"); },
       {"a.bin"},
       dir / "other/",
       "not the folder of a registered product"},
      {"app_path is a link to the product",
       [&] { link(product, dir / "alias"); },
       {"a.bin"},
       dir / "alias/",
       "not the folder of a registered product"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Everything is rebuilt for each case, so nothing planted earlier remains. Removing a link
    // this way takes away the link, not what it leads to.
    fs::remove_all(product);
    fs::remove_all(work);
    fs::remove_all(outside);
    fs::remove_all(dir / "other");
    fs::remove(dir / "alias");
    Put(product + "a.bin", "old a", 0755);
    Put(product + "keep.txt", "keep");
    CreateFoldersAlongPath(product + "bin/");
    Put(staging + "a.bin", "new a");
    Put(secret, "root only", 0600);
    Put(secretFolder + "/shadow", "root only", 0600);
    Put(outside + "target", "target", 0600);
    Put(outside + "root.log", "root log\n", 0600);
    CreateFoldersAlongPath(work + "updateLog/");
    c.plant();
    // Taken after planting, so the planted entries belong to the expected state and the program
    // may not remove them either.
    const Tree productBefore = Snapshot(product);
    const Tree outsideBefore = Snapshot(outside);

    EXPECT_EQ(Run(c.names, "true", c.appPath), postupdate::kRefused);
    EXPECT_EQ(Snapshot(product), productBefore);
    EXPECT_EQ(Snapshot(outside), outsideBefore);
    const std::string errors = ReadFile(stderrPath);
    EXPECT_NE(errors.find(c.reason), std::string::npos) << errors;
    // With the log replaced by a link, reading it would lead to outside/root.log, which must not
    // have received the message; stderr is the only place to look.
    if (std::string(c.name) != "log is a link") {
      EXPECT_NE(Log().find(c.reason), std::string::npos) << Log();
      // One line per message: no value wrote a line of its own.
      for (char control : {'\x1b', '\x01', '\x7f'})
        EXPECT_EQ(Log().find(control), std::string::npos);
    }
  }
}

// Launched through pkexec the caller's settings file is ignored: the registry it names does
// not make a folder a product.
TEST_F(PostUpdateTest, UnderPkexecTheCallersSettingsAreIgnored) {
  Put(product + "a.bin", "old a");
  Put(staging + "a.bin", "new a");
  setenv("PKEXEC_UID", "1000", 1);
  const int code = Run({"a.bin"});
  unsetenv("PKEXEC_UID");
  EXPECT_EQ(code, postupdate::kRefused);
  EXPECT_EQ(ReadFile(product + "a.bin"), "old a");
  // The same handover succeeds without the variable, which shows that PKEXEC_UID alone caused the
  // refusal.
  EXPECT_EQ(Run({"a.bin"}), 0);
  EXPECT_EQ(ReadFile(product + "a.bin"), "new a");
}

// The test-only stop ends the program in the middle of its commit phase after each possible
// number of renames; recovery then leaves the folder wholly old, whatever the names hold.
TEST_F(PostUpdateTest, StoppedMidCommitIsRolledBackByRecovery) {
  Tree oldTree, newTree;
  std::vector<std::string> names;
  // Names chosen to upset a careless journal: a space could split a field, and an unescaped
  // "100%41.dat" would be read back as "100A.dat". The file under sub also needs a folder the
  // product does not have.
  for (const std::string name : {"a b.bin", "100%41.dat", "sub/new file.so", "c.bin"}) {
    if (name != "sub/new file.so") {
      Put(product + name, "old " + name, 0700);
      oldTree[name] = "old " + name;
    }
    Put(staging + name, "new " + name);
    newTree[name] = "new " + name;
    names.push_back(name);
  }
  const std::string handover = Handover(names);
  // A replaced file takes two renames, the old one to its backup name and the new one into place;
  // a new file takes one. That makes 7, and the loop stops after each of them.
  const int renames = 2 * 3 + 1;  // three replaced files, one new
  for (int stopAfter = 1; stopAfter <= renames; ++stopAfter) {
    SCOPED_TRACE(stopAfter);
    WriteSettings(std::string(postupdate::kTestStopAfterRenamesKey) + "=" +
                  std::to_string(stopAfter) + "\n");
    EXPECT_EQ(Wait(Start({handover + ",true"})), postupdate::kStoppedForTest);
    EXPECT_TRUE(FileExists(product + postupdate::kJournalName));
    EXPECT_NE(Contents(product), oldTree);

    EXPECT_EQ(Recover(product), 0) << ReadFile(stderrPath);
    EXPECT_EQ(Contents(product), oldTree);
    EXPECT_EQ(ModeOf(product + "c.bin"), 0700u);
    // The folder came with the new file, so a rollback that removed only files would leave it
    // behind.
    EXPECT_FALSE(FileExists(product + "sub"));
    EXPECT_EQ(Recover(product), 0);
    EXPECT_NE(ReadFile(stderrPath).find("nothing to recover"), std::string::npos);
  }
  // Without the stop key the same handover runs to its end, so the earlier rollbacks left nothing
  // that blocks a later update.
  WriteSettings("");
  EXPECT_EQ(Wait(Start({handover + ",true"})), 0);
  EXPECT_EQ(Contents(product), newTree);
  EXPECT_EQ(Recover(dir / "work"), postupdate::kRefused);  // not a product folder
}

// Killed at any moment, the next run leaves the product entirely old or entirely new.
TEST_F(PostUpdateTest, KilledRunIsRecoveredByTheNextRun) {
  Tree oldTree, newTree;
  std::vector<std::string> names;
  for (int i = 0; i < 60; ++i) {
    const std::string name = "f" + std::to_string(i) + ".bin";
    // Every third name, 20 of the 60, has no old version, so a rollback has to delete files as
    // well as restore them.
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
    const pid_t pid = Start({handover + ",false"});
    usleep(delayUs);
    kill(pid, SIGKILL);
    // Waits until the child is gone, so that it and the recovering run do not work on the folder
    // together. A child that had already finished keeps its pid until this call, so the kill
    // cannot hit another process.
    waitpid(pid, nullptr, 0);

    // A run with nothing to copy only recovers.
    ASSERT_EQ(Run({}), 0);
    // A journal or temporary file left in the product would also make this tree differ from both
    // expected ones.
    const Tree after = Contents(product);
    EXPECT_TRUE(after == oldTree || after == newTree) << "killed after " << delayUs << " us";
    // Back to the old product for the next round.
    fs::remove_all(product);
    for (const auto& [name, content] : oldTree) Put(product + name, content);
  }
}

}  // namespace
