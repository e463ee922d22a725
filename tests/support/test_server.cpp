#include "support/test_server.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <stdexcept>
#include <utility>

namespace {

// Upper limit for one write. Smaller slices let Send check its delivery options more often.
constexpr std::size_t kSliceBytes = 16384;

// A single range "bytes=A-B", "bytes=A-" or "bytes=-N". False for anything else.
bool ParseSingleRange(const std::string& header, std::size_t size, std::size_t& begin,
                      std::size_t& end, bool& satisfiable) {
  const std::string prefix = "bytes=";
  if (header.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string ranges = header.substr(prefix.size());
  const auto dash = ranges.find('-');
  if (dash == std::string::npos || ranges.find(',') != std::string::npos) return false;
  const std::string first = ranges.substr(0, dash), last = ranges.substr(dash + 1);
  const auto digits = [](const std::string& s) {
    // Eighteen digits fit in 64 bits, so std::stoull cannot overflow and neither can the + 1 on
    // the last position.
    return !s.empty() && s.size() <= 18 && s.find_first_not_of("0123456789") == std::string::npos;
  };
  if (first.empty()) {  // suffix: the last N bytes
    if (!digits(last)) return false;
    const std::size_t count = std::stoull(last);
    satisfiable = count > 0 && size > 0;
    // A suffix longer than the file means the whole file: with 1000 bytes, "bytes=-300" starts at
    // 700 and "bytes=-5000" at 0.
    begin = size - std::min(count, size);
    end = size;
    return true;
  }
  if (!digits(first) || (!last.empty() && !digits(last))) return false;
  begin = std::stoull(first);
  // The header's last position is inclusive, `end` is not. A position past the end of the file is
  // cut back to `size`.
  end = last.empty() ? size : std::min<std::size_t>(std::stoull(last) + 1, size);
  if (!last.empty() && std::stoull(last) < begin) return false;
  satisfiable = begin < size;
  return true;
}

}  // namespace

// What one path answers with: `handler` when it is set, otherwise `content` sent as `delivery`
// says. Routes are held by shared_ptr, so a request in progress keeps its route when a test
// replaces it. `responses` is atomic because ServeFile counts without holding the server's lock.
struct TestServer::Route {
  std::function<void(const httplib::Request&, httplib::Response&)> handler;  // or a file:
  std::shared_ptr<const std::string> content;
  Delivery delivery;
  std::atomic<unsigned> responses{0};
};

// Sends one response body slice by slice, applying the route's delivery options. It lives as
// long as httplib keeps the content provider.
class TestServer::BodySender {
 public:
  // Shares the content and copies the delivery options, because the body is sent after Dispatch
  // has returned and may outlive the route.
  BodySender(TestServer& server, std::shared_ptr<const std::string> content, std::size_t begin,
             std::size_t end, const Delivery& delivery, bool faulty)
      : m_server(server),
        m_content(std::move(content)),
        m_begin(begin),
        m_size(end - begin),
        m_delivery(delivery),
        m_faulty(faulty) {}

  // `offset` counts the body bytes already sent. False closes the connection.
  bool Send(std::size_t offset, httplib::DataSink& sink) {
    // The stall comes before the abort check, so with equal offsets the transfer first hangs and
    // then breaks off. `m_stalled` limits it to one stall per response; without it each later call
    // would stall again, as `offset` stays past the mark.
    if (m_faulty && offset >= m_delivery.stallAfter && !m_stalled) {
      m_stalled = true;
      const auto deadline = std::chrono::steady_clock::now() + m_delivery.stallFor;
      // False here means the server is stopping. After a release or the full stall time, sending
      // goes on.
      if (!m_server.WaitUntil(deadline, true)) return false;
    }
    if (m_faulty && offset >= m_delivery.abortAfter) return false;

    std::size_t slice = std::min(kSliceBytes, m_size - offset);
    // Slices are cut so that `offset` lands exactly on the fault position. With stallAfter = 20000
    // the slices are 16384 and 3616 bytes, and the next call stalls. The abort position below
    // works the same way.
    if (m_faulty && offset < m_delivery.stallAfter)
      slice = std::min(slice, m_delivery.stallAfter - offset);
    if (m_faulty && offset < m_delivery.abortAfter)
      slice = std::min(slice, m_delivery.abortAfter - offset);
    if (m_delivery.bytesPerSecond > 0) {
      // About a twentieth of a second's worth per slice gives an even flow. The minimum of 1 keeps
      // very low rates moving, where the division gives 0.
      slice = std::min(slice, std::max<std::size_t>(1, m_delivery.bytesPerSecond / 20));
      // Send the slice once the rate allows all bytes up to its end.
      const auto due = m_start + std::chrono::microseconds((offset + slice) * 1000000 /
                                                           m_delivery.bytesPerSecond);
      // The due time counts from the start of the response, so delays do not add up. At 100,000
      // bytes per second the slice from 10,000 to 15,000 is due 150 ms after the start. A release
      // of stalls does not shorten this wait.
      if (!m_server.WaitUntil(due, false)) return false;
    }
    if (slice > 0 && !sink.write(m_content->data() + m_begin + offset, slice)) return false;
    // A chunked body has no announced length, so httplib has to be told where it ends. An empty
    // body gets here with a slice of 0 and ends without a write.
    if (m_delivery.chunked && offset + slice == m_size) sink.done();
    return true;
  }

