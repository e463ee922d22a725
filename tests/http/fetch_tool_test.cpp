// liveupdate-tool fetch, run as a real process against the local server: a transfer resumes,
// and misbehaving servers end it with the right flags and code and never with a verified file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_server.h"
#include "support/tool_process.h"
#include "tavcommon/file_rules.h"

namespace {

constexpr int kPartialFile = 18;       // CURLE_PARTIAL_FILE
constexpr int kHttpError = 22;         // CURLE_HTTP_RETURNED_ERROR
constexpr int kWriteError = 23;        // CURLE_WRITE_ERROR
constexpr int kTimedOut = 28;          // CURLE_OPERATION_TIMEDOUT
constexpr int kTooManyRedirects = 47;  // CURLE_TOO_MANY_REDIRECTS
constexpr int kPeerRefused = 60;       // CURLE_PEER_FAILED_VERIFICATION

// Runs `fetch` with `arguments`; its output files go to `dir`.
ToolRun Fetch(std::vector<std::string> arguments, const TempDir& dir,
              const ToolOptions& options = {}) {
  arguments.insert(arguments.begin(), "fetch");
  return RunTool("liveupdate-tool", arguments, dir.path(), options);
}

std::string Flags(bool finished, bool verified, int code) {
  return "finished=" + std::to_string(finished ? 1 : 0) +
         " verified=" + std::to_string(verified ? 1 : 0) + " code=" + std::to_string(code) + "\n";
}

std::string Content(std::size_t size) {
  std::string content(size, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
  return content;
}

TEST(FetchToolTest, ResumesAnInterruptedTransferAndVerifiesTheSize) {
  TempDir dir;
  TestServer server;
  const std::string content = Content(200000);
  Delivery delivery;
  delivery.abortAfter = 70000;
  delivery.faultyResponses = 1;
  server.SetFile("/pkg.cfg", content, delivery);
  const std::vector<std::string> args{server.Url("/pkg.cfg"), dir.path(), "pkg.cfg", "--size",
                                      "200000"};

  const ToolRun first = Fetch(args, dir);
  EXPECT_EQ(first.exitCode, 1);
  EXPECT_EQ(first.out, Flags(false, false, kPartialFile));
  EXPECT_EQ(ReadFile(dir / "pkg.cfg_temp").size(), 70000u);

  const ToolRun second = Fetch(args, dir);
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_EQ(second.out, Flags(true, true, 0));
  EXPECT_TRUE(ReadFile(dir / "pkg.cfg") == content);
  const auto seen = server.Requests("/pkg.cfg");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].Header("Range"), "bytes=70000-");
  EXPECT_NE(second.err.find("Start download file: pkg.cfg"), std::string::npos) << second.err;
}

TEST(FetchToolTest, UnknownSizeNeedsSizeFromTransfer) {
  TempDir dir;
  TestServer server;
  server.SetFile("/a.cfg", "<download size=\"1\"/>");
  const std::string url = server.Url("/a.cfg");
  EXPECT_EQ(Fetch({url, dir.path(), "plain.cfg"}, dir).out, Flags(true, false, 0));
  const ToolRun learned = Fetch({url, dir.path(), "learned.cfg", "--size-from-transfer"}, dir);
  EXPECT_EQ(learned.exitCode, 0);
  EXPECT_EQ(learned.out, Flags(true, true, 0));
}

TEST(FetchToolTest, RefusesBadArguments) {
  TempDir dir;
  const std::string url = "http://127.0.0.1:9/x";
  const std::string folder = dir.path();
  const std::vector<std::vector<std::string>> cases = {
      {url, folder},
      {url, folder, "../escape.cfg"},
      {url, folder, "sub/x.cfg"},
      {url, folder, "sub\\x.cfg"},
      {url, folder, "x.cfg", "--size", "12k"},
      {url, folder, "x.cfg", "--bogus"},
      {url, dir / "missing", "x.cfg"},
      {"file:///etc/passwd", folder, "x.cfg"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.size() > 2 ? args[2] : args.back());
    const ToolRun result = Fetch(args, dir);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
  }
  EXPECT_FALSE(FileExists(dir / "x.cfg_temp"));
}

