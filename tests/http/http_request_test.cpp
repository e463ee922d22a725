/*
 * Sends form posts, JSON posts and GETs through HttpRequest to a local server, then checks the
 * return value, the response text, the log and the requests that arrived. The return value reports
 * whether the exchange took place, not whether the server was content: error statuses and
 * unfollowed redirects return true and show up in the log. Each test sets the URL and its options
 * first, then performs the request, and some perform twice on one object to see what carries over.
 * The log file collects lines through a whole test, so a check for an absent line may need the
 * file removed first.
 */
#include "tavcommon/http_request.h"

#include <gtest/gtest.h>

#include "http/http_test_env.h"
#include "support/test_server.h"

namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class HttpRequestTest : public HttpTestEnv {
 protected:
  TestServer server;
};

// A port that nothing listens on.
int ClosedPort() {
  // The server exists only to be given a free port. The number is read before `gone` is destroyed
  // on return, so the port is closed again by the time the caller connects.
  TestServer gone;
  return gone.Port();
}

TEST_F(HttpRequestTest, FormPostToAnErrorPageReturnsTheBodyAndLogsTheStatus) {
  const std::string page = "<html><body>Not Found</body></html>";
  server.SetResponse("/latest", 404, page);
  WriteFile(m_dir / "upload.txt", "file bytes");

  HttpRequest request;
  request.ClearFormFields();
  request.SetUrl(server.Url("/latest"));
  // The last argument selects how the value is used: false sends it as text, true takes it as the
  // path of a file to upload.
  request.AddFormField("cid", "50", false);
  request.AddFormField("log", m_dir / "upload.txt", true);
  request.AddFormField("lang", "en", false);
  // A 404 still counts as a completed exchange: PostForm returns true, keeps the page as the
  // response text and logs the status.
  ASSERT_TRUE(request.PostForm());
  EXPECT_EQ(request.ResponseText(), page);
  EXPECT_TRUE(Contains(Log(), "http status code: 404\n")) << Log();

  const auto seen = server.Requests("/latest");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].Header("User-Agent"), "Quarlo");
  EXPECT_EQ(seen[0].FormField("cid"), "50");
  EXPECT_EQ(seen[0].FormField("lang"), "en");
  ASSERT_EQ(seen[0].files.size(), 1u);
  EXPECT_EQ(seen[0].files[0].field, "log");
  // Only the last part of the local path is sent as the file name.
  EXPECT_EQ(seen[0].files[0].fileName, "upload.txt");
  EXPECT_EQ(seen[0].files[0].content, "file bytes");
}

TEST_F(HttpRequestTest, FormPostOfAMissingFileFails) {
  server.SetResponse("/stats", 200, "ok");
  HttpRequest request;
  request.SetUrl(server.Url("/stats"));
  request.AddFormField("log", m_dir / "absent.zip", true);
  EXPECT_FALSE(request.PostForm());
  EXPECT_TRUE(Contains(Log(), "error curl post: ")) << Log();
  // Both outcomes are accepted: no request reached the server, or one arrived without the file
  // part. The first operand also keeps [0] from being read on an empty list.
  EXPECT_TRUE(server.Requests("/stats").empty() || server.Requests("/stats")[0].files.empty());
}

TEST_F(HttpRequestTest, JsonPostSendsTheExactBodyAndTwoHeaders) {
  server.SetResponse("/recommend", 200, R"({"ok":1})", "application/json");
  const std::string body = std::string(R"({"text":"caf\u00e9 )") + '\0' + R"( end"})";
  HttpRequest request;
  request.SetUrl(server.Url("/recommend"));
  ASSERT_TRUE(request.PostJson(body));
  EXPECT_EQ(request.ResponseText(), R"({"ok":1})");
  // A 200 leaves no status line, unlike the 404 and 302 answers in the neighbouring tests.
  EXPECT_FALSE(Contains(Log(), "http status code")) << Log();

  const auto seen = server.Requests("/recommend");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, body);
  EXPECT_EQ(seen[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].Header("charsets"), "utf-8");
}

TEST_F(HttpRequestTest, PostsDoNotFollowRedirects) {
  server.SetRedirect("/moved", "/target", 302);
  server.SetResponse("/target", 200, "target");
  HttpRequest request;
  request.SetUrl(server.Url("/moved"));
  // The redirect itself is taken as the final answer, so the post succeeds, 302 is logged and
  // /target receives nothing.
  ASSERT_TRUE(request.PostJson("{}"));
  EXPECT_TRUE(Contains(Log(), "http status code: 302\n"));
  EXPECT_TRUE(server.Requests("/target").empty());
}

TEST_F(HttpRequestTest, UnreachableServerFailsWithLibcurlsText) {
  HttpRequest request;
  request.SetUrl("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x");
  EXPECT_FALSE(request.PostForm());
  EXPECT_FALSE(request.Get());
  EXPECT_TRUE(Contains(Log(), "error curl post: Couldn't connect to server\n")) << Log();
  EXPECT_TRUE(Contains(Log(), "error curl get: Couldn't connect to server\n")) << Log();
}

