// serve RELEASE_DIR [--port N] [--bind ADDRESS] [--tls CERT KEY] [--rate BYTES_PER_SECOND]
//
// The demo update server: every endpoint the updater uses, answered from a release folder
// (release_catalogue.h). It is meant for development and demonstrations, not for production.
// The first line on stdout is "serving RELEASE_DIR at URL" once the port is bound (--port 0
// picks a free one); then one line per request. SIGINT or SIGTERM stop it with exit code 0.
// --rate limits what files/ sends, all transfers together, so that a demonstration shows its
// downloads in progress.
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "command.h"
#include "release_catalogue.h"
#include "tavcommon/file_rules.h"

namespace {

// The endpoint paths of the updater's built-in addresses.
constexpr char kLatestVersionPath[] = "/update/get_latest_version.php";
// This path is also the beginning of the latest-version path, but the server matches whole paths,
// so the two routes do not collide.
constexpr char kUpdateInfoPath[] = "/update/";
constexpr char kRecommendPath[] = "/update/recommend.php";
constexpr char kAdvertisementPath[] = "/recommend/";
constexpr char kHistoryPath[] = "/history.html";
constexpr char kStatisticsPath[] = "/api/common_json_post/";
// FilesUrl builds addresses with this prefix, while the route pattern in Route spells it out
// again; both must change together.
constexpr char kFilesPrefix[] = "/files/";
// 64 MiB, or 67108864 bytes, as the largest request body.
constexpr std::size_t kMaxUpload = 64 << 20;

// The catalogue, read again whenever its file changes (time or size); a broken edit keeps the last good one.
class CatalogueCache {
 public:
  // The folder must already end with "/", because the file name is appended directly.
  explicit CatalogueCache(std::string releaseDir) : m_dir(std::move(releaseDir)) {}

  // Used at start, where a bad catalogue is an error for the caller. Get, in contrast, prints the
  // problem and carries on.
  bool Load(std::string& reason) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return Reload(reason);
  }

  // Called from the request threads. The shared pointer lets a request finish with the catalogue
  // it began with, even if another thread swaps in a new one meanwhile. It is never null, because
  // the member starts with an empty catalogue.
  std::shared_ptr<const ReleaseCatalogue> Get() {
    std::lock_guard<std::mutex> lock(m_mutex);
    struct stat st;
    // If the file cannot be examined, for example while an editor is replacing it, the loaded
    // catalogue stays in use.
    if (stat((m_dir + kCatalogueFile).c_str(), &st) == 0 &&
        (st.st_mtim.tv_sec != m_stamp.tv_sec || st.st_mtim.tv_nsec != m_stamp.tv_nsec ||
         st.st_size != m_size)) {
      std::string reason;
      if (!Reload(reason)) std::printf("catalogue not reloaded: %s\n", reason.c_str());
    }
    return m_catalogue;
  }

 private:
  // The caller must hold `m_mutex`; both callers do, and locking again here would deadlock.
  bool Reload(std::string& reason) {
    struct stat st;
    if (stat((m_dir + kCatalogueFile).c_str(), &st) == 0) {
      // The stamp is taken before reading, so a write during the read shows as a change at the
      // next Get. It is kept even when loading fails, so a broken edit is reported once and not at
      // each request.
      m_stamp = st.st_mtim;
      m_size = st.st_size;
    }
    auto catalogue = std::make_shared<ReleaseCatalogue>();
    if (!LoadCatalogue(m_dir, *catalogue, reason)) return false;
    m_catalogue = std::move(catalogue);
    return true;
  }

  std::string m_dir;
  std::mutex m_mutex;
  timespec m_stamp{};  // modification time and size of the file last read
  // No file has size -1, so a catalogue that has not been read yet counts as changed.
  off_t m_size = -1;
  std::shared_ptr<const ReleaseCatalogue> m_catalogue = std::make_shared<ReleaseCatalogue>();
};

// A form value from a multipart or URL-encoded body.
std::string FormValue(const httplib::Request& request, const char* name) {
  // In a multipart body plain fields are stored like files, so they are looked for there first. A
  // value found in neither place comes back empty.
  if (request.has_file(name)) return request.get_file_value(name).content;
  return request.get_param_value(name);
}

// Only characters that can stand in a file name without meaning anything else.
std::string SafeName(const std::string& text, std::size_t limit) {
  std::string out;
  for (unsigned char c : text) {
    if (out.size() == limit) break;
    // Replacement is one for one: "a/b:c" becomes "a_b_c". The unsigned character type matters
    // because std::isalnum is undefined for negative values.
    out += std::isalnum(c) || c == '-' || c == '_' || c == '.' ? static_cast<char>(c) : '_';
  }
  // Names made of dots alone, such as "..", have a special meaning in a path and are replaced, as
  // is an empty one.
  if (out.empty() || out.find_first_not_of('.') == std::string::npos) out = "none";
  return out;
}

