// The steps around a product's update: the choice of the full installer, the hand-over to the
// post-update program, the log archive and the statistics records.
#include <gtest/gtest.h>

#include <atomic>

#include <QRegularExpression>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "liveUpdate/update_steps.h"
#include "liveupdate/liveupdate_fixture.h"
#include "support/temp_dir.h"
#include "tavcommon/file_rules.h"
#include "tavcommon/memzip.h"
#include "tavcommon/run_config.h"

namespace fs = std::filesystem;

namespace {

TEST(UpdateStepsTest, FullInstallerIsForcedByAMissingCoreFileOrTheConfiguration) {
  TempDir dir;
  WriteFile(dir / "plcore.dll", "core");
  const struct {
    const char* clientType;
    bool coreFile;
    bool forceNewSetup;
    bool forced;
  } cases[] = {
      {"57", false, false, true}, {"58", false, false, true}, {"57", true, false, false},
      {"50", false, false, false}, {"50", false, true, true}, {"57", true, true, true},
  };
  for (const auto& c : cases) {
    RunConfig config(dir / "run.xml");
    config.client_type = c.clientType;
    config.force_newsetup = c.forceNewSetup;
    const std::string folder = c.coreFile ? dir.path() : dir / "empty";
    // The folder is joined with one "/", whether or not it ends in one.
    for (const std::string& path : {folder, folder + "/"}) {
      EXPECT_EQ(FullInstallerForced(config, QString::fromStdString(path)), c.forced)
          << c.clientType << " core " << c.coreFile << " force " << c.forceNewSetup << " " << path;
    }
  }
}

TEST(UpdateStepsTest, WorkerRecordCarriesTheErrorFieldsOnlyForAFailure) {
  UpdateItemInfo item;
  item.strName = "Quarlo Demo";
  item.strNewVersion = "12.0.3.5";
  item.bRecommend = true;
  UpgradeRecord outcome;
  outcome.result = "no_error";
  QVariantMap record = WorkerRecord(item, "50", "increment", outcome, nullptr);
  EXPECT_EQ(record.keys(), (QStringList{"app_name", "client_id", "is_recommend", "new_version", "result",
                                        "statistic_version", "type"}));
  EXPECT_EQ(record["new_version"].toString(), "12035");
  EXPECT_EQ(record["client_id"].toInt(), 50);
  EXPECT_TRUE(record["is_recommend"].toBool());

  SetFailure(outcome, kResultRunSetupFailed, 7, "did not start");
  outcome.transferErrorCode = 22;
  record = WorkerRecord(item, "x50", "setup", outcome, nullptr);
  EXPECT_EQ(record["client_id"].toInt(), 0);
  EXPECT_EQ(record["result"].toString(), "error_run_setup");
  EXPECT_EQ(record["last_error_code"].toInt(), 7);
  EXPECT_EQ(record["last_error_string"].toString(), "did not start");
  EXPECT_EQ(record["curl_error_code"].toInt(), 22);
}

TEST(UpdateStepsTest, RecommendationRecordListsEveryOfferedProduct) {
  UpdateItemMap offered;
  offered.insert("61", {}).strName = "Alpha Beta Tool";
  offered.insert("62", {}).strName = "Notes";
  const QVariantMap record = RecommendationRecord(offered, {"61"});
  EXPECT_EQ(record["statistic_version"].toInt(), 1);
  const QVariantMap products = record["recommend_software"].toMap();
  EXPECT_EQ(products.keys(), (QStringList{"alpha_beta_tool", "notes"}));
  const QVariantMap alpha = products["alpha_beta_tool"].toMap();
  EXPECT_EQ(alpha["app_name"].toString(), "Alpha Beta Tool");
  EXPECT_EQ(alpha["client_id"].toInt(), 61);
  EXPECT_TRUE(alpha["user_checked"].toBool());
  EXPECT_FALSE(products["notes"].toMap()["user_checked"].toBool());
}

QStringList g_info;
void CollectInfo(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtInfoMsg) g_info << message;
}

