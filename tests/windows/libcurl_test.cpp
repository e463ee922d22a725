// The static libcurl built from Debian's source for Windows (scripts/build-win-deps.sh: Schannel,
// HTTP and HTTPS only, wide-character file names) against real servers on the loopback address,
// started by run_with_servers.py: plain HTTP on 127.0.0.1 and HTTPS on localhost with a
// certificate of a throw-away CA. Under Wine, Schannel accepts any certificate unless curl is
// given a CA file, so every HTTPS case names one.

// windows.h (through wide_text.h) before the headers that build on it.
// clang-format off
#include "tavcommon/platform/win32/wide_text.h"
// clang-format on

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "support/temp_dir.h"
#include "tavcommon/file_rules.h"

namespace {

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  EXPECT_TRUE(value && *value) << name << " is not set: run the suite through run_with_servers.py";
  return value ? value : "";
}

struct Fetched {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
};

size_t Append(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

// One GET as the engine makes it: HTTP(S) only, an HTTP error is a failure, and with a CA file
// when one is given. A private CA has no revocation list, which Schannel would otherwise count
// as a failed check.
Fetched Fetch(const std::string& url, const std::string& caFile = "") {
  Fetched fetched;
  CURL* handle = curl_easy_init();
  EXPECT_NE(handle, nullptr);
  if (!handle) return fetched;
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, Append);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &fetched.body);
  if (!caFile.empty()) {
    curl_easy_setopt(handle, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
  }
  fetched.code = curl_easy_perform(handle);
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &fetched.status);
  curl_easy_cleanup(handle);
  return fetched;
}

// Every byte value, with the ones text-mode files change or stop at (CR LF, 0x1A) repeated,
// larger than one receive buffer.
std::string BinaryFixture() {
  std::string bytes;
  for (int round = 0; round < 1200; ++round) {
    for (int value = 0; value < 256; ++value) bytes.push_back(static_cast<char>(value));
    bytes += "\r\n\n\x1a\r";
  }
  return bytes;
}

class LibcurlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_root = Environment("LU_TEST_SERVER_ROOT") + "/";
    m_tls = Environment("LU_TEST_TLS_DIR") + "/";
    m_http = Environment("LU_TEST_HTTP_URL");
    m_https = Environment("LU_TEST_HTTPS_URL");
  }
  std::string m_root, m_tls, m_http, m_https;
};

TEST_F(LibcurlTest, IsTheSchannelUnicodeHttpOnlyBuild) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  ASSERT_NE(info->ssl_version, nullptr);
  EXPECT_NE(std::string(info->ssl_version).find("Schannel"), std::string::npos)
      << info->ssl_version;
  EXPECT_TRUE(info->features & CURL_VERSION_SSL);
  EXPECT_TRUE(info->features & CURL_VERSION_UNICODE);
  std::set<std::string> protocols;
  for (const char* const* protocol = info->protocols; *protocol; ++protocol) {
    protocols.insert(*protocol);
  }
  EXPECT_EQ(protocols, (std::set<std::string>{"http", "https"}));
}

TEST_F(LibcurlTest, FetchesBinaryBytesUnchangedOverHttpAndHttps) {
  const std::string bytes = BinaryFixture();
  WriteFile(m_root + "payload.bin", bytes);
  for (const std::string& url : {m_http + "/payload.bin", m_https + "/payload.bin"}) {
    const Fetched fetched = Fetch(url, m_tls + "ca.pem");
    EXPECT_EQ(fetched.code, CURLE_OK) << url << ": " << curl_easy_strerror(fetched.code);
    EXPECT_EQ(fetched.status, 200) << url;
    EXPECT_TRUE(fetched.body == bytes) << url << ": " << fetched.body.size() << " bytes";
  }
}

TEST_F(LibcurlTest, MissingFileIsAnHttpError) {
  const Fetched fetched = Fetch(m_http + "/no-such-file");
  EXPECT_EQ(fetched.code, CURLE_HTTP_RETURNED_ERROR);
  EXPECT_EQ(fetched.status, 404);
}

TEST_F(LibcurlTest, OtherProtocolsAreNotBuiltIn) {
  EXPECT_EQ(Fetch("file:///C:/windows/win.ini").code, CURLE_UNSUPPORTED_PROTOCOL);
  EXPECT_EQ(Fetch("ftp://127.0.0.1:1/x").code, CURLE_UNSUPPORTED_PROTOCOL);
}

// The server's certificate is checked against the CA file named, wherever that file lies.
TEST_F(LibcurlTest, HttpsChecksTheServerAgainstTheNamedCaFile) {
  WriteFile(m_root + "hello.txt", "hello");
  // A folder whose name needs UTF-16: curl built without Unicode fails to open the file there.
  const std::string unicodeFolder = m_tls + "Zertifikat \xc3\xa4\xc3\xb6\xc3\xbc \xe2\x82\xac/";
  ASSERT_TRUE(CreateFolder(unicodeFolder));
  ASSERT_TRUE(CopyFileRule(m_tls + "ca.pem", unicodeFolder + "ca.pem", false));
  struct Case {
    std::string caFile;
    CURLcode expected;
  };
  const Case cases[] = {
      {m_tls + "ca.pem", CURLE_OK},
      {unicodeFolder + "ca.pem", CURLE_OK},
      {m_tls + "other-ca.pem", CURLE_PEER_FAILED_VERIFICATION},
  };
  for (const Case& c : cases) {
    const Fetched fetched = Fetch(m_https + "/hello.txt", c.caFile);
    EXPECT_EQ(fetched.code, c.expected) << c.caFile << ": " << curl_easy_strerror(fetched.code);
    EXPECT_EQ(fetched.body, c.expected == CURLE_OK ? "hello" : "") << c.caFile;
  }
}

}  // namespace
