// TestServer in the Windows build: the host's server, driven over the control connection.
#include <curl/curl.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "support/temp_dir.h"
#include "support/test_server.h"
#include "tavcommon/curl_global.h"

namespace {

// Reads a required variable; unset and empty both throw, so a suite started without its host fails
// at its first control request instead of addressing an empty URL.
std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) {
    throw std::runtime_error(std::string(name) +
                             " is not set: the suite runs under lu_host_server");
  }
  return value;
}

// libcurl's write callback. It may run many times for one answer, each call adding a piece to the
// string behind `out`; returning anything but the full byte count would make libcurl abort the
// transfer.
std::size_t Append(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// One request to the control server: a POST of `body`, or a GET when `body` is null. Throws
// unless it is answered with 200.
std::string Control(const std::string& target, const std::string* body) {
  // Both values are read once, on the first call, and kept for the process. If Environment throws,
  // the static stays uninitialised and the next call tries again.
  static const std::string base = Environment("LU_TEST_SERVER_CONTROL");
  static const std::string token = "X-Control-Token: " + Environment("LU_TEST_SERVER_TOKEN");
  if (!EnsureCurlGlobalForProcess()) throw std::runtime_error("control: libcurl unusable");
  CURL* handle = curl_easy_init();
  if (!handle) throw std::runtime_error("control: no libcurl handle");
  std::string answer;
  curl_slist* headers = curl_slist_append(nullptr, token.c_str());
  // Bytes, not a form: the host's library caps url-encoded bodies at 8 KiB.
  headers = curl_slist_append(headers, "Content-Type: application/octet-stream");
  const std::string url = base + target;
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  // The host listens on loopback, so a proxy named in the environment must not be used for these
  // requests.
  curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, Append);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer);
  // libcurl does not copy POSTFIELDS, so `body` has to stay alive until curl_easy_perform returns.
  // The size is given explicitly because file contents may hold zero bytes, where a strlen would
  // stop short.
  if (body) {
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  }
  const CURLcode code = curl_easy_perform(handle);
  // Stays 0 when no response arrived, so the message below can tell a failed connection from a
  // refusal such as 403 or 404.
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(handle);
  if (code != CURLE_OK || status != 200) {
    throw std::runtime_error("control " + target + ": " + curl_easy_strerror(code) + ", status " +
                             std::to_string(status) + " " + answer);
  }
  return answer;
}

// Percent-encodes one query value, so that a character like & or = in it cannot start another
// field: "/a b&c" becomes "%2Fa%20b%26c". Gives "" when libcurl cannot allocate the result.
std::string Escape(const std::string& text) {
  char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
  const std::string result = escaped ? escaped : "";
  curl_free(escaped);
  return result;
}

// Sends only the fields that differ from a default Delivery; the host fills in its own defaults
// for absent ones. Every field starts with &, so the result must follow another field, as in
// "path=%2Fa" + "&chunked=1".
std::string DeliveryQuery(const Delivery& delivery) {
  const Delivery plain;
  std::string query;
  const auto add = [&query](const char* name, unsigned long long value) {
    query += std::string("&") + name + "=" + std::to_string(value);
  };
  if (delivery.chunked) add("chunked", 1);
  if (delivery.ignoreRange) add("ignoreRange", 1);
  if (delivery.rangesFromStart) add("rangesFromStart", 1);
  if (delivery.stallAfter != plain.stallAfter) add("stallAfter", delivery.stallAfter);
  if (delivery.stallFor != plain.stallFor) add("stallForMs", delivery.stallFor.count());
  if (delivery.abortAfter != plain.abortAfter) add("abortAfter", delivery.abortAfter);
  if (delivery.faultyResponses != plain.faultyResponses) {
    add("faultyResponses", delivery.faultyResponses);
  }
  if (delivery.bytesPerSecond != 0) add("bytesPerSecond", delivery.bytesPerSecond);
  return query;
}

}  // namespace