TEST(UpdateStepsTest, LogArchiveHoldsTheReadableLogs) {
  TempDir dir;
  fs::create_directories(dir / "work/updateLog");
  WriteFile(dir / "work/updateLog/update.log", "updater lines");
  WriteFile(dir / "work/log.zip", "an old archive");
  RunConfig config(dir / "run.xml");
  config.update_temp_path = dir / "work";  // no trailing separator: one is added

  const QString archive = CreateLogArchive(config);
  ASSERT_EQ(archive.toStdString(), dir / "work/log.zip");
  Memzip zip;
  ASSERT_TRUE(zip.Open(archive.toStdString()));
  ASSERT_EQ(zip.GetEntryCount(), 1);  // utilities.log is missing and left out
  char name[64];
  ASSERT_TRUE(zip.GetEntryName(zip.GetEntry(0), name, sizeof(name)));
  EXPECT_STREQ(name, "update.log");
  std::vector<unsigned char> data(64, 0);
  ASSERT_TRUE(zip.ReadEntry(zip.GetEntry(0), data.data(), data.size()));
  EXPECT_STREQ(reinterpret_cast<const char*>(data.data()), "updater lines");

  config.update_temp_path = dir / "missing/";
  g_info.clear();
  qInstallMessageHandler(CollectInfo);
  EXPECT_TRUE(CreateLogArchive(config).isEmpty());
  qInstallMessageHandler(nullptr);
  EXPECT_EQ(g_info, QStringList{QString::fromStdString("[Update Version] ZipCreateFile " + dir / "missing/log.zip" + "fail!")});
}

// The hand-over to the post-update program, played by handover_probe.sh beside the test program.
class HandOverTest : public ::testing::Test {
 protected:
  HandOverTest() {
    EnsureApplication();
    fs::create_directories(tmp);
    setenv("TMPDIR", tmp.c_str(), 1);
    setenv("QUARLO_HANDOVER_RECORD", (dir / "record").c_str(), 1);
    product.update_temp_path = dir / "work/";
    product.app_path = dir / "app/";
    product.password = "s3cret";
    product.generate_log = false;
    product.Save();
    fs::create_directories(dir / "work/unzipTemp");
    fs::create_directories(dir / "work/downloadTemp_/");
    item.strName = "Quarlo Demo";
    item.strNewVersion = "1.2.0.0";
    item.strCopyAppName = "handover_probe.sh";
  }
  ~HandOverTest() override {
    unsetenv("TMPDIR");
    unsetenv("QUARLO_HANDOVER_EXIT");
    unsetenv("QUARLO_PROBE_LOG");
  }

  // The launching product is the probe in the product folder, which notes each start.
  void LaunchedByTheProbe()
  {
      fs::create_directories(dir / "app");
      fs::copy_file(GetModuleFolder() + "quarlo_probe", dir / "app/quarlo_probe");
      setenv("QUARLO_PROBE_LOG", (dir / "probe.log").c_str(), 1);
      startup.app_path = dir / "app/";
      startup.app_name = "quarlo_probe";
  }

  // What a post-update program that stopped half-way leaves in the product folder.
  void Journal()
  {
      fs::create_directories(dir / "app");
      WriteFile(dir / "app/.postupdate-journal", "postupdate-journal 2\nstate staging\n");
  }

  TempDir dir;
  std::string tmp = dir / "tmp";
  RunConfig product{dir / "run.xml"};
  RunConfig startup{dir / "startup.xml"};  // no app_path: nothing is restarted
  UpdateItemInfo item;
  std::atomic<bool> running{false};  // not cancelled
};

