// download CFG_URL DESTDIR TARGET: the download engine with the utility library, as the updater
// runs it, with progress on stderr.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "command.h"
#include "tavcommon/download_proxy.h"
#include "tavcommon/file_rules.h"
#include "tavcommon/log.h"
#include "tavcommon/utility_service_adapter.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kLibraryName[] = "libutilities.so";
constexpr char kDefaultCfgName[] = "download.cfg";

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

const char* ErrorKindText(int kind) {
  switch (kind) {
    case kDownloadErrorNoSpace: return "not enough free space";
    case kDownloadErrorCfgFetch: return "the download configuration could not be fetched";
    case kDownloadErrorCfgIncomplete: return "the download configuration is incomplete";
    default: return "the transfer failed";
  }
}

std::string Megabytes(double bytes) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.1f MB", bytes / 1e6);
  return text;
}

// One progress report: a bar redrawn in place on a terminal, a plain line otherwise.
void ShowProgress(IDownloadProxy& engine, bool terminal) {
  const int percent = engine.GetPercent();
  const double speed = engine.GetSpeed();
  const double total = static_cast<double>(engine.GetTotalSize());
  const double downloaded = static_cast<double>(engine.GetDownloadedSize());
  std::string left = "--";
  if (speed > 0 && total > downloaded) {
    const long seconds = static_cast<long>((total - downloaded) / speed);
    left = std::to_string(seconds / 60) + "m" + std::to_string(seconds % 60) + "s";
  }
  const std::string figures = (percent < 0 ? std::string("  -") : std::to_string(percent)) +
                              "%  " + Megabytes(downloaded) + " of " + Megabytes(total) + "  " +
                              Megabytes(speed) + "/s  left " + left;
  if (terminal) {
    constexpr int kWidth = 30;
    const int filled = percent < 0 ? 0 : percent * kWidth / 100;
    std::fprintf(stderr, "\r[%s%s] %s   ", std::string(filled, '#').c_str(),
                 std::string(kWidth - filled, ' ').c_str(), figures.c_str());
  } else {
    std::fprintf(stderr, "progress: %s\n", figures.c_str());
  }
  std::fflush(stderr);
}

int RunDownload(const Arguments& args) {
  if (args.size() != 3) return Fail("usage: download CFG_URL DESTDIR TARGET");
  const std::string& cfgUrl = args[0];
  std::string folder = args[1];
  const std::string& target = args[2];
  if (target.empty() || target.find_first_of("/\\") != std::string::npos || target == "." ||
      target == "..") {
    return Fail("TARGET must be a plain file name");
  }
  if (folder.empty()) return Fail("DESTDIR is empty");
  if (folder.back() != '/' && folder.back() != '\\') folder += '/';
  if (!CreateFoldersAlongPath(folder)) return Fail("cannot create " + folder);

  LogEnable(true);  // the engine explains failures on stderr
  const char* tmp = std::getenv("TMPDIR");
  const std::string logFolder = std::string(tmp && *tmp ? tmp : "/tmp") + "/liveupdate-tool/";
  if (!IUtilityServiceAdatper::Instance().Load(kLibraryName, logFolder)) {
    return Fail(std::string("cannot load ") + kLibraryName + " from " + GetModuleFolder());
  }

  auto engine =
      CreateDownloadProxy(kDownloadProxyMulti, {folder, target, cfgUrl, CfgFileName(cfgUrl)});
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
  std::atomic<bool> done{false};
  std::thread worker([&] {
    engine->Download();
    done = true;
  });

  const bool terminal = isatty(STDERR_FILENO);
  const auto interval = terminal ? std::chrono::milliseconds(250) : std::chrono::seconds(5);
  auto next = Clock::now() + interval;
  while (!done) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Asked again until the engine ends: a stop that comes before the transfer has started
    // would otherwise be missed. The next run resumes where this one stopped.
    if (g_interrupted) engine->Stop();
    if (Clock::now() >= next && !done) {
      ShowProgress(*engine, terminal);
      next = Clock::now() + interval;
    }
  }
  worker.join();
  if (terminal) std::fprintf(stderr, "\n");

  if (engine->IsSucceeded()) {
    std::printf("downloaded %s%s (%llu bytes)\n", folder.c_str(), target.c_str(),
                static_cast<unsigned long long>(engine->GetTotalSize()));
    return 0;
  }
  const int kind = engine->GetErrorKind();
  std::fprintf(stderr,
               "liveupdate-tool: download failed: %s (error kind %d); downloader error %d: %s; "
               "transfer error %d\n",
               ErrorKindText(kind), kind, engine->GetDownloaderError(),
               engine->GetDownloaderErrorText().c_str(), engine->GetTransferError());
  std::fprintf(stderr, "liveupdate-tool: the library's log is %sutilities.log\n",
               logFolder.c_str());
  return 1;
}

const CommandRegistration kDownload{
    "download", "CFG_URL DESTDIR TARGET  fetch TARGET with the download engine and the utility "
                "library; Ctrl-C stops, a later run resumes",
    &RunDownload};

}  // namespace
