// Usage statistics through the real utility library, uploaded to the local test server.
#include <gtest/gtest.h>

#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <vector>
#include <cstring>
#include <mutex>
#include <thread>

#include "download/library_fixture.h"
#include "liveUpdate/data_statistics_manager.h"
#include "support/test_server.h"
#include "tavcommon/download_proxy.h"

namespace {

using Clock = std::chrono::steady_clock;
// The manager's endpoint, the server's handlers and its request log all use this one path, so the
// tests can look up exactly what the manager uploaded.
constexpr char kEndpointPath[] = "/api/common_json_post/";

// Global because qInstallMessageHandler takes a plain function pointer, which leaves no way to
// hand it a list of the test's own.
QStringList g_critical;
// While this handler is installed, messages of the other types are dropped.
void CollectCritical(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtCriticalMsg) g_critical << message;
}

// Malformed text gives an empty object rather than an error, so broken JSON shows up as failed
// member checks in the caller.
QJsonObject ParseObject(const QByteArray& text) {
  return QJsonDocument::fromJson(text).object();
}

// Waits until the server has seen `count` requests on `path`.
bool WaitForRequests(const TestServer& server, const std::string& path, std::size_t count) {
  // The limit leaves ample room for the slowest use, where a refused record is sent again only
  // after about a second.
  const auto deadline = Clock::now() + std::chrono::seconds(8);
  // More than `count` requests also end the wait, so a caller that needs an exact number has to
  // check it separately.
  while (server.Requests(path).size() < count) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The manager is one instance shared by all these tests, while the folder and the server are new
// for each. A test that sets a store folder or leaves records queued must therefore undo that
// before it ends, or the next test inherits it.
class StatisticsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The library has to be loaded before Stats() is used. A failure here skips the test body, but
    // TearDown still runs.
    ASSERT_TRUE(LoadUtilityLibrary(m_dir / "logs/"));
    // The client type, product key and user name set here come back as `client_type`, `product`
    // and `user` in the outer object of each record text, where the first test looks for them.
    UtilityInitInfo info{};
    info.clientType = 7;
    info.one = 1;
    std::strcpy(info.productKey, "live_update");
    std::strcpy(info.userName, "tester");
    Stats()->SetInitInfo(&info);
    // The server is new for each test, so the shared manager has to be pointed at its address
    // every time.
    m_manager->SetEndpoint(QString::fromStdString(m_server.Url(kEndpointPath)));
    m_manager->SetRecordType("common_soft_update");
  }
  // Runs before the fixture's members are destroyed, so no upload is still using the server or the
  // temporary folder when they go away.
  void TearDown() override {
    m_manager->StopQueue();
    m_manager->WaitForUpload();
  }
  static ITavDataStats* Stats() { return IUtilityServiceAdatper::Instance().DataStats(); }

  // Has to stay ahead of the log capture: members are initialized in declaration order, and the
  // capture's path is built from this folder.
  TempDir m_dir;
  LogCapture m_log{m_dir / "update.log"};
  TestServer m_server;
  LiveUpdateDataStatisticsManager* m_manager = LiveUpdateDataStatisticsManager::Instance();
};

