// The local test server itself: the behaviours other suites rely on, seen by an independent
// client (httplib's).
#include "support/test_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

// Letters that repeat every 26 bytes, so position 10 holds 'k' and a slice taken from the wrong
// offset is noticed unless it is off by a multiple of 26.
std::string Body(std::size_t size) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + i % 26);
  return body;
}

// Each call uses a new client. An empty `range` sends no Range header at all, and the result is
// false when the exchange failed, as opposed to carrying an error status.
httplib::Result GetWithRange(TestServer& server, const std::string& path,
                             const std::string& range) {
  httplib::Client client("127.0.0.1", server.Port());
  httplib::Headers headers;
  if (!range.empty()) headers.emplace("Range", range);
  return client.Get(path.c_str(), headers);
}

TEST(TestServerTest, ServesByteRanges) {
  TestServer server;
  const std::string body = Body(1000);
  server.SetFile("/f", body);
  // Both ends of a range are inclusive, so 10-19 is ten bytes. "-5" means the last five, an end
  // past the file is cut to 999, and a start at 1000 lies beyond the last byte and gives 416 with
  // only the size.
  struct Case {
    std::string range;
    int status;
    std::string content;
    std::string contentRange;
  } cases[] = {
      {"", 200, body, ""},
      {"bytes=10-19", 206, body.substr(10, 10), "bytes 10-19/1000"},
      {"bytes=990-", 206, body.substr(990), "bytes 990-999/1000"},
      {"bytes=-5", 206, body.substr(995), "bytes 995-999/1000"},
      {"bytes=995-5000", 206, body.substr(995), "bytes 995-999/1000"},
      {"bytes=1000-", 416, "", "bytes */1000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    auto res = GetWithRange(server, "/f", c.range);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->body, c.content);
    EXPECT_EQ(res->get_header_value("Content-Range"), c.contentRange);
  }
  // One logged request for each case; the assertion also protects the index used on the next line.
  ASSERT_EQ(server.Requests("/f").size(), std::size(cases));
  // The header was sent as "Range", so finding it as "range" shows that the lookup ignores case.
  EXPECT_EQ(server.Requests("/f")[1].Header("range"), "bytes=10-19");
}

TEST(TestServerTest, IgnoreRangeAndChunkedSendTheWholeBody) {
  TestServer server;
  const std::string body = Body(50000);
  Delivery ignore;
  ignore.ignoreRange = true;
  Delivery chunked;
  chunked.chunked = true;
  server.SetFile("/ignore", body, ignore);
  server.SetFile("/chunked", body, chunked);

  auto whole = GetWithRange(server, "/ignore", "bytes=100-");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, body);
  EXPECT_EQ(whole->get_header_value("Content-Length"), "50000");

  auto streamed = GetWithRange(server, "/chunked", "bytes=100-");
  ASSERT_TRUE(streamed);
  EXPECT_EQ(streamed->status, 200);
  EXPECT_EQ(streamed->body, body);
  // The length is not announced in a chunked answer, which is what the downloader's test of
  // unknown sizes depends on.
  EXPECT_FALSE(streamed->has_header("Content-Length"));
  EXPECT_EQ(streamed->get_header_value("Transfer-Encoding"), "chunked");
}

TEST(TestServerTest, AbortCutsOnlyTheFaultyResponses) {
  TestServer server;
  const std::string body = Body(100000);
  Delivery delivery;
  delivery.abortAfter = 30000;
  // The first response ends after 30000 of 100000 bytes. The count is then used up, so the second
  // one is complete.
  delivery.faultyResponses = 1;
  server.SetFile("/f", body, delivery);
  EXPECT_FALSE(GetWithRange(server, "/f", ""));  // truncated body: httplib reports an error
  auto second = GetWithRange(server, "/f", "");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body, body);
}