TEST_F(HandOverTest, PrivateFileReachesTheProgramAndIsRemoved) {
  product.upgradeRecord.result = "no_error";
  ASSERT_TRUE(InstallAppliedPackage(item, product, startup, false, running));
  const QString record = QString::fromStdString(ReadFile(dir / "record"));
  const QRegularExpressionMatch match =
      QRegularExpression("^700\\n600\\n(" + QRegularExpression::escape(QString::fromStdString(tmp)) +
                         "/liveUpdate-\\w{6}/liveUpdate\\.xml),false\\n")
          .match(record);
  ASSERT_TRUE(match.hasMatch()) << record.toStdString();
  EXPECT_TRUE(record.contains("s3cret"));  // the whole configuration, as the program needs it
  EXPECT_TRUE(record.contains("Quarlo Demo"));
  EXPECT_TRUE(record.contains("1.2.0.0"));
  EXPECT_TRUE(fs::is_empty(tmp));
  EXPECT_FALSE(FileExists(dir / "work/unzipTemp/"));
  EXPECT_FALSE(FileExists(dir / "work/downloadTemp_/"));
  EXPECT_EQ(product.upgradeRecord.result, "no_error");
}

// A copy program that fails, or one outside the updater's folder, fails the product.
TEST_F(HandOverTest, FailedOrRefusedCopyProgramFailsTheProduct) {
  const struct {
    const char* copyAppName;
    const char* exitCode;
    bool ran;
  } cases[] = {{"handover_probe.sh", "3", true}, {"../tests/handover_probe.sh", "0", false},
               {"", "0", false}, {"no_such_program", "0", false}};
  for (const auto& c : cases) {
    fs::remove(dir / "record");
    Journal();
    setenv("QUARLO_HANDOVER_EXIT", c.exitCode, 1);
    item.strCopyAppName = c.copyAppName;
    product.upgradeRecord.result = "no_error";
    EXPECT_FALSE(InstallAppliedPackage(item, product, startup, false, running)) << c.copyAppName;
    EXPECT_EQ(product.upgradeRecord.result, kResultPostUpdateFailed) << c.copyAppName;
    EXPECT_EQ(FileExists(dir / "record"), c.ran) << c.copyAppName;
    // A program that ran and failed is asked at once to recover the product folder.
    EXPECT_EQ(ReadFile(dir / "record.recover"), c.ran ? product.app_path + "\n" : "") << c.copyAppName;
    fs::remove(dir / "record.recover");
    EXPECT_TRUE(fs::is_empty(tmp)) << c.copyAppName;
  }
  // Without a journal the program changed nothing: no recovery is asked for.
  fs::remove(dir / "app/.postupdate-journal");
  item.strCopyAppName = "handover_probe.sh";
  setenv("QUARLO_HANDOVER_EXIT", "3", 1);
  EXPECT_FALSE(InstallAppliedPackage(item, product, startup, false, running));
  EXPECT_FALSE(FileExists(dir / "record.recover"));
}

// After a failed copy the launching product is restarted only when the recovery left its folder
// wholly old or wholly new.
TEST_F(HandOverTest, ProductIsRestartedOnlyFromARecoveredFolder)
{
    LaunchedByTheProbe();
    setenv("QUARLO_HANDOVER_EXIT", "3", 1);
    for (const char *recoverExit : {"4", "0"}) {
        Journal();
        setenv("QUARLO_RECOVER_EXIT", recoverExit, 1);
        EXPECT_FALSE(InstallAppliedPackage(item, product, startup, false, running));
        EXPECT_EQ(product.upgradeRecord.result, kResultPostUpdateFailed);
        EXPECT_EQ(ReadFile(dir / "record.recover"), product.app_path + "\n");
        fs::remove(dir / "record.recover");
    }
    unsetenv("QUARLO_RECOVER_EXIT");
    // Only the second round restarted the product.
    EXPECT_TRUE(WaitFor([this] { return ReadFile(dir / "probe.log") == "started\n"; }));
}

