// The demo update server, run as a process on a release folder. Its answers are read the way
// the updater reads them: HttpRequest for the exchanges, JSON and TinyXML with the updater's
// rules for the bodies.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/pem.h>
#include <tinyxml.h>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "tavcommon/file_rules.h"
#include "tavcommon/http_request.h"
#include "vendor/vendor_support.h"

namespace {

using Json = nlohmann::json;

// The entries differ on purpose-relevant points: client_id as text and as a number, dotted and
// plain versions, and a second product without "installer". The first product's changes hold <, &
// and quotes for the escaping checks. Tests below compare against these exact values, so an edit
// here must be carried into them.
const char kCatalogue[] = R"({
  "products": [
    {"client_id": "50", "name": "Quarlo Demo", "version": "1.1.0.0", "date": "2024-05-01",
     "installer": "Quarlo_Demo_1100_setup.sh", "installer_cfg": "Quarlo_Demo_1100_setup.cfg",
     "changes": ["Quarlo Demo 1.1", "Faster start", "Fixed <b> & \"quotes\""],
     "history": [{"version": "1.0.0.0", "changes": ["First release"]}]},
    {"client_id": 51, "name": "Quarlo Tools", "version": "2000",
     "installer_cfg": "tools_setup.cfg", "changes": ["Tools 2"]}
  ],
  "recommendations": [
    {"client_id": "60", "name": "Quarlo Notes", "version": "3.0.0.1",
     "installer_cfg": "notes_setup.cfg", "page_link": "https://www.quarlo.com/notes.html",
     "description": "Notes for everyone"}
  ],
  "advertisement": {"image": "ad.png", "link": "https://www.quarlo.com/offer.html",
                    "title": "Spring offer", "ad_version": 3, "show_policy": "always"}
})";

// Each test gets its own release folder and its own server process, so edits to the catalogue and
// uploads in one test do not reach another. SetUp writes the catalogue and files before it starts
// the server; a failed ASSERT there keeps the test body from running.
class Serve : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateFoldersAlongPath(release + "files/");
    WriteFile(release + "catalogue.json", kCatalogue);
    // The name joins product, installed version and new version. This pair, from 1000 to 1100, is
    // the one package in the release, which the update-information test relies on.
    WriteFile(release + "files/50_1000_1100.cfg", "<download size=\"1\"/>");
    // The length counts 8 signature bytes, 8 bytes of text and the literal's closing zero. It must
    // change with the literal, or the string would be cut short or read past its end.
    WriteFile(release + "files/ad.png", std::string("\x89PNG\r\n\x1a\n picture", 17));
    // The bytes repeat every 256 positions, so a range that starts a few bytes off gives different
    // content and fails the comparison.
    for (int i = 0; i < 5000; ++i) package += static_cast<char>(i * 7);
    WriteFile(release + "files/50_1000_1100.zip", package);
    server = std::make_unique<ServeProcess>(release);
    ASSERT_TRUE(server->started());
    files = server->url() + "files/";
  }

  // Uses EXPECT because ASSERT cannot leave a function that returns a value; after a failed
  // request the caller still gets whatever text there is. The path is joined to an address that
  // already ends in "/", so it must not begin with one.
  std::string Post(const std::string& path, const std::vector<std::pair<std::string, std::string>>& fields) {
    HttpRequest request;
    request.SetUrl(server->url() + path);
    request.SetTimeout(10);
    for (const auto& [name, value] : fields) request.AddFormField(name, value, false);
    EXPECT_TRUE(request.PostForm()) << path;
    return request.ResponseText();
  }

  // The update-information answer as the version check reads it: first element, version
  // "1.0", the "value" of each child.
  std::map<std::string, std::string> UpdateInfo(const std::string& id, const std::string& newVersion,
                                                const std::string& installed) {
    const std::string body = Post("update/", {{"C", id}, {"V", newVersion}, {"L", "en"}, {"S", ""}, {"F", installed}});
    std::map<std::string, std::string> values;
    // An empty body, a missing root and a wrong version all end as an empty map, which is how a
    // test sees that nothing was offered.
    if (body.empty()) return values;
    TiXmlDocument document;
    document.Parse(body.c_str(), nullptr, TIXML_ENCODING_UTF8);
    const TiXmlElement* root = document.FirstChildElement();
    // Attribute returns null for a missing attribute, and a std::string must not be built from
    // null, hence the test before each use.
    if (!root || std::string(root->Attribute("version") ? root->Attribute("version") : "") != "1.0") return values;
    for (const char* name : {"status", "download", "cfg_download", "baseurl"}) {
      const TiXmlElement* child = root->FirstChildElement(name);
      // A child without "value" is stored as "", while an absent child adds no key. Values are
      // copied into strings because the elements go away with the document.
      if (child) values[name] = child->Attribute("value") ? child->Attribute("value") : "";
    }
    const TiXmlElement* changes = root->FirstChildElement("changes");
    if (changes && changes->GetText()) values["changes"] = changes->GetText();
    return values;
  }

  // The order of these members matters: release is built from dir, so dir comes first. Destruction
  // runs backwards, so the server process is stopped before dir is destroyed.
  TempDir dir;
  std::string release = dir / "release/";
  std::string package;
  std::unique_ptr<ServeProcess> server;
  std::string files;
};