std::string ContentType(const std::string& path) {
  // Takes what follows the last dot and compares it with case, so "PNG" gets the general binary
  // type.
  const std::size_t dot = path.rfind('.');
  const std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
  if (ext == "cfg" || ext == "xml") return "application/xml";
  if (ext == "html" || ext == "htm") return "text/html; charset=utf-8";
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "json") return "application/json";
  return "application/octet-stream";
}

// Paces the bytes of every transfer on one shared time line: each piece reserves its share of
// a second at the rate, and its sender waits until its turn has come.
class RateLimit {
 public:
  // A rate of 0 means no limit; Limited, PieceSize and Pass all follow this.
  explicit RateLimit(unsigned long long bytesPerSecond) : m_rate(bytesPerSecond) {}

  bool Limited() const { return m_rate > 0; }
  // Pieces of a twentieth of a second keep the flow even without many small writes.
  std::size_t PieceSize(std::size_t most) const {
    // At 1000000 bytes per second a piece is 50000 bytes. Below 20 bytes per second the division
    // gives 0, which is raised to 1, since an empty read would end the transfer as failed.
    return Limited() ? static_cast<std::size_t>(std::max<unsigned long long>(
                           1, std::min<unsigned long long>(most, m_rate / 20)))
                     : most;
  }
  void Pass(std::size_t bytes) {
    if (!Limited()) return;
    // The time the piece may take: 50000 bytes at 1000000 bytes per second is 50 ms.
    const auto share =
        std::chrono::nanoseconds(static_cast<long long>(bytes * 1e9 / static_cast<double>(m_rate)));
    std::chrono::steady_clock::time_point turn;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      const auto now = std::chrono::steady_clock::now();
      // Idle time is not saved up; otherwise a transfer after a pause could send a burst above the
      // rate.
      if (m_next < now) m_next = now;
      // Two transfers that reserve 50 ms each at the same moment get turns at 50 ms and 100 ms, so
      // together they keep to the rate.
      m_next += share;
      turn = m_next;
    }
    // The wait happens outside the lock, so other transfers can reserve their turns in the
    // meantime.
    std::this_thread::sleep_until(turn);
  }

 private:
  const unsigned long long m_rate;
  std::mutex m_mutex;
  std::chrono::steady_clock::time_point m_next;
};

// Connects the catalogue, the routes and the HTTP server. Start must succeed before requests are
// answered, and Stop must follow it before the object is destroyed, because the listening thread
// and the handlers use its members.
class DemoServer {
 public:
  DemoServer(std::string releaseDir, std::unique_ptr<httplib::Server> server, bool tls,
             unsigned long long rate)
      : m_dir(std::move(releaseDir)),
        m_catalogue(m_dir),
        m_server(std::move(server)),
        m_scheme(tls ? "https" : "http"),
        m_rate(rate) {}

  bool Start(const std::string& bindAddress, int port, std::string& reason) {
    // The catalogue is checked before the port is taken, so a bad release folder fails without
    // listening.
    if (!m_catalogue.Load(reason)) return false;
    Route();
    // Binding is separate from listening so that a busy port can be reported here and a freely
    // chosen port number is known before it is printed.
    m_port = port == 0 ? m_server->bind_to_any_port(bindAddress)
                       : (m_server->bind_to_port(bindAddress, port) ? port : -1);
    if (m_port <= 0) {
      reason = "cannot listen on " + bindAddress + ":" + std::to_string(port);
      return false;
    }
    // Address and port are set before the thread starts, because FilesUrl reads them without a
    // lock.
    m_bind = bindAddress;
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    std::printf("serving %s at %s://%s:%d/\n", m_dir.c_str(), m_scheme.c_str(), bindAddress.c_str(),
                m_port);
    // Output to a pipe is buffered, and a program waiting for this line would otherwise not see
    // it.
    std::fflush(stdout);
    return true;
  }

  void Stop() {
    m_server->stop();
    // stop() makes the listening call return. Joining is required, since destroying a std::thread
    // that is still joinable ends the program.
    if (m_thread.joinable()) m_thread.join();
  }