// A program that could not undo its own copy (exit 4) keeps its journal: the updater does not
// ask it again at once and does not start the product from that folder; the next start does.
TEST_F(HandOverTest, CopyThatCouldNotBeUndoneIsLeftForTheNextStart)
{
    LaunchedByTheProbe();
    Journal();
    setenv("QUARLO_HANDOVER_EXIT", "4", 1);
    product.upgradeRecord.result = "no_error";
    EXPECT_FALSE(InstallAppliedPackage(item, product, startup, false, running));
    EXPECT_EQ(product.upgradeRecord.result, kResultPostUpdateFailed);
    EXPECT_EQ(product.upgradeRecord.lastErrorCode, 4);
    EXPECT_FALSE(FileExists(dir / "record.recover"));
    EXPECT_TRUE(FileExists(dir / "app/.postupdate-journal"));
    EXPECT_FALSE(FileExists(dir / "probe.log"));
    EXPECT_TRUE(fs::is_empty(tmp));
}

// A cancel that came before the copy: the program is not started, the staged files go, and the
// launching product is neither ended nor started again.
TEST_F(HandOverTest, CancelBeforeTheCopyCopiesAndRestartsNothing)
{
    LaunchedByTheProbe();
    product.upgradeRecord.result = "no_error";
    const std::atomic<bool> cancelled{true};
    EXPECT_FALSE(InstallAppliedPackage(item, product, startup, false, cancelled));
    EXPECT_EQ(product.upgradeRecord.result, kResultCancelled);
    EXPECT_FALSE(FileExists(dir / "record"));
    EXPECT_FALSE(FileExists(dir / "work/unzipTemp/"));
    EXPECT_TRUE(fs::is_empty(tmp));
    // One restart of our own afterwards: the product's log shows it alone, not a second start.
    RestartProduct(startup);
    EXPECT_TRUE(WaitFor([this] { return ReadFile(dir / "probe.log") == "started\n"; }));
}

// At start-up an interrupted copy in a product folder of the registry is recovered by the
// product's copy program; a folder without a journal is left alone.
TEST(StartupRecoveryTest, InterruptedCopiesOfRegisteredProductsAreRecovered)
{
    EnsureApplication();
    UpdaterMachine machine;
    setenv("QUARLO_HANDOVER_RECORD", (machine.dir / "record").c_str(), 1);
    machine.AddProduct("Quarlo One", "50", "1.0.0.0", UpdaterMachine::Native, "", "handover_probe.sh");
    machine.AddProduct("Quarlo Two", "51", "1.0.0.0", UpdaterMachine::Wow32, "", "handover_probe.sh");
    machine.AddProduct("Quarlo Three", "52", "1.0.0.0", UpdaterMachine::Native, "", "handover_probe.sh");
    WriteFile(machine.InstallFolder("Quarlo Two") + ".postupdate-journal", "postupdate-journal 2\n");
    WriteFile(machine.InstallFolder("Quarlo Three") + ".postupdate-journal", "postupdate-journal 2\n");
    // A recovery that fails (or is refused elevation) leaves the journals for the next start.
    setenv("QUARLO_RECOVER_EXIT", "4", 1);
    EXPECT_EQ(RecoverInterruptedCopies(), 2);
    EXPECT_TRUE(FileExists(machine.InstallFolder("Quarlo Two") + ".postupdate-journal"));
    unsetenv("QUARLO_RECOVER_EXIT");
    fs::remove(machine.dir / "record.recover");
    EXPECT_EQ(RecoverInterruptedCopies(), 2);
    EXPECT_EQ(ReadFile(machine.dir / "record.recover"),
              machine.InstallFolder("Quarlo Three") + "\n" + machine.InstallFolder("Quarlo Two") + "\n");
    EXPECT_EQ(RecoverInterruptedCopies(), 0); // nothing left for a later start
    unsetenv("QUARLO_HANDOVER_RECORD");
}

// With the pseudo update the copy program is not started and the product counts as updated.
TEST_F(HandOverTest, PseudoUpdateStartsNoCopyProgram) {
  product.upgradeRecord.result = "no_error";
  EXPECT_TRUE(InstallAppliedPackage(item, product, startup, true, running));
  EXPECT_FALSE(FileExists(dir / "record"));
  EXPECT_TRUE(fs::is_empty(tmp));
}

}  // namespace
