#pragma once
// The downloader object handed out by the factory.
//
// A transfer runs on a worker thread of its own. The target is fetched in parallel byte ranges
// (segments) with libcurl's multi interface, each range from one source; a range whose source
// fails moves to the next source. The bytes go into target + ".part" (sized to the whole file at
// the start); target + ".state" records which bytes are present, so that a transfer stopped or
// killed midway resumes without fetching them again. Only a complete file whose size and
// SHA-256 check out is renamed to the target. Progress, status, errors and the report are
// answered from any thread: counters are atomics, the report is copied under a short lock that
// is never held across I/O.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tavcommon/utility_abi.h"

namespace utilities {

// What the report tells, kept up to date by the worker.
struct ReportState {
  struct Source {
    std::string url;
    bool amazon = false;
    std::int64_t bytes = 0;  // delivered and written
  };
  std::vector<Source> sources;
  int curlError = 0;
  std::string lastFailLink;
  std::string repairLink;
};

// The state the worker shares with the callers' threads.
struct SharedProgress {
  std::atomic<bool> stop{false};
  std::atomic<int> status{kDownloaderIdle};
  std::atomic<int> error{kDownloaderOk};
  std::atomic<int> transferError{0};
  std::atomic<std::int64_t> downloaded{0};
  std::atomic<std::int64_t> total{0};
  std::mutex reportMutex;
  ReportState report;       // under reportMutex
  std::string errorDetail;  // under reportMutex: the error text with its cause in words
};

class Downloader final : public ITavDownloader {
 public:
  Downloader() = default;
  ~Downloader();

  void TAV_UTILITY_CALL Release() override;
  int TAV_UTILITY_CALL Init() override;
  int TAV_UTILITY_CALL Start(const char* cfgPath, const char* targetPath) override;
  void TAV_UTILITY_CALL Stop() override;
  int TAV_UTILITY_CALL IsRunning() override;
  int TAV_UTILITY_CALL GetProgress(std::int64_t* downloaded, std::int64_t* total) override;
  int TAV_UTILITY_CALL GetStatus() override;
  int TAV_UTILITY_CALL GetErrorCode() override;
  const char* TAV_UTILITY_CALL GetErrorText() override;
  int TAV_UTILITY_CALL GetTransferError() override;
  void TAV_UTILITY_CALL GetReport(DownloadReport* report) override;

 private:
  std::mutex m_controlMutex;  // serialises Start, Stop and Release
  std::thread m_worker;
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_started{false};
  SharedProgress m_shared;
  std::string m_errorText;  // what GetErrorText handed out last
};

// The fixed text of a DownloaderError.
const char* DownloaderErrorText(int code);

}  // namespace utilities
