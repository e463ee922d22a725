/*
 * Answers HTTP requests on loopback from a table of fixed answers and records what arrives. The
 * constructor binds a port and starts an accept thread, which gives each connection its own
 * thread; that thread reads one request, records it, looks up the answer, sends it and closes the
 * socket. One mutex guards the answers, the recorded requests, the lists of sockets and threads
 * and the stopping flag. Stop shuts the sockets first and then joins the threads with the mutex
 * released, since they need it to finish.
 */
#include "windows/loopback_server.h"

#include <ws2tcpip.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace {

// The largest request head accepted; the dialog's requests are a few hundred bytes.
constexpr std::size_t kMaxHead = 64 * 1024;

// send may accept only part of the data, so the loop goes on from the first unsent byte. Returns
// false once the connection fails.
bool SendAll(SOCKET connection, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const int n = send(connection, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// The value of a header in the request head, "" when absent; names compare without case.
std::string HeaderValue(const std::string& head, const std::string& name) {
  // Starting at the first line break skips the request line. The head is passed without its
  // closing blank line, so the last header has no line break: `end` is then npos and the loop
  // stops after it.
  std::size_t line = head.find("\r\n");
  while (line != std::string::npos && line + 2 < head.size()) {
    const std::size_t start = line + 2;
    const std::size_t end = head.find("\r\n", start);
    const std::string text = head.substr(start, end == std::string::npos ? end : end - start);
    const std::size_t colon = text.find(':');
    // Comparing the colon's position with the name's length first rules out longer names that
    // merely begin with `name`.
    if (colon == name.size() && _strnicmp(text.c_str(), name.c_str(), name.size()) == 0) {
      const std::size_t value = text.find_first_not_of(" \t", colon + 1);
      return value == std::string::npos ? std::string() : text.substr(value);
    }
    line = end;
  }
  return std::string();
}

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 404:
      return "Not Found";
    default:
      return "Status";
  }
}

}  // namespace

TestServer::TestServer() {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup failed");
  m_listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname below reads back which one it was.
  address.sin_port = 0;
  int length = sizeof(address);
  if (m_listener == INVALID_SOCKET ||
      bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(m_listener, SOMAXCONN) != 0 ||
      getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // The destructor does not run for a constructor that throws, so the socket and the Winsock
    // reference are released here.
    if (m_listener != INVALID_SOCKET) closesocket(m_listener);
    WSACleanup();
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  m_port = ntohs(address.sin_port);
  m_acceptor = std::thread(&TestServer::AcceptLoop, this);
}

// Stop comes first because the threads still use sockets, which need Winsock until they have
// ended.
TestServer::~TestServer() {
  Stop();
  WSACleanup();
}

std::string TestServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

void TestServer::SetResponse(const std::string& path, int status, const std::string& body,
                             const std::string& contentType) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_answers[path] = Answer{status, body, contentType};
}

std::vector<RecordedRequest> TestServer::Requests(const std::string& path) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<RecordedRequest> found;
  for (const RecordedRequest& request : m_requests) {
    if (request.path == path) found.push_back(request);
  }
  return found;
}

void TestServer::Stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A later call returns here, so the destructor may follow an explicit Stop without closing the
    // listener twice.
    if (m_stopping) return;
    m_stopping = true;
    // Closing the sockets ends the blocking accept and receive calls.
    closesocket(m_listener);
    for (SOCKET connection : m_connections) shutdown(connection, SD_BOTH);
  }
  // Once the acceptor has ended no thread can be added, so the list swapped out below is complete.
  if (m_acceptor.joinable()) m_acceptor.join();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    threads.swap(m_threads);
  }
  for (std::thread& thread : threads) thread.join();
}

void TestServer::AcceptLoop() {
  for (;;) {
    const SOCKET connection = accept(m_listener, nullptr, nullptr);
    // The flag is checked and the socket listed under one lock. A connection accepted while Stop
    // runs is therefore either closed here or already listed for Stop to shut down.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (connection == INVALID_SOCKET || m_stopping) {
      if (connection != INVALID_SOCKET) closesocket(connection);
      return;
    }
    m_connections.push_back(connection);
    m_threads.emplace_back(&TestServer::Serve, this, connection);
  }
}

void TestServer::Serve(SOCKET connection) {
  std::string received;
  char buffer[4096];
  std::size_t headEnd = std::string::npos;
  // Searches everything received so far, as the blank line may be split between two reads. Without
  // one by kMaxHead, or when the client closes early, the connection ends unanswered and
  // unrecorded.
  while ((headEnd = received.find("\r\n\r\n")) == std::string::npos && received.size() < kMaxHead) {
    const int n = recv(connection, buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  if (headEnd != std::string::npos) {
    const std::string head = received.substr(0, headEnd);
    // A missing header gives "", which strtoul turns into 0, so the request is taken to have no
    // body.
    const std::size_t length =
        std::strtoul(HeaderValue(head, "Content-Length").c_str(), nullptr, 10);
    std::string body = received.substr(headEnd + 4);
    while (body.size() < length) {
      const int n = recv(connection, buffer, sizeof(buffer), 0);
      if (n <= 0) break;
      body.append(buffer, static_cast<std::size_t>(n));
    }
    RecordedRequest request;
    // For "GET /api?x=1 HTTP/1.1" the spaces are at 3 and 12, so the target is the 8 characters
    // "/api?x=1" and the path "/api".
    const std::size_t methodEnd = head.find(' ');
    const std::size_t targetEnd = head.find(' ', methodEnd + 1);
    request.method = head.substr(0, methodEnd);
    const std::string target = head.substr(methodEnd + 1, targetEnd - methodEnd - 1);
    request.path = target.substr(0, target.find('?'));
    request.body = body.substr(0, length);
    Answer answer{404, "not found", "text/html"};
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_requests.push_back(request);
      const auto found = m_answers.find(request.path);
      if (found != m_answers.end()) answer = found->second;
    }
    std::string response = "HTTP/1.1 " + std::to_string(answer.status) + " " +
                           Reason(answer.status) + "\r\nContent-Type: " + answer.contentType +
                           "\r\nContent-Length: " + std::to_string(answer.body.size()) +
                           "\r\nConnection: close\r\n\r\n";
    // A HEAD answer keeps the Content-Length of the body but must not carry the body itself.
    if (request.method != "HEAD") response += answer.body;
    SendAll(connection, response);
  }
  // Unlisting and closing under the lock keeps Stop from calling shutdown on a handle that is
  // already closed and perhaps reused.
  std::lock_guard<std::mutex> lock(m_mutex);
  m_connections.erase(std::remove(m_connections.begin(), m_connections.end(), connection),
                      m_connections.end());
  closesocket(connection);
}
