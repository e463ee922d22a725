#pragma once
// The local HTTP server of the dialog suites on Windows, over Winsock: the part of
// support/test_server.h those suites use (fixed answers per path, the requests received), under
// the same names, since the Linux server's library has no Windows build here.
//
//   TestServer server;                                  // http://127.0.0.1:<free port>
//   server.SetResponse("/api", 404, "<html>gone</html>");
//   ... client requests server.Url("/api") ...
//   auto seen = server.Requests("/api");               // what the server received
//
// The server listens on 127.0.0.1 on an ephemeral port from construction until Stop() or the
// destructor, one thread per connection, each answer closing its connection. Paths are matched
// exactly, without the query; an unknown path answers 404 with the body "not found". Every
// request is recorded before it is answered. Any thread may call any member.

#include <winsock2.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One request as the server received it.
struct RecordedRequest {
  std::string method;  // "GET", "POST", ...
  std::string path;    // without the query
  std::string body;
};

class TestServer {
 public:
  // Starts listening at once. Throws std::runtime_error when it cannot.
  TestServer();
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int Port() const { return m_port; }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string Url(const std::string& path) const;

  // Every method on `path` answers `status` with `body`.
  void SetResponse(const std::string& path, int status, const std::string& body,
                   const std::string& contentType = "text/html");
  // The requests received for `path` so far, in order.
  std::vector<RecordedRequest> Requests(const std::string& path) const;

  // Stops listening, closes every connection and waits for their threads.
  void Stop();

 private:
  struct Answer {
    int status;
    std::string body;
    std::string contentType;
  };

  void AcceptLoop();
  void Serve(SOCKET connection);

  SOCKET m_listener = INVALID_SOCKET;
  int m_port = 0;
  mutable std::mutex m_mutex;
  bool m_stopping = false;
  std::map<std::string, Answer> m_answers;
  std::vector<RecordedRequest> m_requests;
  std::vector<SOCKET> m_connections;
  std::vector<std::thread> m_threads;
  std::thread m_acceptor;
};
