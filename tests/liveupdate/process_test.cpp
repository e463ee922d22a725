// The updater as a process: start-up exits, the single-instance rule, the background check and
// the log banner.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <filesystem>
#include <string>
#include <vector>

#include "liveupdate/liveupdate_fixture.h"

namespace {

// Runs the real program as a child process while the server stays in the test process. The two
// share only files, environment and HTTP, so results are read from exit codes, stderr, the log,
// stored files and the requests the server has recorded.
class UpdaterProcessTest : public ::testing::Test {
 protected:
  UpdaterProcessTest() {
    EnsureApplication();
    // A copy of its own and a runtime folder of its own keep this test's instances apart from
    // those of tests running alongside.
    program = machine.dir / "bin/liveUpdate";
    std::filesystem::create_directories(machine.dir / "bin");
    std::filesystem::copy_file(std::string(LIVEUPDATE_BIN_DIR) + "/liveUpdate", program);
    runtime = machine.dir / "runtime";
    std::filesystem::create_directories(runtime);
    // The XDG rules require a runtime folder that only its owner can access.
    chmod(runtime.c_str(), 0700);
    machine.AddProduct("Quarlo Video Converter", "50", "12.0.3.4");
  }

  void Start(QProcess& process, const QStringList& arguments) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child reads its settings through this variable, which leads it to the local server and
    // the file registry.
    env.insert("LIVEUPDATE_SETTINGS", QString::fromStdString(machine.SettingsPath()));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // Files the program keeps under the home folder land in the machine's folder and vanish with
    // it.
    env.insert("HOME", QString::fromStdString(machine.dir.path()));
    process.setProcessEnvironment(env);
    process.start(QString::fromStdString(program), arguments);
    ASSERT_TRUE(process.waitForStarted());
  }

  // Runs to the end; returns stderr.
  QString Run(const QStringList& arguments, int* exitCode) {
    QProcess process;
    Start(process, arguments);
    // This blocks the thread without running its event loop, yet the child's requests are still
    // answered meanwhile. A crash is reported as -1, so it cannot pass for exit code 0.
    EXPECT_TRUE(process.waitForFinished(30000));
    *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromLocal8Bit(process.readAllStandardError());
  }

  QString Config() { return QString::fromStdString(machine.RunConfigPath()); }

  UpdaterMachine machine;
  std::string program;
  std::string runtime;
};

TEST_F(UpdaterProcessTest, EarlyExits) {
  int code = -1;
  // The program's own name counts as the first argument, so an empty list gives a count of 1.
  EXPECT_TRUE(Run({}, &code).contains("arguments().size() < 2! me exit"));
  EXPECT_EQ(code, 0);

  EXPECT_TRUE(Run({QString::fromStdString(machine.dir / "missing.xml")}, &code).contains("load config fail! me exit"));
  EXPECT_EQ(code, 0);

  // An empty argument still makes the count 2 and passes the first check. This exit must leave
  // neither a message nor a log folder.
  const QString quiet = Run({""}, &code);
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(quiet.contains("me exit")) << quiet.toStdString();
  EXPECT_FALSE(std::filesystem::exists(machine.TempFolder() + "updateLog"));
}

