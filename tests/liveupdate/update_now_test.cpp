// "Update Now" from end to end, in process: the dialog checks two installed products against the
// local server, updates one with an incremental package (applied by the real update manager and
// copied into place by the real post-update program) and the other with a signed installer,
// restarts the launching product and reports each run to the statistics endpoint through the
// real utility library.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStandardItemModel>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "download/library_fixture.h"
#include "liveUpdate/app_globals.h"
#include "liveUpdate/data_statistics_manager.h"
#include "liveUpdate/liveupdatedlg.h"
#include "liveUpdate/startup.h"
#include "liveUpdate/update_steps.h"
#include "liveUpdate/update_table_view.h"
#include "liveupdate/liveupdate_fixture.h"
#include "support/format_fixtures.h"
#include "support/test_ca.h"
#include "tavcommon/content_list.h"
#include "tavcommon/log.h"
#include "tavcommon/memzip.h"
#include "tavcommon/post_update_protocol.h"
#include "tavcommon/run_config.h"
#include "tavmfc/dpiscale.h"
#include "tavmfc/qshadowwnd.h"

namespace fs = std::filesystem;

namespace {

const char kStatisticsPath[] = "/api/common_json_post/";
const char kFinished[] = "Update process finished.";
const char kProbe[] = "quarlo_probe";
const char kSwitches[] = "/very_silent /desktop /NOCLOSEAPPLICATIONS\n";

// Product A: incremental package; product B: full installer. A is listed, and so queued, first.
const char kNameA[] = "Quarlo Converter";
const char kIdA[] = "50";
const char kNameB[] = "Quarlo Photo Studio";
const char kIdB[] = "92";

std::string ReadAll(const fs::path& path) { return ReadFile(path.string()); }

// Writes a file, making its folders first.
void Put(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  WriteFile(path.string(), bytes);
}

// "sub/b.dll" gives "sub_b.dll" + suffix: patches and folder packages lie flat at the package's
// root, as the vendor's package builder puts them.
std::string FlatName(const std::string& name, const char* suffix) {
  std::string flat = name;
  std::replace(flat.begin(), flat.end(), '/', '_');
  return flat + suffix;
}

// The package that turns the `from` tree into the `to` tree below `relative`: a file of both
// trees gets a binary patch, a folder of both a folder node, and a folder that only `to` has
// travels as a nested folder package.
std::vector<ManifestItem> PackageNodes(const fs::path& from, const fs::path& to,
                                       const std::string& relative, std::vector<ZipItem>& entries) {
  std::vector<fs::path> children;
  for (const auto& child : fs::directory_iterator(to / relative)) children.push_back(child.path());
  std::sort(children.begin(), children.end());
  std::vector<ManifestItem> nodes;
  for (const fs::path& child : children) {
    const std::string name = relative + child.filename().string();
    if (fs::is_directory(child) && fs::exists(from / name)) {
      nodes.push_back({name + "/", "", "", "0", PackageNodes(from, to, name + "/", entries)});
    } else if (fs::is_directory(child)) {
      std::vector<ZipItem> packed;
      for (const auto& file : fs::recursive_directory_iterator(child)) {
        if (file.is_regular_file())
          packed.push_back({fs::relative(file.path(), to).generic_string(), ReadAll(file.path())});
      }
      entries.push_back({FlatName(name, ".uppkg"), MakeZip(packed)});
      nodes.push_back({name + "/", "", FlatName(name, ".uppkg"), "1", {}});
    } else {
      const std::string patch = FlatName(name, ".patch");
      entries.push_back({patch, MakeBsdiff40(ReadAll(from / name), ReadAll(child))});
      nodes.push_back({name, Md5Hex(ReadAll(child)), patch, "0", {}});
    }
  }
  return nodes;
}

// `release`: the manifest's Config attributes naming the product and the step. Every file of
// the `to` tree is patched or packed, so the content list names them all (left out when not
// `withContentList`).
std::string BuildPackage(const fs::path& from, const fs::path& to, const std::string& release,
                         bool withContentList = true) {
  std::vector<ZipItem> entries;
  const std::vector<ManifestItem> nodes = PackageNodes(from, to, "", entries);
  ContentDigests digests;
  for (const auto& file : fs::recursive_directory_iterator(to)) {
    if (file.is_regular_file())
      digests[fs::relative(file.path(), to).generic_string()] = Sha256Hex(ReadAll(file.path()));
  }
  entries.insert(entries.begin(), {"update.xml", MakeManifest(nodes, release)});
  if (withContentList)
    entries.insert(entries.begin() + 1, {kContentListName, ContentListText(digests)});
  return MakeZip(entries);
}

// Every file and folder below `folder` with its content ("folder" for a folder).
std::map<std::string, std::string> TreeOf(const std::string& folder) {
  std::map<std::string, std::string> tree;
  for (const auto& file : fs::recursive_directory_iterator(folder))
    tree[fs::relative(file.path(), folder).string()] =
        file.is_regular_file() ? ReadAll(file.path()) : "folder";
  return tree;
}

// The statistics record inside an upload: the "update" member of the library's record text.
QJsonObject UpdateRecord(const RecordedRequest& request) {
  const QJsonObject outer =
      QJsonDocument::fromJson(QByteArray::fromStdString(request.FormField("record"))).object();
  return QJsonDocument::fromJson(outer["update"].toString().toUtf8()).object();
}

// The entry names of a ZIP archive held in memory.
std::vector<std::string> ZipEntryNames(const std::string& archive, const std::string& scratch) {
  WriteFile(scratch, archive);
  Memzip zip;
  std::vector<std::string> names;
  if (!zip.Open(scratch)) return names;
  for (int i = 0; i < zip.GetEntryCount(); ++i) {
    char name[256];
    if (zip.GetEntryName(zip.GetEntry(i), name, sizeof(name))) names.push_back(name);
  }
  return names;
}

class UpdateNowTest : public ::testing::Test, public DialogUnderTest {
 protected:
  void SetUp() override {
    EnsureApplication();
    DpiScale::setDpiForTesting(96);
    ApplySkinStrings(SkinFor("white"));
    // The hand-over folder is made in the temporary folder: this one shows what is left there.
    fs::create_directories(tmp);
    setenv("TMPDIR", tmp.c_str(), 1);
    setenv("QUARLO_PROBE_LOG", (machine.dir / "probe.log").c_str(), 1);

    // The updater's log and the utility library's log go where the log archive takes them from.
    fs::create_directories(logFolder);
    ASSERT_TRUE(LoadUtilityLibrary(logFolder));
    LogSink::Instance().SetOutputMode(LOG_TO_FILE);
    LogSink::Instance().SetFilePath((logFolder + "update.log").c_str());
    LogEnable(true);
    machine.server.SetResponse(kStatisticsPath, 200, R"({"status":0})", "application/json");
    statistics->SetEndpoint(QString::fromStdString(machine.server.Url(kStatisticsPath)));
    statistics->SetRecordType("common_soft_update");
    statistics->StartQueue();

    ASSERT_TRUE(TestCa::Shared().WriteCertPem(machine.dir / "trust.pem"));
    machine.AddSetting("trust_store=" + machine.dir / "trust.pem");
    machine.AddSetting("trusted_signers=" + TestCa::Shared().Fingerprint());
    machine.SetTestSwitch();
    machine.ServeLatest(R"({"status":0,"50":{"version":"12035"},"92":{"version":"3002"}})");
    machine.server.SetHandler("/update/", [this](const httplib::Request& req, httplib::Response& res) {
      const bool a = req.get_file_value("C").content == kIdA;
      const std::string cfg = machine.server.Url(a ? "/a_setup.cfg" : "/b_setup.cfg");
      const std::string base = a ? R"(<baseurl value=")" + machine.server.Url("/base/") + R"("/>)" : "";
      res.set_content(R"(<?xml version="1.0"?><update version="1.0"><cfg_download value=")" + cfg +
                          R"("/>)" + base + "<changes><![CDATA[<line>New</line>]]></changes></update>",
                      "text/xml");
    });
    PublishProductA();
    PublishProductB(installer, installer);
    machine.WriteRunConfig(" app_path=\"" + appA + "\" app_name=\"" + kProbe + "\"");
  }

  void TearDown() override {
    dialog.reset();
    // Records still queued would reach the next test's server.
    WaitFor([this] { return statistics->QueuedCount() == 0; }, 5000);
    statistics->StopQueue();
    statistics->WaitForUpload();
    LogEnable(false);
    unsetenv("TMPDIR");
    DpiScale::setDpiForTesting(0);
  }

  // Two version folders of A; the old one is installed with A's program and filter file.
  void PublishProductA() {
    Put(oldA / "a.dll", RandomBytes(40000, 1));
    Put(oldA / "sub/b.dll", RandomBytes(9000, 2));
    Put(oldA / "skip.dll", "installed skip");
    Put(newA / "a.dll", RandomBytes(40000, 1).replace(100, 5, "patch") + "tail");
    Put(newA / "sub/b.dll", RandomBytes(7000, 3));  // shorter than before
    Put(newA / "skip.dll", "released skip");
    Put(newA / "plugins/p1.dll", RandomBytes(3000, 4));
    Put(newA / "plugins/deep/p2.dat", "deep");

    // The registry's folder has no trailing separator; the update still finds A's files.
    machine.AddProduct(kNameA, kIdA, "12.0.3.4", UpdaterMachine::Native, appA.substr(0, appA.size() - 1),
                       "quarlo_postupdate");
    fs::copy(oldA, appA, fs::copy_options::recursive);
    fs::copy_file(GetModuleFolder() + kProbe, appA + kProbe);  // built beside the test program
    WriteFile(appA + "file_filter.txt", "skip.dll\n");

    packageA = BuildPackage(oldA, newA, R"( client="50" from="12034" to="12035")");
    // The package is signed as the vendor publishes it: the updater applies nothing unsigned.
    PublishSigned("a_update.zip", packageA, packageA, "/base/50_12034_12035.cfg", kIdA, "12035");
  }

  // B's installer, signed by a code-signing certificate of the trusted CA, and served as
  // `served` (the signed bytes or others).
  void PublishProductB(const std::string& signedBytes, const std::string& served) {
    machine.AddProduct(kNameB, kIdB, "3.0.0.1");
    PublishSigned("b_setup.exe", signedBytes, served, "/b_setup.cfg", kIdB, "3002");
  }

  // Serves `served` at /NAME with the detached signature of `signedBytes` (made with a
  // code-signing certificate of the trusted CA) at /NAME.p7s, and its download configuration,
  // naming product `client` and `version` and signed the same way, at `cfgPath`.
  void PublishSigned(const std::string& name, const std::string& signedBytes, const std::string& served,
                     const std::string& cfgPath, const std::string& client, const std::string& version) {
    const std::string signing = machine.dir / ("signing/" + name);
    const KeyAndCert vendor = TestCa::Shared().IssueSigningCert("codeSigning");
    Put(signing, signedBytes);
    ASSERT_TRUE(TestCa::SignFile(vendor, signing));
    machine.server.SetFile("/" + name, served);
    machine.server.SetFile("/" + name + ".p7s", ReadFile(signing + ".p7s"));
    const std::string cfg =
        MakeCfg(served.size(), Sha256Hex(served), {{machine.server.Url("/" + name), "cdn"}}, 2,
                machine.server.Url("/" + name + ".p7s"), " client=\"" + client + "\" version=\"" + version + "\"");
    Put(signing + ".cfg", cfg);
    ASSERT_TRUE(TestCa::SignFile(vendor, signing + ".cfg"));
    machine.server.SetFile(cfgPath, cfg);
    machine.server.SetFile(cfgPath + ".p7s", ReadFile(signing + ".cfg.p7s"));
  }

  // Opens the dialog, waits for the check and records every status the table shows.
  void Open() {
    config = std::make_unique<RunConfig>(machine.RunConfigPath());
    ASSERT_TRUE(config->Load());
    dialog = std::make_unique<LiveUpdateDlg>(config.get());
    ASSERT_TRUE(WaitFor([this] { return Label("label_bottomTips")->text() == "Would you like to update now?"; }));
    auto* model = Child<UpdateTableView>("tableView_update")->model();
    ASSERT_EQ(model->rowCount(), 2);
    QObject::connect(model, &QAbstractItemModel::dataChanged, [this, model](const QModelIndex& index) {
      const QVariant status = index.data(StatusRole);
      if (!status.isValid()) return;
      std::vector<int>& seen = statuses[model->index(index.row(), 0).data(ClientIdRole).toString().toStdString()];
      if (seen.empty() || seen.back() != status.toInt()) seen.push_back(status.toInt());
    });
  }

  void UpdateNowAndWait() {
    Child<QPushButton>("pushButton_updateNow")->click();
    ASSERT_TRUE(WaitFor([this] { return Label("label_bottomTips")->text() == kFinished; }, 40000));
  }

  // The statistics records received so far, once `count` have arrived.
  std::vector<RecordedRequest> Uploads(std::size_t count) {
    WaitFor([&] { return machine.server.Requests(kStatisticsPath).size() >= count; }, 10000);
    return machine.server.Requests(kStatisticsPath);
  }
  // The product record of a client id among the uploads.
  static const RecordedRequest* RecordOf(const std::vector<RecordedRequest>& uploads, int clientId) {
    for (const auto& upload : uploads) {
      if (UpdateRecord(upload)["client_id"].toInt() == clientId) return &upload;
    }
    return nullptr;
  }

  void ExpectProductAUpdated() {
    for (const auto& file : fs::recursive_directory_iterator(newA)) {
      if (!file.is_regular_file()) continue;
      const fs::path name = fs::relative(file.path(), newA);
      const fs::path source = name == "skip.dll" ? oldA / name : file.path();
      EXPECT_TRUE(ReadAll(appA / name) == ReadAll(source)) << name;
    }
    EXPECT_TRUE(WaitFor([this] { return FileExists(machine.dir / "probe.log"); }));
    EXPECT_EQ(ReadFile(machine.dir / "probe.log"), "started\n");
    EXPECT_TRUE(fs::is_empty(tmp));  // the hand-over folder is gone
  }

  // B's product record, a failure with the error fields and the log archive attached.
  void ExpectFailureRecordOfB(const std::string& result) {
    const std::vector<RecordedRequest> uploads = Uploads(3);
    const RecordedRequest* b = RecordOf(uploads, 92);
    ASSERT_NE(b, nullptr);
    const QJsonObject record = UpdateRecord(*b);
    EXPECT_EQ(record["result"].toString().toStdString(), result);
    EXPECT_EQ(record["type"].toString(), "setup");
    for (const char* key : {"last_error_code", "last_error_string", "curl_error_code"})
      EXPECT_TRUE(record.contains(key)) << key;
    const std::string archive = machine.TempFolder() + "log.zip";
    EXPECT_EQ(record["upload_file"].toString().toStdString(), archive);
    ASSERT_EQ(b->files.size(), 1u);
    EXPECT_EQ(b->files[0].field, "file");
    const std::vector<std::string> entries = ZipEntryNames(b->files[0].content, machine.dir / "received.zip");
    EXPECT_NE(std::find(entries.begin(), entries.end(), "update.log"), entries.end());
    EXPECT_NE(std::find(entries.begin(), entries.end(), "utilities.log"), entries.end());
  }

  UpdaterMachine machine;
  std::string tmp = machine.dir / "tmp";
  std::string logFolder = machine.TempFolder() + "updateLog/";
  fs::path oldA = machine.dir / "versions/old";
  fs::path newA = machine.dir / "versions/new";
  std::string appA = machine.InstallFolder(kNameA);
  std::string markerB = machine.InstallFolder(kNameB) + "installed";
  std::string installer = "#!/bin/sh\necho \"$@\" > '" + markerB + "'\n";
  std::string packageA;
  LiveUpdateDataStatisticsManager* statistics = LiveUpdateDataStatisticsManager::Instance();
  std::map<std::string, std::vector<int>> statuses;  // per client id, each change once
};