TEST_F(StatisticsTest, RecordTextKeepsMemberOrderAndKinds) {
  QVariantMap record;
  record["client_id"] = 50;
  record["app_name"] = "Demo Product";
  record["is_recommend"] = true;
  record["ratio"] = 0.5;
  // 2 to the power of 40 does not fit 32 bits but is held exactly by a JSON double, so a narrowing
  // conversion would show in the comparison with 1099511627776.
  record["big"] = static_cast<qulonglong>(1) << 40;
  record["names"] = QStringList{"p", "q"};
  record["nested"] = QVariantMap{{"b", 1}, {"a", "x"}};
  // A date is the one kind here that the record text cannot carry: the member is left out and a
  // critical message is logged, and both are checked below.
  record["when"] = QDate(2024, 1, 2);
  g_critical.clear();
  qInstallMessageHandler(CollectCritical);
  const QByteArray text = LiveUpdateDataStatisticsManager::BuildRecordText(record);
  // A null handler brings back Qt's default one, so only messages from building the record are in
  // the list.
  qInstallMessageHandler(nullptr);

  const QJsonObject outer = ParseObject(text);
  EXPECT_EQ(outer["product"].toString(), "live_update");  // from the library's records
  EXPECT_EQ(outer["client_type"].toInt(), 7);
  EXPECT_EQ(outer["user"].toString(), "tester");
  // The record travels as JSON text inside a JSON string. The first parse only removes the
  // escaping, and a second one below reads the members.
  const QByteArray j = outer["update"].toString().toUtf8();
  EXPECT_TRUE(j.contains("\n    \"app_name\""));  // indented
  // Order is checked in the raw text because QJsonObject sorts its keys and would hide it.
  // `record_time` was not in the map: building the text adds it.
  EXPECT_LT(j.indexOf("\"app_name\""), j.indexOf("\"client_id\""));
  EXPECT_LT(j.indexOf("\"client_id\""), j.indexOf("\"record_time\""));

  const QJsonObject update = ParseObject(j);
  EXPECT_TRUE(update["client_id"].isDouble());
  EXPECT_EQ(update["client_id"].toInt(), 50);
  EXPECT_EQ(update["app_name"].toString(), "Demo Product");
  EXPECT_TRUE(update["is_recommend"].toBool());
  EXPECT_EQ(update["ratio"].toDouble(), 0.5);
  EXPECT_EQ(update["big"].toDouble(), 1099511627776.0);
  EXPECT_EQ(update["names"].toArray(), QJsonArray({"p", "q"}));
  EXPECT_EQ(update["nested"].toObject()["b"].toInt(), 1);
  EXPECT_FALSE(update.contains("when"));
  // Comparing the whole list also shows that none of the supported kinds logged a critical
  // message.
  EXPECT_EQ(g_critical, QStringList{"date type error!"});
  EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d$")
                  .match(update["record_time"].toString())
                  .hasMatch());
}

TEST_F(StatisticsTest, FailingQueuedRecordStaysFirstAndIsRetriedASecondLater) {
  // The handler runs on the server's side while the test reads the times, so both take this lock.
  std::mutex lock;
  std::vector<Clock::time_point> times;
  m_server.SetHandler(kEndpointPath, [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard<std::mutex> guard(lock);
    times.push_back(Clock::now());
    // The time is already added here, so the first request sees a size of 1 and gets 500; later
    // ones get 200.
    res.status = times.size() == 1 ? 500 : 200;
  });
  m_manager->Enqueue({{"app_name", "first"}});
  m_manager->Enqueue({{"app_name", "second"}});
  // Started only after both records are queued, so "first" is surely at the head when sending
  // begins.
  m_manager->StartQueue();

  // Three requests are expected: "first" refused, "first" again, then "second".
  ASSERT_TRUE(WaitForRequests(m_server, kEndpointPath, 3));
  const auto requests = m_server.Requests(kEndpointPath);
  // The whole field is compared, so the retry has to repeat the record unchanged, its
  // `record_time` included.
  EXPECT_EQ(requests[0].FormField("record"), requests[1].FormField("record"));
  EXPECT_NE(requests[0].FormField("record").find("first"), std::string::npos);
  EXPECT_NE(requests[2].FormField("record").find("second"), std::string::npos);
  EXPECT_EQ(requests[0].FormField("type"), "common_soft_update");
  std::lock_guard<std::mutex> guard(lock);
  // Measured between arrivals at the server, so 900 ms leaves some tolerance for a pause of one
  // second.
  EXPECT_GE(times[1] - times[0], std::chrono::milliseconds(900));
  // The server sees the last request before the manager has handled its answer, so the queue may
  // need a moment more to become empty.
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  while (m_manager->QueuedCount() != 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(m_manager->QueuedCount(), 0);
}

TEST_F(StatisticsTest, SendNowAttachesTheFileAndLosesNoRecordWhenCalledTwice) {
  m_server.SetHandler(kEndpointPath, [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // still uploading
    res.status = 200;
  });
  WriteFile(m_dir / "log1.zip", "first archive");
  WriteFile(m_dir / "log2.zip", "second archive");
  // The second call comes while the first upload is still held up by the handler, the moment at
  // which a record or its file could be lost or mixed up.
  m_manager->SendNow({{"result", "error_download"}}, QString::fromStdString(m_dir / "log1.zip"));
  m_manager->SendNow({{"result", "error_cfg_file"}}, QString::fromStdString(m_dir / "log2.zip"));
  m_manager->WaitForUpload();

  const auto requests = m_server.Requests(kEndpointPath);
  ASSERT_EQ(requests.size(), 2u);
  // Listed in the order of the calls: the uploads have to arrive in that order, each with its own
  // archive.
  const std::pair<const char*, const char*> expected[] = {{"error_download", "first archive"},
                                                          {"error_cfg_file", "second archive"}};
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_NE(requests[i].FormField("record").find(expected[i].first), std::string::npos);
    ASSERT_EQ(requests[i].files.size(), 1u);
    EXPECT_EQ(requests[i].files[0].field, "file");
    EXPECT_EQ(requests[i].files[0].content, expected[i].second);
    EXPECT_EQ(requests[i].FormField("id").size(), 36u);
  }
  EXPECT_NE(requests[0].FormField("id"), requests[1].FormField("id"));
}

