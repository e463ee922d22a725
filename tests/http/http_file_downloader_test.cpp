/*
 * Runs HttpFileDownloader against a local server and compares what is left in the items, what is
 * on disk and what the server was asked. A test registers the server's answer, may place a final
 * or "_temp" file first, and then runs a list of items. Results are written back into that list,
 * so the fixture's vector is read after Run and can be passed to a second run. Run's return value
 * does not tell whether each item succeeded, which is why the item flags are checked beside it.
 * The base class captures the log and stderr, and sets the CA folder, before each test.
 */
#include "tavcommon/http_file_downloader.h"

#include <gtest/gtest.h>

#include "http/http_test_env.h"
#include "support/test_server.h"
#include "tavcommon/file_rules.h"

namespace {

// Run's result when no item led to a request, an empty list included.
constexpr int kNoRequest = 52;
constexpr int kHttpError = 22;  // CURLE_HTTP_RETURNED_ERROR
constexpr int kTimedOut = 28;   // CURLE_OPERATION_TIMEDOUT

// A fixed seed gives the same bytes on every call, so failures can be repeated. Unsigned
// arithmetic wraps by definition, and bits 16 to 23 are taken because the low bits of such a
// generator repeat after few steps.
std::string Content(std::size_t size) {
  std::string content(size, '\0');
  unsigned state = 12345;
  for (char& c : content) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 16);
  }
  return content;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class HttpFileDownloaderTest : public HttpTestEnv {
 protected:
  const std::string content = Content(100000);
  TestServer server;

  // The name serves both as the URL path and as the file name on disk. An `expectedSize` of 0
  // stands for a size that is not known.
  DownloadFileItem Item(const std::string& name, double expectedSize) {
    DownloadFileItem item;
    item.fileName = name;
    item.directory = m_dir.path();
    item.url = server.Url("/" + name);
    item.expectedSize = expectedSize;
    return item;
  }
  std::string Final(const std::string& name) const { return m_dir / name; }
  std::string Temp(const std::string& name) const { return m_dir / (name + "_temp"); }

  // Runs one item; the item as it ended is left in `items[0]`.
  int RunOne(const DownloadFileItem& item) {
    // The downloader works on this member and not on the argument, so a test must look at items[0]
    // for the outcome.
    items = {item};
    return HttpFileDownloader(items).Run();
  }

  std::vector<DownloadFileItem> items;
};

TEST_F(HttpFileDownloaderTest, FreshTransferRenamesTheTemporaryFile) {
  server.SetFile("/setup.cfg", content);
  EXPECT_EQ(RunOne(Item("setup.cfg", content.size())), 0);
  EXPECT_TRUE(items[0].finished);
  EXPECT_TRUE(items[0].sizeVerified);
  EXPECT_EQ(items[0].receivedSize, content.size());
  EXPECT_TRUE(SameBytes(ReadFile(Final("setup.cfg")), content));
  EXPECT_FALSE(FileExists(Temp("setup.cfg")));
  // The whole log is compared, so an additional line fails too. This relies on the time stamps
  // being switched off in HttpTestEnv::SetUp.
  EXPECT_EQ(Log(), "Start download file: setup.cfg\nSuccess download file: setup.cfg\n");
  EXPECT_TRUE(Contains(Stderr(), "GET /setup.cfg"));  // libcurl's trace
}

TEST_F(HttpFileDownloaderTest, NothingToFetchMakesNoRequest) {
  // a.cfg already has exactly the expected length. b.cfg has an expected size of 0, so an existing
  // final file of whatever length is accepted as done.
  WriteFile(Final("a.cfg"), content);
  WriteFile(Final("b.cfg"), "any length");
  items = {Item("a.cfg", content.size()), Item("b.cfg", 0)};
  EXPECT_EQ(HttpFileDownloader(items).Run(), kNoRequest);
  for (const auto& item : items) {
    EXPECT_TRUE(item.finished);
    EXPECT_TRUE(item.sizeVerified);
  }
  EXPECT_EQ(items[0].receivedSize, content.size());

  std::vector<DownloadFileItem> none;
  EXPECT_EQ(HttpFileDownloader(none).Run(), kNoRequest);
  EXPECT_TRUE(server.Requests().empty());
}