TEST_F(UpdateNowTest, UpdatesBothProductsAndReportsThem) {
  // A third installed product is checked too (test switch) but has nothing new: it is not
  // listed, so it is never downloaded or reported and does not keep the dialog from Done.
  machine.AddProduct("Quarlo Zip", "93", "5.0.0.0");
  machine.ServeLatest(R"({"status":0,"50":{"version":"12035"},"92":{"version":"3002"},"93":{"version":"5000"}})");
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_TRUE(dialog->m_mapUpdateItems.contains("93"));
  UpdateNowAndWait();

  ExpectProductAUpdated();
  EXPECT_EQ(ReadFile(markerB), kSwitches);
  const std::vector<int> passed{StatusWaiting, StatusDownloading, StatusInstalling, StatusFinished};
  EXPECT_EQ(statuses[kIdA], passed);
  EXPECT_EQ(statuses[kIdB], passed);
  EXPECT_EQ(Child<QPushButton>("pushButton_cancel")->text(), "Close");
  EXPECT_TRUE(Child<QPushButton>("pushButton_updateNow")->isHidden());

  EXPECT_EQ(dialog->m_mapUpdateItems.find("93")->nState, 0);
  EXPECT_TRUE(statuses["93"].empty());
  EXPECT_EQ(machine.server.Requests("/update/").size(), 2u);  // update information of A and B only

  const std::vector<RecordedRequest> uploads = Uploads(3);
  ASSERT_EQ(uploads.size(), 3u);
  EXPECT_EQ(RecordOf(uploads, 93), nullptr);
  const QJsonObject recommendation = UpdateRecord(uploads[0]);
  EXPECT_EQ(recommendation["statistic_version"].toInt(), 1);
  EXPECT_TRUE(recommendation["recommend_software"].isObject());
  struct Expected {
    int clientId;
    const char* name;
    const char* type;
    const char* version;
  } expected[] = {{50, kNameA, "increment", "12035"}, {92, kNameB, "setup", "3002"}};
  for (const auto& e : expected) {
    const RecordedRequest* upload = RecordOf(uploads, e.clientId);
    ASSERT_NE(upload, nullptr) << e.name;
    const QJsonObject record = UpdateRecord(*upload);
    EXPECT_EQ(record["result"].toString().toStdString(), "no_error") << e.name;
    EXPECT_EQ(record["app_name"].toString(), e.name);
    EXPECT_EQ(record["type"].toString(), e.type);
    EXPECT_EQ(record["new_version"].toString(), e.version);
    EXPECT_FALSE(record["is_recommend"].toBool());
    EXPECT_FALSE(record.contains("last_error_code"));
    EXPECT_TRUE(upload->files.empty());
  }
}