TEST_F(Serve, LatestVersionsNameEachKnownProduct) {
  const Json answer = Json::parse(Post("update/get_latest_version.php", {{"CID", "50,51,99"}}));
  EXPECT_EQ(answer["status"], 0);
  EXPECT_EQ(answer["50"]["version"], "1100");
  EXPECT_EQ(answer["51"]["version"], "2000");
  // An unknown id is left out without spoiling the rest of the answer. contains is needed because
  // [] on a const Json requires the key to exist.
  EXPECT_FALSE(answer.contains("99"));
}

TEST_F(Serve, UpdateInformationOffersThePackageOnlyWhereOneExists) {
  auto info = UpdateInfo("50", "1100", "1000");
  EXPECT_EQ(info["download"], files + "Quarlo_Demo_1100_setup.sh");
  EXPECT_EQ(info["cfg_download"], files + "Quarlo_Demo_1100_setup.cfg");
  EXPECT_EQ(info["baseurl"], files);
  // GetText returns the <line> tags as characters, so the list travels as text inside <changes>
  // and not as child elements. The catalogue's own <b> and & come through unchanged after parsing.
  EXPECT_EQ(info["changes"],
            "<line>Quarlo Demo 1.1</line><line>Faster start</line><line>Fixed <b> & \"quotes\"</line>");

  EXPECT_EQ(UpdateInfo("50", "1100", "999")["baseurl"], "");   // no package from 999
  EXPECT_EQ(UpdateInfo("50", "1100", "../50")["baseurl"], "");  // not a version
  // This product has neither a package nor an "installer" entry, so both addresses are empty
  // although the product itself is known.
  info = UpdateInfo("51", "2000", "1000");
  EXPECT_EQ(info["baseurl"], "");
  EXPECT_EQ(info["download"], "");
  EXPECT_TRUE(UpdateInfo("99", "1", "0").empty());
}

TEST_F(Serve, RecommendationsAndAdvertisement) {
  HttpRequest request;
  request.SetUrl(server->url() + "update/recommend.php");
  ASSERT_TRUE(request.PostJson(R"({"api_version":"1","brand":"quarlo","language":"en","platform":"winx64"})"));
  const Json answer = Json::parse(request.ResponseText());
  ASSERT_EQ(answer["data"].size(), 1u);
  EXPECT_EQ(answer["data"][0]["client_id"], 60);
  EXPECT_EQ(answer["data"][0]["version"], "3001");
  EXPECT_EQ(answer["data"][0]["download_cfg_link"], files + "notes_setup.cfg");
  EXPECT_EQ(answer["data"][0]["page_link"], "https://www.quarlo.com/notes.html");

  TiXmlDocument ad;
  // The answer is a temporary that lives until this statement ends; the document keeps its own
  // copies of what it parsed.
  ad.Parse(Post("recommend/", {{"client", "22"}, {"id", "2"}, {"lang", "en"}, {"version", "1000"}}).c_str());
  const TiXmlElement* root = ad.FirstChildElement();
  ASSERT_TRUE(root);
  EXPECT_STREQ(root->Attribute("version"), "1.0");
  EXPECT_STREQ(root->FirstChildElement("status")->GetText(), "1");
  EXPECT_EQ(std::string(root->FirstChildElement("img")->GetText()), files + "ad.png");
  EXPECT_STREQ(root->FirstChildElement("url")->GetText(), "https://www.quarlo.com/offer.html");
  EXPECT_STREQ(root->FirstChildElement("ad_version")->GetText(), "3");

  HttpRequest picture;
  picture.SetUrl(files + "ad.png");
  picture.SetOutputPath(dir / "ad.png");
  ASSERT_TRUE(picture.Get());
  // Compares the download with the file in the release, byte for byte, including the zero at its
  // end.
  EXPECT_EQ(ReadFile(dir / "ad.png"), ReadFile(release + "files/ad.png"));
}

