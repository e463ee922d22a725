// download CFG_URL DESTDIR TARGET [--verbose]: the download engine with the utility library, as
// the updater runs it, with progress on stderr.
//
// Progress: one line a second on a terminal (redrawn in place), one every 5 s otherwise, with
// the percentage, the bytes, and the speed and time left once there is a measured speed. The
// logs go to the tool's private state folder (tool_log.h); --verbose adds libcurl's trace and
// the diagnostic log on stderr.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <deque>
#include <string>
#include <thread>

#include "command.h"
#include "tavcommon/download_proxy.h"
#include "tavcommon/file_rules.h"
#include "tavcommon/http_file_downloader.h"
#include "tavcommon/log.h"
#include "tavcommon/utility_service_adapter.h"
#include "tool_log.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kDefaultCfgName[] = "download.cfg";
constexpr auto kSampleInterval = std::chrono::milliseconds(250);
constexpr auto kSpeedWindow = std::chrono::seconds(5);  // the speed shown is over this span
constexpr auto kStallNotice = std::chrono::seconds(5);  // no byte this long: said on the line

std::atomic<bool> g_interrupted{false};

void OnInterrupt(int) { g_interrupted = true; }

// The configuration file's local name: the last part of the URL's path, or a fixed name when
// that part could name something other than a plain file in DESTDIR.
std::string CfgFileName(const std::string& url) {
  std::string path = url.substr(0, url.find_first_of("?#"));
  std::string name = path.substr(path.find_last_of('/') + 1);
  if (name.empty() || name == "." || name == ".." || name.find('\\') != std::string::npos) {
    return kDefaultCfgName;
  }
  return name;
}

std::string Megabytes(double bytes) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.1f MB", bytes / 1e6);
  return text;
}

std::string Duration(double seconds) {
  const long whole = static_cast<long>(seconds + 0.5);
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof(text), "%ldh%02ldm", whole / 3600, whole / 60 % 60);
  } else {
    std::snprintf(text, sizeof(text), "%ldm%02lds", whole / 60, whole % 60);
  }
  return text;
}

// Samples the engine's progress and tells the speed over the last few seconds.
class ProgressMeter {
 public:
  explicit ProgressMeter(IDownloadProxy& engine) : m_engine(engine) {}

  void Sample() {
    const auto now = Clock::now();
    const std::int64_t bytes = m_engine.GetDownloadedSize();
    if (m_engine.GetPercent() < 0) return;  // the transfer has not started
    if (m_samples.empty() || bytes != m_samples.back().bytes) m_lastChange = now;
    // A resumed download starts with the bytes it has: they are no speed.
    if (!m_samples.empty() && bytes < m_samples.back().bytes) m_samples.clear();
    m_samples.push_back({now, bytes});
    while (m_samples.size() > 2 && now - m_samples[1].at >= kSpeedWindow) m_samples.pop_front();
  }

  // Bytes per second, or a negative number while none has been measured.
  double Speed() const {
    if (m_samples.size() < 2) return -1;
    const double seconds =
        std::chrono::duration<double>(m_samples.back().at - m_samples.front().at).count();
    if (seconds < 0.2) return -1;
    return static_cast<double>(m_samples.back().bytes - m_samples.front().bytes) / seconds;
  }

  // Seconds without a new byte while the transfer runs; 0 otherwise.
  double StalledFor() const {
    if (m_samples.empty()) return 0;
    const auto idle = Clock::now() - m_lastChange;
    return idle >= kStallNotice ? std::chrono::duration<double>(idle).count() : 0;
  }

  std::string Line() const {
    const int percent = m_engine.GetPercent();
    const double total = static_cast<double>(m_engine.GetTotalSize());
    const double downloaded = static_cast<double>(m_engine.GetDownloadedSize());
    std::string line = percent < 0 ? std::string("--%") : std::to_string(percent) + "%";
    line += "  " + Megabytes(downloaded) + " of " + Megabytes(total);
    const double stalled = StalledFor();
    const double speed = Speed();
    if (stalled > 0) {
      line += "  stalled: no data for " + Duration(stalled);
    } else if (speed > 0) {
      line += "  " + Megabytes(speed) + "/s";
      if (total > downloaded) line += "  " + Duration((total - downloaded) / speed) + " left";
    } else if (percent < 0) {
      line += "  waiting for the transfer to start";
    }
    return line;
  }

