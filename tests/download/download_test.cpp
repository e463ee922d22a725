// The download engine driving the real utility library against the local test server.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "download/library_fixture.h"
#include "support/test_environment.h"
#include "support/test_server.h"
#include "tavcommon/document_limits.h"
#include "tavcommon/download_proxy.h"
#include "tavcommon/settings.h"

namespace {

// Runs whole downloads through the engine and checks the files left on disk, the log, the error
// codes and the requests the server recorded. In the usual path a test puts the content on the
// server, Engine publishes a configuration that names the sources, and Download fetches first that
// configuration and then the target. A configuration that cannot be fetched or is incomplete shows
// in GetErrorKind, a target that fails in GetDownloaderError. The last two tests check the
// free-space query and the engine factory without downloading.
constexpr std::size_t kTargetSize = 3 * 1024 * 1024 + 12345;

class DownloadEngineTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(LoadUtilityLibrary(m_dir / "logs/")); }

  // An engine for target.bin in dl/ whose configuration the server serves at /setup_x64.cfg.
  std::unique_ptr<IDownloadProxy> Engine(const std::string& cfg) {
    // Serving a new configuration under the same URL replaces the one before, so a test can run
    // several engines in turn.
    m_server.SetFile("/setup_x64.cfg", cfg);
    return CreateDownloadProxy(kDownloadProxyMulti, Task());
  }
  // Separate from Engine for tests that change the URL, serve the configuration in a special way
  // or do not serve it at all.
  DownloadTaskParams Task() const {
    return {m_dir / "dl/", "target.bin", m_server.Url("/setup_x64.cfg"), "setup_x64.cfg", {}};
  }
  std::string Target() const { return m_dir / "dl/target.bin"; }
  static DownloadReport Report(IDownloadProxy& engine) {
    return dynamic_cast<DownloadProxyMulti&>(engine).GetReport();
  }

  TempDir m_dir;
  LogCapture m_log{m_dir / "update.log"};
  TestServer m_server;
  const std::string m_content = RandomBytes(kTargetSize);
};

TEST_F(DownloadEngineTest, FetchesRangesFromSeveralSourcesAndReplacesTheOldTarget) {
  m_server.SetFile("/cdn/target.bin", m_content);
  m_server.SetFile("/s3/target.bin", m_content);
  m_server.SetFile("/target.bin.p7s", "signature bytes");
  auto engine = Engine(MakeCfg(
      kTargetSize, Sha256Hex(m_content),
      {{m_server.Url("/cdn/target.bin"), "cdn"}, {m_server.Url("/s3/target.bin"), "amazon"}}, 4,
      m_server.Url("/target.bin.p7s")));
  CreateFolder(m_dir / "dl/");
  // The old copy shows that the target is really replaced: if it survived, the content check below
  // would fail.
  WriteFile(Target(), "an old copy");

  engine->Download();

  ASSERT_TRUE(engine->IsSucceeded()) << m_log.Text();
  EXPECT_EQ(ReadFile(Target()), m_content);
  EXPECT_EQ(ReadFile(Target() + ".p7s"), "signature bytes");
  // Success clears the configuration, the partial file and the state. A configuration left here
  // would be used by the next run without fetching a new one.
  EXPECT_FALSE(FileExists(m_dir / "dl/setup_x64.cfg"));
  EXPECT_FALSE(FileExists(Target() + ".part"));
  EXPECT_FALSE(FileExists(Target() + ".state"));
  EXPECT_EQ(engine->GetTotalSize(), kTargetSize);
  EXPECT_EQ(engine->GetDownloadedSize(), static_cast<std::int64_t>(kTargetSize));
  EXPECT_EQ(engine->GetPercent(), 100);
  EXPECT_EQ(engine->GetErrorKind(), kDownloadErrorNone);
  EXPECT_EQ(engine->GetDownloaderError(), kDownloaderOk);

  // Both sources served byte ranges, which together cover the file exactly once.
  const auto cdn = m_server.Requests("/cdn/target.bin");
  const auto s3 = m_server.Requests("/s3/target.bin");
  ASSERT_FALSE(cdn.empty());
  ASSERT_FALSE(s3.empty());
  for (const auto& request : cdn) EXPECT_FALSE(request.Header("Range").empty());
  std::vector<RecordedRequest> all = cdn;
  all.insert(all.end(), s3.begin(), s3.end());
  // A range fetched from both sources would push this sum above the file's 3158073 bytes.
  EXPECT_EQ(RequestedBytes(all, kTargetSize), static_cast<std::int64_t>(kTargetSize));

  const DownloadReport report = Report(*engine);
  // The report lists URLs as a JSON array without spaces, in the order of the configuration.
  const std::string both =
      "[\"" + m_server.Url("/cdn/target.bin") + "\",\"" + m_server.Url("/s3/target.bin") + "\"]";
  EXPECT_EQ(std::string(report.allUrls), both);
  EXPECT_EQ(std::string(report.usedUrls), both);
  EXPECT_TRUE(report.amazonUsed);
  // Whole KiB, rounded down: 1500000 bytes from the amazon source would be reported as 1464.
  EXPECT_EQ(report.amazonKb, RequestedBytes(s3, kTargetSize) / 1024);
  // True here, where an amazon source delivered and nothing failed. The fallback tests, with cdn
  // sources only and one of them failing, expect false.
  EXPECT_TRUE(report.hideErrors);

  // The first speed sample only starts the clock; the second measures the bytes since Reset.
  EXPECT_EQ(engine->GetSpeed(), 0);
  // Lets measurable time pass between the two samples.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GT(engine->GetSpeed(), 0);
}