 private:
  TestServer& m_server;
  std::shared_ptr<const std::string> m_content;
  std::size_t m_begin;
  std::size_t m_size;
  Delivery m_delivery;
  bool m_faulty;
  bool m_stalled = false;
  std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

TestServer::TestServer(Scheme scheme) : m_scheme(scheme) {
  if (scheme == Https) {
    m_serverCert = TestCa::Shared().IssueServerCert();
    m_server =
        std::make_unique<httplib::SSLServer>(m_serverCert.cert.get(), m_serverCert.key.get());
  } else {
    m_server = std::make_unique<httplib::Server>();
  }
  if (!m_server->is_valid()) throw std::runtime_error("test server: invalid server setup");
  // Short waits for idle clients, so that stopping is quick.
  m_server->set_keep_alive_timeout(1);
  m_server->set_read_timeout(2);
  m_server->set_write_timeout(2);

  const auto dispatch = [this](const httplib::Request& req, httplib::Response& res) {
    Dispatch(req, res);
  };
  // The pattern matches every path, so requests without a route also reach Dispatch, where they
  // are recorded and get its 404.
  const std::string any = ".*";
  m_server->Get(any, dispatch).Post(any, dispatch).Put(any, dispatch).Patch(any, dispatch);
  m_server->Delete(any, dispatch).Options(any, dispatch);

  // Binding happens before the thread starts, so the port is known here and a failure can be
  // thrown to the test.
  m_port = m_server->bind_to_any_port("127.0.0.1");
  if (m_port <= 0) throw std::runtime_error("test server: cannot bind to 127.0.0.1");
  m_thread = std::thread([this] { m_server->listen_after_bind(); });
  // stop() only takes effect once the accept loop runs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!m_server->is_running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      m_thread.detach();
      throw std::runtime_error("test server: accept loop did not start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TestServer::~TestServer() { Stop(); }

void TestServer::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Set under the lock so that a sender cannot miss it between checking its condition and going
    // to sleep.
    m_stopping = true;
  }
  // Wakes stalled and rate-limited senders first, as the join below would otherwise last until
  // their waits ran out.
  m_wake.notify_all();
  m_server->stop();
  // The check lets Stop run twice, as when a test calls it and the destructor follows.
  if (m_thread.joinable()) m_thread.join();
}

std::string TestServer::Url(const std::string& path) const {
  return std::string(m_scheme == Https ? "https" : "http") +
         "://127.0.0.1:" + std::to_string(m_port) + path;
}

void TestServer::SetRoute(const std::string& path, std::shared_ptr<Route> route) {
  std::lock_guard<std::mutex> lock(m_lock);
  // Replaces an earlier route of that path. A new Route counts its responses from 0, so setting a
  // file again also brings its faulty responses back.
  m_routes[path] = std::move(route);
}

void TestServer::SetHandler(const std::string& path, httplib::Server::Handler handler) {
  auto route = std::make_shared<Route>();
  route->handler = std::move(handler);
  SetRoute(path, std::move(route));
}

void TestServer::SetResponse(const std::string& path, int status, const std::string& body,
                             const std::string& contentType) {
  SetHandler(path, [status, body, contentType](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(body, contentType);
  });
}

void TestServer::SetFile(const std::string& path, const std::string& content,
                         const Delivery& delivery) {
  auto route = std::make_shared<Route>();
  route->content = std::make_shared<const std::string>(content);
  route->delivery = delivery;
  SetRoute(path, std::move(route));
}

void TestServer::SetRedirect(const std::string& path, const std::string& location, int status) {
  SetHandler(path, [location, status](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(location, status);
  });
}

std::string TestServer::SetRedirectChain(const std::string& prefix, int hops,
                                         const std::string& target) {
  for (int hop = 1; hop <= hops; ++hop) {
    // Hops count down to the target: with prefix "/r" and 3 hops, /r/3 leads to /r/2, then /r/1,
    // then `target`. The returned start therefore costs exactly `hops` redirects, and with 0 hops
    // it is the target itself.
    const std::string next = hop == 1 ? target : prefix + "/" + std::to_string(hop - 1);
    SetRedirect(prefix + "/" + std::to_string(hop), next);
  }
  return hops > 0 ? prefix + "/" + std::to_string(hops) : target;
}

void TestServer::ReleaseStalls() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // A counter rather than a flag: it frees the stalls waiting now, while a stall that begins
    // later notes the new count and waits for the next release.
    ++m_releaseCount;
  }
  m_wake.notify_all();
}