 private:
  // The address of files/ as the client reached us; a Host header that is not a plain host
  // name or address is replaced by the bound address.
  std::string FilesUrl(const httplib::Request& request) const {
    // Using the client's own Host value keeps the addresses reachable when the server is contacted
    // under another name than the bound one. The character check matters because the value is
    // copied into the answers.
    std::string host = request.get_header_value("Host");
    const bool plain = !host.empty() && host.size() < 256 &&
                       host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                              "0123456789.-:[]") == std::string::npos;
    if (!plain) host = m_bind + ":" + std::to_string(m_port);
    return m_scheme + "://" + host + kFilesPrefix;
  }

  // Runs once, before listening begins. Handlers may run on several threads at once, so they share
  // state through CatalogueCache, the atomic counter and RateLimit.
  void Route() {
    m_server->set_payload_max_length(kMaxUpload);
    m_server->set_logger([](const httplib::Request& request, const httplib::Response& response) {
      std::string line = request.remote_addr + " " + request.method + " " + request.path;
      if (request.has_header("Range")) line += " [" + request.get_header_value("Range") + "]";
      std::printf("%s -> %d\n", line.c_str(), response.status);
      std::fflush(stdout);
    });
    m_server->Post(kLatestVersionPath, [this](const httplib::Request& request, httplib::Response& response) {
      // The temporary shared pointer lives until the end of the whole statement, which keeps the
      // catalogue alive while the answer is built. The other handlers depend on the same rule.
      response.set_content(LatestVersionsAnswer(*m_catalogue.Get(), FormValue(request, "CID")),
                           "application/json");
    });
    m_server->Post(kRecommendPath, [this](const httplib::Request& request, httplib::Response& response) {
      // The body must be valid JSON, but its contents do not influence the answer.
      if (!nlohmann::json::accept(request.body)) {
        response.status = 400;
        return;
      }
      response.set_content(RecommendationAnswer(*m_catalogue.Get(), FilesUrl(request)),
                           "application/json");
    });
    m_server->Post(kUpdateInfoPath, [this](const httplib::Request& request, httplib::Response& response) {
      const std::string answer =
          UpdateInfoAnswer(*m_catalogue.Get(), m_dir, FilesUrl(request), FormValue(request, "C"),
                           FormValue(request, "V"), FormValue(request, "F"));
      // UpdateInfoAnswer gives an empty text for an unknown product, and that becomes the 404.
      if (answer.empty()) response.status = 404;
      response.set_content(answer, "application/xml");
    });
    m_server->Post(kAdvertisementPath, [this](const httplib::Request& request, httplib::Response& response) {
      response.set_content(AdvertisementAnswer(*m_catalogue.Get(), FilesUrl(request)),
                           "application/xml");
    });
    m_server->Get(kHistoryPath, [this](const httplib::Request& request, httplib::Response& response) {
      std::string page = HistoryPage(*m_catalogue.Get(), request.get_param_value("client_id"));
      if (page.empty()) {
        response.status = 404;
        page = "<html><body><p>No such product.</p></body></html>\n";
      }
      response.set_content(page, "text/html; charset=utf-8");
    });
    m_server->Post(kStatisticsPath, [this](const httplib::Request& request, httplib::Response& response) {
      if (!StoreStatistics(request)) {
        response.status = 500;
        return;
      }
      response.set_content(R"({"status":0})", "application/json");
    });
    // The captured part may contain "/", so files in subfolders can be requested; ServeFile
    // decides whether the name is acceptable.
    m_server->Get(R"(/files/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
      ServeFile(request.matches[1], response);
    });
  }

  void ServeFile(const std::string& name, httplib::Response& response) const {
    const std::string path = m_dir + "files/" + name;
    struct stat st;
    // The name is checked before stat() runs, so a path leading out of files/ is never looked up.
    // The last test turns away folders and special files. All of these give the same 404.
    if (!IsContainedRelativePath(name) || name.find('\\') != std::string::npos ||
        stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      response.status = 404;
      return;
    }
    // The provider runs after this function has returned, so it shares ownership of the stream. A
    // shared pointer is needed because the callback is stored as a copyable function.
    auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
    if (!*file) {
      response.status = 404;
      return;
    }
    RateLimit* rate = &m_rate;
    // With a known size and access by offset, the library can answer Range requests, and a broken
    // download can be continued.
    response.set_content_provider(
        static_cast<std::size_t>(st.st_size), ContentType(name),
        [file, rate](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          char buffer[64 * 1024];
          // An earlier call may have left the stream in a failed state, in which seeking would do
          // nothing.
          file->clear();
          file->seekg(static_cast<std::streamoff>(offset));
          while (length > 0 && *file) {
            file->read(buffer, static_cast<std::streamsize>(
                                   rate->PieceSize(std::min(length, sizeof(buffer)))));
            const auto n = static_cast<std::size_t>(file->gcount());
            rate->Pass(n);
            // Nothing read means the file became shorter than announced, and a failed write means
            // the client is gone; returning false breaks off the transfer in both cases.
            if (n == 0 || !sink.write(buffer, n)) return false;
            length -= n;
            offset += n;
          }
          return length == 0;
        });
  }

  // received/NNNN-TIME-ID.json holds the upload's type, id and record; an attached file is
  // kept beside it as NNNN-TIME-ID-NAME.
  bool StoreStatistics(const httplib::Request& request) {
    const std::string folder = m_dir + "received/";
    if (!CreateFolder(folder)) return false;
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof(stamp), "%Y%m%d-%H%M%S", &local);
    char number[16];
    // The atomic increment gives simultaneous uploads different numbers. Counting starts at 0001
    // with each server start, so the time in the name separates the runs.
    std::snprintf(number, sizeof(number), "%04d", ++m_uploads);
    // The id comes from the client, so the file name gets a cleaned form of at most 64 characters,
    // while the record below keeps the id as sent.
    const std::string stem = folder + number + "-" + stamp + "-" + SafeName(FormValue(request, "id"), 64);
    const nlohmann::json record = {{"type", FormValue(request, "type")},
                                   {"id", FormValue(request, "id")},
                                   {"record", FormValue(request, "record")}};
    std::ofstream out(stem + ".json", std::ios::binary);
    out << record.dump(2) << "\n";
    if (request.has_file("file")) {
      const auto attached = request.get_file_value("file");
      std::ofstream file(stem + "-" + SafeName(attached.filename, 100), std::ios::binary);
      file.write(attached.content.data(), static_cast<std::streamsize>(attached.content.size()));
      if (!file) return false;
    }
    // Flushing brings out write errors such as a full disk while the request can still be answered
    // with 500.
    return static_cast<bool>(out.flush());
  }

  // Declared before `m_catalogue`, because members are initialised in this order and the cache
  // copies its folder from here.
  std::string m_dir;
  CatalogueCache m_catalogue;
  std::unique_ptr<httplib::Server> m_server;
  std::string m_scheme;
  std::string m_bind;
  int m_port = 0;
  std::atomic<int> m_uploads{0};
  mutable RateLimit m_rate;  // shared by every transfer of files/
  std::thread m_thread;
};