struct FailingSource {
  const char* name;
  bool notFound;  // else: the connection is cut after some bytes
  // The libcurl code the report must carry: 22 for an HTTP error status, 18 for a transfer that
  // ended before all its bytes came.
  int curlError;
};

// GoogleTest finds this overload by the argument's type and prints the name where it would
// otherwise dump the bytes of the struct.
void PrintTo(const FailingSource& source, std::ostream* out) { *out << source.name; }

class SourceFallbackTest : public DownloadEngineTest,
                           public ::testing::WithParamInterface<FailingSource> {};

TEST_P(SourceFallbackTest, MovesRangesToTheNextSource) {
  const FailingSource& failing = GetParam();
  if (failing.notFound) {
    m_server.SetResponse("/bad/target.bin", 404, "gone");
  } else {
    Delivery reset;
    reset.abortAfter = 100000;
    m_server.SetFile("/bad/target.bin", m_content, reset);
  }
  m_server.SetFile("/good/target.bin", m_content);
  const std::string bad = m_server.Url("/bad/target.bin");
  const std::string good = m_server.Url("/good/target.bin");
  auto engine = Engine(MakeCfg(kTargetSize, Sha256Hex(m_content), {{bad, "cdn"}, {good, "cdn"}}));

  engine->Download();

  ASSERT_TRUE(engine->IsSucceeded()) << m_log.Text();
  EXPECT_EQ(ReadFile(Target()), m_content);
  const DownloadReport report = Report(*engine);
  EXPECT_NE(std::string(report.usedUrls).find(good), std::string::npos);
  // A source that answers 404 delivers nothing, so the list must hold the good one alone. The
  // source that is cut off after 100000 bytes may have delivered some of them, so its presence in
  // the list is left open.
  if (failing.notFound) {
    EXPECT_EQ(std::string(report.usedUrls), "[\"" + good + "\"]");
  }
  EXPECT_FALSE(report.amazonUsed);
  EXPECT_FALSE(report.hideErrors);
  // The failure stays in the report although the run as a whole succeeded.
  EXPECT_EQ(std::string(report.lastFailLink), bad);
  EXPECT_EQ(report.curlError, failing.curlError);
  EXPECT_EQ(std::string(report.repairLink), "http://127.0.0.1/repair");
}

INSTANTIATE_TEST_SUITE_P(Sources, SourceFallbackTest,
                         ::testing::Values(FailingSource{"NotFound", true, 22},
                                           FailingSource{"Reset", false, 18}),
                         [](const auto& info) { return std::string(info.param.name); });

struct TrustCase {
  const char* name;
  bool cfgCaRight;      // the CA file in the CA folder, which the configuration's fetch trusts
  bool libraryCaRight;  // UTILITIES_CA_FILE, which the library's ranges and signature trust
};

