// Discovery of the installed products and the two conversations with the update servers.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "liveUpdate/version_check.h"
#include "liveupdate/liveupdate_fixture.h"
#include "tavcommon/log.h"
#include "tavcommon/run_config.h"

namespace {

// Checks product discovery and the two server queries of VersionCheck on a made-up machine that
// has installed products and an HTTP server. The fixture installs product 50, loads the main run
// configuration and builds the checker on it. A test sets the server's answers, calls RunCheck,
// then reads the checker's maps, keyed by product id, the requests the server recorded and the
// log. Requests and log lines pile up during a test, so the order of its rounds matters.
class VersionCheckTest : public ::testing::Test {
 protected:
  VersionCheckTest() {
    machine.AddProduct("Quarlo Video Converter", "50", "12.0.3.4");
    LoadMainConfig();
    LogEnable(true);
    LogSink::Instance().SetOutputMode(LOG_TO_FILE);
    LogSink::Instance().SetFilePath((machine.dir / "update.log").c_str());
  }
  ~VersionCheckTest() override { LogEnable(false); }

  // Replaces the checker along with the configuration, so items from an earlier round do not carry
  // over. The checker gets a plain pointer to the configuration, which has to stay alive while it
  // is used.
  void LoadMainConfig(const std::string& attributes = "") {
    config = std::make_unique<RunConfig>(machine.WriteRunConfig(attributes));
    ASSERT_TRUE(config->Load());
    check = std::make_unique<VersionCheck>(config.get());
  }

  // Discovery, then the two queries as the dialog runs them; false at the first failure.
  bool RunCheck() {
    check->DiscoverInstalledProducts();
    // A failed first query ends the check here; && keeps the update information request from being
    // sent.
    return check->QueryLatestVersions() && check->QueryUpdateInformation();
  }

  std::string Log() { return ReadFile(machine.dir / "update.log"); }

  UpdaterMachine machine;
  std::unique_ptr<RunConfig> config;
  std::unique_ptr<VersionCheck> check;
};

TEST_F(VersionCheckTest, NewerVersionIsQueriedAndListed) {
  machine.ServeNewVersion("12035");
  ASSERT_TRUE(RunCheck());

  const UpdateItemInfo* item = check->m_mapUpdateItems.find("50");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->strName, "Quarlo Video Converter");
  EXPECT_EQ(item->strCurVersionNum, "12034");
  EXPECT_EQ(item->strNewVersion, "12.0.3.5");
  EXPECT_TRUE(item->bHasNewVersion);
  EXPECT_EQ(item->strDownloadUrl, "http://dl.example/setup.exe");
  EXPECT_TRUE(item->strWhatsNew.contains("font-weight:bold;font-family:'Arial';\">Version 12035</p>"));

  const auto latest = machine.server.Requests("/update/get_latest_version.php");
  ASSERT_EQ(latest.size(), 1u);
  EXPECT_EQ(latest[0].FormField("CID"), "50");
  const auto info = machine.server.Requests("/update/");
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].FormField("C"), "50");
  EXPECT_EQ(info[0].FormField("V"), "12035");
  EXPECT_EQ(info[0].FormField("L"), "ENU");
  EXPECT_EQ(info[0].FormField("F"), "12034");

  // The product's own run configuration copy carries what the update needs.
  const RunConfig& copy = *check->m_mapRunConfigs.at("50");
  EXPECT_EQ(copy.app_path, machine.InstallFolder("Quarlo Video Converter"));
  // Despite its name this field holds the version on offer, 12035; the installed one is in
  // current_version.
  EXPECT_EQ(copy.last_current_version, "12035");
  EXPECT_EQ(copy.cfgDownloadUrl, "http://dl.example/setup_x64.cfg");
  EXPECT_EQ(copy.incrementalBaseUrl, "http://dl.example/inc/");
  EXPECT_EQ(check->m_mapUpdaters.count("50"), 1u);
  EXPECT_NE(Log().find("Current software: 50 Quarlo Video Converter 12.0.3.4\n"), std::string::npos);
}

TEST_F(VersionCheckTest, OnlyHigherWholeNumbersAreQueried) {
  const struct {
    const char* installed;
    const char* server;
    bool queried;
  } cases[] = {
      {"12.0.3.4", "12034", false},    // equal
      {"12.0.3.4", "12.0.3.5", false}, // a dotted server version counts as 0
      {"12.1.0", "1211", true},        // digits only: 1210 < 1211
      {"12.0.3.4", "12033", false},
  };
  for (const auto& c : cases) {
    machine.server.ClearRequests();
    machine.AddProduct("Quarlo Video Converter", "50", c.installed);
    LoadMainConfig();
    machine.ServeLatest(std::string(R"({"status":0,"50":{"version":")") + c.server + "\"}}");
    machine.ServeUpdateInfo(UpdateInfoXml("1.0", "<line>x</line>"));
    ASSERT_TRUE(RunCheck()) << c.installed << " " << c.server;
    EXPECT_EQ(machine.server.Requests("/update/").size(), c.queried ? 1u : 0u) << c.installed << " " << c.server;
    EXPECT_EQ(check->m_mapUpdateItems.find("50")->bHasNewVersion, c.queried);
  }
}