// Sleeps until `deadline`, the stop of the server or, with `wakeOnRelease`, the next
// ReleaseStalls. False means the server is stopping, and the caller should give up its response.
bool TestServer::WaitUntil(std::chrono::steady_clock::time_point deadline, bool wakeOnRelease) {
  std::unique_lock<std::mutex> lock(m_lock);
  const unsigned long released = m_releaseCount;
  m_wake.wait_until(lock, deadline,
                    [&] { return m_stopping || (wakeOnRelease && m_releaseCount != released); });
  return !m_stopping;
}

std::vector<RecordedRequest> TestServer::Requests() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_requests;
}

std::vector<RecordedRequest> TestServer::Requests(const std::string& path) const {
  // Requests() takes the lock and returns a copy, so the filtering runs without holding up the
  // server.
  return RequestsTo(Requests(), path);
}

void TestServer::ClearRequests() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_requests.clear();
}

bool TestServer::WriteCaCert(const std::string& path) {
  return TestCa::Shared().WriteCertPem(path);
}

bool TestServer::WriteOtherCaCert(const std::string& path) {
  // Separate from TestCa::Shared(), which signs the server certificates, so a client that trusts
  // just this CA cannot verify the server. Being static, it stays the same for later calls.
  static const TestCa other;
  return other.WriteCertPem(path);
}

void TestServer::Dispatch(const httplib::Request& req, httplib::Response& res) {
  RecordedRequest record;
  record.method = req.method;
  record.path = req.path;
  record.headers.insert(req.headers.begin(), req.headers.end());
  record.params.insert(req.params.begin(), req.params.end());
  record.body = req.body;
  record.remotePort = req.remote_port;
  for (const auto& [field, part] : req.files) {
    // A part without a file name is a plain text field of the form, the others are uploads.
    if (part.filename.empty()) {
      record.formFields.emplace(field, part.content);
    } else {
      record.files.push_back({field, part.filename, part.content, part.content_type});
    }
  }

  std::shared_ptr<Route> route;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Recorded before the response is produced, so a test that has its answer also finds the
    // request in the list, and so does a handler that looks.
    m_requests.push_back(std::move(record));
    auto it = m_routes.find(req.path);
    if (it != m_routes.end()) route = it->second;
  }
  // Ranges are answered by the routes themselves; httplib would otherwise cut the body a
  // second time. The request object is httplib's own non-const local, so this is sound.
  const_cast<httplib::Request&>(req).ranges.clear();

  if (!route) {
    res.status = 404;
    res.set_content("not found", "text/plain");
  } else if (route->handler) {
    // Called after the lock is released, so a handler may itself set routes or read the requests;
    // the mutex is not recursive.
    route->handler(req, res);
  } else {
    ServeFile(req, res, *route);
  }
}

void TestServer::ServeFile(const httplib::Request& req, httplib::Response& res, Route& route) {
  const Delivery& delivery = route.delivery;
  const std::size_t size = route.content->size();
  std::size_t begin = 0, end = size;
  res.status = 200;
  // Chunked and ignoreRange routes skip this block, so they answer a Range request with status 200
  // and the whole file.
  if (!delivery.chunked && !delivery.ignoreRange) {
    res.set_header("Accept-Ranges", "bytes");
    bool satisfiable = false;
    if (req.has_header("Range") &&
        ParseSingleRange(req.get_header_value("Range"), size, begin, end, satisfiable)) {
      if (!satisfiable) {
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        // Leaves before the response is counted, so a 416 does not use up one of the faulty
        // responses.
        return;
      }
      // Sends as many bytes as were asked for, but from the start of the file, and says so in
      // Content-Range. For "bytes=400-" of 1000 bytes, 400 to 1000 becomes 0 to 600 and the header
      // reads "bytes 0-599/1000".
      if (delivery.rangesFromStart) {
        end -= begin;
        begin = 0;
      }
      res.status = 206;
      res.set_header("Content-Range", "bytes " + std::to_string(begin) + "-" +
                                          std::to_string(end - 1) + "/" + std::to_string(size));
    }
  }
  // Compares the count before this response: with faultyResponses = 2 the first two are faulty and
  // later ones arrive undisturbed, which lets a client's retry succeed.
  const bool faulty = route.responses++ < delivery.faultyResponses;
  auto sender = std::make_shared<BodySender>(*this, route.content, begin, end, delivery, faulty);
  const std::string type = "application/octet-stream";
  if (delivery.chunked) {
    // The lambda's copy of `sender` keeps it alive between calls, so its stall state and start
    // time last for the whole body.
    res.set_chunked_content_provider(type, [sender](std::size_t offset, httplib::DataSink& sink) {
      return sender->Send(offset, sink);
    });
  } else if (end > begin) {
    res.set_content_provider(end - begin, type,
                             [sender](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               return sender->Send(offset, sink);
                             });
  } else {
    res.set_content("", type);
  }
}