// The workers of two products finish at the same time: each record leaves once with its own file.
TEST_F(StatisticsTest, SendNowFromTwoWorkersAtOnceSendsBoth) {
  m_server.SetHandler(kEndpointPath, [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    res.status = 200;
  });
  constexpr int kRounds = 3;
  std::vector<std::thread> workers;
  for (int worker = 0; worker < 2; ++worker) {
    const std::string file = m_dir / ("log" + std::to_string(worker) + ".zip");
    WriteFile(file, "archive " + std::to_string(worker));
    // `worker` and `file` are captured by value because they end with each turn of the loop, while
    // the thread goes on running.
    workers.emplace_back([this, worker, file] {
      for (int round = 0; round < kRounds; ++round) {
        const QString result = QString("error_worker_%1_%2").arg(worker).arg(round);
        m_manager->SendNow({{"result", result}}, QString::fromStdString(file));
      }
    });
  }
  // Joined before the wait, since a worker still running could call SendNow after WaitForUpload
  // had returned.
  for (std::thread& worker : workers) worker.join();
  m_manager->WaitForUpload();

  std::map<std::string, std::string> sent;  // result -> attached file
  for (const auto& request : m_server.Requests(kEndpointPath)) {
    const std::string record = request.FormField("record");
    const std::size_t at = record.find("error_worker_");
    ASSERT_NE(at, std::string::npos) << record;
    ASSERT_EQ(request.files.size(), 1u);
    // "error_worker_" has 13 characters and the worker, underscore and round add 3, so 16 take for
    // example "error_worker_1_2". emplace reports false for a key already there, which catches a
    // record sent twice.
    EXPECT_TRUE(sent.emplace(record.substr(at, 16), request.files[0].content).second) << record;
  }
  ASSERT_EQ(sent.size(), 2u * kRounds);
  // Character 13 of the result is the worker's digit: "error_worker_1_2" has to come with "archive
  // 1".
  for (const auto& [result, content] : sent)
    EXPECT_EQ(content, "archive " + result.substr(13, 1)) << result;
}

// The files of a folder, by name; none when it does not exist.
std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  // With an error code, a missing folder gives an empty range instead of an exception.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    names.push_back(entry.path().filename().string());
  // Directory order is unspecified. Sorted, "attachment-" names come before "unsent-" names, which
  // lets callers use fixed indexes.
  std::sort(names.begin(), names.end());
  return names;
}