void PrintTo(const TrustCase& trust, std::ostream* out) { *out << trust.name; }

// HTTPS throughout, each connection checked against the one CA file named to it (under Wine,
// Schannel accepts any certificate unless curl names a CA file).
class HttpsDownloadTest : public DownloadEngineTest,
                          public ::testing::WithParamInterface<TrustCase> {
 protected:
  // The environment and the settings belong to the whole process, so they are put back even after
  // a failed assertion. Reload comes last, so that it no longer sees the variables.
  void TearDown() override {
    ClearTestEnvironment("UTILITIES_CA_FILE");
    ClearTestEnvironment("LIVEUPDATE_SETTINGS");
    settings::Reload();
  }

  TestServer m_secure{TestServer::Https};
};

TEST_P(HttpsDownloadTest, TrustsOnlyTheNamedCaFiles) {
  const TrustCase& trust = GetParam();
  // The wrong case also gets a CA file, only with another CA's certificate, so the refusal comes
  // from checking the peer and not from a missing file.
  const auto writeCa = [](bool right, const std::string& path) {
    return right ? TestServer::WriteCaCert(path) : TestServer::WriteOtherCaCert(path);
  };
  ASSERT_TRUE(CreateFolder(m_dir / "certs/"));
  ASSERT_TRUE(writeCa(trust.cfgCaRight, m_dir / "certs/quarlo_ca.crt"));
  ASSERT_TRUE(writeCa(trust.libraryCaRight, m_dir / "library_ca.pem"));
  WriteFile(m_dir / "liveupdate.ini", "ca_folder=" + m_dir / "certs" + "\n");
  SetTestEnvironment("LIVEUPDATE_SETTINGS", m_dir / "liveupdate.ini");
  SetTestEnvironment("UTILITIES_CA_FILE", NativePath(m_dir / "library_ca.pem"));
  // Comes after the ini file and the variable that names it are in place, as the settings have to
  // be read anew to pick up the CA folder.
  settings::Reload();
  m_secure.SetFile("/target.bin", m_content);
  m_secure.SetFile("/target.bin.p7s", "signature bytes");
  m_secure.SetFile("/setup_x64.cfg", MakeCfg(kTargetSize, Sha256Hex(m_content),
                                             {{m_secure.Url("/target.bin"), "cdn"}}, 4,
                                             m_secure.Url("/target.bin.p7s")));
  DownloadTaskParams task = Task();
  // Task names the plain HTTP server, so the URL is exchanged for the one on the HTTPS server,
  // where all three files of this test are.
  task.strCfgUrl = m_secure.Url("/setup_x64.cfg");
  auto engine = CreateDownloadProxy(kDownloadProxyMulti, task);

  engine->Download();

  if (trust.cfgCaRight && trust.libraryCaRight) {
    ASSERT_TRUE(engine->IsSucceeded()) << m_log.Text();
    EXPECT_EQ(ReadFile(Target()), m_content);
    EXPECT_EQ(ReadFile(Target() + ".p7s"), "signature bytes");
    return;
  }
  EXPECT_FALSE(engine->IsSucceeded());
  EXPECT_FALSE(FileExists(Target()));
  if (!trust.cfgCaRight) {
    EXPECT_EQ(engine->GetErrorKind(), kDownloadErrorCfgFetch);
    EXPECT_EQ(engine->GetTransferError(), 60);  // the peer's certificate was refused
    // The sources are named in the configuration, which never arrived, so there was nothing to ask
    // for.
    EXPECT_TRUE(m_secure.Requests("/target.bin").empty());
  } else {
    // Here the configuration came through, so the failure moves on to the downloader, whose single
    // source is refused.
    EXPECT_EQ(engine->GetDownloaderError(), kDownloaderAllSourcesFailed);
    EXPECT_EQ(engine->GetTransferError(), 60);
  }
}

