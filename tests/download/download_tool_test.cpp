// liveupdate-tool make-installer-cfg, download and unzip as real processes against the local
// server: a download killed with SIGKILL resumes with only the remainder, failures are said
// in words, and the logs go to the user's private state folder, never to stdout.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tinyxml.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "download/library_fixture.h"
#include "support/format_fixtures.h"
#include "support/test_server.h"

// Runs liveupdate-tool as a child process with a small environment of its own and judges it by
// exit code, output, logs and the files it leaves. StartTool spawns it, Wait turns its end into an
// exit code, and RunTool does both in one call. The kill test uses the two steps separately: it
// watches the state file while the tool runs, kills the process and lets a second run finish the
// download. The failure cases each supply the server's setup and the words expected on stderr.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::string ToolPath() {
  const char* env = std::getenv("LIVEUPDATE_BIN_DIR");
  // A variable that is unset or empty falls back to the bin folder beside the one the test program
  // is in.
  return (env && *env ? std::string(env) + "/" : GetModuleFolder() + "../bin/") + "liveupdate-tool";
}

// Starts the tool with `args`; stdout and stderr go to files in `dir`, XDG_STATE_HOME is
// dir/state.
pid_t StartTool(const std::vector<std::string>& args, const TempDir& dir) {
  // The child gets this list in place of the test's own environment, so settings of the user who
  // runs the tests do not reach it, and its home and state folders lie in the temporary folder.
  std::vector<std::string> env{"XDG_STATE_HOME=" + (dir / "state"), "HOME=" + dir.path(),
                               "PATH=/usr/bin:/bin"};
  if (const char* bin = std::getenv("LIVEUPDATE_BIN_DIR")) {
    env.push_back(std::string("LIVEUPDATE_BIN_DIR=") + bin);
  }
  // argv holds bare pointers into args, as envp does into env, so the strings must stay alive
  // until posix_spawn returns. A null pointer ends each array.
  std::vector<char*> argv{const_cast<char*>("liveupdate-tool")};
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  // The pointers are taken only once env is complete, because a later push_back could move the
  // strings.
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both files are opened for appending, so when a test runs the tool several times, they hold the
  // output of all runs so far.
  posix_spawn_file_actions_addopen(&actions, 1, (dir / "stdout.txt").c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, (dir / "stderr.txt").c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  pid_t pid = -1;
  const std::string tool = ToolPath();
  // posix_spawn returns its error number, and after a failure the value in pid is not specified,
  // so it is set back to -1 for the callers.
  if (posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
    pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // An end by a signal gives -1, so a killed tool is not mistaken for one that exited with 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunTool(const std::vector<std::string>& args, const TempDir& dir) {
  const pid_t pid = StartTool(args, dir);
  // A failed start must not reach Wait: waitpid with -1 would wait for any child of the test.
  return pid < 0 ? -1 : Wait(pid);
}

// Bytes the state file records as present; -1 while there is none.
std::int64_t PresentInState(const std::string& path) {
  std::ifstream in(path);
  if (!in) return -1;
  std::string line;
  std::int64_t present = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string word;
    std::int64_t begin = 0, end = 0, done = 0;
    // Only a line with the word segment and three numbers counts: "segment 0 1000 400" adds 400.
    // Key and mode lines do not get past this test.
    if (fields >> word >> begin >> end >> done && word == "segment") present += done;
  }
  return present;
}

class DownloadToolTest : public ::testing::Test {
 protected:
  std::string Stdout() const { return ReadFile(m_dir / "stdout.txt"); }
  std::string Stderr() const { return ReadFile(m_dir / "stderr.txt"); }

  TempDir m_dir;
  TestServer m_server;
};

TEST_F(DownloadToolTest, KilledDownloadResumesWithOnlyTheRemainder) {
  constexpr std::size_t kSize = 12 * 1024 * 1024 + 4321;
  const std::string content = RandomBytes(kSize, 3);
  CreateFolder(m_dir / "www/");
  WriteFile(m_dir / "www/setup.bin", content);
  ASSERT_EQ(RunTool({"make-installer-cfg", m_dir / "www/setup.bin", m_dir / "www/setup.cfg",
                     "--client", "50", "--version", "1.0.0.1", "--source", m_server.Url("/")},
                    m_dir),
            0)
      << Stderr();

  // The configuration carries the whole-file hash and one hash per 4 MiB piece.
  TiXmlDocument cfg;
  ASSERT_TRUE(cfg.LoadFile((m_dir / "www/setup.cfg").c_str()));
  const TiXmlElement* root = cfg.FirstChildElement();
  EXPECT_EQ(std::string(root->Attribute("sha256")), Sha256Hex(content));
  const TiXmlElement* pieces = root->FirstChildElement("pieces");
  ASSERT_TRUE(pieces);
  EXPECT_EQ(std::string(pieces->Attribute("length")), "4194304");
  std::vector<std::string> hashes;
  for (const TiXmlElement* hash = pieces->FirstChildElement("hash"); hash;
       hash = hash->NextSiblingElement("hash")) {
    hashes.push_back(hash->GetText());
  }
  ASSERT_EQ(hashes.size(), 4u);
  for (std::size_t i = 0; i < hashes.size(); ++i) {
    // The 12 MiB + 4321 bytes make three full pieces and a last one of 4321 bytes; for that one
    // substr stops at the end of the content.
    EXPECT_EQ(hashes[i], Sha256Hex(content.substr(i * 4194304, 4194304))) << i;
  }

  Delivery slow;
  // Slow enough for the kill to fall between the first 2 MiB and the end of the file.
  slow.bytesPerSecond = 1024 * 1024;
  m_server.SetFile("/setup.bin", content, slow);
  m_server.SetFile("/setup.cfg", ReadFile(m_dir / "www/setup.cfg"));
  const std::vector<std::string> args{"download", m_server.Url("/setup.cfg"), m_dir / "dl",
                                      "setup.bin"};
  const pid_t pid = StartTool(args, m_dir);
  ASSERT_GT(pid, 0);
  const std::string state = m_dir / "dl/setup.bin.state";
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  // While there is no state file the function gives -1, which is also below 2 MiB, so the loop
  // waits through the tool's start as well.
  while (PresentInState(state) < 2 * 1024 * 1024 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  // Returns once the child is gone; from then on it can no longer change the state file that is
  // read next.
  Wait(pid);
  const std::int64_t present = PresentInState(state);
  ASSERT_GE(present, 2 * 1024 * 1024);
  ASSERT_LT(present, static_cast<std::int64_t>(kSize));

  m_server.SetFile("/setup.bin", content);
  m_server.ClearRequests();
  // The arguments are the same as before: nothing on the command line asks to resume, the files
  // left in dl lead to it.
  ASSERT_EQ(RunTool(args, m_dir), 0) << Stderr();
  EXPECT_TRUE(ReadFile(m_dir / "dl/setup.bin") == content);
  // SIGKILL leaves no chance to save anything on the way out, so what the state file held at that
  // moment has to be enough to resume without fetching a recorded byte again.
  EXPECT_EQ(RequestedBytes(m_server.Requests("/setup.bin"), kSize),
            static_cast<std::int64_t>(kSize) - present);
  EXPECT_NE(Stdout().find("downloaded " + m_dir.path()), std::string::npos) << Stdout();

  // No libcurl trace, no made-up speed; the logs are in the private state folder.
  EXPECT_EQ(Stderr().find("> GET"), std::string::npos) << Stderr();
  EXPECT_EQ(Stderr().find("0.0 MB/s"), std::string::npos) << Stderr();
  struct stat folder {};
  ASSERT_EQ(stat((m_dir / "state/liveupdate").c_str(), &folder), 0);
  // The mask drops the file type from st_mode and leaves the permission bits, which must give
  // access to the owner alone.
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_NE(ReadFile(m_dir / "state/liveupdate/utilities.log").find("resuming"), std::string::npos);
}

struct ToolFailure {
  const char* name;
  // Functions and not plain strings, because the URLs contain the server's address, which is known
  // only when the test runs.
  std::function<std::string(TestServer&, const std::string& content)> serve;  // the cfg URL
  std::function<std::string(TestServer&)> says;
};

void PrintTo(const ToolFailure& failure, std::ostream* out) { *out << failure.name; }

class DownloadToolFailureTest : public DownloadToolTest,
                                public ::testing::WithParamInterface<ToolFailure> {};

TEST_P(DownloadToolFailureTest, NamesTheCauseInWords) {
  const std::string content = RandomBytes(300000, 9);
  const std::string cfgUrl = GetParam().serve(m_server, content);
  EXPECT_EQ(RunTool({"download", cfgUrl, m_dir / "dl", "t.bin"}, m_dir), 1);
  const std::string said = GetParam().says(m_server);
  EXPECT_NE(Stderr().find(said), std::string::npos) << Stderr();
  EXPECT_EQ(Stderr().find("error 0"), std::string::npos) << Stderr();
  // The message belongs on stderr; a caller that reads stdout must not get it as a result.
  EXPECT_EQ(Stdout(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Causes, DownloadToolFailureTest,
    ::testing::Values(
        ToolFailure{
            "ConfigurationNotFound",
            [](TestServer& server, const std::string&) { return server.Url("/missing.cfg"); },
            [](TestServer& server) {
              return "the download configuration " + server.Url("/missing.cfg") +
                     " could not be fetched: HTTP status 404";
            }},
        ToolFailure{"SourceRefusesConnections",
                    [](TestServer& server, const std::string& content) {
                      server.SetFile("/t.cfg", MakeCfg(content.size(), "",
                                                       {{"http://127.0.0.1:9/t.bin", "cdn"}}));
                      return server.Url("/t.cfg");
                    },
                    [](TestServer&) {
                      return std::string("http://127.0.0.1:9/t.bin: Couldn't connect to server");
                    }},
        ToolFailure{"CorruptedPiece",
                    [](TestServer& server, const std::string& content) {
                      std::string bad = content;
                      // One flipped bit at offset 200000. With pieces of 65536 bytes it lies in
                      // piece 200000 / 65536 = 3, counted from 0, which covers the bytes 196608 to
                      // 262143; the expected message names that number.
                      bad[200000] = static_cast<char>(bad[200000] ^ 1);
                      server.SetFile("/t.bin", bad);
                      server.SetFile("/t.cfg",
                                     MakeCfg(content.size(), "", {{server.Url("/t.bin"), "cdn"}}, 1,
                                             "", "", PiecesElement(content, 65536)));
                      return server.Url("/t.cfg");
                    },
                    [](TestServer& server) {
                      return "hash mismatch in piece 3 from " + server.Url("/t.bin");
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadToolTest, UnzipKeepsTheArchiveReadersLinesOffStdout) {
  WriteFile(m_dir / "a.zip", MakeZip({{"one.txt", "1"}, {"two.txt", "22"}}));
  CreateFolder(m_dir / "out/");
  ASSERT_EQ(RunTool({"unzip", m_dir / "a.zip", m_dir / "out/"}, m_dir), 0) << Stderr();
  EXPECT_EQ(ReadFile(m_dir / "out/two.txt"), "22");
  EXPECT_EQ(Stdout(), "");
  EXPECT_EQ(Stderr(), "");
  // The archive reader did write its lines: finding them in the tool's log shows that the empty
  // streams above come from sending them there.
  EXPECT_NE(ReadFile(m_dir / "state/liveupdate/liveupdate-tool.log").find("Memzip unzip"),
            std::string::npos);
}

}  // namespace