// At exit the queue goes out at once, not one record a second, and nothing is kept.
TEST_F(StatisticsTest, ShutdownSendsTheWholeQueueBeforeItReturns) {
  const std::string store = m_dir / "store/";
  m_manager->SetStoreFolder(QString::fromStdString(store));
  m_server.SetResponse(kEndpointPath, 200, "");
  m_manager->StartQueue();
  for (int i = 0; i < 6; ++i) m_manager->Enqueue({{"app_name", QString("record %1").arg(i)}});
  // At one record a second, six records would take about five seconds, so success within 4000 ms
  // shows that the pause is skipped.
  EXPECT_TRUE(m_manager->Shutdown(std::chrono::milliseconds(4000)));
  // The manager outlives the test, so it must not keep a folder that is about to be deleted.
  m_manager->SetStoreFolder(QString());

  const auto requests = m_server.Requests(kEndpointPath);
  ASSERT_EQ(requests.size(), 6u);
  for (int i = 0; i < 6; ++i)
    EXPECT_NE(requests[i].FormField("record").find("record " + std::to_string(i)), std::string::npos);
  EXPECT_EQ(m_manager->QueuedCount(), 0);
  EXPECT_TRUE(FilesIn(store).empty());
}

// The server refuses everything: the queued records and a failure record (with a copy of its
// archive) are kept at exit, and the next start sends each of them once, the archive included.
// A stored attachment name that leaves the store folder is not followed.
TEST_F(StatisticsTest, UnsentRecordsAreKeptForTheNextStart) {
  const std::string store = m_dir / "store/";
  m_manager->SetStoreFolder(QString::fromStdString(store));
  m_server.SetResponse(kEndpointPath, 500, "");
  m_manager->StartQueue();
  m_manager->Enqueue({{"app_name", "queued one"}});
  m_manager->Enqueue({{"app_name", "queued two"}});
  WriteFile(m_dir / "log.zip", "the archive");
  m_manager->SendNow({{"result", "error_download"}}, QString::fromStdString(m_dir / "log.zip"));
  // The refused upload has to be over before the archive is overwritten below. From then on only
  // the manager's own copy holds "the archive".
  m_manager->WaitForUpload();
  WriteFile(m_dir / "log.zip", "the next failure's archive");  // the name is reused
  // True although the server took nothing: records written to the store count as dealt with, and
  // the queue is empty afterwards.
  EXPECT_TRUE(m_manager->Shutdown(std::chrono::milliseconds(1500)));
  EXPECT_EQ(m_manager->QueuedCount(), 0);

  std::vector<std::string> kept = FilesIn(store);
  ASSERT_EQ(kept.size(), 2u);  // the attachment and the records
  // rfind from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(kept[0].rfind("attachment-", 0), 0u);
  EXPECT_EQ(kept[1].rfind("unsent-", 0), 0u);
  EXPECT_EQ(std::filesystem::status(store + kept[1]).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // A record that names a file outside the folder.
  WriteFile(m_dir / "outside.zip", "not for upload");
  // A line is the record and the attachment's name, each in base64, with a space between. From the
  // store folder "../outside.zip" leads to a file that exists, so a missing attachment below means
  // the name was refused, not that the file was not found.
  WriteFile(store + "unsent-hostile.records",
            QByteArray("{\"update\":\"hostile\"}").toBase64().toStdString() + " " +
                QByteArray("../outside.zip").toBase64().toStdString() + "\n");

  // Forgets the refused attempts of the first half, so the count of four below covers only the
  // second start.
  m_server.ClearRequests();
  m_server.SetResponse(kEndpointPath, 200, "");
  // The two queued records, the failure record and the planted one.
  EXPECT_EQ(m_manager->LoadStored(), 4);
  m_manager->StartQueue();
  EXPECT_TRUE(m_manager->Shutdown(std::chrono::milliseconds(4000)));
  const auto requests = m_server.Requests(kEndpointPath);
  std::map<std::string, const RecordedRequest*> byRecord;
  for (const auto& request : requests) {
    for (const char* mark : {"queued one", "queued two", "error_download", "hostile"}) {
      // The map points into `requests`, which has to stay alive and unchanged. A repeated record
      // would only overwrite its entry, which is why the number of requests is checked too.
      if (request.FormField("record").find(mark) != std::string::npos) byRecord[mark] = &request;
    }
  }
  // Has to stop the test on a missing record, because operator[] below would insert a null pointer
  // for it.
  ASSERT_EQ(byRecord.size(), 4u);
  ASSERT_EQ(byRecord["error_download"]->files.size(), 1u);
  EXPECT_EQ(byRecord["error_download"]->files[0].content, "the archive");
  EXPECT_TRUE(byRecord["hostile"]->files.empty());
  EXPECT_TRUE(byRecord["queued one"]->files.empty());
  EXPECT_EQ(requests.size(), 4u);  // each once
  EXPECT_TRUE(FilesIn(store).empty());  // records and the archive copy are gone
  EXPECT_TRUE(FileExists(m_dir / "outside.zip"));
  m_manager->SetStoreFolder(QString());
}

// One line of a store file: the record text and, when given, its attachment's name.
std::string StoreLine(const std::string& record, const std::string& attachment = "") {
  // Base64 contains neither spaces nor line breaks, so any record or name can be stored without
  // disturbing the separators.
  std::string line = QByteArray::fromStdString(record).toBase64().toStdString();
  if (!attachment.empty())
    line += " " + QByteArray::fromStdString(attachment).toBase64().toStdString();
  return line + "\n";
}

// A stored attachment leaves the machine only as the file it was when it is sent: a regular
// file with one name in the store folder, read through the descriptor opened for the upload.
// A hard link or a link to a file of the user's, or a link swapped in after the store was
// read, sends the record without it.
TEST_F(StatisticsTest, StoredAttachmentsAreSentOnlyAsTheirOwnFiles) {
  const std::string store = m_dir / "store/";
  // Made by hand because the files are planted before the manager is given the folder.
  std::filesystem::create_directories(store);
  const std::string secret = m_dir / "secret.txt";
  WriteFile(secret, "the user's secret");
  WriteFile(store + "attachment-plain.zip", "plain archive");
  WriteFile(store + "attachment-swapped.zip", "swapped archive");
  // A hard link looks like any regular file; only its count of names, two here, gives it away.
  std::filesystem::create_hard_link(secret, store + "attachment-hard.zip");
  std::filesystem::create_symlink(secret, store + "attachment-link.zip");
  WriteFile(store + "unsent-a.records",
            StoreLine("{\"update\":\"plain\"}", "attachment-plain.zip") +
                StoreLine("{\"update\":\"hard\"}", "attachment-hard.zip") +
                StoreLine("{\"update\":\"link\"}", "attachment-link.zip") +
                StoreLine("{\"update\":\"swapped\"}", "attachment-swapped.zip"));
  m_manager->SetStoreFolder(QString::fromStdString(store));
  // Records count as loaded whatever becomes of their attachments.
  EXPECT_EQ(m_manager->LoadStored(), 4);
  // At loading this name was still a regular file, so only a check at the time of sending can
  // notice the exchange.
  std::filesystem::remove(store + "attachment-swapped.zip");
  std::filesystem::create_symlink(secret, store + "attachment-swapped.zip");

  m_server.SetResponse(kEndpointPath, 200, "");
  m_manager->StartQueue();
  EXPECT_TRUE(m_manager->Shutdown(std::chrono::milliseconds(4000)));
  m_manager->SetStoreFolder(QString());
  const auto requests = m_server.Requests(kEndpointPath);
  ASSERT_EQ(requests.size(), 4u);
  for (const auto& request : requests) {
    const std::string record = request.FormField("record");
    SCOPED_TRACE(record);
    for (const auto& file : request.files)
      EXPECT_EQ(file.content.find("secret"), std::string::npos);
    if (record.find("plain") != std::string::npos) {
      ASSERT_EQ(request.files.size(), 1u);
      EXPECT_EQ(request.files[0].content, "plain archive");
      EXPECT_EQ(request.files[0].fileName, "attachment-plain.zip");
    } else {
      EXPECT_TRUE(request.files.empty());
    }
  }
  // Neither sending nor tidying up may reach through the links to the file behind them.
  EXPECT_EQ(ReadFile(secret), "the user's secret");
}

// A failure record whose archive is a link is sent without it, and the copy kept for a later
// try is made from the archive it opened, never through a link.
TEST_F(StatisticsTest, AnArchiveThatIsALinkIsNotAttached) {
  WriteFile(m_dir / "secret.txt", "the user's secret");
  // The link has the name of an ordinary archive and a readable target, so the attachment is
  // missing because of the link, not because opening the file failed.
  std::filesystem::create_symlink(m_dir / "secret.txt", m_dir / "log.zip");
  m_server.SetResponse(kEndpointPath, 200, "");
  m_manager->SendNow({{"result", "error_download"}}, QString::fromStdString(m_dir / "log.zip"));
  m_manager->WaitForUpload();
  const auto requests = m_server.Requests(kEndpointPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].files.empty());
}