struct HostileFetch {
  const char* name;
  // Serves /t.cfg misbehaving; the file the tool is asked for is 1000 bytes (--size 1000).
  void (*serve)(TestServer& server);
  bool finished;  // the transfer completed and the file has its final name
  int code;
};

void PrintTo(const HostileFetch& hostile, std::ostream* out) { *out << hostile.name; }

const HostileFetch kHostileFetches[] = {
    // A body longer than the size asked for ends the transfer at that size: no endless body
    // fills the disk, and nothing of it is kept.
    {"OversizedBody", [](TestServer& server) { server.SetFile("/t.cfg", Content(5000)); }, false,
     kWriteError},
    {"ShorterThanTheSizeAsked", [](TestServer& server) { server.SetFile("/t.cfg", Content(400)); },
     true, 0},
    // Content-Length announces 1000 bytes; the connection closes after 600.
    {"BodyShorterThanItsLength",
     [](TestServer& server) {
       Delivery cut;
       cut.abortAfter = 600;
       server.SetFile("/t.cfg", Content(1000), cut);
     },
     false, kPartialFile},
    {"ErrorPage",
     [](TestServer& server) { server.SetResponse("/t.cfg", 503, "<html>busy</html>"); }, false,
     kHttpError},
    {"RedirectLoop", [](TestServer& server) { server.SetRedirect("/t.cfg", "/t.cfg"); }, false,
     kTooManyRedirects},
    // Silent after its first byte: the transfer gives up after 20 seconds below 1 byte/s.
    {"StalledServer",
     [](TestServer& server) {
       Delivery stall;
       stall.stallAfter = 1;
       server.SetFile("/t.cfg", Content(1000), stall);
     },
     false, kTimedOut},
};

class HostileFetchTest : public ::testing::TestWithParam<HostileFetch> {};

TEST_P(HostileFetchTest, EndsWithoutAVerifiedFile) {
  const HostileFetch& hostile = GetParam();
  TempDir dir;
  TestServer server;
  hostile.serve(server);

  const ToolRun run = Fetch({server.Url("/t.cfg"), dir.path(), "t.cfg", "--size", "1000"}, dir);

  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_EQ(run.out, Flags(hostile.finished, false, hostile.code)) << run.err;
  EXPECT_NE(run.err.find(hostile.finished ? "fetch: size not verified"
                                          : "fetch: transfer not "
                                            "finished"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(FileExists(dir / "t.cfg"), hostile.finished);
  if (std::string(hostile.name) == "OversizedBody") {
    EXPECT_FALSE(FileExists(dir / "t.cfg_temp"));
  }
  if (std::string(hostile.name) == "RedirectLoop") {
    EXPECT_EQ(server.Requests("/t.cfg").size(), 6u);  // the request and five redirections
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, HostileFetchTest, ::testing::ValuesIn(kHostileFetches),
                         [](const auto& info) { return std::string(info.param.name); });

// HTTPS against the CA file in the folder the setting ca_folder names, with "localhost" on
// Windows: the right CA is trusted, another CA's file refuses the server.
TEST(FetchToolTest, HttpsTrustsOnlyTheCaFileOfTheCaFolder) {
  TempDir dir;
  TestServer secure(TestServer::Https);
  secure.SetFile("/s.cfg", Content(3000));
  ASSERT_TRUE(CreateFolder(dir / "certs/"));
  WriteFile(dir / "liveupdate.ini", "ca_folder=" + dir / "certs" + "\n");
  ToolOptions options;
  options.environment = {"LIVEUPDATE_SETTINGS=" + NativePath(dir / "liveupdate.ini")};
  const std::vector<std::string> args{secure.Url("/s.cfg"), dir.path(), "s.cfg", "--size", "3000"};

  ASSERT_TRUE(TestServer::WriteOtherCaCert(dir / "certs/quarlo_ca.crt"));
  const ToolRun refused = Fetch(args, dir, options);
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.out, Flags(false, false, kPeerRefused)) << refused.err;

  ASSERT_TRUE(TestServer::WriteCaCert(dir / "certs/quarlo_ca.crt"));
  const ToolRun trusted = Fetch(args, dir, options);
  EXPECT_EQ(trusted.exitCode, 0) << trusted.err;
  EXPECT_EQ(trusted.out, Flags(true, true, 0));
  EXPECT_TRUE(ReadFile(dir / "s.cfg") == Content(3000));
}

}  // namespace