INSTANTIATE_TEST_SUITE_P(Trust, HttpsDownloadTest,
                         ::testing::Values(TrustCase{"BothRight", true, true},
                                           TrustCase{"ConfigurationCaWrong", false, true},
                                           TrustCase{"LibraryCaWrong", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadEngineTest, Sha256MismatchFailsAndLeavesNoTarget) {
  m_server.SetFile("/target.bin", m_content);
  // Size and source are right and only the hash belongs to another text, so all bytes arrive
  // before the check refuses them.
  auto engine = Engine(
      MakeCfg(kTargetSize, Sha256Hex("something else"), {{m_server.Url("/target.bin"), "cdn"}}));

  engine->Download();

  EXPECT_FALSE(engine->IsSucceeded());
  EXPECT_EQ(engine->GetErrorKind(), kDownloadErrorNone);
  EXPECT_EQ(engine->GetDownloaderError(), kDownloaderHashMismatch);
  EXPECT_FALSE(engine->GetDownloaderErrorText().empty());
  EXPECT_FALSE(FileExists(Target()));
  // Unlike a stopped run, a mismatch keeps neither the partial file nor the state: resuming from
  // complete but wrong bytes would only fail again.
  EXPECT_FALSE(FileExists(Target() + ".part"));
  EXPECT_FALSE(FileExists(Target() + ".state"));
}

TEST_F(DownloadEngineTest, StopThenStartFetchesOnlyTheRemainder) {
  Delivery slow;
  // Throttled so that Stop, called once 512 KiB of the 3 MiB are there, lands inside the download.
  slow.bytesPerSecond = 1024 * 1024;
  m_server.SetFile("/target.bin", m_content, slow);
  auto engine =
      Engine(MakeCfg(kTargetSize, Sha256Hex(m_content), {{m_server.Url("/target.bin"), "cdn"}}));

  std::thread worker([&] { engine->Download(); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (engine->GetDownloadedSize() < 512 * 1024 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const auto stopAt = std::chrono::steady_clock::now();
  engine->Stop();
  worker.join();
  EXPECT_LT(std::chrono::steady_clock::now() - stopAt, std::chrono::seconds(1));

  ASSERT_FALSE(engine->IsSucceeded());
  EXPECT_EQ(engine->GetDownloaderError(), kDownloaderStoppedByCaller);
  // Read after the join, when the run no longer adds to it. The second run must ask for exactly
  // the rest: with 1000000 bytes present, that is 3158073 - 1000000 = 2158073.
  const std::int64_t present = engine->GetDownloadedSize();
  ASSERT_GT(present, 0);
  ASSERT_LT(present, static_cast<std::int64_t>(kTargetSize));
  EXPECT_TRUE(FileExists(Target() + ".state"));
  EXPECT_FALSE(FileExists(Target()));

  m_server.SetFile("/target.bin", m_content);
  // Without this the requests of the first run would count in the sum below.
  m_server.ClearRequests();
  // The same engine runs again, so the earlier Stop and its error must not carry over into the new
  // run.
  engine->Download();

  ASSERT_TRUE(engine->IsSucceeded()) << m_log.Text();
  EXPECT_EQ(ReadFile(Target()), m_content);
  EXPECT_EQ(RequestedBytes(m_server.Requests("/target.bin"), kTargetSize),
            static_cast<std::int64_t>(kTargetSize) - present);
}

TEST_F(DownloadEngineTest, ServerIgnoringRangesFallsBackToOneStream) {
  Delivery whole;
  whole.ignoreRange = true;
  m_server.SetFile("/target.bin", m_content, whole);
  auto engine =
      Engine(MakeCfg(kTargetSize, Sha256Hex(m_content), {{m_server.Url("/target.bin"), "cdn"}}));

  engine->Download();

  ASSERT_TRUE(engine->IsSucceeded()) << m_log.Text();
  EXPECT_EQ(ReadFile(Target()), m_content);
  const auto requests = m_server.Requests("/target.bin");
  ASSERT_FALSE(requests.empty());
  // One stream: the whole file, or (after a broken connection) everything from an offset on.
  // The ranged requests that found the server out may be recorded after it: their answers are
  // cut off while the stream runs.
  const bool oneStream =
      std::any_of(requests.begin(), requests.end(), [](const RecordedRequest& request) {
        const std::string range = request.Header("Range");
        // An open range such as bytes=1000- counts as one stream, a closed one such as bytes=0-999
        // does not. The test for empty has to come first, because back() on an empty string is
        // undefined.
        return range.empty() || range.back() == '-';
      });
  EXPECT_TRUE(oneStream);
}

TEST_F(DownloadEngineTest, CfgFetchFailureKeepsTheTransferCode) {
  // Started only to get a port and then stopped, so the URL leads to a port where the server no
  // longer listens.
  TestServer gone;
  const std::string url = gone.Url("/setup_x64.cfg");
  gone.Stop();
  DownloadTaskParams task = Task();
  task.strCfgUrl = url;
  auto engine = CreateDownloadProxy(kDownloadProxyMulti, task);

  engine->Download();

  EXPECT_FALSE(engine->IsSucceeded());
  EXPECT_EQ(engine->GetErrorKind(), kDownloadErrorCfgFetch);
  EXPECT_EQ(engine->GetTransferError(), 7);  // could not connect
  EXPECT_NE(m_log.Text().find("Download error: download cfg file failed!\n"), std::string::npos);
}

// A configuration that runs past the size any configuration may have, without a length or
// announcing its own: the transfer ends at the limit, it is refused as an oversize
// configuration is, and nothing of it stays on the disk.
TEST_F(DownloadEngineTest, EndlessCfgEndsAtItsLimitAndLeavesNothing) {
  Delivery chunked;
  chunked.chunked = true;
  const struct {
    const char* name;
    Delivery delivery;
  } cases[] = {{"no length", chunked}, {"a length past the limit", Delivery()}};
  const std::size_t limit = GetDocumentLimit(DocumentKind::kDownloadConfig).maxBytes;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log gathers the text of both cases, so each one searches only what was added since it
    // began.
    const std::size_t logFrom = m_log.Text().size();
    // The element itself is well formed and the rest is spaces, so the document is refused for its
    // length alone.
    m_server.SetFile("/setup_x64.cfg", "<download size=\"5\"/>" + std::string(4 * limit, ' '),
                     c.delivery);
    auto engine = CreateDownloadProxy(kDownloadProxyMulti, Task());

    engine->Download();

    EXPECT_FALSE(engine->IsSucceeded());
    EXPECT_EQ(engine->GetErrorKind(), kDownloadErrorCfgIncomplete);
    const std::string log = m_log.Text().substr(logFrom);
    EXPECT_NE(log.find("the server sends more than its " + std::to_string(limit) + " bytes"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Download error: download configuration is larger than the limit of " +
                       std::to_string(limit) + " bytes\n"),
              std::string::npos)
        << log;
    // Other incomplete configurations are kept under the .renamed name; an oversize one must leave
    // neither that copy nor the temporary file.
    for (const char* left : {"setup_x64.cfg", "setup_x64.cfg_temp", "setup_x64.cfg.renamed"}) {
      EXPECT_FALSE(FileExists(m_dir / ("dl/" + std::string(left)))) << left;
    }
  }
}

class IncompleteCfgTest : public DownloadEngineTest,
                          public ::testing::WithParamInterface<const char*> {};

TEST_P(IncompleteCfgTest, IsSetAsideAndReported) {
  auto engine = Engine(GetParam());

  engine->Download();

  const std::string cfgPath = m_dir / "dl/setup_x64.cfg";
  EXPECT_FALSE(engine->IsSucceeded());
  EXPECT_EQ(engine->GetErrorKind(), kDownloadErrorCfgIncomplete);
  // Had the bad file kept its name, the next run would take it from the disk instead of fetching a
  // new one.
  EXPECT_FALSE(FileExists(cfgPath));
  EXPECT_EQ(ReadFile(cfgPath + ".renamed"), GetParam());
  EXPECT_NE(m_log.Text().find("Download error: The cfg file(" + cfgPath + ") is incomplete!!\n"),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Files, IncompleteCfgTest,
                         ::testing::Values("<download/>", "<download size=\"12ab\"/>",
                                           "<download size=\"4294967296\"/>", "not xml at all",
                                           // one piece hash short of ceil(40000 / 16384) = 3
                                           "<download size=\"40000\"><pieces length=\"16384\">"
                                           "<hash>00</hash><hash>00</hash></pieces></download>"));

// Hostile configurations never reach the XML parser: they take the incomplete-file path.
TEST_F(DownloadEngineTest, CfgOverTheDocumentLimitsIsIncomplete) {
  std::string deep = "<download size=\"5\"><!--";
  for (int i = 0; i < 1000; ++i) deep += "</a>";  // end tags in a comment close nothing
  deep += "-->";
  // With the root these reach a depth of 5001 against the limit of 64. The text stays near 19000
  // bytes, below the limit of 65536, so it is the depth that gets refused.
  for (int i = 0; i < 5000; ++i) deep += "<a>";
  // The opposite case: a single element, but about 70000 bytes of text.
  const std::string big = "<download size=\"5\"/>" + std::string(70000, ' ');
  for (const auto& [body, limit] :
       {std::pair<std::string, std::string>{deep, "nests deeper than the limit of 64 levels"},
        {big, "is larger than the limit of 65536 bytes"}}) {
    auto engine = Engine(body);
    engine->Download();
    EXPECT_FALSE(engine->IsSucceeded());
    EXPECT_EQ(engine->GetErrorKind(), kDownloadErrorCfgIncomplete);
    EXPECT_NE(m_log.Text().find("Download error: download configuration " + limit + "\n"),
              std::string::npos)
        << limit;
  }
}

TEST_F(DownloadEngineTest, SizeZeroFailsWithoutKindAndKeepsTheCfg) {
  auto engine = Engine("<download size=\"0\"/>");

  engine->Download();

  EXPECT_FALSE(engine->IsSucceeded());
  // Zero is a readable size, so the file does not count as incomplete: no error kind is set, and
  // the configuration is not renamed.
  EXPECT_EQ(engine->GetErrorKind(), kDownloadErrorNone);
  EXPECT_TRUE(FileExists(m_dir / "dl/setup_x64.cfg"));
  EXPECT_NE(m_log.Text().find("Download error: uFileSize not > 0\n"), std::string::npos);
}

TEST_F(DownloadEngineTest, CfgLeftByAnEarlierRunIsUsedWithoutFetching) {
  m_server.SetFile("/target.bin", m_content);
  CreateFolder(m_dir / "dl/");
  WriteFile(m_dir / "dl/setup_x64.cfg",
            MakeCfg(kTargetSize, Sha256Hex(m_content), {{m_server.Url("/target.bin"), "cdn"}}));
  // The server is given no configuration here, so a run that tried to fetch one would fail.
  auto engine = CreateDownloadProxy(kDownloadProxyMulti, Task());

  engine->Download();

  ASSERT_TRUE(engine->IsSucceeded()) << m_log.Text();
  EXPECT_TRUE(m_server.Requests("/setup_x64.cfg").empty());
  EXPECT_FALSE(FileExists(m_dir / "dl/setup_x64.cfg"));
}

TEST(FreeSpaceTest, ChecksEveryPathButNetworkPaths) {
  TempDir dir;
  EXPECT_TRUE(HasEnoughFreeSpace(dir.path(), 0));
  EXPECT_TRUE(HasEnoughFreeSpace(dir.path(), 1));
  // The amount is in MiB: 2^40 MiB are 2^20 TiB. In bytes that is 2^60, which still fits in 64
  // bits.
  EXPECT_FALSE(HasEnoughFreeSpace(dir.path(), 1ull << 40));  // a million TiB
  EXPECT_FALSE(HasEnoughFreeSpace("/no/such/folder/", 1));   // the query fails
  // Zero is enough anywhere, even for the folder whose query has just failed.
  EXPECT_TRUE(HasEnoughFreeSpace("/no/such/folder/", 0));
  // The amount refused for a local folder passes for a network path, in either spelling of the
  // slashes.
  EXPECT_TRUE(HasEnoughFreeSpace("//server/share/", 1ull << 40));
  EXPECT_TRUE(HasEnoughFreeSpace("\\\\server\\share\\", 1ull << 40));
}

// An unknown kind gives a null pointer and no exception, so callers have to test the result.
TEST(DownloadFactoryTest, OnlyKindOneMakesAnEngine) {
  EXPECT_EQ(CreateDownloadProxy(0, {}), nullptr);
  EXPECT_EQ(CreateDownloadProxy(2, {}), nullptr);
}

}  // namespace