// The post-update program stopped in the middle of its commit phase (the test-only setting, as
// a kill would): the updater has it undo the copy before anything else, A's row reads Failed
// with error_post_update, the product starts again from its wholly old folder, and a later start
// of the updater finds nothing to recover.
TEST_F(UpdateNowTest, CopyStoppedMidCommitLeavesTheOldProduct)
{
    const auto before = TreeOf(appA);
    machine.AddSetting(std::string(postupdate::kTestStopAfterRenamesKey) + "=3");
    // The server names no full installer for A: its package's failure is the product's outcome.
    const std::string base = machine.server.Url("/base/");
    const std::string cfgB = machine.server.Url("/b_setup.cfg");
    machine.server.SetHandler("/update/", [base, cfgB](const httplib::Request &req, httplib::Response &res) {
        const bool a = req.get_file_value("C").content == kIdA;
        const std::string body = a ? R"(<baseurl value=")" + base + R"("/>)" : R"(<cfg_download value=")" + cfgB + R"("/>)";
        res.set_content(R"(<?xml version="1.0"?><update version="1.0">)" + body +
                            "<changes><![CDATA[<line>New</line>]]></changes></update>",
                        "text/xml");
    });
    ASSERT_NO_FATAL_FAILURE(Open());
    UpdateNowAndWait();

    EXPECT_EQ(statuses[kIdA], (std::vector<int>{StatusWaiting, StatusDownloading, StatusInstalling, StatusFailed}));
    EXPECT_EQ(statuses[kIdB].back(), StatusFinished);
    EXPECT_EQ(TreeOf(appA), before);
    EXPECT_TRUE(WaitFor([this] { return FileExists(machine.dir / "probe.log"); }));
    EXPECT_EQ(ReadFile(machine.dir / "probe.log"), "started\n"); // not from a half-done folder
    const std::vector<RecordedRequest> uploads = Uploads(3);
    ASSERT_EQ(uploads.size(), 3u);
    const RecordedRequest *a = RecordOf(uploads, 50);
    ASSERT_NE(a, nullptr);
    const QJsonObject record = UpdateRecord(*a);
    EXPECT_EQ(record["type"].toString(), "increment");
    EXPECT_EQ(record["result"].toString(), "error_post_update");
    EXPECT_EQ(record["last_error_code"].toInt(), postupdate::kStoppedForTest);
    EXPECT_EQ(RecoverInterruptedCopies(), 0);
}

