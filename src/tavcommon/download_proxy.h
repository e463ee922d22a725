#pragma once
// The download task engine: fetches a download configuration file, checks that the target fits
// on the disk, clears an old copy of the target and lets the utility library's downloader
// fetch it, waiting for the end. Progress, speed and error details can be read from another
// thread while Download runs.

#include <cstdint>
#include <memory>
#include <string>

#include "tavcommon/utility_abi.h"

struct DownloadTaskParams {
  std::string strDownloadFolder;  // receives the configuration file and the target; ends in a
                                  // path separator
  std::string strTargetFileName;
  std::string strCfgUrl;
  std::string strCfgFileName;
};

// Error kinds (GetErrorKind).
enum DownloadErrorKind {
  kDownloadErrorNone = 0,        // also: size 0, no downloader, the downloader failed
  kDownloadErrorNoSpace = 1,
  kDownloadErrorCfgFetch = 2,    // GetTransferError has the libcurl code of the fetch
  kDownloadErrorCfgIncomplete = 3,
};

class IDownloadProxy {
 public:
  virtual void Download() = 0;                      // runs the whole task, blocking
  virtual void Stop() = 0;
  virtual int GetPercent() = 0;                     // -1 while no progress is known
  virtual bool IsSucceeded() = 0;
  virtual double GetSpeed() = 0;                    // bytes per second since the last call
  virtual bool GetFlag() = 0;                       // always false
  virtual void Reset() = 0;                         // clears the outcome and the speed sample
  virtual int GetErrorKind() = 0;                   // DownloadErrorKind
  virtual std::int64_t GetDownloadedSize() = 0;
  virtual std::uint64_t GetTotalSize() = 0;         // from the configuration file
  virtual int GetDownloaderError() = 0;
  virtual std::string GetDownloaderErrorText() = 0;
  virtual int GetTransferError() = 0;
  // Declared after the operations so that they keep their slots.
  virtual ~IDownloadProxy() = default;
};

class DownloadProxyBase : public IDownloadProxy {
 public:
  bool IsSucceeded() override { return m_bSucceeded; }
  bool GetFlag() override { return false; }
  void Reset() override;

 protected:
  bool m_bSucceeded = false;
  std::uint32_t m_dwLastSampleTick = 0;  // millisecond tick of the last speed sample; 0: none
  std::int64_t m_nLastSampleBytes = 0;
};

class DownloadProxyMulti : public DownloadProxyBase {
 public:
  // Obtains and initialises a downloader from the utility library; without one, every
  // Download fails ("Download error: Init downloader failed." is logged here).
  explicit DownloadProxyMulti(const DownloadTaskParams& task);
  ~DownloadProxyMulti() override;
  DownloadProxyMulti(const DownloadProxyMulti&) = delete;
  DownloadProxyMulti& operator=(const DownloadProxyMulti&) = delete;

  void Download() override;
  void Stop() override;
  int GetPercent() override;
  double GetSpeed() override;
  int GetErrorKind() override { return m_nErrorKind; }
  std::int64_t GetDownloadedSize() override;
  std::uint64_t GetTotalSize() override { return m_uFileSize; }
  int GetDownloaderError() override;
  std::string GetDownloaderErrorText() override;
  int GetTransferError() override;

  // The downloader's report; all zero without a downloader.
  DownloadReport GetReport();

 private:
  bool FetchCfgFile(const std::string& cfgPath);
  bool ReadTotalSize(const std::string& cfgPath);
  void ClearOldTarget(const std::string& targetPath);
  // Downloaded and total bytes; false while the downloader reports none.
  bool QueryProgress(std::int64_t& downloaded, std::int64_t& total);

  DownloadTaskParams m_task;
  ITavDownloader* m_pDownloader = nullptr;
  int m_nErrorKind = kDownloadErrorNone;
  std::uint64_t m_uFileSize = 0;
  int m_nCfgTransferError = 0;
};

// Whether the file system of `folder` has `neededMiB` MiB free. A network path (two leading
// separators) is not checked.
bool HasEnoughFreeSpace(const std::string& folder, std::uint64_t neededMiB);

// Kind 1 makes a DownloadProxyMulti; any other kind makes nothing.
constexpr int kDownloadProxyMulti = 1;
std::unique_ptr<IDownloadProxy> CreateDownloadProxy(int kind, const DownloadTaskParams& task);