// What the disk holds before the run, what the server must be asked, what must result.
TEST_F(HttpFileDownloaderTest, ResumesOrRestartsFromWhatIsOnDisk) {
  // A partial of the full 100000 bytes still leads to a request, for a range starting just past
  // the last byte; the 416 answer then counts as completion. A partial longer than the file cannot
  // be its beginning, so the transfer starts over without a range. A final file of the wrong size
  // is not used as a partial either.
  struct Case {
    const char* name;
    std::string finalFile;  // "" : none
    std::string tempFile;   // "" : none
    std::string range;      // the Range header the server must see ("" : none)
  } cases[] = {
      {"resume", "", content.substr(0, 40000), "bytes=40000-"},
      {"complete partial (416)", "", content, "bytes=100000-"},
      {"partial longer than the file", "", content + "tail", ""},
      {"final of the wrong size", content.substr(0, 10), "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.SetFile("/f.cfg", content);
    // The cases share one URL and one file name. The request log and both files are reset so that
    // the count of one request, and the starting state on disk, belong to the current case alone.
    server.ClearRequests();
    std::remove(Final("f.cfg").c_str());
    std::remove(Temp("f.cfg").c_str());
    if (!c.finalFile.empty()) WriteFile(Final("f.cfg"), c.finalFile);
    if (!c.tempFile.empty()) WriteFile(Temp("f.cfg"), c.tempFile);

    EXPECT_EQ(RunOne(Item("f.cfg", content.size())), 0);
    EXPECT_TRUE(items[0].finished);
    EXPECT_TRUE(items[0].sizeVerified);
    EXPECT_TRUE(SameBytes(ReadFile(Final("f.cfg")), content));
    EXPECT_FALSE(FileExists(Temp("f.cfg")));
    const auto seen = server.Requests("/f.cfg");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Header("Range"), c.range);
    EXPECT_EQ(items[0].resumeOffset, c.range.empty() ? 0 : c.tempFile.size());
  }
}

TEST_F(HttpFileDownloaderTest, ServerIgnoringTheRangeRestartsTheFile) {
  Delivery delivery;
  // The server answers the range request with the whole file. Appending that to the 40000 bytes on
  // disk would give 140000, so the downloader has to ask again without a range, which makes two
  // requests.
  delivery.ignoreRange = true;
  server.SetFile("/f.cfg", content, delivery);
  WriteFile(Temp("f.cfg"), content.substr(0, 40000));

  EXPECT_EQ(RunOne(Item("f.cfg", content.size())), 0);
  EXPECT_TRUE(items[0].sizeVerified);
  EXPECT_TRUE(SameBytes(ReadFile(Final("f.cfg")), content));
  const auto seen = server.Requests("/f.cfg");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].Header("Range"), "bytes=40000-");
  EXPECT_EQ(seen[1].Header("Range"), "");
}

TEST_F(HttpFileDownloaderTest, HttpErrorIsAFailedRequestNotContent) {
  server.SetResponse("/fresh.cfg", 404, "<html>not here</html>");
  server.SetResponse("/partial.cfg", 500, "<html>broken</html>");
  server.SetFile("/good.cfg", content);
  // This item starts with four bytes on disk, which the body of the 500 answer must neither
  // replace nor extend.
  WriteFile(Temp("partial.cfg"), "kept");
  items = {Item("fresh.cfg", 0), Item("partial.cfg", 0), Item("good.cfg", content.size())};
  items[0].sizeFromTransfer = true;

  EXPECT_EQ(HttpFileDownloader(items).Run(), 0);  // the code of the last request
  EXPECT_FALSE(items[0].finished);
  EXPECT_FALSE(items[1].finished);
  EXPECT_EQ(items[0].expectedSize, 0);  // an error page does not announce the file's size
  EXPECT_FALSE(FileExists(Final("fresh.cfg")));
  // The temporary file exists although the request failed, but it is empty: the text of the error
  // page is not written to it.
  EXPECT_EQ(ReadFile(Temp("fresh.cfg")), "");
  EXPECT_EQ(ReadFile(Temp("partial.cfg")), "kept");
  EXPECT_TRUE(items[2].sizeVerified);
  EXPECT_TRUE(Contains(
      Log(), "Failed download file: fresh.cfg, error code is: HTTP response code said error\n"))
      << Log();

  // With good.cfg gone, the request answered with 500 is the last one, so Run now returns the HTTP
  // error code.
  items.pop_back();
  EXPECT_EQ(HttpFileDownloader(items).Run(), kHttpError);
}

TEST_F(HttpFileDownloaderTest, SizeFromTransferNeedsAnAnnouncedLength) {
  Delivery chunked;
  chunked.chunked = true;
  server.SetFile("/chunked.cfg", content, chunked);
  server.SetFile("/sized.cfg", content);
  // The server will announce 70000 bytes for the rest; added to these 30000 that gives the 100000
  // expected below.
  WriteFile(Temp("sized.cfg"), content.substr(0, 30000));
  items = {Item("chunked.cfg", 0), Item("sized.cfg", 0)};
  for (auto& item : items) item.sizeFromTransfer = true;

  EXPECT_EQ(HttpFileDownloader(items).Run(), 0);
  EXPECT_TRUE(items[0].finished);
  // A chunked answer carries no Content-Length, so expectedSize stays 0 and a complete file still
  // counts as unverified.
  EXPECT_FALSE(items[0].sizeVerified);
  EXPECT_EQ(items[0].expectedSize, 0);
  EXPECT_TRUE(SameBytes(ReadFile(Final("chunked.cfg")), content));
  // A resumed request announces the remainder: offset plus remainder is the file's size.
  EXPECT_TRUE(items[1].sizeVerified);
  EXPECT_EQ(items[1].expectedSize, content.size());
}