// A recommended product ticked in the list is installed by "Update Now" with the others.
TEST_F(UpdateNowTest, TickedRecommendationIsInstalledWithTheProducts) {
  const std::string marker = machine.dir / "recommended-installed";
  const std::string setup = "#!/bin/sh\necho \"$@\" > '" + marker + "'\n";
  ASSERT_NO_FATAL_FAILURE(PublishSigned("r_setup.exe", setup, setup, "/r_setup.cfg", "77", "3000"));
  machine.server.SetResponse(
      "/update/recommend.php", 200,
      R"({"status":0,"data":[{"client_id":77,"name":"Quarlo Backup","version":"3000","download_cfg_link":")" +
          machine.server.Url("/r_setup.cfg") +
          R"(","page_link":"http://www.example/backup.html","description":"Backups"}]})",
      "application/json");

  ASSERT_NO_FATAL_FAILURE(Open());
  // The taller layout with the list moved the frame up as far as the screen needs.
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  const QRect frame = dialog->shadowWindow()->geometry();
  EXPECT_TRUE(frame.bottom() <= area.bottom() || frame.top() == area.top());
  auto* box = Child<QWidget>("widgetRecommend")->findChild<QCheckBox*>();
  ASSERT_NE(box, nullptr);
  box->click();
  UpdateNowAndWait();

  EXPECT_EQ(ReadFile(marker), kSwitches);
  // Not installed yet: no application folder of its own (not "/"), so no filter file either.
  EXPECT_EQ(dialog->m_mapRunConfigs.at("77")->app_path, "");
  EXPECT_EQ(dialog->m_mapRunConfigs.at(kIdA)->app_path, appA);
  EXPECT_EQ(Child<UpdateTableView>("tableView_update")->model()->rowCount(), 3);
  EXPECT_EQ(statuses["77"].back(), StatusFinished);
  const std::vector<RecordedRequest> uploads = Uploads(4);
  const RecordedRequest* record = RecordOf(uploads, 77);
  ASSERT_NE(record, nullptr);
  EXPECT_TRUE(UpdateRecord(*record)["is_recommend"].toBool());
  EXPECT_EQ(UpdateRecord(*record)["result"].toString(), "no_error");
}