TEST_F(VersionCheckTest, OtherProductsAreRecordedButOnlyCheckedWithTheSwitch) {
  machine.AddProduct("Quarlo Photo Studio", "51", "3.0.0.1", UpdaterMachine::Wow32);
  machine.ServeLatest(R"({"status":0,"50":{"version":"12034"},"51":{"version":"3002"}})");
  machine.ServeUpdateInfo(UpdateInfoXml("1.0", "<line>x</line>"));
  ASSERT_TRUE(RunCheck());
  // Discovery notes the ids of both products, but without the switch only product 50 becomes an
  // item, so the newer 3002 offered for 51 leads to no request.
  EXPECT_EQ(check->m_setInstalledCIDs, (QSet<QString>{"50", "51"}));
  EXPECT_EQ(check->m_mapUpdateItems.keys(), QStringList{"50"});
  EXPECT_TRUE(machine.server.Requests("/update/").empty());

  machine.SetTestSwitch();
  machine.server.ClearRequests();
  LoadMainConfig();
  ASSERT_TRUE(RunCheck());
  // The 32-bit view is read first.
  EXPECT_EQ(check->m_mapUpdateItems.keys(), (QStringList{"51", "50"}));
  EXPECT_EQ(machine.server.Requests("/update/get_latest_version.php")[0].FormField("CID"), "51,50");
  EXPECT_TRUE(check->m_mapUpdateItems.find("51")->bHasNewVersion);
}

TEST_F(VersionCheckTest, ProductInBothViewsIsListedOnceWithTheLaterValues) {
  machine.SetTestSwitch();
  machine.AddProduct("Quarlo Video Converter", "50", "12.0.3.3", UpdaterMachine::Wow32);
  machine.AddProduct("Quarlo Photo Studio", "51", "3.0.0.1", UpdaterMachine::Wow32);
  check->DiscoverInstalledProducts();
  EXPECT_EQ(check->m_mapUpdateItems.keys(), (QStringList{"51", "50"}));
  EXPECT_EQ(check->m_mapUpdateItems.find("50")->strCurVersion, "12.0.3.4");
  EXPECT_EQ(check->m_mapRunConfigs.at("50")->current_version, "12033");
}

TEST_F(VersionCheckTest, LatestVersionFailures) {
  // The refusal has to come first, because the log keeps its lines and the next round writes the
  // word searched for.
  machine.ServeLatest(R"({"status":1})");
  EXPECT_FALSE(RunCheck());
  EXPECT_EQ(Log().find("lastest"), std::string::npos);  // a refusal is not logged

  machine.ServeLatest("oops");
  EXPECT_FALSE(RunCheck());
  EXPECT_NE(Log().find("error: get lastest version for 50, return oops \n"), std::string::npos);

  machine.server.Stop();
  EXPECT_FALSE(RunCheck());
  EXPECT_NE(Log().find("get lastest version for 50 net fail\n"), std::string::npos);
}

// The version query succeeds, so strNewVersion is filled in, but an information answer marked 1.1,
// or an empty one, does not set bHasNewVersion. RunCheck still returns true, unlike after a broken
// transfer.
TEST_F(VersionCheckTest, UnknownAnswerVersionLeavesProductUnlisted) {
  machine.ServeLatest(R"({"status":0,"50":{"version":"12035"}})");
  machine.ServeUpdateInfo(UpdateInfoXml("1.1", "<line>x</line>"));
  EXPECT_TRUE(RunCheck());
  EXPECT_FALSE(check->m_mapUpdateItems.find("50")->bHasNewVersion);
  EXPECT_EQ(check->m_mapUpdateItems.find("50")->strNewVersion, "12.0.3.5");

  machine.ServeUpdateInfo("");
  EXPECT_TRUE(RunCheck());
  EXPECT_FALSE(check->m_mapUpdateItems.find("50")->bHasNewVersion);
}

TEST_F(VersionCheckTest, AnswersOverTheDocumentLimitsAreRefused)
{
    // The 100 brackets are closed again, so this is well-formed JSON and only its depth, above 64,
    // gets the whole answer refused, the valid entry for 50 included.
    machine.ServeLatest(R"({"status":0,"50":{"version":"12035"},"x":)" + std::string(100, '[') + std::string(100, ']') +
                        "}");
    EXPECT_FALSE(RunCheck());
    EXPECT_NE(Log().find("error: get lastest version for 50 refused: latest version answer nests "
                         "deeper than the limit of 64 levels\n"),
              std::string::npos);

    machine.ServeLatest(R"({"status":0,"50":{"version":"12035"}})");
    // The closing tags sit in a comment and must not count. A counter that included them would
    // drop by 100, and the 100 opening tags that follow would only bring it back to where it was,
    // below the limit.
    std::string deep = R"(<update version="1.0"><download value="http://dl.example/setup.exe"/><!--)";
    for (int i = 0; i < 100; ++i)
        deep += "</a>";
    deep += "-->";
    for (int i = 0; i < 100; ++i)
        deep += "<a>";
    machine.ServeUpdateInfo(deep);
    EXPECT_TRUE(RunCheck());
    EXPECT_FALSE(check->m_mapUpdateItems.find("50")->bHasNewVersion);
    EXPECT_NE(Log().find("Update information for 50 refused: update information nests deeper than "
                         "the limit of 64 levels\n"),
              std::string::npos);
}

TEST_F(VersionCheckTest, UpdateInformationGivesUpAfterThreeAttempts) {
  machine.ServeLatest(R"({"status":0,"50":{"version":"12035"}})");
  std::atomic<int> attempts{0};
  machine.server.SetHandler("/update/", [&attempts](const httplib::Request&, httplib::Response& res) {
    ++attempts;
    // The connection closes before the promised body: a transfer failure.
    res.set_content_provider(1000, "text/xml",
                             [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
  });
  EXPECT_FALSE(RunCheck());
  EXPECT_EQ(attempts, 3);
}

}  // namespace
