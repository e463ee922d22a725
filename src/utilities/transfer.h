#pragma once
// One run of the downloader on its worker thread: plan or resume the byte ranges, fetch them,
// verify, and move the result into place. Publishes everything through SharedProgress.
//
// Every answer is checked before a byte of it is taken: a 206 only when its Content-Range is
// exactly the range asked for and names the configured size; a 200 only as the whole file,
// when its length (declared, or counted to the end when none is declared) is the configured
// size. With piece hashes, each piece is hashed as its bytes arrive and checked the moment it
// is complete; a source that serves a bad piece is dropped for this download and the piece is
// fetched again elsewhere. Only bytes of checked answers (and, with pieces, of checked pieces)
// count as present, reach the whole-file hash, or are recorded in the state file.
//
// Failures of one source are counted as events: all its failures within one second are one
// event (a network drop cuts every parallel request at once); the source waits 1, 2, 4... s
// (at most 30 s) before it is asked again and is dropped at its third event in a row. A
// request that completes its range, or delivers a megabyte, makes the source healthy again.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tavcommon/platform/file_handle.h"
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
  int VerifyKeptPieces();
  void SaveState();
  void PlanFresh();
  int Fetch();  // kDownloaderOk when every byte is present
  void StartIdleSegments();
  int PickSource(int preferred, Clock::time_point now) const;
  int ActiveRequests() const;
  std::int64_t ContiguousBytes() const;
  bool Flush(Segment& segment);
  void RollBack(Segment& segment, std::int64_t position);
  void RecycleBuffer(Segment& segment);
  void SplitForIdleSlots();
  bool Launch(Segment& segment);
  bool RestartPieceHash(Segment& segment);
  bool HashPieces(Segment& segment, const char* data, std::int64_t length, std::int64_t position,
                  std::int64_t& badPieceStart);
  int HandleFinishedRequests();
  int FinishRequest(Segment& segment, int curlCode);
  void RequestFailed(Segment& segment, int curlCode);
  void RecordFailure(int source, const std::string& cause, bool fatal);
  void CollapseToOneStream();
  void AbortAllRequests();
  void EndRequest(Segment& segment);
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
  void Take(Segment& segment, const char* data, std::int64_t length);

  SharedProgress& m_shared;
  const std::string m_cfgPath;
  const std::string m_targetPath;
  const std::string m_partPath;
  const std::string m_statePath;
  DownloadConfig m_config;

  struct SourceHealth {
    int events = 0;                  // failure events since the source last did well
    Clock::time_point eventStart{};  // when the current event began
    Clock::time_point notBefore{};   // not asked again before this
    bool dead = false;
  };
  std::vector<SourceHealth> m_health;
  std::string m_lastCause;  // the last failure in words, for the error text
  std::vector<std::unique_ptr<Segment>> m_segments;  // ordered by begin, gapless
  std::vector<std::vector<char>> m_spareBuffers;     // emptied write buffers for reuse
  void* m_multi = nullptr;
  FileHandle m_file;
  bool m_oneStream = false;   // ranges are not used (one segment, or a server ignores them)
  int m_collapseSource = -1;  // a source that ignored a range request, when >= 0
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