TEST(TestServerTest, StallWaitsForReleaseAndStopNeverHangs) {
  TestServer server;
  const std::string body = Body(5000);
  Delivery delivery;
  // faultyResponses keeps its default here, and the second client further down is expected to
  // stall as well.
  delivery.stallAfter = 1000;
  server.SetFile("/f", body, delivery);

  std::string received;
  // `received` is written by this thread and read only after join, so it needs no lock.
  std::thread client([&] {
    if (auto res = GetWithRange(server, "/f", "")) received = res->body;
  });
  // Gives the client time to connect and reach the stall at 1000 bytes; the release then lets the
  // other 4000 follow.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  server.ReleaseStalls();
  client.join();
  EXPECT_EQ(received, body);

  // A client still stalled when the server stops: Stop returns promptly and the client's
  // transfer ends.
  std::thread stalled([&] { GetWithRange(server, "/f", ""); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto start = Clock::now();
  // Stop has to come before join, since it is what ends the stalled transfer. The time measured
  // covers both, so a slow Stop and a client left hanging are both caught.
  server.Stop();
  stalled.join();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(4));
}

TEST(TestServerTest, RateLimitSlowsTheBody) {
  TestServer server;
  Delivery delivery;
  delivery.bytesPerSecond = 40000;
  server.SetFile("/f", Body(20000), delivery);
  const auto start = Clock::now();
  auto res = GetWithRange(server, "/f", "");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body.size(), 20000u);
  // 20000 bytes at 40000 per second take 500 ms; the bound of 450 leaves some tolerance. There is
  // no upper bound, so a slow machine does not fail the test.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(450));
}

TEST(TestServerTest, LogsFormsJsonAndFollowsRedirectChains) {
  TestServer server;
  server.SetResponse("/end", 200, "done");
  server.SetResponse("/api", 201, "{}", "application/json");
  const std::string first = server.SetRedirectChain("/hop", 3, "/end");
  EXPECT_EQ(first, "/hop/3");

  httplib::Client client("127.0.0.1", server.Port());
  // httplib does not follow redirects unless told to.
  client.set_follow_location(true);
  auto res = client.Get(first.c_str());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "done");
  // Three redirects and the final /end make four requests.
  EXPECT_EQ(server.Requests().size(), 4u);

  // The four values are field name, content, file name and content type. An item without a file
  // name is logged as a form field, one with a name as a file.
  httplib::MultipartFormDataItems form = {{"cid", "50", "", ""},
                                          {"log", "zip bytes", "log.zip", "application/zip"}};
  ASSERT_TRUE(client.Post("/api", form));
  ASSERT_TRUE(client.Post("/api", R"({"a":1})", "application/json"));
  // Filtered by path, so the four GETs of the redirect chain are not counted.
  auto seen = server.Requests("/api");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].FormField("cid"), "50");
  ASSERT_EQ(seen[0].files.size(), 1u);
  EXPECT_EQ(seen[0].files[0].field, "log");
  EXPECT_EQ(seen[0].files[0].fileName, "log.zip");
  EXPECT_EQ(seen[0].files[0].content, "zip bytes");
  EXPECT_EQ(seen[1].body, R"({"a":1})");
  EXPECT_EQ(seen[1].Header("Content-Type"), "application/json");

  auto missing = client.Get("/nowhere");
  // An unknown path still gets a proper answer, so the result is true and the 404 is found in the
  // status.
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

TEST(TestServerTest, HttpsIsTrustedThroughTheTestCa) {
  TempDir dir;
  // WriteCaCert is static and is called before the server exists, so the CA belongs to the test
  // server class and not to one instance.
  ASSERT_TRUE(TestServer::WriteCaCert(dir / "ca.crt"));
  TestServer server(TestServer::Https);
  server.SetResponse("/x", 200, "secret");
  httplib::SSLClient client("127.0.0.1", server.Port());
  client.set_ca_cert_path((dir / "ca.crt").c_str());
  // With verification on, the request succeeds only if the server's certificate leads back to the
  // CA file written above.
  client.enable_server_certificate_verification(true);
  auto res = client.Get("/x");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->body, "secret");
  // rfind with position 0 can match only at the start, so this checks the prefix of the URL.
  EXPECT_EQ(server.Url("/x").rfind("https://127.0.0.1:", 0), 0u);
}

}  // namespace