// Has the host make the server and keeps the id that later commands address. The pointer to an
// empty body is what makes this a POST; a null one would send a GET. Throws when the request fails
// or the answer lacks a field.
TestServer::TestServer(Scheme scheme) : m_scheme(scheme) {
  const std::string none;
  const auto made = nlohmann::json::parse(
      Control(std::string("/servers?scheme=") + (scheme == Https ? "https" : "http"), &none));
  m_id = made.at("id").get<int>();
  m_port = made.at("port").get<int>();
}

// Unlike Stop, "close" also makes the host forget the id. Exceptions are swallowed because one
// leaving a destructor would terminate the process.
TestServer::~TestServer() {
  try {
    Command("close");
  } catch (const std::exception&) {
    // The host is gone with its servers.
  }
}

std::string TestServer::Url(const std::string& path) const {
  return std::string(m_scheme == Https ? "https://localhost:" : "http://127.0.0.1:") +
         std::to_string(m_port) + path;
}

// Every command is a POST, even with an empty body. With id 3, verb "file" and query "path=%2Fa"
// the target is "/servers/3/file?path=%2Fa"; callers must have escaped the query values already.
std::string TestServer::Command(const std::string& verb, const std::string& query,
                                const std::string& body) const {
  return Control(
      "/servers/" + std::to_string(m_id) + "/" + verb + (query.empty() ? "" : "?") + query, &body);
}

void TestServer::SetResponse(const std::string& path, int status, const std::string& body,
                             const std::string& contentType) {
  Command(
      "response",
      "path=" + Escape(path) + "&status=" + std::to_string(status) + "&type=" + Escape(contentType),
      body);
}

// Path and delivery travel in the query, which leaves the request body free to carry the content
// byte for byte.
void TestServer::SetFile(const std::string& path, const std::string& content,
                         const Delivery& delivery) {
  Command("file", "path=" + Escape(path) + DeliveryQuery(delivery), content);
}

void TestServer::SetRedirect(const std::string& path, const std::string& location, int status) {
  Command("redirect", "path=" + Escape(path) + "&location=" + Escape(location) +
                          "&status=" + std::to_string(status));
}

void TestServer::ReleaseStalls() { Command("release"); }

void TestServer::ClearRequests() { Command("clear"); }

// The flag is set only after the host has confirmed, so a call that threw can be repeated. The id
// stays known to the host until the destructor closes it.
void TestServer::Stop() {
  if (m_stopped) return;
  Command("stop");
  m_stopped = true;
}

// Fetches the whole list from the host on each call. The host replaces invalid UTF-8 in the JSON,
// so a recorded binary body may differ from the bytes that were sent.
std::vector<RecordedRequest> TestServer::Requests() const {
  const auto list =
      nlohmann::json::parse(Control("/servers/" + std::to_string(m_id) + "/requests", nullptr));
  std::vector<RecordedRequest> requests;
  for (const auto& item : list) {
    RecordedRequest request;
    request.method = item.at("method").get<std::string>();
    request.path = item.at("path").get<std::string>();
    // Headers and parameters arrive as [name, value] arrays rather than JSON objects, so a name
    // that occurs twice keeps both values.
    for (const auto& pair : item.at("headers")) {
      request.headers.emplace(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
    }
    for (const auto& pair : item.at("params")) {
      request.params.emplace(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
    }
    request.body = item.at("body").get<std::string>();
    request.remotePort = item.at("remotePort").get<int>();
    requests.push_back(std::move(request));
  }
  return requests;
}

std::vector<RecordedRequest> TestServer::Requests(const std::string& path) const {
  return RequestsTo(Requests(), path);
}

namespace {

// The fetch finishes before the file is written, so a failed request leaves `path` untouched.
// Reading the file back checks what reached the disk as well as what the host answered.
bool WriteFetched(const std::string& target, const std::string& path) {
  try {
    WriteFile(path, Control(target, nullptr));
  } catch (const std::exception&) {
    return false;
  }
  return ReadFile(path).find("BEGIN CERTIFICATE") != std::string::npos;
}

}  // namespace

bool TestServer::WriteCaCert(const std::string& path) { return WriteFetched("/ca", path); }

// The host creates this second CA once and keeps it, so repeated calls during one run write the
// same certificate.
bool TestServer::WriteOtherCaCert(const std::string& path) {
  return WriteFetched("/ca?which=other", path);
}