// Records dropped over the store's limits (the count of records, the size of a store file) take
// their attachments with them, and so does a record whose store file is gone.
TEST_F(StatisticsTest, DroppedRecordsTakeTheirAttachments) {
  const std::string store = m_dir / "store/";
  std::filesystem::create_directories(store);
  std::string lines;
  constexpr int kLimit = 500;  // the store's record limit
  // Makes 502 records, 0 to 501. Only 0, 500 and 501 name an attachment: one inside the limit and
  // the two just beyond it.
  for (int i = 0; i < kLimit + 2; ++i) {
    const std::string name = "attachment-" + std::to_string(i) + ".zip";
    if (i == 0 || i >= kLimit) WriteFile(store + name, "archive " + std::to_string(i));
    lines +=
        StoreLine("{\"update\":\"" + std::to_string(i) + "\"}", i == 0 || i >= kLimit ? name : "");
  }
  WriteFile(store + "unsent-many.records", lines);
  WriteFile(store + "attachment-orphan.zip", "no record names it");
  // 'A' is a valid base64 character, so the size, not an odd character, is what stands out in this
  // file.
  WriteFile(store + "unsent-huge.records", std::string(5 * 1024 * 1024, 'A'));
  m_manager->SetStoreFolder(QString::fromStdString(store));
  EXPECT_EQ(m_manager->LoadStored(), kLimit);
  // Unset before Shutdown, which would otherwise write the 500 loaded records back to the store.
  m_manager->SetStoreFolder(QString());
  // Only the attachment of a record still in the queue is left. The store files themselves are
  // gone too, so after loading the records exist only in memory.
  EXPECT_EQ(FilesIn(store), std::vector<std::string>{"attachment-0.zip"});
  // Emptied without sending: with no store folder, what Shutdown cannot send is dropped.
  EXPECT_TRUE(m_manager->Shutdown(std::chrono::milliseconds(0)));
  EXPECT_EQ(m_manager->QueuedCount(), 0);
}