 private:
  struct Point {
    Clock::time_point at;
    std::int64_t bytes;
  };
  IDownloadProxy& m_engine;
  std::deque<Point> m_samples;
  Clock::time_point m_lastChange = Clock::now();
};

int RunDownload(const Arguments& args) {
  Arguments positional;
  bool verbose = false;
  for (const std::string& arg : args) {
    if (arg == "--verbose") {
      verbose = true;
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 3) return Fail("usage: download CFG_URL DESTDIR TARGET [--verbose]");
  const std::string& cfgUrl = positional[0];
  std::string folder = positional[1];
  const std::string& target = positional[2];
  if (target.empty() || target.find_first_of("/\\") != std::string::npos || target == "." ||
      target == "..") {
    return Fail("TARGET must be a plain file name");
  }
  if (folder.empty()) return Fail("DESTDIR is empty");
  if (folder.back() != '/' && folder.back() != '\\') folder += '/';
  if (!CreateFoldersAlongPath(folder)) return Fail("cannot create " + folder);

  const std::string logFolder = ToolStateFolder();
  if (logFolder.empty()) {
    return Fail(
        "cannot create a private log folder ($XDG_STATE_HOME/liveupdate or "
        "~/.local/state/liveupdate)");
  }
  HttpFileDownloader::SetTrace(verbose);
  if (verbose) {
    LogSink::Instance().SetOutputMode(LOG_TO_CONSOLE);
    LogEnable(true);
  } else {
    LogToStateFolder();
  }
  if (!IUtilityServiceAdatper::Instance().Load(kUtilityLibraryFile, logFolder)) {
    return Fail(std::string("cannot load ") + kUtilityLibraryFile + " from " + GetModuleFolder());
  }

  auto engine =
      CreateDownloadProxy(kDownloadProxyMulti, {folder, target, cfgUrl, CfgFileName(cfgUrl), {}});
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
  std::atomic<bool> done{false};
  std::thread worker([&] {
    engine->Download();
    done = true;
  });

  const bool terminal = isatty(STDERR_FILENO);
  const auto interval = terminal ? std::chrono::seconds(1) : std::chrono::seconds(5);
  ProgressMeter meter(*engine);
  auto nextLine = Clock::now() + interval;
  auto nextSample = Clock::now();
  bool drawn = false;
  while (!done) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Asked again until the engine ends: a stop that comes before the transfer has started
    // would otherwise be missed. The next run resumes where this one stopped.
    if (g_interrupted) engine->Stop();
    const auto now = Clock::now();
    if (now >= nextSample) {
      meter.Sample();
      nextSample = now + kSampleInterval;
    }
    if (now >= nextLine && !done) {
      if (terminal) {
        std::fprintf(stderr, "\r%-78s", meter.Line().c_str());
      } else {
        std::fprintf(stderr, "progress: %s\n", meter.Line().c_str());
      }
      std::fflush(stderr);
      drawn = true;
      nextLine = now + interval;
    }
  }
  worker.join();
  if (terminal && drawn) std::fprintf(stderr, "\n");

  if (engine->IsSucceeded()) {
    std::printf("downloaded %s%s (%llu bytes)\n", folder.c_str(), target.c_str(),
                static_cast<unsigned long long>(engine->GetTotalSize()));
    return 0;
  }
  const std::string why = dynamic_cast<DownloadProxyMulti&>(*engine).GetFailureText();
  std::fprintf(stderr, "liveupdate-tool: download failed: %s\n", why.c_str());
  std::fprintf(stderr, "liveupdate-tool: details in the logs in %s\n", logFolder.c_str());
  return 1;
}

const CommandRegistration kDownload{
    "download",
    "CFG_URL DESTDIR TARGET [--verbose]  fetch TARGET with the download engine and "
    "the utility library; Ctrl-C stops, a later run resumes",
    &RunDownload};

}  // namespace
