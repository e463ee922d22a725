/*
 * Runs one transfer at a time on a worker thread and answers the caller's questions from state
 * shared with it. Start resets the counters and errors and launches a Transfer, which reports
 * through m_shared; the getters read atomics or copy under reportMutex, so they do not wait for
 * the download. Start and Stop hold m_controlMutex, which the worker never takes, so Stop can join
 * it under that lock. After a run has ended, Start may be called again on the same object.
 */
#include "utilities/downloader.h"

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>

#include "utilities/transfer.h"

namespace utilities {
namespace {

// Copies `text` into a fixed field, cut to leave room for the terminating zero.
template <std::size_t N>
void CopyField(char (&field)[N], const std::string& text) {
  const std::size_t length = std::min(text.size(), N - 1);
  std::memcpy(field, text.data(), length);
  field[length] = '\0';
}

// A JSON array of the URLs that fits a field of N bytes; URLs that do not fit are left out.
template <std::size_t N>
void CopyUrlArray(char (&field)[N], const std::vector<std::string>& urls) {
  nlohmann::json array = nlohmann::json::array();
  std::string text = array.dump();
  for (const std::string& url : urls) {
    array.push_back(url);
    std::string longer = array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The text kept is the last complete array that leaves room for the zero byte. With N = 20,
    // one plain 10-character URL gives 14 characters; a second gives 27 and ends the loop, so
    // later URLs are left out too.
    if (longer.size() >= N) break;
    text = std::move(longer);
  }
  CopyField(field, text);
}

}  // namespace

const char* DownloaderErrorText(int code) {
  switch (code) {
    case kDownloaderOk:
      return "no error";
    case kDownloaderBadArguments:
      return "missing path, or a download is already running";
    case kDownloaderBadConfig:
      return "the download configuration is unreadable or incomplete";
    case kDownloaderFileError:
      return "the downloaded data cannot be written";
    case kDownloaderAllSourcesFailed:
      return "every download source failed";
    case kDownloaderSizeMismatch:
      return "the file at the source has another size";
    case kDownloaderHashMismatch:
      return "the SHA-256 of the downloaded file does not match";
    case kDownloaderSignatureFailed:
      return "the signature file cannot be fetched";
    case kDownloaderStoppedByCaller:
      return "stopped";
    case kDownloaderInternalError:
      return "the transfer library cannot be set up";
    default:
      return "unknown error";
  }
}

// Destroying a joinable std::thread would terminate the process, so the worker is stopped and
// joined first.
Downloader::~Downloader() { Stop(); }

void Downloader::Release() { delete this; }

int Downloader::Init() { return 0; }

int Downloader::Start(const char* cfgPath, const char* targetPath) {
  std::lock_guard<std::mutex> lock(m_controlMutex);
  if (m_running) return kDownloaderBadArguments;
  // A finished worker stays joinable, and assigning a new thread over it would terminate the
  // process.
  if (m_worker.joinable()) m_worker.join();
  m_shared.error = kDownloaderOk;
  m_shared.transferError = 0;
  m_shared.downloaded = 0;
  m_shared.total = 0;
  {
    std::lock_guard<std::mutex> detailLock(m_shared.reportMutex);
    m_shared.errorDetail.clear();
  }
  m_started = true;
  if (!cfgPath || !*cfgPath || !targetPath || !*targetPath) {
    m_shared.error = kDownloaderBadArguments;
    m_shared.status = kDownloaderFailed;
    return kDownloaderBadArguments;
  }
  m_shared.stop = false;
  m_shared.status = kDownloaderRunning;
  // Must be set before the thread starts: a fast worker could otherwise clear it first, and the
  // object would count as running for good.
  m_running = true;
  // The paths are copied because the caller's pointers may not outlive Start.
  m_worker = std::thread([this, cfg = std::string(cfgPath), target = std::string(targetPath)] {
    Transfer(m_shared, cfg, target).Run();
    m_running = false;
  });
  return kDownloaderOk;
}

void Downloader::Stop() {
  std::lock_guard<std::mutex> lock(m_controlMutex);
  // Only a request: the worker polls the flag and ends, and the join waits for that.
  m_shared.stop = true;
  if (m_worker.joinable()) m_worker.join();
}

int Downloader::IsRunning() { return m_running ? 1 : 0; }

// The two counters are read one after the other, not as one snapshot, and downloaded can fall when
// the worker drops bytes.
int Downloader::GetProgress(std::int64_t* downloaded, std::int64_t* total) {
  if (!m_started) return -1;
  if (downloaded) *downloaded = m_shared.downloaded;
  if (total) *total = m_shared.total;
  return 0;
}

int Downloader::GetStatus() { return m_shared.status; }

int Downloader::GetErrorCode() { return m_shared.error; }

// The fixed text of the error code, followed by its cause (the source, and libcurl's message,
// the HTTP status or the piece that did not match) when the run knows one. Valid until the
// next call.
const char* Downloader::GetErrorText() {
  std::lock_guard<std::mutex> lock(m_shared.reportMutex);
  m_errorText =
      m_shared.errorDetail.empty() ? DownloaderErrorText(m_shared.error) : m_shared.errorDetail;
  return m_errorText.c_str();
}

int Downloader::GetTransferError() { return m_shared.transferError; }

void Downloader::GetReport(DownloadReport* report) {
  if (!report) return;
  std::memset(report, 0, sizeof(*report));
  std::lock_guard<std::mutex> lock(m_shared.reportMutex);
  const ReportState& state = m_shared.report;
  // Before a worker has published its sources the report stays all zero.
  if (state.sources.empty()) return;
  std::vector<std::string> all;
  std::vector<std::string> used;
  std::int64_t amazonBytes = 0;
  for (const auto& source : state.sources) {
    all.push_back(source.url);
    if (source.bytes > 0) used.push_back(source.url);
    if (source.amazon && source.bytes > 0) {
      report->amazonUsed = true;
      amazonBytes += source.bytes;
    }
  }
  CopyUrlArray(report->allUrls, all);
  CopyUrlArray(report->usedUrls, used);
  // Whole KiB, rounded down: 1000 bytes give 0 although amazonUsed is true.
  report->amazonKb = amazonBytes / 1024;
  report->hideErrors = state.lastFailLink.empty();
  report->curlError = state.curlError;
  CopyField(report->lastFailLink, state.lastFailLink);
  CopyField(report->repairLink, state.repairLink);
}

}  // namespace utilities