// One upload and its outcome. `withCa` matters only with `https`, and `expected` is what Upload
// returns: 0 for success, otherwise an error number or the HTTP status.
struct UploadCase {
  const char* name;
  bool https;
  bool withCa;
  int status;
  int expected;
};

// GoogleTest finds this by its name and prints the case with it; without it a failure would show
// the struct's raw bytes.
void PrintTo(const UploadCase& c, std::ostream* out) { *out << c.name; }

class UploadTest : public ::testing::TestWithParam<UploadCase> {};

TEST_P(UploadTest, SucceedsOnlyOnA2xxAnswerOverVerifiedTls) {
  const UploadCase& c = GetParam();
  TempDir dir;
  ASSERT_TRUE(LoadUtilityLibrary(dir / "logs/"));
  TestServer server(c.https ? TestServer::Https : TestServer::Http);
  server.SetResponse("/up", c.status, "");
  ASSERT_TRUE(TestServer::WriteCaCert(dir / "ca.pem"));
  // The variable belongs to the whole process. The other branch removes a value inherited from
  // outside, which could otherwise let the untrusted case succeed.
  if (c.withCa) {
    setenv("UTILITIES_CA_FILE", (dir / "ca.pem").c_str(), 1);
  } else {
    unsetenv("UTILITIES_CA_FILE");
  }
  ITavDataStats* stats = IUtilityServiceAdatper::Instance().DataStats();
  EXPECT_EQ(stats->Upload(server.Url("/up").c_str(), "t", "{}", nullptr, nullptr), c.expected);
  // The file it names disappears with the temporary folder, so later tests must not see it.
  unsetenv("UTILITIES_CA_FILE");
}

