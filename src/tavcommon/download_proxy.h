#pragma once
// The download task engine: fetches a download configuration file, checks that the target fits
// on the disk, clears an old copy of the target and lets the utility library's downloader
// fetch it, waiting for the end.
//
// Threads: Download runs on one worker thread. Stop, the progress questions (GetPercent,
// GetDownloadedSize, GetTotalSize, GetSpeed) and the outcome questions may be asked from any
// other thread meanwhile: every field they read is atomic, and the downloader answers its own
// questions from any thread. Stop ends Download within a second at every stage (configuration
// fetch, transfer, signature fetch, hashing). The speed sample is meant for one polling thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "tavcommon/release_binding.h"
#include "tavcommon/utility_abi.h"

struct DownloadTaskParams {
  std::string strDownloadFolder;  // receives the configuration file and the target; ends in a
                                  // path separator
  std::string strTargetFileName;
  std::string strCfgUrl;
  std::string strCfgFileName;
  // The release the configuration must name (release_binding.h); with an empty client nothing
  // is compared (the command-line tool's downloads). Whenever the settings name the vendor,
  // the configuration must also carry the vendor's signature, fetched from strCfgUrl + ".p7s".
  ReleaseTarget release;
};

// Error kinds (GetErrorKind).
enum DownloadErrorKind {
  kDownloadErrorNone = 0,  // also: size 0, no downloader, the downloader failed
  kDownloadErrorNoSpace = 1,
  kDownloadErrorCfgFetch = 2,  // GetTransferError has the libcurl code of the fetch
  kDownloadErrorCfgIncomplete = 3,
  kDownloadErrorCfgRefused = 4,  // unsigned, signed by a stranger, or for another release
};

class IDownloadProxy {
 public:
  virtual void Download() = 0;  // runs the whole task, blocking
  virtual void Stop() = 0;
  virtual int GetPercent() = 0;  // -1 while no progress is known
  virtual bool IsSucceeded() = 0;
  virtual double GetSpeed() = 0;   // bytes per second since the last call
  virtual bool GetFlag() = 0;      // always false
  virtual void Reset() = 0;        // clears the outcome and the speed sample
  virtual int GetErrorKind() = 0;  // DownloadErrorKind
  virtual std::int64_t GetDownloadedSize() = 0;
  virtual std::uint64_t GetTotalSize() = 0;  // from the configuration file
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
  std::atomic<bool> m_bSucceeded{false};
  // Millisecond tick of the last speed sample (0: none) and the bytes then.
  std::atomic<std::uint32_t> m_dwLastSampleTick{0};
  std::atomic<std::int64_t> m_nLastSampleBytes{0};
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

  // Why the last Download failed, in words: the stage, the address, libcurl's message or the
  // HTTP status, or the downloader's own explanation. Empty after a success.
  std::string GetFailureText();

 private:
  // How one fetch of a small file ended.
  struct SmallFetch {
    // libcurl's result; -1 for a failure of no error of libcurl's (no length, an HTTP error
    // status); 0 when the whole file is in place.
    int code = -1;
    long httpStatus = 0;
    // The body went past its bound: it was cut there, and nothing of it kept.
    bool oversized = false;
    bool succeeded() const { return code == 0; }
  };

  bool FetchCfgFile(const std::string& cfgPath);
  // Fetches `url` into the download folder as `fileName`, at most `maxBytes` of it.
  SmallFetch FetchSmallFile(const std::string& url, const std::string& fileName,
                            std::uint64_t maxBytes);
  // The configuration's signature and release names; false (kDownloadErrorCfgRefused, the file
  // and its signature deleted) when they do not hold.
  bool CheckCfgRelease(const std::string& cfgPath);
  bool ReadTotalSize(const std::string& cfgPath);
  void ClearOldTarget(const std::string& targetPath);
  // Downloaded and total bytes; false while the downloader reports none.
  bool QueryProgress(std::int64_t& downloaded, std::int64_t& total);

  DownloadTaskParams m_task;
  ITavDownloader* m_pDownloader = nullptr;  // set at construction, never replaced
  std::atomic<int> m_nErrorKind{kDownloadErrorNone};
  std::atomic<std::uint64_t> m_uFileSize{0};
  std::atomic<int> m_nCfgTransferError{0};
  std::atomic<long> m_nCfgHttpStatus{0};
  std::atomic<bool> m_bStop{false};
  std::atomic<bool> m_bStopped{false};  // the last Download ended because of Stop
  std::mutex m_refusalLock;
  std::string m_strCfgRefusal;  // why the configuration was refused; under m_refusalLock
};

// Whether the file system of `folder` has `neededMiB` MiB free. A network path (two leading
// separators) is not checked.
bool HasEnoughFreeSpace(const std::string& folder, std::uint64_t neededMiB);

// Kind 1 makes a DownloadProxyMulti; any other kind makes nothing.
constexpr int kDownloadProxyMulti = 1;
std::unique_ptr<IDownloadProxy> CreateDownloadProxy(int kind, const DownloadTaskParams& task);