TEST_F(HttpRequestTest, SecondPerformReturnsOnlyTheSecondBody) {
  // The first answer stalls after a few bytes until the time limit ends the exchange.
  const std::string answer = "whole answer of the second exchange";
  Delivery delivery;
  delivery.stallAfter = 5;
  // Only the first answer stalls, after its five bytes "whole"; the second is delivered in full.
  delivery.faultyResponses = 1;
  server.SetFile("/info", answer, delivery);

  HttpRequest request;
  request.SetUrl(server.Url("/info"));
  request.SetTimeout(1);
  request.AddFormField("cid", "50", false);
  EXPECT_FALSE(request.PostForm());
  // What arrived before the timeout stays readable after the failure.
  EXPECT_EQ(request.ResponseText(), answer.substr(0, 5));
  EXPECT_TRUE(Contains(Log(), "error curl post: Timeout was reached\n")) << Log();
  ASSERT_TRUE(request.PostForm());
  // If the buffer were not emptied between the two posts, the text would begin with "whole" twice.
  EXPECT_EQ(request.ResponseText(), answer);
}

TEST_F(HttpRequestTest, GetWritesTheFileOrKeepsTheBodyWhenItCannotOpenIt) {
  server.SetResponse("/ad.png", 200, "picture bytes", "image/png");
  HttpRequest request;
  request.SetUrl(server.Url("/ad.png"));

  // The old content has 24 characters and the new one 13, so a file that was overwritten but not
  // truncated would show leftovers.
  WriteFile(m_dir / "ad.png", "older and longer content");
  request.SetOutputPath(m_dir / "ad.png");
  ASSERT_TRUE(request.Get());
  EXPECT_EQ(ReadFile(m_dir / "ad.png"), "picture bytes");
  EXPECT_EQ(request.ResponseText(), "");

  // The folder does not exist, so the file cannot be opened. Get still succeeds, and the body goes
  // to the response text, which stayed empty when the file could be written.
  request.SetOutputPath(m_dir / "no/such/folder/ad.png");
  ASSERT_TRUE(request.Get());
  EXPECT_EQ(request.ResponseText(), "picture bytes");
  EXPECT_EQ(server.Requests("/ad.png")[0].method, "GET");
}

TEST_F(HttpRequestTest, GetFollowsAtMostFiveRedirects) {
  server.SetResponse("/file", 200, "content");
  for (int hops : {5, 6}) {
    SCOPED_TRACE(hops);
    // The hop count is part of the path, so the chains for 5 and 6 do not share addresses.
    const std::string first = server.SetRedirectChain("/r" + std::to_string(hops), hops, "/file");
    HttpRequest request;
    request.SetUrl(server.Url(first));
    request.SetOutputPath(m_dir / "out.txt");
    EXPECT_EQ(request.Get(), hops == 5);
  }
  EXPECT_EQ(ReadFile(m_dir / "out.txt"), "");  // replaced by the failed second GET
  // Only the chain of five got as far as /file; the other was given up at its sixth redirect.
  EXPECT_EQ(server.Requests("/file").size(), 1u);
  EXPECT_TRUE(Contains(Log(), "error curl get: Number of redirects hit maximum amount\n")) << Log();
}

TEST_F(HttpRequestTest, HttpsUsesTheFirstCaFileFoundInTheCaFolder) {
  TestServer secure(TestServer::Https);
  secure.SetResponse("/v", 200, "verified");
  // Each call builds a new HttpRequest, so no response or option is carried from one CA setup to
  // the next.
  const auto post = [&] {
    HttpRequest request;
    request.SetUrl(secure.Url("/v"));
    return request.PostJson("{}") && request.ResponseText() == "verified";
  };

  EXPECT_FALSE(post());  // no CA file at all
  EXPECT_TRUE(Contains(Log(), "crt file missing!\n")) << Log();
  EXPECT_TRUE(Contains(Log(), "error curl post: Problem with the SSL CA cert")) << Log();

  // The last name of the list is found too; the folder setting has no final "/".
  ASSERT_TRUE(TestServer::WriteCaCert(CaFolder() + "/quarlo_cloud_ca.crt"));
  // Removes the "crt file missing!" line of the first attempt, which would otherwise make the
  // check below fail.
  std::remove(LogFile().c_str());
  EXPECT_TRUE(post());
  EXPECT_FALSE(Contains(Log(), "crt file missing!")) << Log();

  // An earlier name wins, even when it does not hold the server's issuer.
  WriteFile(CaFolder() + "/quarlo_ca.crt", "not a certificate\n");
  // quarlo_cloud_ca.crt is still in the folder and worked a moment ago, so this failure shows that
  // there is no fallback to a later name.
  EXPECT_FALSE(post());
}

}  // namespace