// The two HTTPS cases differ only in the CA file, so 0 against 60 comes from the certificate check
// alone. 204 shows that success is not limited to 200, and 404 is returned as it is.
INSTANTIATE_TEST_SUITE_P(Answers, UploadTest,
                         ::testing::Values(UploadCase{"HttpsTrusted", true, true, 200, 0},
                                           UploadCase{"HttpsUntrusted", true, false, 200, 60},
                                           UploadCase{"NoContent", false, false, 204, 0},
                                           UploadCase{"NotFound", false, false, 404, 404}),
                         [](const auto& info) { return std::string(info.param.name); });

// The download fields a record receives from the engine's report.
TEST_F(StatisticsTest, DownloadFieldsFollowTheReport) {
  const std::string content = RandomBytes(300000);
  m_server.SetFile("/good.bin", content);
  m_server.SetResponse("/missing.bin", 404, "gone");
  // All three proxies share this task; what changes between them is the configuration the server
  // gives at its address.
  const DownloadTaskParams task{m_dir / "dl/", "t.bin", m_server.Url("/setup_x64.cfg"),
                                "setup_x64.cfg", {}};

  // A proxy that has not downloaded has nothing to report and must leave the record untouched.
  auto fresh = CreateDownloadProxy(kDownloadProxyMulti, task);
  QVariantMap none;
  LiveUpdateDataStatisticsManager::AddDownloadFields(fresh.get(), none);
  EXPECT_TRUE(none.isEmpty());

  m_server.SetFile("/setup_x64.cfg", MakeCfg(content.size(), Sha256Hex(content),
                                             {{m_server.Url("/good.bin"), "amazon"}}));
  auto clean = CreateDownloadProxy(kDownloadProxyMulti, task);
  clean->Download();
  ASSERT_TRUE(clean->IsSucceeded());
  QVariantMap four;
  LiveUpdateDataStatisticsManager::AddDownloadFields(clean.get(), four);
  // QVariantMap returns its keys sorted, so the expected list has to be in alphabetical order.
  EXPECT_EQ(four.keys(), (QStringList{"all_url_info", "amazon_download", "download_amazom_size_kb",
                                      "used_url_info"}));
  EXPECT_EQ(four["used_url_info"].toList(), QVariantList{QString::fromStdString(m_server.Url("/good.bin"))});
  EXPECT_TRUE(four["amazon_download"].toBool());
  // Whole kilobytes, rounded down: 300000 / 1024 is 292.
  EXPECT_EQ(four["download_amazom_size_kb"].toLongLong(), 300000 / 1024);

  // The first link answers 404, so the download has to move on to the second. Neither is labelled
  // "amazon", which makes `amazon_download` false below.
  m_server.SetFile("/setup_x64.cfg", MakeCfg(content.size(), Sha256Hex(content),
                                             {{m_server.Url("/missing.bin"), "cdn"},
                                              {m_server.Url("/good.bin"), "cdn"}}));
  auto fallback = CreateDownloadProxy(kDownloadProxyMulti, task);
  fallback->Download();
  ASSERT_TRUE(fallback->IsSucceeded());
  QVariantMap seven;
  LiveUpdateDataStatisticsManager::AddDownloadFields(fallback.get(), seven);
  // The four fields of a plain success and three about the failed link: `curl_error`,
  // `last_fail_link` and `repair_link`.
  EXPECT_EQ(seven.size(), 7);
  EXPECT_EQ(seven["curl_error"].toInt(), 22);
  EXPECT_EQ(seven["last_fail_link"].toString().toStdString(), m_server.Url("/missing.bin"));
  EXPECT_EQ(seven["repair_link"].toString(), "http://127.0.0.1/repair");
  EXPECT_FALSE(seven["amazon_download"].toBool());
}

}  // namespace