// B's download configuration is missing: B fails and is reported with the log archive; a click on
// its row, once the configuration is back, updates it.
TEST_F(UpdateNowTest, MissingDownloadConfigurationFailsTheProductUntilRetried) {
  machine.server.SetResponse("/b_setup.cfg", 404, "gone");
  ASSERT_NO_FATAL_FAILURE(Open());
  UpdateNowAndWait();

  ExpectProductAUpdated();
  EXPECT_EQ(statuses[kIdB], (std::vector<int>{StatusWaiting, StatusDownloading, StatusFailed}));
  EXPECT_FALSE(FileExists(markerB));
  EXPECT_FALSE(Child<QPushButton>("pushButton_updateNow")->isHidden());  // to try again
  EXPECT_EQ(Child<QPushButton>("pushButton_cancel")->text(), "Cancel");
  ExpectFailureRecordOfB("error_download_cfg");

  PublishProductB(installer, installer);
  emit Child<UpdateTableView>("tableView_update")->sig_updateClicked(kIdB);
  ASSERT_TRUE(WaitFor([this] { return Child<QPushButton>("pushButton_cancel")->text() == "Close"; }, 20000));
  EXPECT_EQ(ReadFile(markerB), kSwitches);
  EXPECT_EQ(Label("label_bottomTips")->text(), kFinished);
}

// The installer does not match its signature: it never runs, and the report says so.
TEST_F(UpdateNowTest, TamperedInstallerNeverRunsAndIsReportedAsAFailure) {
  PublishProductB(installer, installer + "echo tampered\n");
  ASSERT_NO_FATAL_FAILURE(Open());
  UpdateNowAndWait();

  EXPECT_EQ(statuses[kIdB], (std::vector<int>{StatusWaiting, StatusDownloading, StatusInstalling, StatusFailed}));
  EXPECT_FALSE(FileExists(markerB));
  ExpectFailureRecordOfB("error_signature");
}