TEST_F(HttpFileDownloaderTest, UnopenableTemporaryFileEndsTheRun) {
  server.SetFile("/b.cfg", content);
  items = {Item("a.cfg", 0), Item("b.cfg", content.size())};
  // The folder does not exist, so a.cfg_temp cannot be opened. The run stops there, and b.cfg,
  // which the server could deliver, is never requested.
  items[0].directory = m_dir / "missing/";
  // The result is 0 even though nothing was fetched, so a caller has to check `finished` on the
  // items.
  EXPECT_EQ(HttpFileDownloader(items).Run(), 0);
  EXPECT_FALSE(items[0].finished);
  EXPECT_FALSE(items[1].finished);
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(HttpFileDownloaderTest, FailedRenameLeavesTheItemUnfinished) {
  // The final name is taken by a folder while the request runs.
  const std::string finalPath = Final("f.cfg");
  // The folder is made inside the handler so that the final name is still free when the run
  // starts. A plain file cannot be renamed onto a directory, so the last step fails after a
  // complete transfer.
  server.SetHandler("/f.cfg", [&](const httplib::Request&, httplib::Response& res) {
    CreateFolder(finalPath);
    WriteFile(finalPath + "/occupied", "x");
    res.set_content(content, "application/octet-stream");
  });
  // The request itself succeeded, hence 0; the failed rename shows only in the item's flags and in
  // the log. The complete temporary file stays on disk.
  EXPECT_EQ(RunOne(Item("f.cfg", content.size())), 0);
  EXPECT_FALSE(items[0].finished);
  EXPECT_FALSE(items[0].sizeVerified);
  EXPECT_TRUE(SameBytes(ReadFile(Temp("f.cfg")), content));
  EXPECT_TRUE(Contains(Log(), "Failed download file: f.cfg, error code is: ")) << Log();
  EXPECT_FALSE(Contains(Log(), "Success download file")) << Log();
}

TEST_F(HttpFileDownloaderTest, HttpsTrustsTheCaFileInTheCaFolder) {
  TestServer secure(TestServer::Https);
  secure.SetFile("/s.cfg", content);
  // The CA file has to be in place before the run, because the server's certificate is checked
  // against it.
  ASSERT_TRUE(TestServer::WriteCaCert(CaFolder() + "/quarlo_ca.crt"));
  DownloadFileItem item = Item("s.cfg", content.size());
  // Item builds its URL from the plain HTTP server of the fixture, so it is replaced by the
  // address of the HTTPS one.
  item.url = secure.Url("/s.cfg");
  EXPECT_EQ(RunOne(item), 0);
  EXPECT_TRUE(items[0].sizeVerified);
  EXPECT_TRUE(SameBytes(ReadFile(Final("s.cfg")), content));
}

// The one slow test: the low-speed window is 20 seconds. A single byte before the stall keeps
// libcurl's speed average from delaying the window's start.
TEST_F(HttpFileDownloaderTest, StalledTransferAbortsAndTheNextRunResumes) {
  Delivery delivery;
  delivery.stallAfter = 1;
  // Only the first response stalls, so the second run can complete.
  delivery.faultyResponses = 1;
  server.SetFile("/slow.cfg", content, delivery);

  EXPECT_EQ(RunOne(Item("slow.cfg", content.size())), kTimedOut);
  EXPECT_FALSE(items[0].finished);
  EXPECT_TRUE(SameBytes(ReadFile(Temp("slow.cfg")), content.substr(0, 1)));
  EXPECT_EQ(items[0].receivedSize, 1);
  EXPECT_TRUE(
      Contains(Log(), "Failed download file: slow.cfg, error code is: Timeout was reached\n"))
      << Log();

  // Passes the same vector again: the unfinished item is picked up as it was left, and the single
  // byte on disk turns into the range "bytes=1-".
  EXPECT_EQ(HttpFileDownloader(items).Run(), 0);
  EXPECT_TRUE(items[0].sizeVerified);
  EXPECT_TRUE(SameBytes(ReadFile(Final("slow.cfg")), content));
  const auto seen = server.Requests("/slow.cfg");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].Header("Range"), "bytes=1-");
}

}  // namespace