TEST_F(Serve, FilesAreServedWithRangesAndNothingOutsideFilesIs) {
  // httplib takes scheme, host and port without a path, so the closing "/" of the address is cut
  // off.
  httplib::Client client(server->url().substr(0, server->url().size() - 1));
  auto whole = client.Get("/files/50_1000_1100.zip");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_TRUE(whole->body == package);

  auto part = client.Get("/files/50_1000_1100.zip", {{"Range", "bytes=1000-2999"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  // Both ends of a byte range are included, so 1000-2999 is 2000 bytes.
  EXPECT_TRUE(part->body == package.substr(1000, 2000));
  auto tail = client.Get("/files/50_1000_1100.zip", {{"Range", "bytes=4990-"}});
  ASSERT_TRUE(tail);
  // A range without an end runs to the last byte: from 4990 in a 5000-byte file, that is the final
  // 10.
  EXPECT_TRUE(tail->body == package.substr(4990));

  // The catalogue does exist one folder above files/, so these paths, with ".." plain or
  // percent-encoded, name a real file. They must get the same 404 as a file that is missing.
  for (const char* path : {"/files/missing.zip", "/files/%2e%2e/catalogue.json", "/files/../catalogue.json",
                           "/catalogue.json", "/received/"}) {
    auto response = client.Get(path);
    ASSERT_TRUE(response) << path;
    EXPECT_EQ(response->status, 404) << path;
  }
}

TEST_F(Serve, HistoryPageListsEveryReleaseEscaped) {
  httplib::Client client(server->url().substr(0, server->url().size() - 1));
  // The page is chosen by client_id; the further parameters must not get in the way.
  auto page = client.Get("/history.html?client_id=50&soft=oak_client&ad=oak_client_history");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("Quarlo Demo version history"), std::string::npos);
  EXPECT_NE(page->body.find("1.1.0.0"), std::string::npos);
  // This release comes from the product's "history" list, the one above from the product itself;
  // the page must join both and keep the dotted form.
  EXPECT_NE(page->body.find("1.0.0.0"), std::string::npos);
  EXPECT_NE(page->body.find("Fixed &lt;b&gt; &amp; &quot;quotes&quot;"), std::string::npos);
  auto unknown = client.Get("/history.html?client_id=77");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
}

TEST_F(Serve, StatisticsUploadsAreKeptUnderReceived) {
  WriteFile(dir / "log.zip", "log archive bytes");
  HttpRequest request;
  request.SetUrl(server->url() + "api/common_json_post/");
  request.AddFormField("type", "common_soft_update", false);
  // The id looks like a path so that the checks below can show it is kept as data and has no part
  // in where files are written.
  request.AddFormField("id", "../../escape", false);
  request.AddFormField("record", R"({"update":"{}"})", false);
  // With true as the last argument the value is a path and the file's content is sent; the fields
  // above send the value itself.
  request.AddFormField("file", dir / "log.zip", true);
  ASSERT_TRUE(request.PostForm());
  EXPECT_EQ(Json::parse(request.ResponseText())["status"], 0);

  const Tree received = ReadTree(release + "received/");
  // One upload leaves two entries: a .json file with the form fields and the uploaded file itself.
  ASSERT_EQ(received.size(), 2u);
  for (const auto& [name, content] : received) {
    // ReadTree ends folder names in "/", so this rules out subfolders as well as files inside
    // them.
    EXPECT_EQ(name.find('/'), std::string::npos) << name;
    // The length is tested first because size() - 5 would wrap around for a shorter name.
    if (name.size() > 5 && name.substr(name.size() - 5) == ".json") {
      const Json stored = Json::parse(content);
      EXPECT_EQ(stored["type"], "common_soft_update");
      EXPECT_EQ(stored["id"], "../../escape");
      EXPECT_EQ(stored["record"], R"({"update":"{}"})");
    } else {
      EXPECT_EQ(content, "log archive bytes");
      EXPECT_NE(name.find("log.zip"), std::string::npos);
    }
  }
  // Seen from release/received/, the id "../../escape" leads to "escape" directly in the test's
  // folder, so that is the key to look for.
  EXPECT_EQ(ReadTree(dir.path()).count("escape"), 0u);
}

TEST_F(Serve, CatalogueChangesAreSeenAndABrokenEditKeepsTheLastGoodOne) {
  std::string changed = kCatalogue;
  // The first match is the version of product 50. The replacement is as long as the original, so
  // the file's size does not change and cannot give the edit away.
  changed.replace(changed.find("1.1.0.0"), 7, "1.2.0.0");
  WriteFile(release + "catalogue.json", changed);
  EXPECT_EQ(Json::parse(Post("update/get_latest_version.php", {{"CID", "50"}}))["50"]["version"], "1200");
  WriteFile(release + "catalogue.json", "{ broken");
  // Still 1200 and not 1100: the server keeps the last catalogue that parsed, not the one it
  // started with.
  EXPECT_EQ(Json::parse(Post("update/get_latest_version.php", {{"CID", "50"}}))["50"]["version"], "1200");

  std::string output;
  // Stop reads until the server's end of the pipe is closed, so the output is complete before it
  // is searched. Code 0 also shows a normal exit, since death by the signal would give -1.
  EXPECT_EQ(server->Stop(&output), 0);
  EXPECT_NE(output.find("POST /update/get_latest_version.php -> 200"), std::string::npos) << output;
  EXPECT_NE(output.find("catalogue not reloaded"), std::string::npos) << output;
}

TEST_F(Serve, RateLimitedFilesArriveWhole) {
  // 40000 bytes a second pace the 5000-byte package in pieces of 2000: what arrives is the file,
  // whole or in ranges, and a stop ends the server cleanly.
  ServeProcess slow(release, {"--rate", "40000"});
  ASSERT_TRUE(slow.started());
  httplib::Client client(slow.url().substr(0, slow.url().size() - 1));
  auto whole = client.Get("/files/50_1000_1100.zip");
  ASSERT_TRUE(whole);
  EXPECT_TRUE(whole->body == package);
  auto part = client.Get("/files/50_1000_1100.zip", {{"Range", "bytes=1999-4500"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  // 1999 to 4500 is 2502 bytes, more than one piece of 2000, so the range must be put together
  // from several.
  EXPECT_TRUE(part->body == package.substr(1999, 2502));
  EXPECT_EQ(slow.Stop(), 0);

  for (const char* rate : {"0", "fast", "-5"}) {
    // RunTool waits for the process to end, so each of these rates has to be refused at start; a
    // server that accepted one would keep the test waiting.
    const ToolResult result = RunTool({"serve", release, "--port", "0", "--rate", rate});
    EXPECT_EQ(result.exitCode, 1) << rate;
    EXPECT_NE(result.err.find("--rate"), std::string::npos) << result.err;
  }
}

TEST(ServeStart, RefusesABadCatalogueWithItsReason) {
  TempDir dir;
  struct Case {
    std::string catalogue, expected;
  } cases[] = {
      {"[]", "not a JSON object"},
      {R"({"products":[{"client_id":"5x","name":"A","version":"1"}]})", "products[0].client_id"},
      {R"({"products":[{"client_id":"5","name":"A","version":"1","installer":"../../etc/passwd"}]})",
       "products[0].installer"},
      {R"({"products":[{"client_id":"5","version":"1"}]})", "products[0].name is missing"},
  };
  // Each pass overwrites the same catalogue and expects the message to name the faulty place, such
  // as products[0].client_id for the id "5x".
  for (const auto& c : cases) {
    WriteFile(dir / "catalogue.json", c.catalogue);
    const ToolResult result = RunTool({"serve", dir.path(), "--port", "0"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find(c.expected), std::string::npos) << result.err;
  }
}

TEST(ServeTls, AnswersOverHttpsWithTheGivenCertificate) {
  TempDir dir;
  WriteFile(dir / "catalogue.json", kCatalogue);
  const KeyAndCert server = TestCa::Shared().IssueServerCert();
  ASSERT_TRUE(TestCa::Shared().WriteCertPem(dir / "ca.pem"));
  // Certificate and key as PEM files for the server.
  FILE* cert = std::fopen((dir / "server.pem").c_str(), "wb");
  FILE* key = std::fopen((dir / "server.key").c_str(), "wb");
  // Both files must be open before the PEM calls, which write through these pointers.
  ASSERT_TRUE(cert && key);
  PEM_write_X509(cert, server.cert.get());
  // Without a cipher the key is written unencrypted, so the server can load it with no passphrase.
  PEM_write_PrivateKey(key, server.key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  // Closing flushes the buffered text; the server, a separate process, could otherwise find the
  // files empty or cut short.
  std::fclose(cert);
  std::fclose(key);

  ServeProcess serve(dir.path(), {"--tls", dir / "server.pem", dir / "server.key"});
  ASSERT_TRUE(serve.started());
  ASSERT_EQ(serve.url().rfind("https://127.0.0.1:", 0), 0u) << serve.url();
  // The prefix checked above is 18 characters long, so the port starts there, and stoi stops at
  // the "/" after it.
  httplib::SSLClient client("127.0.0.1", std::stoi(serve.url().substr(18)));
  client.set_ca_cert_path((dir / "ca.pem").c_str());
  // With verification on, the request succeeds only if the server's certificate chains to the test
  // CA in ca.pem.
  client.enable_server_certificate_verification(true);
  auto response = client.Post("/update/get_latest_version.php", "CID=50", "application/x-www-form-urlencoded");
  ASSERT_TRUE(response);
  EXPECT_EQ(Json::parse(response->body)["50"]["version"], "1100");
}

}  // namespace