// Cancel while A's package is still arriving: the download stops, nothing is copied, no product
// is ended or started again, B is never started, both are reported as cancelled, and the window
// stays with "Cancelling..." until A's worker has gone, then closes (the last window: the
// process ends).
TEST_F(UpdateNowTest, CancelDuringADownloadLeavesEveryProductAsItWas) {
  Delivery stalled;
  stalled.stallAfter = 1000;  // until the server stops
  machine.server.SetFile("/a_update.zip", packageA, stalled);
  const auto before = TreeOf(appA);
  ASSERT_NO_FATAL_FAILURE(Open());
  Child<QPushButton>("pushButton_updateNow")->click();
  ASSERT_TRUE(WaitFor([this] { return !machine.server.Requests("/a_update.zip").empty(); }));
  // The application's event loop runs as the updater's does, and ends with the last window.
  QTimer::singleShot(0, [this] {
    Child<QPushButton>("pushButton_cancel")->click();
    EXPECT_EQ(Label("label_bottomTips")->text(), "Cancelling...");
    EXPECT_TRUE(dialog->shadowWindow()->isVisible());
  });
  QTimer watchdog;
  QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(1); });
  watchdog.start(20000);
  EXPECT_EQ(QCoreApplication::exec(), 0);
  EXPECT_FALSE(dialog->shadowWindow()->isVisible());
  dialog.reset();

  EXPECT_EQ(TreeOf(appA), before);
  EXPECT_FALSE(FileExists(machine.dir / "probe.log"));
  EXPECT_FALSE(FileExists(markerB));
  EXPECT_TRUE(machine.server.Requests("/b_setup.cfg").empty());
  EXPECT_EQ(statuses[kIdA], (std::vector<int>{StatusWaiting, StatusDownloading, StatusAvailable}));
  const std::vector<RecordedRequest> uploads = Uploads(3);
  ASSERT_EQ(uploads.size(), 3u);
  const struct {
    int clientId;
    const char* type;
  } expected[] = {{50, "increment"}, {92, "setup"}};
  for (const auto& e : expected) {
    const RecordedRequest* upload = RecordOf(uploads, e.clientId);
    ASSERT_NE(upload, nullptr) << e.clientId;
    const QJsonObject record = UpdateRecord(*upload);
    EXPECT_EQ(record["result"].toString(), "error_cancelled") << e.clientId;
    EXPECT_EQ(record["type"].toString(), e.type) << e.clientId;
    EXPECT_TRUE(upload->files.empty()) << e.clientId;  // no log archive for the user's choice
  }
}

// Cancel while A's files are being copied: the copy is not cut short, so A's folder is wholly
// new; A is not restarted; B, still queued, is dropped and reported as cancelled.
TEST_F(UpdateNowTest, CancelDuringACopyLetsTheCopyFinishAndRestartsNothing) {
  const std::string started = machine.dir / "copy-started";
  const std::string release = machine.dir / "copy-release";
  setenv("QUARLO_COPY_STARTED", started.c_str(), 1);
  setenv("QUARLO_COPY_RELEASE", release.c_str(), 1);
  machine.AddProduct(kNameA, kIdA, "12.0.3.4", UpdaterMachine::Native, appA, "held_postupdate.sh");
  ASSERT_NO_FATAL_FAILURE(Open());
  Child<QPushButton>("pushButton_updateNow")->click();
  ASSERT_TRUE(WaitFor([&started] { return FileExists(started); }, 20000));
  Child<QPushButton>("pushButton_cancel")->click();
  EXPECT_EQ(Label("label_bottomTips")->text(), "Cancelling...");
  WriteFile(release, "");
  ASSERT_TRUE(WaitFor([this] { return !dialog->shadowWindow()->isVisible(); }, 20000));
  dialog.reset();
  unsetenv("QUARLO_COPY_STARTED");
  unsetenv("QUARLO_COPY_RELEASE");

  for (const auto& file : fs::recursive_directory_iterator(newA)) {
    if (!file.is_regular_file()) continue;
    const fs::path name = fs::relative(file.path(), newA);
    const fs::path source = name == "skip.dll" ? oldA / name : file.path();
    EXPECT_TRUE(ReadAll(appA / name) == ReadAll(source)) << name;
  }
  EXPECT_FALSE(FileExists(appA + postupdate::kJournalName));
  EXPECT_FALSE(FileExists(machine.dir / "probe.log"));
  EXPECT_FALSE(FileExists(markerB));
  EXPECT_EQ(statuses[kIdA].back(), StatusFinished);
  const std::vector<RecordedRequest> uploads = Uploads(3);
  ASSERT_EQ(uploads.size(), 3u);
  EXPECT_EQ(UpdateRecord(*RecordOf(uploads, 50))["result"].toString(), "no_error");
  EXPECT_EQ(UpdateRecord(*RecordOf(uploads, 92))["result"].toString(), "error_cancelled");
}

