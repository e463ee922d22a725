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
#include <set>

#include "support/format_fixtures.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "tavcommon/content_list.h"
#include "tavcommon/file_rules.h"
#include "tavcommon/platform/code_signature.h"
#include "tavcommon/post_update_protocol.h"
#include "tavcommon/run_config.h"
#include "tavcommon/sha256_stream.h"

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

std::string Sha256Of(const std::string& data) {
  Sha256Stream stream;
  stream.Add(data.data(), data.size());
  return stream.HexDigest();
}

// Gives the mode of the entry itself, not of a link's target, and 0 when nothing is there, so
// compare it with a nonzero mode.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The user that plays the caller in the tests that run as the one who asked for the update.
constexpr uid_t kCaller = 65534;  // nobody: present on every Debian system
constexpr uid_t kOtherUser = 54321;

class PostUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program takes its caller from these; a test sets them itself.
    unsetenv("PKEXEC_UID");
    unsetenv("SUDO_UID");
    chmod(dir.path().c_str(), 0755);  // the caller walks through it
    CreateFoldersAlongPath(product);
    CreateFoldersAlongPath(staging);
    CreateFoldersAlongPath(outside);
    CreateFoldersAlongPath(dir / "registry/HKLM/Software/Quarlo/");
    Register(product);
    ASSERT_TRUE(TestCa::Shared().WriteCertPem(dir / "trust.pem"));
    CreateFoldersAlongPath(dir / "scratch/");
    WriteSettings("");
    setenv("LIVEUPDATE_SETTINGS", (dir / "liveupdate.ini").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("LIVEUPDATE_SETTINGS");
    unsetenv("PKEXEC_UID");
    unsetenv("SUDO_UID");
  }

  // The registry names the product folder without its final separator.
  void Register(const std::string& folder) {
    WriteFile(
        dir / "registry/HKLM/Software/Quarlo/Test Product.ini",
        "CID=50\nInstallPath=" + folder.substr(0, folder.size() - 1) + "\nVersion=12.0.3.4\n");
  }
  // Root's settings: the registry, the vendor whose signature a package needs, and a folder
  // for root's copy of the package that goes with the test (a killed run leaves its copy).
  std::string Settings(const std::string& registry) const {
    return "registry_root=" + registry + "\ntrust_store=" + dir / "trust.pem" +
           "\ntrusted_signers=" + TestCa::Shared().Fingerprint() + "\n" +
           postupdate::kScratchFolderKey + "=" + dir / "scratch" + "\n";
  }
  void WriteSettings(const std::string& extra) {
    WriteFile(dir / "liveupdate.ini", Settings(dir / "registry") + extra);
  }
  void Put(const std::string& path, const std::string& content, mode_t mode = 0644) {
    CreateFoldersAlongPath(path);
    WriteFile(path, content);
    chmod(path.c_str(), mode);
  }
  // The vendor's signed package of what is staged now: its content list names every file in
  // the staging folder with its digest, its manifest this product's step (`release`). It is the
  // staging folder's owner's, as the updater leaves it.
  void PublishPackage() {
    ContentDigests digests;
    if (fs::is_directory(staging)) {
      for (const auto& entry : fs::recursive_directory_iterator(staging)) {
        if (entry.symlink_status().type() == fs::file_type::regular)
          digests[fs::relative(entry.path(), staging).string()] = Sha256Of(ReadFile(entry.path()));
      }
    }
    std::vector<ZipItem> entries{{"update.xml", MakeManifest({}, release)}};
    if (withContentList) entries.push_back({kContentListName, ContentListText(digests)});
    fs::remove_all(dir / "package");
    Put(package, MakeZip(entries));
    ASSERT_TRUE(TestCa::SignFile(TestCa::Shared().IssueSigningCert("codeSigning"), package));
    struct stat st;
    const uid_t owner = stat(staging.c_str(), &st) == 0 ? st.st_uid : 0;
    for (const std::string& file : {package, SignatureFileOf(package)})
      ASSERT_EQ(chown(file.c_str(), owner, owner), 0);
  }
  std::string Handover(const std::vector<std::string>& names, const std::string& appPath = "") {
    PublishPackage();
    fs::remove(dir / "liveUpdate.xml");  // written afresh, with the test's owner
    RunConfig config(dir / "liveUpdate.xml");
    config.app_path = appPath.empty() ? product : appPath;
    config.update_temp_path = work;
    config.file_names = names;
    config.package = package;
    config.Save();
    return config.configPath;
  }
  // Runs the program with these arguments, behind `wrapper` (a command that ends by running
  // the rest of its arguments, such as prlimit); its stderr goes to `stderrPath`, or to
  // `stderrFd` when that is set.
  pid_t Start(const std::vector<std::string>& args, const std::vector<std::string>& wrapper = {},
              int stderrFd = -1) {
    std::vector<std::string> words = wrapper;
    words.push_back(program);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stderrFd >= 0) {
      posix_spawn_file_actions_adddup2(&actions, stderrFd, 2);
    } else {
      posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    // Only the three standard descriptors, whatever the test runner left open: the descriptor
    // limits of a test count from there.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }
  int Wait(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int Run(const std::vector<std::string>& names, const char* logging = "true",
          const std::string& appPath = "") {
    return Wait(Start({Handover(names, appPath) + "," + logging}));
  }
  int Recover(const std::string& folder, const std::vector<std::string>& wrapper = {}) {
    return Wait(Start({"--recover", folder}, wrapper));
  }
  std::string Log() const { return ReadFile(work + "updateLog/postupdate.log"); }

  // Runs a shell script as the caller (setpriv drops every right of root), in `dir`.
  void AsCaller(const std::string& script) {
    const std::string command = "cd '" + dir.path() + "' && " + script;
    const pid_t pid = Start(
        {}, {"setpriv", "--reuid=" + std::to_string(kCaller), "--regid=" + std::to_string(kCaller),
             "--clear-groups", "--", "/bin/sh", "-c", command, "--"});
    // Start appends the program: the script ignores it as its $1.
    ASSERT_EQ(Wait(pid), 0) << script << ": " << ReadFile(stderrPath);
  }

  TempDir dir;
  std::string product = dir / "product/";
  std::string work = dir / "work/";
  std::string staging = dir / "work/unzipTemp/";
  std::string outside = dir / "outside/";
  std::string stderrPath = dir / "stderr.txt";
  std::string program = std::string(LIVEUPDATE_BIN_DIR) + "/postupdate";
  std::string package = dir / "package/pkg.zip";
  std::string release = R"( client="50" from="12034" to="12035")";
  bool withContentList = true;
};

TEST_F(PostUpdateTest, CopiesFilesAndTreesWithTheirModes) {
  Put(product + "app.bin", "old app", 0750);
  Put(product + "open.cfg", "old cfg", 0666);
  Put(product + "keep.txt", "untouched");
  Put(staging + "open.cfg", "new cfg", 0600);            // replaces: old bits, never world-writable
  Put(staging + "app.bin", "new app", 0644);             // replaces: keeps the old mode
  Put(staging + "plugins/helper", "new tool", 0755);     // new executable: stays executable
  Put(staging + "plugins/deep/b.so", "plugin b", 0664);  // new: limited to 0755's bits
  Put(staging + "plugins/setid", "set id", 06775);       // never setuid, setgid or sticky
  Put(staging + "unlisted.txt", "not copied");

  EXPECT_EQ(Run({"app.bin", "plugins/", "update.xml", "app.bin", "open.cfg"}), 0)
      << ReadFile(stderrPath);
  EXPECT_EQ(Contents(product), (Tree{{"app.bin", "new app"},
                                     {"keep.txt", "untouched"},
                                     {"open.cfg", "new cfg"},
                                     {"plugins/deep/b.so", "plugin b"},
                                     {"plugins/helper", "new tool"},
                                     {"plugins/setid", "set id"}}));
  EXPECT_EQ(ModeOf(product + "app.bin"), 0750u);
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

// Hostile input from the user's side: each case refuses with its reason on stderr, and neither
// the product folder nor anything outside it changes. The log holds the reason too when the
// refusal came after every check of the caller's side (the staged tree included); before that
// nothing at all is written.
TEST_F(PostUpdateTest, HostileInputIsRefusedAndChangesNothing) {
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::vector<std::string> names;
    std::string appPath;  // empty: the registered product folder
    const char* reason;
    bool logged = false;  // refused once the log was open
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
       "stands at a.bin.postupdate-new",
       true},
      {"link planted at the backup name",
       [&] { link(outside + "target", product + "a.bin.postupdate-old"); },
       {"a.bin"},
       "",
       "stands at a.bin.postupdate-old",
       true},
      {"link planted at the temporary name of a new file",
       [&] {
         Put(staging + "bin/new.bin", "new");
         link(outside + "target", product + "bin/new.bin.postupdate-new");
       },
       {"bin/"},
       "",
       "stands at bin/new.bin.postupdate-new",
       true},
      {"link in the product folder on the way",
       [&] {
         Put(staging + "lib/x.so", "new");
         link(secretFolder, product + "lib");
       },
       {"lib/"},
       "",
       "a link in the product folder: lib",
       true},
      {"link where a product file goes",
       [&] {
         fs::remove(product + "a.bin");
         link(secret, product + "a.bin");
       },
       {"a.bin"},
       "",
       "a link stands where a file goes: a.bin",
       true},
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
    const Tree productBefore = Snapshot(product);
    const Tree outsideBefore = Snapshot(outside);

    EXPECT_EQ(Run(c.names, "true", c.appPath), postupdate::kRefused);
    EXPECT_EQ(Snapshot(product), productBefore);
    EXPECT_EQ(Snapshot(outside), outsideBefore);
    const std::string errors = ReadFile(stderrPath);
    EXPECT_NE(errors.find(c.reason), std::string::npos) << errors;
    if (c.logged) {
      EXPECT_NE(Log().find(c.reason), std::string::npos) << Log();
    } else if (std::string(c.name) != "log is a link") {  // read through the link otherwise
      EXPECT_EQ(Log(), "");
    }
    // One line per message: no value wrote a line of its own.
    for (char control : {'\x1b', '\x01', '\x7f'}) {
      EXPECT_EQ(Log().find(control), std::string::npos);
      EXPECT_EQ(errors.find(control), std::string::npos);
    }
  }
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

// A product folder with old files, a new file in a new folder, and a nested one: the recovery
// needs a descriptor per folder level, so a low descriptor limit stops it part of the way.
struct MixedUpdate {
  Tree oldTree, newTree;
  std::vector<std::string> names{"a.bin", "lib/x.so", "lib/deep/y.so", "new/z.so"};
};

MixedUpdate PutMixedUpdate(const std::string& product, const std::string& staging,
                           const std::function<void(const std::string&, const std::string&)>& put) {
  MixedUpdate update;
  for (const auto& name : update.names) {
    if (name != "new/z.so") {
      update.oldTree[name] = "old " + name;
      put(product + name, update.oldTree[name]);
    }
    update.newTree[name] = "new " + name;
    put(staging + name, update.newTree[name]);
  }
  return update;
}

// A recovery that runs out of descriptors part of the way keeps its journal and every name it
// still needs and exits 4; a later recovery with normal limits makes the folder wholly old. A
// copy run under the same limits ends wholly old, wholly new, or recoverable the same way.
TEST_F(PostUpdateTest, StepsThatFailUnderLimitsKeepTheJournal) {
  const MixedUpdate update =
      PutMixedUpdate(product, staging,
                     [this](const std::string& path, const std::string& text) { Put(path, text); });
  const std::string handover = Handover(update.names);
  const std::string oldCopy = dir / "old-copy/";
  fs::copy(product, oldCopy, fs::copy_options::recursive);
  auto restore = [&] {
    fs::remove_all(product);
    fs::copy(oldCopy, product, fs::copy_options::recursive);
  };
  std::set<int> recoveryExits, copyExits;
  for (int limit = 5; limit <= 14; ++limit) {
    SCOPED_TRACE(limit);
    const std::vector<std::string> limited{"prlimit", "--nofile=" + std::to_string(limit), "--"};

    // Stopped after the first file was replaced, then recovered under the limit.
    WriteSettings(std::string(postupdate::kTestStopAfterRenamesKey) + "=3\n");
    ASSERT_EQ(Wait(Start({handover + ",false"})), postupdate::kStoppedForTest);
    WriteSettings("");
    // Refused (the settings or the product folder could not be opened): nothing was done.
    const int code = Recover(product, limited);
    recoveryExits.insert(code);
    if (code == postupdate::kNotRecovered || code == postupdate::kRefused) {
      EXPECT_TRUE(FileExists(product + postupdate::kJournalName));
      EXPECT_NE(Contents(product), update.oldTree);
    } else {
      EXPECT_EQ(code, 0) << ReadFile(stderrPath);
    }
    EXPECT_EQ(Recover(product), 0) << ReadFile(stderrPath);
    EXPECT_EQ(Contents(product), update.oldTree);
    EXPECT_FALSE(FileExists(product + postupdate::kJournalName));

    // The whole copy under the limit.
    const int copyCode = Wait(Start({handover + ",false"}, limited));
    copyExits.insert(copyCode);
    EXPECT_TRUE(copyCode >= 0 && copyCode <= postupdate::kNotRecovered)
        << copyCode << ReadFile(stderrPath);
    EXPECT_EQ(FileExists(product + postupdate::kJournalName),
              copyCode == postupdate::kNotRecovered);
    EXPECT_EQ(Recover(product), 0) << ReadFile(stderrPath);
    const Tree after = Contents(product);
    EXPECT_TRUE(after == (copyCode == 0 ? update.newTree : update.oldTree)) << copyCode;
    restore();
  }
  // The limits reached both ends: some recoveries stopped part of the way, some went through.
  EXPECT_TRUE(recoveryExits.count(postupdate::kNotRecovered)) << recoveryExits.size();
  EXPECT_TRUE(recoveryExits.count(0));
  EXPECT_TRUE(copyExits.count(0));
}

// A backup name this run did not make is never put back over a live file: one left by an
// earlier run is removed before the journal is written, and one that appears during the commit
// is left alone when the copy is undone.
TEST_F(PostUpdateTest, OnlyBackupsThisRunMadeArePutBack) {
  Put(product + "a.bin", "live a");
  Put(product + "lib/x.so", "live x");
  Put(product + "lib/x.so.postupdate-old", "stale x");
  Put(staging + "a.bin", "new a");
  Put(staging + "lib/x.so", "new x");
  // Stopped after a.bin was replaced: a backup of lib/x.so appears, and its commit fails.
  WriteSettings(std::string(postupdate::kTestPauseAfterRenamesKey) + "=2\n");
  const pid_t pid = Start({Handover({"a.bin", "lib/x.so"}) + ",true"});
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
  ASSERT_TRUE(WIFSTOPPED(status));
  EXPECT_FALSE(FileExists(product + "lib/x.so.postupdate-old"));  // the stale one went first
  Put(product + "lib/x.so.postupdate-old", "planted x");
  kill(pid, SIGCONT);
  EXPECT_EQ(Wait(pid), postupdate::kCopyFailed) << ReadFile(stderrPath);
  EXPECT_EQ(ReadFile(product + "a.bin"), "live a");
  EXPECT_EQ(ReadFile(product + "lib/x.so"), "live x");
  EXPECT_NE(Log().find("removed the leftover lib/x.so.postupdate-old"), std::string::npos) << Log();
  EXPECT_FALSE(FileExists(product + postupdate::kJournalName));

  // The next copy removes the planted name and goes through.
  WriteSettings("");
  EXPECT_EQ(Run({"a.bin", "lib/x.so"}), 0) << ReadFile(stderrPath);
  EXPECT_EQ(Contents(product), (Tree{{"a.bin", "new a"}, {"lib/x.so", "new x"}}));
}

// What the caller can send or cause while the commit runs (termination, hang-up and interrupt
// signals, a stderr pipe closed under the program) does not end it: the copy completes.
TEST_F(PostUpdateTest, SignalsAndAClosedStderrDoNotEndTheCommit) {
  const MixedUpdate update =
      PutMixedUpdate(product, staging,
                     [this](const std::string& path, const std::string& text) { Put(path, text); });
  WriteSettings(std::string(postupdate::kTestPauseAfterRenamesKey) + "=3\n");
  int pipeFds[2];
  ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
  const pid_t pid = Start({Handover(update.names) + ",true"}, {}, pipeFds[1]);
  close(pipeFds[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
  ASSERT_TRUE(WIFSTOPPED(status));
  close(pipeFds[0]);  // the next line on stderr raises SIGPIPE
  for (int signal : {SIGTERM, SIGHUP, SIGINT, SIGPIPE, SIGQUIT}) kill(pid, signal);
  kill(pid, SIGCONT);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Contents(work + "unzipTemp/"), update.newTree);
  Tree copied = Contents(product);
  EXPECT_EQ(copied, update.newTree);
  EXPECT_NE(Log().find("4 files copied"), std::string::npos) << Log();
}

// Run as root the way pkexec starts it: PKEXEC_UID names the caller, the settings come only from
// "liveupdate.ini" beside the program (a copy of it in a root-owned folder of the test), and the
// working folder is the caller's, filled by the caller's own processes.
class CallerTest : public PostUpdateTest {
 protected:
  void SetUp() override {
    PostUpdateTest::SetUp();
    CreateFoldersAlongPath(dir / "bin/");
    fs::copy_file(program, dir / "bin/postupdate");
    program = dir / "bin/postupdate";
    WriteFile(dir / "bin/liveupdate.ini", Settings(dir / "registry"));
    fs::remove_all(work);
    CreateFoldersAlongPath(work);
    ASSERT_EQ(chown(work.c_str(), kCaller, kCaller), 0);
    ASSERT_NO_FATAL_FAILURE(
        AsCaller("mkdir work/unzipTemp && printf 'new a' > work/unzipTemp/a.bin"));
    Put(product + "a.bin", "old a", 0755);
    setenv("PKEXEC_UID", std::to_string(kCaller).c_str(), 1);
  }
  // The hand-over file, the caller's.
  std::string CallersHandover(const std::vector<std::string>& names,
                              const std::string& appPath = "") {
    const std::string path = Handover(names, appPath);
    EXPECT_EQ(chown(path.c_str(), kCaller, kCaller), 0);
    return path;
  }
  int RunAsCaller(const std::vector<std::string>& names, const std::string& appPath = "") {
    return Wait(Start({CallersHandover(names, appPath) + ",true"}));
  }
  uid_t OwnerOf(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
  }
};

// The caller's umask does not reach what root creates, and what root creates in the caller's
// folder (the log) is the caller's.
TEST_F(CallerTest, CallersStagingIsCopied) {
  ASSERT_NO_FATAL_FAILURE(
      AsCaller("umask 077 && mkdir -p work/unzipTemp/plugins/deep && printf p > "
               "work/unzipTemp/plugins/deep/p.so"));
  const mode_t before = umask(077);
  const int code = RunAsCaller({"a.bin", "plugins/"});
  umask(before);
  ASSERT_EQ(code, 0) << ReadFile(stderrPath);
  EXPECT_EQ(Contents(product), (Tree{{"a.bin", "new a"}, {"plugins/deep/p.so", "p"}}));
  EXPECT_EQ(ModeOf(product + "plugins"), 0755u);
  EXPECT_EQ(ModeOf(product + "plugins/deep"), 0755u);
  EXPECT_EQ(OwnerOf(work + "updateLog"), kCaller);
  EXPECT_EQ(OwnerOf(work + "updateLog/postupdate.log"), kCaller);
  EXPECT_NE(Log().find("2 files copied"), std::string::npos) << Log();
}

// The staged files must be the vendor's: the hand-over file names the signed package they came
// from, and root holds every staged file to the content list of its own verified copy of that
// package. Anything the caller's processes change between patching and the copy, and any
// package that is not this product's next step, refuses the whole update: the product folder
// is as it was, no temporary name or journal left.
TEST_F(CallerTest, StagedFilesMustMatchTheSignedPackage) {
  const TestCa stranger;
  const std::string signature = SignatureFileOf(package);
  auto asCallers = [&](const std::string& file) { ASSERT_EQ(chown(file.c_str(), kCaller, 0), 0); };
  const struct {
    const char* name;
    std::function<void()> beforePackage;  // what the vendor's package is made from
    std::function<void()> afterPatching;  // what changes before the copy
    std::vector<std::string> names;
    std::string reason;
  } cases[] = {
      {"a staged file changed after patching (same size, other bytes)",
       [] {},
       [&] { AsCaller("printf 'new b' > work/unzipTemp/a.bin"); },
       {"a.bin"},
       "the staged file differs from the signed package: a.bin"},
      {"a staged file the list does not name",
       [] {},
       [&] { AsCaller("printf x > work/unzipTemp/extra.bin"); },
       {"a.bin", "extra.bin"},
       "staged, but not in the signed package: extra.bin"},
      {"a file added to a listed tree",
       [&] { AsCaller("mkdir work/unzipTemp/plugins && printf p > work/unzipTemp/plugins/p.so"); },
       [&] { AsCaller("printf q > work/unzipTemp/plugins/q.so"); },
       {"a.bin", "plugins/"},
       "staged, but not in the signed package: plugins/q.so"},
      {"a listed file missing",
       [&] { AsCaller("mkdir work/unzipTemp/plugins && printf p > work/unzipTemp/plugins/p.so"); },
       [&] { AsCaller("rm work/unzipTemp/plugins/p.so"); },
       {"a.bin", "plugins/"},
       "in the signed package, but not staged: plugins/p.so"},
      {"a package changed after it was signed",
       [] {},
       [&] {
         WriteFile(package, ReadFile(package) + "x");
         asCallers(package);
       },
       {"a.bin"},
       "the signature of " + package + " does not hold"},
      {"a package signed by a stranger",
       [] {},
       [&] {
         ASSERT_TRUE(TestCa::SignFile(stranger.IssueSigningCert("codeSigning"), package));
         asCallers(signature);
       },
       {"a.bin"},
       "the signature of " + package + " does not hold"},
      {"a package without its signature",
       [] {},
       [&] { fs::remove(signature); },
       {"a.bin"},
       "the package's signature " + signature + " cannot be opened"},
      {"a package without update.sha256",
       [&] { withContentList = false; },
       [] {},
       {"a.bin"},
       "the package has no update.sha256"},
      {"another product's package",
       [&] { release = R"( client="51" from="12034" to="12035")"; },
       [] {},
       {"a.bin"},
       "not for this product and version"},
      {"a package for another installed version",
       [&] { release = R"( client="50" from="12033" to="12035")"; },
       [] {},
       {"a.bin"},
       "not for this product and version"},
      {"no package named",
       [] {},
       [&] {
         RunConfig config(dir / "liveUpdate.xml");
         ASSERT_TRUE(config.Load());
         config.package.clear();
         config.Save();
       },
       {"a.bin"},
       "the hand-over file names no signed package"},
  };
  auto reset = [&] {
    withContentList = true;
    release = R"( client="50" from="12034" to="12035")";
    fs::remove_all(work);
    CreateFoldersAlongPath(work);
    ASSERT_EQ(chown(work.c_str(), kCaller, kCaller), 0);
    AsCaller("mkdir work/unzipTemp && printf 'new a' > work/unzipTemp/a.bin");
  };
  const Tree before = Snapshot(product);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    c.beforePackage();
    const std::string handover = CallersHandover(c.names);
    c.afterPatching();
    EXPECT_EQ(Wait(Start({handover + ",true"})), postupdate::kRefused);
    EXPECT_NE(ReadFile(stderrPath).find(c.reason), std::string::npos) << ReadFile(stderrPath);
    EXPECT_EQ(Snapshot(product), before);
  }
  // The same update, as the vendor made it, goes through.
  reset();
  AsCaller("mkdir work/unzipTemp/plugins && printf p > work/unzipTemp/plugins/p.so");
  EXPECT_EQ(RunAsCaller({"a.bin", "plugins/"}), 0) << ReadFile(stderrPath);
  EXPECT_EQ(Contents(product), (Tree{{"a.bin", "new a"}, {"plugins/p.so", "p"}}));
}

// Whatever is handed over that is not the caller's, or that others may write, refuses the
// update before anything is written: no log either.
TEST_F(CallerTest, WhatIsNotTheCallersIsRefusedBeforeAnythingIsWritten) {
  const struct {
    const char* name;
    std::function<void()> plant;
    const char* reason;
    bool callersHandover = true;
  } cases[] = {
      {"work folder of root", [&] { ASSERT_EQ(chown(work.c_str(), 0, 0), 0); },
       "the working folder"},
      {"work folder of another user",
       [&] { ASSERT_EQ(chown(work.c_str(), kOtherUser, kOtherUser), 0); }, "the working folder"},
      {"work folder others may write", [&] { AsCaller("chmod 0777 work"); }, "the working folder"},
      {"staging folder of root", [&] { ASSERT_EQ(chown(staging.c_str(), 0, 0), 0); },
       "the staging folder is not the calling user's"},
      {"staged file of another owner", [&] { Put(staging + "b.bin", "root's"); },
       "in the staged tree: b.bin"},
      {"staged file others may write", [&] { AsCaller("chmod 0666 work/unzipTemp/a.bin"); },
       "in the staged tree: a.bin"},
      {"staged folder of another owner", [&] { Put(staging + "tree/t.bin", "root's"); },
       "in the staged tree: tree"},
      {"hand-over file of another owner", [] {}, "hand-over file", false},
      {"caller named twice", [] { setenv("SUDO_UID", "0", 1); }, "name different users"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unsetenv("SUDO_UID");
    fs::remove_all(work);
    CreateFoldersAlongPath(work);
    ASSERT_EQ(chown(work.c_str(), kCaller, kCaller), 0);
    AsCaller("mkdir work/unzipTemp && printf 'new a' > work/unzipTemp/a.bin");
    c.plant();
    const Tree before = Snapshot(product);
    const std::vector<std::string> names{"a.bin", "b.bin", "tree/"};
    const std::string handover = c.callersHandover ? CallersHandover(names) : Handover(names);
    EXPECT_EQ(Wait(Start({handover + ",true"})), postupdate::kRefused);
    EXPECT_NE(ReadFile(stderrPath).find(c.reason), std::string::npos) << ReadFile(stderrPath);
    EXPECT_EQ(Snapshot(product), before);
    EXPECT_FALSE(FileExists(work + "updateLog"));
  }
  unsetenv("SUDO_UID");
}

// The product folder is written only when nobody but root can have changed the folders above
// it: every one root's, none writable by group or others, no link on the way; a sticky folder
// such as /tmp passes when what follows it is root's.
TEST_F(CallerTest, ProductFolderBelowFoldersOthersControlIsRefused) {
  const struct {
    const char* name;
    std::function<std::string()> place;  // makes the product folder, returns it
    const char* reason;                  // empty: the copy goes through
  } cases[] = {
      {"a link on the way",
       [&] {
         CreateFoldersAlongPath(dir / "real/apps/Demo/");
         fs::create_directory_symlink(dir / "real/apps", dir / "apps");
         return dir / "apps/Demo/";
       },
       "apps is a link"},
      {"an ancestor of the caller",
       [&] {
         CreateFoldersAlongPath(dir / "home/Demo/");
         chown((dir / "home").c_str(), kCaller, kCaller);
         return dir / "home/Demo/";
       },
       "home is owned by user 65534"},
      {"an ancestor writable by its group",
       [&] {
         CreateFoldersAlongPath(dir / "shared/Demo/");
         chmod((dir / "shared").c_str(), 0775);
         return dir / "shared/Demo/";
       },
       "shared is writable by group or others"},
      {"the caller's folder in a sticky folder",
       [&] {
         CreateFoldersAlongPath(dir / "sticky/Demo/");
         chmod((dir / "sticky").c_str(), 01777);
         chown((dir / "sticky/Demo").c_str(), kCaller, kCaller);
         return dir / "sticky/Demo/";
       },
       "Demo lies in a folder others may write"},
      {"root's folder in a sticky folder",
       [&] {
         CreateFoldersAlongPath(dir / "sticky/Demo/");
         chmod((dir / "sticky").c_str(), 01777);
         return dir / "sticky/Demo/";
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* top : {"real", "apps", "home", "shared", "sticky"}) fs::remove_all(dir / top);
    const std::string folder = c.place();
    Put(folder + "a.bin", "old a");
    Register(folder);
    const int code = RunAsCaller({"a.bin"}, folder);
    if (*c.reason) {
      EXPECT_EQ(code, postupdate::kRefused);
      EXPECT_NE(ReadFile(stderrPath).find(c.reason), std::string::npos) << ReadFile(stderrPath);
      EXPECT_EQ(ReadFile(folder + "a.bin"), "old a");
      EXPECT_FALSE(FileExists(work + "updateLog"));
    } else {
      EXPECT_EQ(code, 0) << ReadFile(stderrPath);
      EXPECT_EQ(ReadFile(folder + "a.bin"), "new a");
    }
  }
}

// As root the settings are the administrator's alone: through pkexec the caller's
// LIVEUPDATE_SETTINGS is ignored, and through any launcher a settings file the caller could
// have written is refused with the reason.
TEST_F(CallerTest, SettingsAreTheAdministratorsOnly) {
  // Through pkexec: only the file beside the program, which names an empty registry here.
  WriteFile(dir / "bin/liveupdate.ini", "registry_root=" + dir / "no-registry" + "\n");
  EXPECT_EQ(RunAsCaller({"a.bin"}), postupdate::kRefused);
  EXPECT_NE(ReadFile(stderrPath).find("not the folder of a registered product"), std::string::npos);
  // The file beside the program, written by the caller.
  WriteFile(dir / "bin/liveupdate.ini", Settings(dir / "registry"));
  chown((dir / "bin/liveupdate.ini").c_str(), kCaller, kCaller);
  EXPECT_EQ(RunAsCaller({"a.bin"}), postupdate::kRefused);
  EXPECT_NE(ReadFile(stderrPath).find("refused: " + dir / "bin/liveupdate.ini"), std::string::npos)
      << ReadFile(stderrPath);
  EXPECT_EQ(ReadFile(product + "a.bin"), "old a");
  fs::remove(dir / "bin/liveupdate.ini");

  // Through sudo (no PKEXEC_UID): LIVEUPDATE_SETTINGS is used only when root's alone.
  unsetenv("PKEXEC_UID");
  setenv("SUDO_UID", std::to_string(kCaller).c_str(), 1);
  const std::string callersFolder = dir / "callers-settings/";
  CreateFoldersAlongPath(callersFolder);
  chown(callersFolder.c_str(), kCaller, kCaller);
  WriteFile(callersFolder + "liveupdate.ini", ReadFile(dir / "liveupdate.ini"));
  const struct {
    std::string path;
    uid_t owner;
    mode_t mode;
    const char* reason;  // empty: used
  } cases[] = {
      {dir / "liveupdate.ini", kCaller, 0644, "is not owned by root alone"},
      {dir / "liveupdate.ini", 0, 0666, "is not owned by root alone"},
      {callersFolder + "liveupdate.ini", 0, 0644, "callers-settings is owned by user 65534"},
      {dir / "liveupdate.ini", 0, 0644, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.reason);
    chown(c.path.c_str(), c.owner, c.owner);
    chmod(c.path.c_str(), c.mode);
    setenv("LIVEUPDATE_SETTINGS", c.path.c_str(), 1);
    const int code = RunAsCaller({"a.bin"});
    if (*c.reason) {
      EXPECT_EQ(code, postupdate::kRefused);
      const std::string errors = ReadFile(stderrPath);
      EXPECT_NE(errors.find("settings file " + c.path + " refused"), std::string::npos) << errors;
      EXPECT_NE(errors.find(c.reason), std::string::npos) << errors;
      EXPECT_EQ(ReadFile(product + "a.bin"), "old a");
    } else {
      EXPECT_EQ(code, 0) << ReadFile(stderrPath);
      EXPECT_EQ(ReadFile(product + "a.bin"), "new a");
    }
  }
}

}  // namespace
