#pragma once
// One run of the downloader on its worker thread: plan or resume the byte ranges, fetch them,
// verify, and move the result into place. Publishes everything through SharedProgress.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "utilities/download_config.h"
#include "utilities/downloader.h"

namespace utilities {

class Transfer {
 public:
  Transfer(SharedProgress& shared, std::string cfgPath, std::string targetPath);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Runs to the end and leaves the final status and error in SharedProgress.
  void Run();

 private:
  struct Segment;
  using Clock = std::chrono::steady_clock;

  bool Prepare();
  bool LoadState();
  void SaveState();
  void PlanFresh();
  int Fetch();  // kDownloaderOk when every byte is present
  void StartIdleSegments();
  int ActiveRequests() const;
  std::int64_t ContiguousBytes() const;
  bool Flush(Segment& segment);
  void RecycleBuffer(Segment& segment);
  void SplitForIdleSlots();
  bool Launch(Segment& segment);
  int HandleFinishedRequests();
  void RequestFailed(Segment& segment, int curlCode);
  void CollapseToOneStream();
  void AbortAllRequests();
  void AccountBytes(Segment& segment);
  int NextLiveSource(int after) const;
  int Verify();
  void HashLoop();
  void StopHasher();
  int FetchSignature();
  int Finish();
  void Fail(int error);

  static std::size_t OnWrite(char* data, std::size_t size, std::size_t count, void* context);
  std::size_t Write(Segment& segment, const char* data, std::size_t length);
  bool AcceptResponse(Segment& segment);

  SharedProgress& m_shared;
  const std::string m_cfgPath;
  const std::string m_targetPath;
  const std::string m_partPath;
  const std::string m_statePath;
  DownloadConfig m_config;

  struct SourceHealth {
    int failures = 0;
    bool dead = false;
  };
  std::vector<SourceHealth> m_health;
  std::vector<std::unique_ptr<Segment>> m_segments;  // ordered by begin, gapless
  std::vector<std::vector<char>> m_spareBuffers;     // emptied write buffers for reuse
  void* m_multi = nullptr;
  int m_fd = -1;
  bool m_oneStream = false;       // ranges are not used (one segment, or a server ignores them)
  int m_collapseSource = -1;      // a source that ignored a range request, when >= 0
  bool m_sizeMismatchSeen = false;
  int m_fatalError = kDownloaderOk;

  // The SHA-256 is computed by a thread of its own that follows the bytes present from the
  // start of the file on, so that little is left to hash when the last byte arrives.
  std::thread m_hasher;
  std::atomic<std::int64_t> m_contiguous{0};
  std::atomic<bool> m_hasherStop{false};
  std::string m_digestHex;  // written by the hasher, read after it has ended
};

}  // namespace utilities