// The title bar's close button and the window manager's close cancel the same way; after the
// end, the window closes at once.
TEST_F(UpdateNowTest, EveryWayOfClosingCancelsARunningUpdate) {
  Delivery stalled;
  stalled.stallAfter = 1000;
  machine.server.SetFile("/a_update.zip", packageA, stalled);
  ASSERT_NO_FATAL_FAILURE(Open());
  Child<QPushButton>("pushButton_updateNow")->click();
  ASSERT_TRUE(WaitFor([this] { return !machine.server.Requests("/a_update.zip").empty(); }));
  EXPECT_FALSE(dialog->shadowWindow()->close());  // refused while the workers end
  EXPECT_EQ(Label("label_bottomTips")->text(), "Cancelling...");
  Child<QPushButton>("pushButton_close")->click();  // a second request changes nothing
  ASSERT_TRUE(WaitFor([this] { return !dialog->shadowWindow()->isVisible(); }));
  EXPECT_FALSE(FileExists(markerB));
  const std::vector<RecordedRequest> uploads = Uploads(3);
  EXPECT_EQ(UpdateRecord(*RecordOf(uploads, 92))["result"].toString(), "error_cancelled");
}

// The window closed at once after "Update process finished.": the exit path sends the records
// still queued before the process ends; none is left over, none is lost.
TEST_F(UpdateNowTest, ClosingRightAfterTheEndLosesNoRecord) {
  const std::string store = machine.dir / "state/statistics/";
  statistics->SetStoreFolder(QString::fromStdString(store));
  ASSERT_NO_FATAL_FAILURE(Open());
  UpdateNowAndWait();
  Child<QPushButton>("pushButton_cancel")->click();
  dialog.reset();
  EXPECT_TRUE(statistics->Shutdown(kStatisticsDrainLimit));
  statistics->SetStoreFolder(QString());

  const std::vector<RecordedRequest> uploads = machine.server.Requests(kStatisticsPath);
  EXPECT_EQ(uploads.size(), 3u);
  EXPECT_NE(RecordOf(uploads, 50), nullptr);
  EXPECT_NE(RecordOf(uploads, 92), nullptr);
  EXPECT_FALSE(fs::exists(store) && !fs::is_empty(store));
  statistics->StartQueue();  // as the next test finds it
}

// An installer that exits 3 fails its product with the exit code in the record; one that is
// killed (a click on its row runs it again) reports 128 + the signal.
TEST_F(UpdateNowTest, InstallerExitCodeFailsTheProduct) {
  PublishProductB(installer + "exit 3\n", installer + "exit 3\n");
  ASSERT_NO_FATAL_FAILURE(Open());
  UpdateNowAndWait();

  EXPECT_EQ(statuses[kIdB], (std::vector<int>{StatusWaiting, StatusDownloading, StatusInstalling, StatusFailed}));
  EXPECT_EQ(ReadFile(markerB), kSwitches);  // it ran
  EXPECT_FALSE(Child<QPushButton>("pushButton_updateNow")->isHidden());
  ExpectFailureRecordOfB("error_run_setup");
  EXPECT_EQ(UpdateRecord(*RecordOf(Uploads(3), 92))["last_error_code"].toInt(), 3);

  const std::string killed = installer + "kill -9 $$\n";
  PublishProductB(killed, killed);
  fs::remove_all(machine.TempFolder() + "downloadTemp_3001");
  emit Child<UpdateTableView>("tableView_update")->sig_updateClicked(kIdB);
  ASSERT_TRUE(WaitFor(
      [this] { return statuses[kIdB].back() == StatusFailed && machine.server.Requests(kStatisticsPath).size() >= 4; },
      20000));
  const QJsonObject record = UpdateRecord(Uploads(4)[3]);
  EXPECT_EQ(record["result"].toString(), "error_run_setup");
  EXPECT_EQ(record["last_error_code"].toInt(), 128 + 9);
}

