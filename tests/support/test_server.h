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
//
// In the Windows build the same server runs on the host: lu_host_server (windows/host_server.cpp)
// starts the suite under Wine and makes and drives servers for it over a control connection
// whose address and token it names in the environment (windows/host_test_server.cpp). There
// each call is one request to the host and throws std::runtime_error when it fails; Url() of
// an Https server names "localhost" (curl's Schannel code matches DNS names only); and there is
// no SetHandler or SetRedirectChain: the behaviours of the Windows suites are routes and
// Deliveries.

#ifndef _WIN32
#include <httplib.h>
#endif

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

#include "support/delivery.h"
#include "support/recorded_request.h"
#ifndef _WIN32
#include "support/test_ca.h"
#endif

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
#ifndef _WIN32
  std::string SetRedirectChain(const std::string& prefix, int hops, const std::string& target);
  // Any other behaviour: a handler of the test's own.
  void SetHandler(const std::string& path, httplib::Server::Handler handler);
#endif

  // Lets every stalled body carry on.
  void ReleaseStalls();

  // The requests received so far, in arrival order; all of them or those to `path`.
  std::vector<RecordedRequest> Requests() const;
  std::vector<RecordedRequest> Requests(const std::string& path) const;
  void ClearRequests();

  // Writes the certificate of the CA behind Https to `path`.
  static bool WriteCaCert(const std::string& path);
  // Writes the certificate of a CA that signed no server here: a client trusting only it must
  // refuse every Https server.
  static bool WriteOtherCaCert(const std::string& path);

  // Stops listening, wakes stalled bodies and waits for the server's threads. Idempotent.
  void Stop();

 private:
#ifdef _WIN32
  // POSTs `body` to /servers/<id>/<verb>?<query> on the host; returns the answer's body.
  std::string Command(const std::string& verb, const std::string& query = "",
                      const std::string& body = "") const;

  Scheme m_scheme;
  int m_id = 0;
  int m_port = 0;
  bool m_stopped = false;
#else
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
#endif
};