TEST_F(UpdaterProcessTest, BackgroundCheckWithNothingNewEndsQuietly) {
  machine.ServeLatest(R"({"status":0,"50":{"version":"12034"}})");
  // The given generate_log replaces the default "false"; without it there would be no log to read
  // below.
  machine.WriteRunConfig(R"( auto_check="true" generate_log="true")");
  int code = -1;
  // The configuration path comes last, after an option the program does not know and one with a
  // value, and must still be found.
  Run({"--unknown-option", "--url_suffix", "a=b", Config()}, &code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(machine.server.Requests("/update/get_latest_version.php").size(), 1u);

  const std::string log = ReadFile(machine.TempFolder() + "updateLog/update.log");
  EXPECT_NE(log.find("app info: app(version 1.2) start, compiled time "), std::string::npos) << log;
  // The count of 5 includes the program path as arg 0, and a comma follows the last argument too.
  EXPECT_NE(log.find("app args: count 5,arg 0:" + program + ",arg 1:--unknown-option,arg 2:--url_suffix,"
                     "arg 3:a=b,arg 4:" + machine.RunConfigPath() + ",\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Current software: 50 Quarlo Video Converter 12.0.3.4"), std::string::npos);
}

TEST_F(UpdaterProcessTest, BackgroundCheckThatFailsEndsQuietly) {
  // Valid JSON, but a status other than 0 makes the check fail. In a background check this must
  // end the process without waiting for a user.
  machine.ServeLatest(R"({"status":1})");
  machine.WriteRunConfig(R"( auto_check="true")");
  int code = -1;
  Run({Config()}, &code);
  EXPECT_EQ(code, 0);
}

TEST_F(UpdaterProcessTest, SecondInstanceLeavesTheFirstAlone) {
  machine.ServeLatest(R"({"status":1})");
  // Without the background check the process stays open after the failure and so keeps its claim
  // as the running instance.
  machine.WriteRunConfig(R"( auto_check="false")");
  QProcess first;
  Start(first, {Config()});
  // The first instance shows its window and waits for the user.
  ASSERT_TRUE(WaitFor([&] { return !machine.server.Requests("/update/get_latest_version.php").empty(); }));

  int code = -1;
  EXPECT_TRUE(Run({Config()}, &code).contains("other liveupdate is running! me exit"));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(first.state(), QProcess::Running);
  // Still one request: the second instance left before it asked the server anything.
  EXPECT_EQ(machine.server.Requests("/update/get_latest_version.php").size(), 1u);

  // On Unix kill() sends SIGKILL, so the first instance gets no chance to clean up after itself.
  first.kill();
  first.waitForFinished();
  // A crashed first instance does not block the next start.
  machine.WriteRunConfig(R"( auto_check="true")");
  Run({Config()}, &code);
  EXPECT_EQ(code, 0);
  // The second request shows that this start really made its check instead of stopping at the
  // instance rule, which also exits with 0.
  EXPECT_EQ(machine.server.Requests("/update/get_latest_version.php").size(), 2u);
}

// SIGTERM (a logout) while the window waits: the record an earlier run kept, which the server
// still refuses, is kept again; the next start sends it, once.
TEST_F(UpdaterProcessTest, TerminationKeepsUnsentRecordsForTheNextStart) {
  namespace fs = std::filesystem;
  fs::copy_file(std::string(LIVEUPDATE_BIN_DIR) + "/libutilities.so", machine.dir / "bin/libutilities.so");
  const std::string store = machine.dir / ".local/state/liveupdate/statistics/";  // HOME is the machine
  fs::create_directories(store);
  const QByteArray text = R"({"update":"kept by an earlier run"})";
  // A record is stored as one line of Base64, and the program has to find it under this name and
  // decode it.
  WriteFile(store + "unsent-earlier.records", text.toBase64().toStdString() + "\n");
  // The refusal keeps the record unsent for the whole first run.
  machine.server.SetResponse("/api/common_json_post/", 500, "");
  machine.ServeLatest(R"({"status":1})");
  machine.WriteRunConfig(R"( auto_check="false")");

  QProcess first;
  Start(first, {Config()});
  // The signal is sent only after an upload attempt, when the stored record is already in the
  // program's hands.
  ASSERT_TRUE(WaitFor([&] { return !machine.server.Requests("/api/common_json_post/").empty(); }));
  ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
  ASSERT_TRUE(first.waitForFinished(15000));
  // A process ended by the signal's default action would be reported as CrashExit, so this shows
  // that the program handled it and left in order.
  EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(first.exitCode(), 0);
  // The record may be kept under another file name, so the whole folder is read. Exactly one file
  // means it was neither lost nor duplicated.
  std::vector<std::string> kept;
  for (const auto& entry : fs::directory_iterator(store)) kept.push_back(ReadFile(entry.path().string()));
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(kept[0]).trimmed()), text);

  // Drops the first run's refused attempts, so the count below covers the second run alone.
  machine.server.ClearRequests();
  machine.server.SetResponse("/api/common_json_post/", 200, "");
  machine.WriteRunConfig(R"( auto_check="true")");  // the check fails: the run ends at once
  int code = -1;
  Run({Config()}, &code);
  EXPECT_EQ(code, 0);
  const auto uploads = machine.server.Requests("/api/common_json_post/");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_NE(uploads[0].FormField("record").find("kept by an earlier run"), std::string::npos);
  // A delivered record must leave the store, or the following start would send it again.
  EXPECT_TRUE(fs::is_empty(store));
}

}  // namespace