// A's package does not fit the installed files (the patched a.dll fails its MD5 check); A also
// has a full installer, which the same worker runs at once. Both runs are reported.
TEST_F(UpdateNowTest, FailedPackageFallsBackToTheFullInstaller) {
  WriteFile(appA + "a.dll", RandomBytes(40000, 9));
  const std::string markerA = machine.dir / "a-installed";
  const std::string setupA = "#!/bin/sh\necho \"$@\" > '" + markerA + "'\n";
  ASSERT_NO_FATAL_FAILURE(PublishSigned("a_setup.exe", setupA, setupA, "/a_setup.cfg", kIdA, "12035"));
  ASSERT_NO_FATAL_FAILURE(Open());
  UpdateNowAndWait();

  // A launched the updater: its installer runs with the switches that start it afterwards.
  EXPECT_EQ(ReadFile(markerA), "/silent /runapp /NOCLOSEAPPLICATIONS\n");
  EXPECT_EQ(statuses[kIdA], (std::vector<int>{StatusWaiting, StatusDownloading, StatusInstalling, StatusDownloading,
                                              StatusInstalling, StatusFinished}));
  EXPECT_EQ(Child<QPushButton>("pushButton_cancel")->text(), "Close");

  const std::vector<RecordedRequest> uploads = Uploads(4);
  ASSERT_EQ(uploads.size(), 4u);
  std::vector<QJsonObject> recordsOfA;
  for (const auto& upload : uploads) {
    if (UpdateRecord(upload)["client_id"].toInt() == 50) recordsOfA.push_back(UpdateRecord(upload));
  }
  ASSERT_EQ(recordsOfA.size(), 2u);
  // The failure goes at once with the log archive, the success through the queue: either may
  // arrive first.
  std::sort(recordsOfA.begin(), recordsOfA.end(),
            [](const QJsonObject& x, const QJsonObject& y) { return x["type"].toString() < y["type"].toString(); });
  const QJsonObject& increment = recordsOfA[0];
  const QJsonObject& setup = recordsOfA[1];
  EXPECT_EQ(increment["type"].toString(), "increment");
  EXPECT_EQ(increment["result"].toString(), "error_patch_file");
  EXPECT_TRUE(increment.contains("upload_file"));
  EXPECT_FALSE(increment.contains("fallback"));
  EXPECT_EQ(setup["type"].toString(), "setup");
  EXPECT_EQ(setup["result"].toString(), "no_error");
  EXPECT_EQ(setup["fallback"].toString(), "full");
  EXPECT_EQ(setup["used_url_info"].toArray().first().toString().toStdString(), machine.server.Url("/a_setup.exe"));
}

// A validly signed package without the content list: the updater applies it, but the
// post-update program refuses to copy anything it cannot hold to the vendor's digests. The
// refusal is a failure of the product (error_post_update with the program's exit code), A's
// folder is as it was, and A's full installer runs at once.
TEST_F(UpdateNowTest, PackageTheCopierRefusesFallsBackToTheFullInstaller) {
  const auto before = TreeOf(appA);
  const std::string unlisted =
      BuildPackage(oldA, newA, R"( client="50" from="12034" to="12035")", false);
  ASSERT_NO_FATAL_FAILURE(
      PublishSigned("a_update.zip", unlisted, unlisted, "/base/50_12034_12035.cfg", kIdA, "12035"));
  const std::string markerA = machine.dir / "a-installed";
  const std::string setupA = "#!/bin/sh\necho \"$@\" > '" + markerA + "'\n";
  ASSERT_NO_FATAL_FAILURE(
      PublishSigned("a_setup.exe", setupA, setupA, "/a_setup.cfg", kIdA, "12035"));
  ASSERT_NO_FATAL_FAILURE(Open());
  UpdateNowAndWait();

  EXPECT_EQ(TreeOf(appA), before);
  EXPECT_EQ(ReadFile(markerA), "/silent /runapp /NOCLOSEAPPLICATIONS\n");
  EXPECT_EQ(statuses[kIdA].back(), StatusFinished);
  const std::vector<RecordedRequest> uploads = Uploads(4);
  ASSERT_EQ(uploads.size(), 4u);
  bool incrementReported = false;
  for (const auto& upload : uploads) {
    const QJsonObject record = UpdateRecord(upload);
    if (record["client_id"].toInt() != 50 || record["type"].toString() != "increment") continue;
    incrementReported = true;
    EXPECT_EQ(record["result"].toString(), "error_post_update");
    EXPECT_EQ(record["last_error_code"].toInt(), postupdate::kRefused);
  }
  EXPECT_TRUE(incrementReported);
}

// The same failed package without a full installer named by the server: A fails as before,
// with the one record of its package.
TEST_F(UpdateNowTest, FailedPackageWithoutFullInstallerFailsTheProduct) {
  WriteFile(appA + "a.dll", RandomBytes(40000, 9));
  const std::string base = machine.server.Url("/base/");
  const std::string cfgB = machine.server.Url("/b_setup.cfg");
  machine.server.SetHandler("/update/", [base, cfgB](const httplib::Request& req, httplib::Response& res) {
    const bool a = req.get_file_value("C").content == kIdA;
    const std::string body =
        a ? R"(<baseurl value=")" + base + R"("/>)" : R"(<cfg_download value=")" + cfgB + R"("/>)";
    res.set_content(R"(<?xml version="1.0"?><update version="1.0">)" + body +
                        "<changes><![CDATA[<line>New</line>]]></changes></update>",
                    "text/xml");
  });
  ASSERT_NO_FATAL_FAILURE(Open());
  UpdateNowAndWait();

  EXPECT_EQ(statuses[kIdA], (std::vector<int>{StatusWaiting, StatusDownloading, StatusInstalling, StatusFailed}));
  EXPECT_TRUE(machine.server.Requests("/a_setup.cfg").empty());
  const std::vector<RecordedRequest> uploads = Uploads(3);
  ASSERT_EQ(uploads.size(), 3u);
  const QJsonObject record = UpdateRecord(*RecordOf(uploads, 50));
  EXPECT_EQ(record["type"].toString(), "increment");
  EXPECT_EQ(record["result"].toString(), "error_patch_file");
}

}  // namespace
