#pragma once
// The local HTTP / HTTPS server that network tests talk to.
//
//   TestServer server;                                   // http://127.0.0.1:<free port>
//   server.SetResponse("/api", 404, "<html>gone</html>");
//   server.SetFile("/pkg.bin", content, {/*delivery*/});
//   ... client requests server.Url("/pkg.bin") ...
//   auto seen = server.Requests("/pkg.bin");            // what the server received
//
// The server listens on 127.0.0.1 on an ephemeral port from construction until Stop() or the
// destructor. Routes may be set, replaced and inspected at any time, also while requests run;
// each handler runs on one of the server's threads. Paths are matched exactly, without the
// query; an unknown path answers 404 with the body "not found". Every request is logged before
// it is answered.
//
// TestServer(TestServer::Https) serves TLS with a certificate for 127.0.0.1 and "localhost"
// issued by TestCa::Shared(); WriteCaCert() puts that CA's certificate where a client looks
// for its CA file.
//
// Stop() (and so the destructor) never waits for a stalled or rate-limited body: it wakes them,
// and their connections are closed.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_ca.h"

// One part of a multipart form that carried a file name.
struct UploadedFile {
  std::string field;     // the part's name
  std::string fileName;  // the file name the client sent
  std::string content;
  std::string contentType;
};

// One request as the server received it.
struct RecordedRequest {
  std::string method;                                  // "GET", "POST", ...
  std::string path;                                    // without the query
  httplib::Headers headers;                            // names compare case-insensitively
  httplib::Params params;                              // query fields and url-encoded form fields
  std::multimap<std::string, std::string> formFields;  // multipart parts without a file name
  std::vector<UploadedFile> files;                     // multipart parts with a file name
  std::string body;     // raw body (JSON, url-encoded forms; empty for multipart)
  int remotePort = -1;  // tells the client's connections apart

  // The first value of a header, "" when absent (e.g. Header("Range")).
  std::string Header(const std::string& name) const;
  // The first multipart text field of that name, "" when absent.
  std::string FormField(const std::string& name) const;
};

// Bytes asked for by these requests: a "bytes=A-B" or "bytes=A-" range counts its length, a
// request without a range the whole `size`.
std::int64_t RequestedBytes(const std::vector<RecordedRequest>& requests, std::int64_t size);


// How SetFile delivers a body. By default: Content-Length, byte ranges honoured, full speed.
struct Delivery {
  static constexpr std::size_t kNever = std::numeric_limits<std::size_t>::max();
  static constexpr unsigned kEveryResponse = std::numeric_limits<unsigned>::max();

  // No Content-Length: chunked transfer encoding, the whole body, Range ignored.
  bool chunked = false;
  // Range is ignored: always 200 with the whole body and its Content-Length.
  bool ignoreRange = false;

  // After this many body bytes of a response, send nothing more until ReleaseStalls(), the
  // server stops, or `stallFor` has passed; then carry on.
  std::size_t stallAfter = kNever;
  std::chrono::milliseconds stallFor{60000};
  // After this many body bytes of a response (and after a stall at the same point), close the
  // connection: the client sees a truncated body.
  std::size_t abortAfter = kNever;
  // The stall and the abort apply to this many responses of the route, counted from the
  // first; later responses are delivered whole.
  unsigned faultyResponses = kEveryResponse;

  // Body bytes per second on each connection; 0: no limit.
  std::size_t bytesPerSecond = 0;
};

class TestServer {
 public:
  enum Scheme { Http, Https };

  // Starts listening at once. Throws std::runtime_error when it cannot.
  explicit TestServer(Scheme scheme = Http);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int Port() const { return m_port; }
  // "http://127.0.0.1:<port>" (or https) followed by `path`.
  std::string Url(const std::string& path) const;

  // Every method on `path` answers `status` with `body`.
  void SetResponse(const std::string& path, int status, const std::string& body,
                   const std::string& contentType = "text/html");
  // Requests to `path` (GET, HEAD, or any other method) get `content` as a file of type
  // application/octet-stream.
  // A single byte range "bytes=A-B", "bytes=A-" or "bytes=-N" is answered with 206 and
  // Content-Range; a range starting at or beyond the end with 416 and "bytes */<size>".
  // Other Range forms are ignored (200, whole body).
  void SetFile(const std::string& path, const std::string& content, const Delivery& delivery = {});
  // `path` answers `status` with Location: `location` (a path on this server or a full URL).
  void SetRedirect(const std::string& path, const std::string& location, int status = 302);
  // A chain of `hops` redirects ending at `target`: "<prefix>/<hops>" -> "<prefix>/<hops-1>"
  // -> ... -> "<prefix>/1" -> target. Returns the first path of the chain.
  std::string SetRedirectChain(const std::string& prefix, int hops, const std::string& target);
  // Any other behaviour: a handler of the test's own.
  void SetHandler(const std::string& path, httplib::Server::Handler handler);

  // Lets every stalled body carry on.
  void ReleaseStalls();

  // The requests received so far, in arrival order; all of them or those to `path`.
  std::vector<RecordedRequest> Requests() const;
  std::vector<RecordedRequest> Requests(const std::string& path) const;
  void ClearRequests();

  // Writes the certificate of the CA behind Https to `path`.
  static bool WriteCaCert(const std::string& path);

  // Stops listening, wakes stalled bodies and waits for the server's threads. Idempotent.
  void Stop();

 private:
  struct Route;
  class BodySender;

  void Dispatch(const httplib::Request& req, httplib::Response& res);
  void ServeFile(const httplib::Request& req, httplib::Response& res, Route& route);
  void SetRoute(const std::string& path, std::shared_ptr<Route> route);
  // Waits until `deadline`; with `wakeOnRelease` also until ReleaseStalls(). False when the
  // server is stopping.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline, bool wakeOnRelease);

  Scheme m_scheme;
  KeyAndCert m_serverCert;
  std::unique_ptr<httplib::Server> m_server;
  std::thread m_thread;
  int m_port = 0;

  mutable std::mutex m_lock;  // guards everything below
  std::map<std::string, std::shared_ptr<Route>> m_routes;
  std::vector<RecordedRequest> m_requests;
  std::condition_variable m_wake;
  unsigned long m_releaseCount = 0;
  bool m_stopping = false;
};