// Reads the options, prepares the server and then waits for a stop signal. An option without its
// value matches no branch with a value and ends in the usage text.
int RunServe(const Arguments& args) {
  std::string releaseDir, certPath, keyPath, bindAddress = "127.0.0.1";
  unsigned long long port = 8080;
  unsigned long long rate = 0;
  const std::string usage =
      "serve takes RELEASE_DIR [--port N] [--bind ADDRESS] [--tls CERT KEY] [--rate "
      "BYTES_PER_SECOND]";
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--port" && i + 1 < args.size()) {
      if (!ParseCount(args[++i], port) || port > 65535) return Fail("serve: --port takes 0 to 65535");
    } else if (arg == "--rate" && i + 1 < args.size()) {
      if (!ParseCount(args[++i], rate) || rate == 0)
        return Fail("serve: --rate takes a number of bytes per second above 0");
    } else if (arg == "--bind" && i + 1 < args.size()) {
      bindAddress = args[++i];
    } else if (arg == "--tls" && i + 2 < args.size()) {
      certPath = args[++i];
      keyPath = args[++i];
    } else if (arg.rfind("--", 0) != 0 && releaseDir.empty()) {
      releaseDir = arg;
    } else {
      return Fail(usage);
    }
  }
  if (releaseDir.empty()) return Fail(usage);
  // The paths below the release folder are built by plain appending, here and in the catalogue
  // functions, so the final "/" must be there.
  if (releaseDir.back() != '/') releaseDir += '/';

  std::unique_ptr<httplib::Server> server;
  if (certPath.empty()) {
    server = std::make_unique<httplib::Server>();
  } else {
    auto tlsServer = std::make_unique<httplib::SSLServer>(certPath.c_str(), keyPath.c_str());
    // The TLS server loads certificate and key in its constructor and cannot return an error from
    // it, so the result is asked for separately.
    if (!tlsServer->is_valid()) return Fail("serve: cannot use the certificate " + certPath + " and key " + keyPath);
    server = std::move(tlsServer);
  }

  // The signals are taken by this thread alone, so that the server threads never see them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // New threads inherit the signal mask, so this must come before Start creates the listening
  // thread. Blocked signals stay pending until sigwait takes them.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // A client that hangs up during a download would otherwise end the process; with the signal
  // ignored, the write fails instead.
  signal(SIGPIPE, SIG_IGN);

  DemoServer demo(releaseDir, std::move(server), !certPath.empty(), rate);
  std::string reason;
  if (!demo.Start(bindAddress, static_cast<int>(port), reason)) return Fail("serve: " + reason);
  int received = 0;
  // The main thread sleeps here for as long as the server runs; either signal leads to the same
  // orderly stop.
  sigwait(&stopSignals, &received);
  demo.Stop();
  std::printf("stopped\n");
  return 0;
}

const CommandRegistration kServe{
    "serve",
    "RELEASE_DIR [--port N] [--bind ADDRESS] [--tls CERT KEY] [--rate BYTES_PER_SECOND]  run the "
    "demo update server on a release folder (docs/release-folder.md); --port 0 picks a free port, "
    "--rate limits the downloads of files/",
    &RunServe};

}  // namespace
