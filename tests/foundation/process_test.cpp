/*
 * Checks how command lines are split and how programs are started, limited in time, run through a
 * launcher and killed by name. Small shell scripts act as the programs and leave files behind,
 * from which the tests read what the child really received. Exit codes come back through an output
 * argument, while the return value tells whether the program could be started.
 */
#include "tavcommon/platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "support/temp_dir.h"
#include "tavcommon/file_rules.h"

namespace {

TEST(ProcessTest, SplitCommandLine) {
  using V = std::vector<std::string>;
  // A backslash is special just before a quote. a\\b keeps both backslashes, a\"b gives a plain
  // quote, and in "a\\" the pair becomes one backslash and the quote closes the argument. Two
  // quotes in a row inside a quoted part stand for one. The ";" comes out as an ordinary argument,
  // since no shell reads the line.
  struct Case {
    const char* text;
    V expected;
  } cases[] = {
      {"", {}},
      {"  a  b\tc ", {"a", "b", "c"}},
      {R"("/tmp/with space/x" -f)", {"/tmp/with space/x", "-f"}},
      {R"(a"b c"d)", {"ab cd"}},
      {R"("")", {""}},
      {R"(a\\b)", {R"(a\\b)"}},
      {R"(a\"b)", {R"(a"b)"}},
      {R"("a\\" b)", {R"(a\)", "b"}},
      {R"("say ""hi""")", {R"(say "hi")"}},
      {"; rm -rf /", {";", "rm", "-rf", "/"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.text), c.expected) << c.text;
}

// A script without execute bit: the runner gives it one, starts it in its own folder.
TEST(ProcessTest, RunAndWaitStartsInProgramFolderAndReportsExitCode) {
  TempDir dir;
  const std::string script = dir / "prog.sh";
  WriteFile(script, "#!/bin/sh\npwd > where\nprintf '%s|' \"$@\" > args\nexit 7\n");
  int code = -1;
  // "$HOME" must arrive unexpanded and the quoted words as one argument, which shows that the
  // arguments reach the script without a shell in between.
  ASSERT_TRUE(RunAndWait(script, R"(one "two words" $HOME)", kShowNormal, kWaitForever, &code));
  EXPECT_EQ(code, 7);
  // pwd prints the folder without the closing separator that dir.path() carries.
  EXPECT_EQ(ReadFile(dir / "where"), dir.path().substr(0, dir.path().size() - 1) + "\n");
  EXPECT_EQ(ReadFile(dir / "args"), "one|two words|$HOME|");
  EXPECT_FALSE(RunAndWait(dir / "missing", "", kShowNormal, kWaitForever, &code));
}

TEST(ProcessTest, FiniteLimitKillsTheChildAndStillReturnsTrue) {
  TempDir dir;
  const std::string script = dir / "sleeper.sh";
  // exec replaces the shell, so the process that gets killed is the sleeper itself and no sleep is
  // left running.
  WriteFile(script, "#!/bin/sh\nexec sleep 30\n");
  int code = -1;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(RunAndWait(script, "", kShowNormal, 200, &code));
  // The limit is 200 ms and the sleep 30 s; ten seconds leaves room for a slow machine and still
  // shows that the child was cut short.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(code, -1);  // no exit code for a killed program
}

TEST(ProcessTest, ElevationThroughLauncher) {
  TempDir dir;
  const std::string program = dir / "prog.sh";
  WriteFile(program, "#!/bin/sh\necho ran > ran\nexit 3\n");
  const std::string refuse = dir / "refuse.sh";
  // pkexec answers with 126 when the user dismisses the request, and it must count as not started.
  WriteFile(refuse, "#!/bin/sh\nexit 126\n");
  chmod(refuse.c_str(), 0755);
  const std::string pass = dir / "pass.sh";
  WriteFile(pass, "#!/bin/sh\nexec \"$@\"\n");
  chmod(pass.c_str(), 0755);

  int code = -1;
  EXPECT_FALSE(RunThroughLauncher(refuse, program, "", kWaitForever, &code));
  EXPECT_FALSE(FileExists(dir / "ran"));
  // Exit code 3 belongs to the program and not to the launcher, so the call still succeeds.
  EXPECT_TRUE(RunThroughLauncher(pass, program, "", kWaitForever, &code));
  EXPECT_EQ(code, 3);
  EXPECT_TRUE(FileExists(dir / "ran"));
}

TEST(ProcessTest, KillProcessByNameEndsOnlyExactNames) {
  TempDir dir;
  // The process id makes the name unique, so the kill below does not hit a process of another test
  // run.
  const std::string name = "lu-sleep-" + std::to_string(getpid());
  const std::string copy = dir / name;
  ASSERT_TRUE(CopyFileRule("/bin/sleep", copy, false));
  chmod(copy.c_str(), 0755);
  auto start = [&] {
    const pid_t pid = fork();
    if (pid == 0) {
      execl(copy.c_str(), name.c_str(), "30", static_cast<char*>(nullptr));
      // Reached when execl fails. _exit leaves at once, without running the exit handlers copied
      // from the parent.
      _exit(127);
    }
    return pid;
  };
  const pid_t child = start();
  ASSERT_GT(child, 0);
  // Wait until the child runs the copy.
  for (int i = 0; i < 200; ++i) {
    char target[512] = {};
    // Between fork and exec the link still points to the test program, and a kill by name would
    // miss the child. readlink adds no closing zero; the zeroed buffer and the limit of 511
    // provide it.
    if (readlink(("/proc/" + std::to_string(child) + "/exe").c_str(), target, 511) > 0 &&
        std::string(target) == copy) {
      break;
    }
    usleep(5000);
  }
  KillProcessByName(name.substr(0, name.size() - 1));  // a prefix matches nothing
  KillProcessByName(name + "-other");
  int status = 0;
  // With WNOHANG, 0 means that the child exists and has not ended.
  EXPECT_EQ(waitpid(child, &status, WNOHANG), 0);

  KillProcessByName(name);
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

TEST(ProcessTest, NotUnderEmulation) { EXPECT_FALSE(IsWow64()); }

}  // namespace
