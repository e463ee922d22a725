// The host side of the Windows network suites: runs COMMAND (a suite under Wine) beside a control
// server on 127.0.0.1 through which the suite makes and drives test servers on the host, the
// same TestServer (tests/support/test_server.h) the Linux suites use in-process.
//
//   lu_host_server COMMAND [ARGUMENT...]
//
// The command gets LU_TEST_SERVER_CONTROL (http://127.0.0.1:PORT) and LU_TEST_SERVER_TOKEN, a
// random token that every control request must carry in its X-Control-Token header, so that no
// other local process can drive the servers. Exits with the command's exit code (1 when it
// could not be started, 128 + N when signal N ended it).
//
// Control requests, POST unless marked GET; N is an id /servers answered:
//   /servers?scheme=http|https                 -> {"id": N, "port": P}
//   /servers/N/file?path=P&<Delivery fields>   the body is the file's content
//   /servers/N/response?path=P&status=S&type=T the body is the answer's body
//   /servers/N/redirect?path=P&location=L&status=S
//   /servers/N/release | clear | stop          ReleaseStalls, ClearRequests, Stop
//   /servers/N/close                           stops the server and forgets it
//   GET /servers/N/requests                    -> [{"method", "path", "headers": [[name,
//                                                 value]...], "params": [...], "body",
//                                                 "remotePort"}...]
//   GET /ca[?which=other]                      -> the PEM certificate of the CA behind https
//                                                 (other: of a CA that signed no server)
// A request without the token gets 403; an unknown id 404; a bad field 400.
#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/test_server.h"

namespace {

constexpr const char kTokenHeader[] = "X-Control-Token";
// Above the largest file a suite serves (a few MiB).
constexpr std::size_t kLargestFile = 256u << 20;

std::string NewToken() {
  std::random_device random;  // /dev/urandom
  std::string token;
  char pair[3];
  for (int i = 0; i < 16; ++i) {
    std::snprintf(pair, sizeof(pair), "%02x", static_cast<unsigned>(random() & 0xff));
    token += pair;
  }
  return token;
}

std::size_t Count(const httplib::Request& req, const char* name, std::size_t fallback) {
  if (!req.has_param(name)) return fallback;
  const std::string text = req.get_param_value(name);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
    throw std::invalid_argument(std::string("bad field ") + name);
  }
  return std::stoull(text);
}

bool Flag(const httplib::Request& req, const char* name) {
  return req.has_param(name) && req.get_param_value(name) == "1";
}

Delivery DeliveryOf(const httplib::Request& req) {
  Delivery delivery;
  delivery.chunked = Flag(req, "chunked");
  delivery.ignoreRange = Flag(req, "ignoreRange");
  delivery.rangesFromStart = Flag(req, "rangesFromStart");
  delivery.stallAfter = Count(req, "stallAfter", delivery.stallAfter);
  delivery.stallFor = std::chrono::milliseconds(
      Count(req, "stallForMs", static_cast<std::size_t>(delivery.stallFor.count())));
  delivery.abortAfter = Count(req, "abortAfter", delivery.abortAfter);
  delivery.faultyResponses =
      static_cast<unsigned>(Count(req, "faultyResponses", delivery.faultyResponses));
  delivery.bytesPerSecond = Count(req, "bytesPerSecond", 0);
  return delivery;
}

nlohmann::json Pairs(const std::multimap<std::string, std::string, HeaderNameLess>& map) {
  nlohmann::json pairs = nlohmann::json::array();
  for (const auto& [name, value] : map) pairs.push_back({name, value});
  return pairs;
}

nlohmann::json Pairs(const std::multimap<std::string, std::string>& map) {
  nlohmann::json pairs = nlohmann::json::array();
  for (const auto& [name, value] : map) pairs.push_back({name, value});
  return pairs;
}

class Control {
 public:
  explicit Control(std::string token) : m_token(std::move(token)) {
    m_server.set_payload_max_length(kLargestFile);
    m_server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      if (req.get_header_value(kTokenHeader) == m_token)
        return httplib::Server::HandlerResponse::Unhandled;
      res.status = 403;
      return httplib::Server::HandlerResponse::Handled;
    });
    m_server.Post("/servers", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string scheme = req.get_param_value("scheme");
      auto server =
          std::make_shared<TestServer>(scheme == "https" ? TestServer::Https : TestServer::Http);
      std::lock_guard<std::mutex> lock(m_lock);
      const int id = ++m_lastId;
      m_servers[id] = server;
      res.set_content(nlohmann::json{{"id", id}, {"port", server->Port()}}.dump(),
                      "application/json");
    });
    On("file", [](TestServer& server, const httplib::Request& req, httplib::Response&) {
      server.SetFile(req.get_param_value("path"), req.body, DeliveryOf(req));
    });
    On("response", [](TestServer& server, const httplib::Request& req, httplib::Response&) {
      server.SetResponse(req.get_param_value("path"), static_cast<int>(Count(req, "status", 200)),
                         req.body, req.get_param_value("type"));
    });
    On("redirect", [](TestServer& server, const httplib::Request& req, httplib::Response&) {
      server.SetRedirect(req.get_param_value("path"), req.get_param_value("location"),
                         static_cast<int>(Count(req, "status", 302)));
    });
    On("release", [](TestServer& server, const httplib::Request&, httplib::Response&) {
      server.ReleaseStalls();
    });
    On("clear", [](TestServer& server, const httplib::Request&, httplib::Response&) {
      server.ClearRequests();
    });
    On("stop",
       [](TestServer& server, const httplib::Request&, httplib::Response&) { server.Stop(); });
    m_server.Post(R"(/servers/(\d+)/close)",
                  [this](const httplib::Request& req, httplib::Response& res) {
                    std::shared_ptr<TestServer> server;
                    {
                      std::lock_guard<std::mutex> lock(m_lock);
                      auto it = m_servers.find(std::stoi(req.matches[1]));
                      if (it == m_servers.end()) {
                        res.status = 404;
                        return;
                      }
                      server = it->second;
                      m_servers.erase(it);
                    }
                    server->Stop();
                  });
    m_server.Get(
        R"(/servers/(\d+)/requests)", [this](const httplib::Request& req, httplib::Response& res) {
          const auto server = Find(req, res);
          if (!server) return;
          nlohmann::json list = nlohmann::json::array();
          for (const RecordedRequest& request : server->Requests()) {
            list.push_back({{"method", request.method},
                            {"path", request.path},
                            {"headers", Pairs(request.headers)},
                            {"params", Pairs(request.params)},
                            {"body", request.body},
                            {"remotePort", request.remotePort}});
          }
          // Bodies may hold any bytes: invalid UTF-8 is replaced rather than refused.
          res.set_content(list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                          "application/json");
        });
    m_server.Get("/ca", [](const httplib::Request& req, httplib::Response& res) {
      static const TestCa other;
      const TestCa& ca = req.get_param_value("which") == "other" ? other : TestCa::Shared();
      res.set_content(ca.CertPem(), "application/x-pem-file");
    });
    m_server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr error) {
          res.status = 400;
          try {
            std::rethrow_exception(error);
          } catch (const std::exception& e) {
            res.set_content(e.what(), "text/plain");
          } catch (...) {
          }
        });
    m_port = m_server.bind_to_any_port("127.0.0.1");
    if (m_port <= 0) throw std::runtime_error("control server: cannot bind to 127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
  }

  ~Control() {
    m_server.stop();
    if (m_thread.joinable()) m_thread.join();
    std::lock_guard<std::mutex> lock(m_lock);
    m_servers.clear();
  }

  int Port() const { return m_port; }

 private:
  using Action = void (*)(TestServer&, const httplib::Request&, httplib::Response&);

  void On(const std::string& verb, Action action) {
    m_server.Post("/servers/(\\d+)/" + verb,
                  [this, action](const httplib::Request& req, httplib::Response& res) {
                    if (const auto server = Find(req, res)) action(*server, req, res);
                  });
  }

  std::shared_ptr<TestServer> Find(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_servers.find(std::stoi(req.matches[1]));
    if (it != m_servers.end()) return it->second;
    res.status = 404;
    return nullptr;
  }

  const std::string m_token;
  httplib::Server m_server;
  std::thread m_thread;
  int m_port = 0;
  std::mutex m_lock;  // guards the two below
  std::map<int, std::shared_ptr<TestServer>> m_servers;
  int m_lastId = 0;
};

int RunCommand(char** argv) {
  const pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    execvp(argv[0], argv);
    std::perror(argv[0]);
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return 1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: lu_host_server COMMAND [ARGUMENT...]\n");
    return 2;
  }
  const std::string token = NewToken();
  Control control(token);
  setenv("LU_TEST_SERVER_CONTROL", ("http://127.0.0.1:" + std::to_string(control.Port())).c_str(),
         1);
  setenv("LU_TEST_SERVER_TOKEN", token.c_str(), 1);
  return RunCommand(argv + 1);
}
