#include "utilities/transfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tavcommon/platform/digest.h"
#include "tavcommon/platform/file_system.h"
#include "tavcommon/platform/system_error.h"
#include "utilities/data_stats.h"
#include "utilities/library_log.h"

namespace utilities {
namespace {

constexpr std::int64_t kMinSegmentBytes = 64 * 1024;    // no range planned below this
constexpr std::int64_t kMaxChunkBytes = 16 << 20;       // ranges are fetched in this order, so
                                                        // that the file fills from the front
constexpr std::int64_t kMinSplitBytes = 512 * 1024;     // an idle slot takes half of a range
                                                        // only when both halves reach this
constexpr int kMaxSourceEvents = 3;                     // failure events before a source is
                                                        // given up
constexpr auto kEventWindow = std::chrono::seconds(1);  // failures this close are one event:
                                                        // one drop cuts every parallel request
constexpr int kMaxRetryDelaySeconds = 30;               // the back-off 1, 2, 4... s stops here
constexpr std::int64_t kHealthyBytes = 1 << 20;         // a request that delivered this much
                                                        // shows the source works again
constexpr auto kStateSaveInterval = std::chrono::seconds(1);
constexpr int kPollMilliseconds = 100;           // longest wait for a Stop to be seen
constexpr std::size_t kFlushBytes = 1 << 20;     // received bytes are written in blocks
                                                 // of this size: libcurl hands them over
                                                 // in pieces of 16 KiB
constexpr std::size_t kHashReadBytes = 1 << 20;  // small enough to stay in the cache
                                                 // between reading and hashing
constexpr char kStateMagic[] = "liveupdate-download-state 1";

// Feeds `length` bytes of the file from `offset` into `context`; false when they cannot be
// read or `stop` is set.
bool HashFileRange(const FileHandle& file, std::int64_t offset, std::int64_t length,
                   Digest& context, const std::atomic<bool>& stop) {
  std::vector<char> buffer(static_cast<std::size_t>(
      std::min<std::int64_t>(length, static_cast<std::int64_t>(kHashReadBytes))));
  while (length > 0) {
    if (stop) return false;
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(length, buffer.size()));
    const std::int64_t got = file.ReadSomeAt(buffer.data(), want, offset);
    if (got <= 0 || !context.Update(buffer.data(), static_cast<std::size_t>(got))) return false;
    offset += got;
    length -= got;
  }
  return true;
}

// The identity of the content a state file belongs to.
std::string ContentKey(const DownloadConfig& config) {
  std::string key = std::to_string(config.size) + " " +
                    (config.sha256.empty() ? config.sources.front().url : config.sha256);
  if (config.pieceLength > 0) key += " pieces " + std::to_string(config.pieceLength);
  return key;
}

// "bytes A-B/T" of a partial answer; false when the header is missing or malformed.
bool ContentRange(CURL* handle, std::int64_t& first, std::int64_t& last, std::int64_t& total) {
  curl_header* header = nullptr;
  if (curl_easy_header(handle, "Content-Range", 0, CURLH_HEADER, -1, &header) != CURLHE_OK) {
    return false;
  }
  long long a = 0, b = 0, t = 0;
  int consumed = 0;
  if (std::sscanf(header->value, "bytes %lld-%lld/%lld%n", &a, &b, &t, &consumed) != 3 ||
      header->value[consumed] != '\0' || a < 0 || b < a || t <= b) {
    return false;
  }
  first = a;
  last = b;
  total = t;
  return true;
}

}  // namespace

struct Transfer::Segment {
  enum Verdict { kAccepted, kRangeIgnored, kWrongSize, kBadAnswer, kBadPiece };

  Transfer* owner = nullptr;
  std::int64_t begin = 0;
  std::int64_t end = 0;       // exclusive
  std::int64_t done = 0;      // bytes received from begin on, written or still pending
  std::vector<char> pending;  // received bytes not yet written; they end at begin + done
  int source = 0;
  CURL* handle = nullptr;
  std::int64_t requestOffset = 0;
  std::int64_t requestEnd = 0;    // exclusive end of the bytes asked for
  bool ranged = false;            // the request carried a Range header
  std::int64_t streamPos = -1;    // file position of the next byte the response delivers
  std::int64_t requestBytes = 0;  // taken from this request and not yet accounted
  std::int64_t requestTaken = 0;  // taken from this request in all
  // >= 0 while the answer is a whole file without a declared length: the bytes from begin +
  // confirmed on count only once the answer has ended with exactly the configured size.
  std::int64_t confirmed = -1;
  Verdict verdict = kAccepted;
  std::string why;  // the verdict in words
  bool writeFailed = false;
  // The system's words for the failed write.
  std::string writeError;
  std::chrono::steady_clock::time_point lastByteAt{};  // of the running request
  // Piece hashing: the context holds the bytes of the current piece up to pieceHashedTo
  // (absolute; -1 when it must be rebuilt); verifiedTo is the end of the checked pieces.
  std::unique_ptr<Digest> piece;
  std::int64_t pieceHashedTo = -1;
  std::int64_t verifiedTo = 0;

  std::int64_t Remaining() const { return end - begin - done; }
  bool Complete() const { return Remaining() <= 0 && confirmed < 0; }
  // Bytes in the file from begin on.
  std::int64_t Written() const { return done - static_cast<std::int64_t>(pending.size()); }
};

Transfer::Transfer(SharedProgress& shared, std::string cfgPath, std::string targetPath)
    : m_shared(shared),
      m_cfgPath(std::move(cfgPath)),
      m_targetPath(std::move(targetPath)),
      m_partPath(m_targetPath + ".part"),
      m_statePath(m_targetPath + ".state") {}

Transfer::~Transfer() {
  StopHasher();
  AbortAllRequests();
  if (m_multi) curl_multi_cleanup(m_multi);
}

void Transfer::Fail(int error) {
  std::string detail = DownloaderErrorText(error);
  if (!m_lastCause.empty() && error != kDownloaderStoppedByCaller) {
    detail += (error == kDownloaderBadConfig ? ": " : "; last failure: ") + m_lastCause;
  }
  {
    std::lock_guard<std::mutex> lock(m_shared.reportMutex);
    m_shared.errorDetail = detail;
  }
  m_shared.error = error;
  m_shared.status = error == kDownloaderStoppedByCaller ? kDownloaderStopped : kDownloaderFailed;
  Log("download of %s ended: %s", m_targetPath.c_str(), detail.c_str());
}

void Transfer::Run() {
  Log("download start: %s -> %s", m_cfgPath.c_str(), m_targetPath.c_str());
  if (!Prepare()) return;
  int result = VerifyKeptPieces();
  if (result == kDownloaderOk) result = Fetch();
  AbortAllRequests();  // writes what the requests still hold before the state records it
  SaveState();
  if (result == kDownloaderOk) {
    Log("all %" PRIu64 " bytes present, verifying", m_config.size);
    result = Verify();
  }
  StopHasher();
  if (result == kDownloaderOk) result = FetchSignature();
  if (result == kDownloaderOk) result = Finish();
  if (result != kDownloaderOk) {
    Fail(result);
    return;
  }
  m_shared.status = kDownloaderCompleted;
  Log("download complete: %s", m_targetPath.c_str());
}

// Reads the configuration, publishes the report's fixed parts and opens or resumes the
// temporary file.
bool Transfer::Prepare() {
  std::string reason;
  if (!LoadDownloadConfig(m_cfgPath, m_config, reason)) {
    Log("configuration %s rejected: %s", m_cfgPath.c_str(), reason.c_str());
    m_lastCause = reason;
    Fail(kDownloaderBadConfig);
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(m_shared.reportMutex);
    m_shared.report = ReportState();
    for (const DownloadSource& source : m_config.sources) {
      m_shared.report.sources.push_back({source.url, source.kind == "amazon", 0});
    }
    m_shared.report.repairLink = m_config.repairUrl;
  }
  m_health.assign(m_config.sources.size(), SourceHealth());
  m_shared.total = static_cast<std::int64_t>(m_config.size);

  m_multi = curl_multi_init();
  if (!m_multi) {
    Fail(kDownloaderInternalError);
    return false;
  }
  // Separate connections per range, also where a server offers HTTP/2 multiplexing.
  curl_multi_setopt(m_multi, CURLMOPT_PIPELINING, CURLPIPE_NOTHING);

  if (LoadState()) {
    m_file.Open(m_partPath, FileHandle::Access::kReadWrite);
  }
  if (!m_file.IsOpen()) {
    PlanFresh();
    if (!m_file.Open(m_partPath, FileHandle::Access::kCreateReadWrite) ||
        !m_file.SetSize(m_config.size)) {
      Log("cannot create %s: %s", m_partPath.c_str(), LastSystemError().c_str());
      Fail(kDownloaderFileError);
      return false;
    }
  }
  return true;
}

// The file is cut into ranges of at most kMaxChunkBytes (whole pieces when the configuration
// has piece hashes), fetched front to back by up to `segments` requests at a time: the bytes
// present from the start on grow steadily, so the SHA-256 is computed while the transfer runs.
void Transfer::PlanFresh() {
  const auto size = static_cast<std::int64_t>(m_config.size);
  const std::int64_t parallel =
      std::clamp<std::int64_t>(size / kMinSegmentBytes, 1, m_config.segments);
  std::int64_t chunk = std::min((size + parallel - 1) / parallel, kMaxChunkBytes);
  if (m_config.pieceLength > 0) {
    const auto piece = static_cast<std::int64_t>(m_config.pieceLength);
    chunk = std::max<std::int64_t>(1, (chunk + piece - 1) / piece) * piece;
  }
  m_segments.clear();
  for (std::int64_t begin = 0, i = 0; begin < size; begin += chunk, ++i) {
    auto segment = std::make_unique<Segment>();
    segment->owner = this;
    segment->begin = begin;
    segment->verifiedTo = begin;
    segment->end = std::min(begin + chunk, size);
    segment->source = static_cast<int>(i % static_cast<std::int64_t>(m_config.sources.size()));
    m_segments.push_back(std::move(segment));
  }
  m_oneStream = parallel == 1;
  Log("fresh download of %" PRIu64 " bytes: %" PRIu64 " range(s), %" PRId64
      " at a time, from %" PRIu64 " source(s)%s",
      m_config.size, static_cast<std::uint64_t>(m_segments.size()), parallel,
      static_cast<std::uint64_t>(m_config.sources.size()),
      m_config.pieceLength > 0 ? ", piece hashes checked" : "");
}

// Format: the magic line, "key SIZE SHA256-OR-FIRST-URL [pieces LENGTH]", "mode one|ranges",
// then one "segment BEGIN END DONE" line per range. Anything unexpected discards the state.
bool Transfer::LoadState() {
  std::ifstream in(std::filesystem::u8path(m_statePath));  // UTF-8, also on Windows
  FileStatus part;
  if (!in || !QueryEntry(m_partPath, &part) || part.size != m_config.size) {
    return false;
  }
  std::string line;
  if (!std::getline(in, line) || line != kStateMagic) return false;
  if (!std::getline(in, line) || line != "key " + ContentKey(m_config)) return false;
  if (!std::getline(in, line) || (line != "mode one" && line != "mode ranges")) return false;
  const bool oneStream = line == "mode one";
  const auto piece = static_cast<std::int64_t>(m_config.pieceLength);

  std::vector<std::unique_ptr<Segment>> segments;
  std::int64_t expectedBegin = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string word;
    auto segment = std::make_unique<Segment>();
    if (!(fields >> word >> segment->begin >> segment->end >> segment->done) || word != "segment" ||
        segment->begin != expectedBegin || segment->end <= segment->begin || segment->done < 0 ||
        segment->done > segment->end - segment->begin ||
        (piece > 0 && segment->begin % piece != 0)) {
      return false;
    }
    expectedBegin = segment->end;
    segment->owner = this;
    segment->verifiedTo = segment->begin;
    segment->source = static_cast<int>(segments.size() % m_config.sources.size());
    segments.push_back(std::move(segment));
  }
  if (segments.empty() || expectedBegin != static_cast<std::int64_t>(m_config.size) ||
      (oneStream && segments.size() != 1)) {
    return false;
  }
  m_segments = std::move(segments);
  m_oneStream = oneStream;
  std::int64_t present = 0;
  for (const auto& segment : m_segments) present += segment->done;
  Log("resuming %s: %" PRId64 " of %" PRIu64 " bytes present", m_targetPath.c_str(), present,
      m_config.size);
  return true;
}

// With piece hashes, the whole pieces a resumed download keeps are read and checked once
// more; the first bad one and everything after it in its range are fetched again. Then the
// progress counters and the whole-file hasher start from what is present.
int Transfer::VerifyKeptPieces() {
  const auto piece = static_cast<std::int64_t>(m_config.pieceLength);
  if (piece > 0) {
    Digest context(DigestKind::kSha256);
    int checked = 0;
    for (auto& segment : m_segments) {
      std::int64_t at = segment->begin;
      while (true) {
        const std::int64_t pieceEnd =
            std::min(at + piece, static_cast<std::int64_t>(m_config.size));
        if (pieceEnd > segment->begin + segment->done) break;
        unsigned char digest[32];
        if (!HashFileRange(m_file, at, pieceEnd - at, context, m_shared.stop) ||
            !context.Finish(digest)) {
          return m_shared.stop ? kDownloaderStoppedByCaller : kDownloaderFileError;
        }
        if (std::memcmp(digest, m_config.pieces[at / piece].data(), 32) != 0) {
          Log("kept piece %" PRId64 " does not match its hash: fetched again", at / piece);
          segment->done = at - segment->begin;
          break;
        }
        ++checked;
        at = pieceEnd;
        segment->verifiedTo = at;
      }
    }
    if (checked > 0) Log("%d kept piece(s) checked", checked);
  }
  std::int64_t present = 0;
  for (const auto& segment : m_segments) present += segment->done;
  m_shared.downloaded = present;
  m_contiguous = ContiguousBytes();
  if (!m_config.sha256.empty()) m_hasher = std::thread(&Transfer::HashLoop, this);
  return kDownloaderOk;
}

// Records the bytes present; an answer that is not yet confirmed keeps only what was present
// before it.
void Transfer::SaveState() {
  if (m_segments.empty()) return;
  const std::string temporary = m_statePath + ".new";
  {
    std::ofstream out(std::filesystem::u8path(temporary), std::ios::trunc);
    out << kStateMagic << "\nkey " << ContentKey(m_config) << "\nmode "
        << (m_oneStream ? "one" : "ranges") << "\n";
    for (const auto& segment : m_segments) {
      std::int64_t present = segment->Written();
      if (segment->confirmed >= 0) present = std::min(present, segment->confirmed);
      out << "segment " << segment->begin << " " << segment->end << " " << present << "\n";
    }
    if (!out.flush()) return;
  }
  MoveReplacing(temporary, m_statePath);
}

int Transfer::NextLiveSource(int after) const {
  const int count = static_cast<int>(m_health.size());
  for (int step = 1; step <= count; ++step) {
    const int candidate = ((after + step) % count + count) % count;
    if (!m_health[candidate].dead) return candidate;
  }
  return -1;
}

// `preferred` when it is alive and not waiting, else the next such source; -1 when every live
// source waits.
int Transfer::PickSource(int preferred, Clock::time_point now) const {
  const int count = static_cast<int>(m_health.size());
  for (int step = 0; step < count; ++step) {
    const int candidate = (preferred + step) % count;
    const SourceHealth& health = m_health[candidate];
    if (!health.dead && now >= health.notBefore) return candidate;
  }
  return -1;
}

int Transfer::Fetch() {
  auto lastSave = Clock::now();
  while (true) {
    if (m_shared.stop) return kDownloaderStoppedByCaller;
    if (m_collapseSource >= 0) CollapseToOneStream();
    StartIdleSegments();
    if (m_fatalError != kDownloaderOk) return m_fatalError;

    bool allComplete = true;
    bool anyActive = false;
    for (const auto& segment : m_segments) {
      allComplete = allComplete && segment->Complete();
      anyActive = anyActive || segment->handle;
    }
    if (allComplete) return kDownloaderOk;
    if (!anyActive && NextLiveSource(-1) < 0) {
      return m_sizeMismatchSeen ? kDownloaderSizeMismatch : kDownloaderAllSourcesFailed;
    }

    int running = 0;
    curl_multi_perform(m_multi, &running);
    const int before = ActiveRequests();
    const int error = HandleFinishedRequests();
    if (error != kDownloaderOk) return error;
    m_contiguous = ContiguousBytes();
    if (Clock::now() - lastSave >= kStateSaveInterval) {
      SaveState();
      lastSave = Clock::now();
    }
    // A request that just ended leaves a slot to fill (or the file complete): no waiting for
    // the other connections first.
    if (ActiveRequests() < before) continue;
    curl_multi_poll(m_multi, nullptr, 0, kPollMilliseconds, nullptr);
  }
}

int Transfer::ActiveRequests() const {
  int active = 0;
  for (const auto& segment : m_segments) active += segment->handle ? 1 : 0;
  return active;
}

// Starts waiting ranges, front first, up to the number of parallel requests.
void Transfer::StartIdleSegments() {
  const int limit = m_oneStream ? 1 : m_config.segments;
  int active = ActiveRequests();
  const auto now = Clock::now();
  for (auto& segment : m_segments) {
    if (active >= limit) return;
    if (segment->Complete() || segment->handle) continue;
    const int source = PickSource(segment->source, now);
    if (source < 0) return;  // every live source waits out its back-off
    segment->source = source;
    if (!Launch(*segment)) return;
    ++active;
  }
  SplitForIdleSlots();
}

// Bytes in the file from its start on that are settled: not part of an unconfirmed answer
// and, with piece hashes, in checked pieces.
std::int64_t Transfer::ContiguousBytes() const {
  std::int64_t prefix = 0;
  for (const auto& segment : m_segments) {
    if (segment->begin != prefix) break;
    std::int64_t settled = segment->Written();
    if (segment->confirmed >= 0) settled = std::min(settled, segment->confirmed);
    if (m_config.pieceLength > 0) settled = std::min(settled, segment->verifiedTo - segment->begin);
    prefix += settled;
    if (prefix < segment->end) break;
  }
  return prefix;
}

// Writes the segment's pending bytes. When that fails they are dropped from `done` again, so
// that `done` never counts bytes that are neither in the file nor pending.
bool Transfer::Flush(Segment& segment) {
  if (segment.pending.empty()) return true;
  const auto length = static_cast<std::int64_t>(segment.pending.size());
  const bool written =
      m_file.WriteAt(segment.pending.data(), static_cast<std::size_t>(length),
                     static_cast<std::uint64_t>(segment.begin + segment.Written()));
  if (!written) {
    segment.writeFailed = true;
    segment.writeError = LastSystemError();
    segment.done -= length;
    m_shared.downloaded -= length;
  }
  segment.pending.clear();
  return written;
}

// Forgets the bytes from `position` (absolute) on: they are dropped from the pending buffer,
// and those already written stay in the file uncounted until they are overwritten.
void Transfer::RollBack(Segment& segment, std::int64_t position) {
  const std::int64_t keep = std::max<std::int64_t>(0, position - segment.begin);
  if (keep >= segment.done) return;
  const std::int64_t written = segment.Written();
  if (keep >= written) {
    segment.pending.resize(static_cast<std::size_t>(keep - written));
  } else {
    segment.pending.clear();
  }
  const std::int64_t dropped = segment.done - keep;
  segment.done = keep;
  m_shared.downloaded -= dropped;
  const std::int64_t unaccounted = std::min(dropped, segment.requestBytes);
  segment.requestBytes -= unaccounted;
  segment.requestTaken -= std::min(dropped, segment.requestTaken);
  segment.pieceHashedTo = -1;
}

// Keeps the written-out buffer of a finished request for the next one, so that fresh memory is
// not touched for every range.
void Transfer::RecycleBuffer(Segment& segment) {
  if (segment.pending.capacity() == 0) return;
  m_spareBuffers.push_back(std::move(segment.pending));
  segment.pending = std::vector<char>();
}

// When a range is done while others still run, the largest running range gives its upper half
// (cut at a piece boundary when there are pieces) to a new request, so that every slot keeps
// working until the end.
void Transfer::SplitForIdleSlots() {
  if (m_oneStream) return;
  const auto piece = static_cast<std::int64_t>(m_config.pieceLength);
  while (true) {
    int busy = 0;
    Segment* largest = nullptr;
    for (auto& segment : m_segments) {
      if (segment->Complete()) continue;
      ++busy;
      if (segment->handle && (!largest || segment->Remaining() > largest->Remaining())) {
        largest = segment.get();
      }
    }
    if (busy >= m_config.segments || !largest || largest->Remaining() < 2 * kMinSplitBytes) {
      return;
    }
    const int next = NextLiveSource(largest->source);
    const int source = next < 0 ? -1 : PickSource(next, Clock::now());
    if (source < 0) return;
    const std::int64_t from = largest->begin + largest->done;
    std::int64_t cut = from + largest->Remaining() / 2;
    if (piece > 0) cut = cut / piece * piece;
    if (cut <= from || largest->end - cut < kMinSplitBytes) return;
    auto upper = std::make_unique<Segment>();
    upper->owner = this;
    upper->end = largest->end;
    upper->begin = cut;
    upper->verifiedTo = cut;
    upper->source = source;
    largest->end = upper->begin;  // its running request stops writing at the new end
    Segment& added = *upper;
    const auto position = std::find_if(m_segments.begin(), m_segments.end(),
                                       [&](const auto& s) { return s->begin > added.begin; });
    m_segments.insert(position, std::move(upper));
    if (!Launch(added)) return;
  }
}

// Brings the segment's piece context to the request's first byte: a request that starts
// inside a piece (a resumed or retried range) hashes that piece's bytes already in the file.
bool Transfer::RestartPieceHash(Segment& segment) {
  const auto piece = static_cast<std::int64_t>(m_config.pieceLength);
  if (piece == 0) return true;
  const std::int64_t at = segment.requestOffset;
  if (segment.piece && segment.pieceHashedTo == at) return true;
  const std::int64_t pieceStart = at / piece * piece;
  segment.piece = std::make_unique<Digest>(DigestKind::kSha256);  // a fresh digest
  if (!HashFileRange(m_file, pieceStart, at - pieceStart, *segment.piece, m_shared.stop)) {
    return false;
  }
  segment.pieceHashedTo = at;
  segment.verifiedTo = std::max(segment.verifiedTo, pieceStart);
  return true;
}

bool Transfer::Launch(Segment& segment) {
  segment.requestOffset = segment.begin + segment.done;
  segment.requestEnd = m_oneStream ? static_cast<std::int64_t>(m_config.size) : segment.end;
  if (!RestartPieceHash(segment)) {
    if (!m_shared.stop) m_fatalError = kDownloaderFileError;
    return false;
  }
  CURL* handle = curl_easy_init();
  if (!handle) {
    m_fatalError = kDownloaderInternalError;
    return false;
  }
  segment.streamPos = -1;
  segment.requestBytes = segment.requestTaken = 0;
  segment.confirmed = -1;
  segment.verdict = Segment::kAccepted;
  segment.why.clear();
  segment.writeFailed = false;
  segment.writeError.clear();
  segment.lastByteAt = Clock::now();
  segment.handle = handle;

  const std::string& url = m_config.sources[segment.source].url;
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_PRIVATE, &segment);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Transfer::OnWrite);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &segment);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(m_config.stallSeconds));
  curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, 512L * 1024L);
  ApplyTlsOptions(handle);
  segment.ranged = !(m_oneStream && segment.requestOffset == 0);
  if (segment.ranged) {
    const std::string range = std::to_string(segment.requestOffset) + "-" +
                              (m_oneStream ? std::string() : std::to_string(segment.end - 1));
    curl_easy_setopt(handle, CURLOPT_RANGE, range.c_str());  // copied by libcurl
  }
  curl_multi_add_handle(m_multi, handle);
  return true;
}

void Transfer::AccountBytes(Segment& segment) {
  if (segment.requestBytes == 0) return;
  std::lock_guard<std::mutex> lock(m_shared.reportMutex);
  m_shared.report.sources[segment.source].bytes += segment.requestBytes;
  segment.requestBytes = 0;
}

void Transfer::AbortAllRequests() {
  for (auto& segment : m_segments) {
    if (!segment->handle) continue;
    // An unconfirmed answer cut short keeps nothing.
    EndRequest(*segment);
  }
}

// Ends the segment's request: bytes of an answer not yet confirmed are taken back, the rest
// is written, and the handle goes.
void Transfer::EndRequest(Segment& segment) {
  if (segment.confirmed >= 0) {
    RollBack(segment, segment.begin + segment.confirmed);
    segment.confirmed = -1;
  }
  Flush(segment);
  RecycleBuffer(segment);
  curl_multi_remove_handle(m_multi, segment.handle);
  curl_easy_cleanup(segment.handle);
  segment.handle = nullptr;
  AccountBytes(segment);
}

int Transfer::HandleFinishedRequests() {
  int remaining = 0;
  while (CURLMsg* message = curl_multi_info_read(m_multi, &remaining)) {
    if (message->msg != CURLMSG_DONE) continue;
    Segment* segment = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &segment);
    const int error = FinishRequest(*segment, message->data.result);
    if (error != kDownloaderOk) return error;
  }
  // A request without a byte for the stall time is ended here: libcurl's own low-speed check
  // averages over several seconds and would let it hang on much longer.
  const auto now = Clock::now();
  for (auto& segment : m_segments) {
    if (segment->handle &&
        now - segment->lastByteAt >= std::chrono::seconds(m_config.stallSeconds)) {
      const int error = FinishRequest(*segment, CURLE_OPERATION_TIMEDOUT);
      if (error != kDownloaderOk) return error;
    }
  }
  return kDownloaderOk;
}

// Judges a request that has ended with `code`, keeps what it may keep and counts a failure.
int Transfer::FinishRequest(Segment& request, int curlCode) {
  const auto code = static_cast<CURLcode>(curlCode);
  Segment* segment = &request;
  long status = 0;
  curl_easy_getinfo(segment->handle, CURLINFO_RESPONSE_CODE, &status);

  // A whole-file answer without a declared length is judged by its counted length.
  if (segment->confirmed >= 0 && segment->verdict == Segment::kAccepted && code == CURLE_OK) {
    if (segment->streamPos == static_cast<std::int64_t>(m_config.size)) {
      segment->confirmed = -1;
    } else {
      segment->verdict = Segment::kBadAnswer;
      segment->why = "answered " + std::to_string(std::max<std::int64_t>(0, segment->streamPos)) +
                     " bytes without a declared length; the file has " +
                     std::to_string(m_config.size);
    }
  }
  EndRequest(*segment);

  if (segment->writeFailed) {
    Log("cannot write %s: %s", m_partPath.c_str(), segment->writeError.c_str());
    m_lastCause = "cannot write " + m_partPath;
    return kDownloaderFileError;
  }
  if (segment->verdict == Segment::kRangeIgnored) {
    m_collapseSource = segment->source;
  } else if (segment->verdict == Segment::kAccepted && segment->Complete()) {
    m_health[segment->source].events = 0;
  } else {
    if (segment->verdict == Segment::kAccepted && segment->why.empty()) {
      if (code == CURLE_HTTP_RETURNED_ERROR) {
        segment->why = "HTTP status " + std::to_string(status);
      } else if (code == CURLE_OPERATION_TIMEDOUT) {
        segment->why = "stalled: no byte for " + std::to_string(m_config.stallSeconds) + " s";
      } else {
        segment->why = curl_easy_strerror(code == CURLE_OK ? CURLE_PARTIAL_FILE : code);
      }
    }
    RequestFailed(*segment, code == CURLE_OK ? CURLE_PARTIAL_FILE : code);
  }
  return kDownloaderOk;
}

void Transfer::RequestFailed(Segment& segment, int curlCode) {
  const std::string& url = m_config.sources[segment.source].url;
  const bool badPiece = segment.verdict == Segment::kBadPiece;
  const bool wrongSize = segment.verdict == Segment::kWrongSize;
  const std::string cause = badPiece ? segment.why + " from " + url : url + ": " + segment.why;
  Log("range %" PRId64 "-%" PRId64 " failed: %s", segment.requestOffset, segment.requestEnd,
      cause.c_str());
  {
    std::lock_guard<std::mutex> lock(m_shared.reportMutex);
    m_shared.report.curlError = curlCode;
    m_shared.report.lastFailLink = url;
  }
  m_shared.transferError = curlCode;
  m_sizeMismatchSeen = m_sizeMismatchSeen || wrongSize;
  // A source that delivered a good part of its range before it broke is working again.
  if (segment.requestTaken >= kHealthyBytes) m_health[segment.source].events = 0;
  // Wrong content, another file, or an HTTP error answer: this source is not asked again.
  RecordFailure(segment.source, cause,
                badPiece || wrongSize || curlCode == CURLE_HTTP_RETURNED_ERROR);
  const int next = NextLiveSource(segment.source);
  if (next >= 0) segment.source = next;
}

void Transfer::RecordFailure(int source, const std::string& cause, bool fatal) {
  m_lastCause = cause;
  SourceHealth& health = m_health[source];
  const auto now = Clock::now();
  if (health.events == 0 || now - health.eventStart >= kEventWindow) {
    ++health.events;
    health.eventStart = now;
    const int delay = std::min(kMaxRetryDelaySeconds, 1 << std::min(health.events - 1, 5));
    health.notBefore = now + std::chrono::seconds(delay);
  }
  if (fatal || health.events >= kMaxSourceEvents) {
    if (!health.dead)
      Log("source %s dropped: %s", m_config.sources[source].url.c_str(), cause.c_str());
    health.dead = true;
  }
}

// A server answered a range request with the whole file: ranges are given up, and one stream
// fetches the file from that server, skipping the bytes already present from the start on.
void Transfer::CollapseToOneStream() {
  AbortAllRequests();
  const std::int64_t prefix = ContiguousBytes();
  auto whole = std::make_unique<Segment>();
  whole->owner = this;
  whole->end = static_cast<std::int64_t>(m_config.size);
  whole->done = prefix;
  whole->verifiedTo = prefix;
  whole->source = m_collapseSource;
  m_segments.clear();
  m_segments.push_back(std::move(whole));
  m_shared.downloaded = prefix;
  m_oneStream = true;
  Log("%s ignores byte ranges: one stream from byte %" PRId64,
      m_config.sources[m_collapseSource].url.c_str(), prefix);
  m_collapseSource = -1;
}

std::size_t Transfer::OnWrite(char* data, std::size_t size, std::size_t count, void* context) {
  auto* segment = static_cast<Segment*>(context);
  return segment->owner->Write(*segment, data, size * count);
}

// Decides on the first bytes of a response whether it is the answer asked for. False aborts
// the request with the verdict set.
bool Transfer::AcceptResponse(Segment& segment) {
  const auto size = static_cast<std::int64_t>(m_config.size);
  long status = 0;
  curl_easy_getinfo(segment.handle, CURLINFO_RESPONSE_CODE, &status);
  if (status == 206) {
    std::int64_t first = 0, last = 0, total = 0;
    if (!ContentRange(segment.handle, first, last, total)) {
      segment.verdict = Segment::kBadAnswer;
      segment.why = "answered 206 without a valid Content-Range";
      return false;
    }
    if (total != size) {
      segment.verdict = Segment::kWrongSize;
      segment.why =
          "the file there has " + std::to_string(total) + " bytes, not " + std::to_string(size);
      return false;
    }
    if (first != segment.requestOffset || last + 1 != segment.requestEnd) {
      segment.verdict = Segment::kBadAnswer;
      segment.why = "answered bytes " + std::to_string(first) + "-" + std::to_string(last) +
                    " when asked for " + std::to_string(segment.requestOffset) + "-" +
                    std::to_string(segment.requestEnd - 1);
      return false;
    }
    segment.streamPos = first;
    return true;
  }
  if (status != 200) {
    segment.verdict = Segment::kBadAnswer;
    segment.why = "answered HTTP status " + std::to_string(status);
    return false;
  }
  curl_off_t length = -1;
  curl_easy_getinfo(segment.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length >= 0 && length != size) {
    segment.verdict = Segment::kBadAnswer;
    segment.why = "answered 200 with " + std::to_string(length) + " bytes; the file has " +
                  std::to_string(size);
    return false;
  }
  if (segment.ranged && !m_oneStream) {
    segment.verdict = Segment::kRangeIgnored;
    return false;
  }
  segment.streamPos = 0;
  if (length < 0) segment.confirmed = segment.done;
  return true;
}

// Hashes the bytes [position, position + length) into the segment's piece context and checks
// every piece they complete. False at a bad piece, whose start is left in badPieceStart.
bool Transfer::HashPieces(Segment& segment, const char* data, std::int64_t length,
                          std::int64_t position, std::int64_t& badPieceStart) {
  const auto piece = static_cast<std::int64_t>(m_config.pieceLength);
  const auto size = static_cast<std::int64_t>(m_config.size);
  while (length > 0) {
    const std::int64_t index = position / piece;
    const std::int64_t pieceEnd = std::min((index + 1) * piece, size);
    const std::int64_t n = std::min(length, pieceEnd - position);
    segment.piece->Update(data, static_cast<std::size_t>(n));
    position += n;
    data += n;
    length -= n;
    segment.pieceHashedTo = position;
    if (position < pieceEnd) break;
    unsigned char digest[32];
    if (!segment.piece->Finish(digest) ||
        std::memcmp(digest, m_config.pieces[index].data(), 32) != 0) {
      badPieceStart = index * piece;
      segment.verdict = Segment::kBadPiece;
      segment.why = "hash mismatch in piece " + std::to_string(index);
      return false;
    }
    segment.verifiedTo = pieceEnd;
  }
  return true;
}

// Adds accepted bytes to the segment's pending buffer.
void Transfer::Take(Segment& segment, const char* data, std::int64_t length) {
  if (length <= 0) return;
  if (segment.pending.capacity() == 0 && !m_spareBuffers.empty()) {
    segment.pending = std::move(m_spareBuffers.back());
    m_spareBuffers.pop_back();
  }
  segment.pending.reserve(kFlushBytes);
  segment.pending.insert(segment.pending.end(), data, data + length);
  segment.done += length;
  segment.requestBytes += length;
  segment.requestTaken += length;
  m_shared.downloaded += length;
}

std::size_t Transfer::Write(Segment& segment, const char* data, std::size_t length) {
  if (m_shared.stop) return 0;
  segment.lastByteAt = Clock::now();
  if (segment.streamPos < 0 && !AcceptResponse(segment)) return 0;
  const std::int64_t want = segment.begin + segment.done;
  const std::int64_t position = segment.streamPos;
  segment.streamPos += static_cast<std::int64_t>(length);
  if (segment.confirmed >= 0 && segment.streamPos > static_cast<std::int64_t>(m_config.size)) {
    segment.verdict = Segment::kBadAnswer;
    segment.why = "answered more bytes than the file has, without a declared length";
    return 0;
  }
  if (position > want) {  // a gap: the server sent another range than asked for
    segment.verdict = Segment::kBadAnswer;
    segment.why = "answered bytes that do not follow the ones asked for";
    return 0;
  }

  const std::int64_t skip = want - position;  // bytes already present (a whole-file answer)
  if (skip >= static_cast<std::int64_t>(length)) return length;
  const std::int64_t usable =
      std::min<std::int64_t>(static_cast<std::int64_t>(length) - skip, segment.Remaining());
  if (usable > 0) {
    if (m_config.pieceLength > 0) {
      std::int64_t badPieceStart = -1;
      if (!HashPieces(segment, data + skip, usable, want, badPieceStart)) {
        if (badPieceStart > want) {
          Take(segment, data + skip, badPieceStart - want);  // the good pieces before it
        } else {
          RollBack(segment, badPieceStart);
        }
        segment.pieceHashedTo = -1;
        return 0;
      }
    }
    Take(segment, data + skip, usable);
    if ((segment.pending.size() >= kFlushBytes || segment.Remaining() <= 0) &&
        segment.confirmed < 0 && !Flush(segment)) {
      return 0;
    }
    if (segment.pending.size() >= 64 * kFlushBytes && !Flush(segment)) return 0;
  }
  // A range that another request took over ends here; so does a body longer than needed.
  return skip + usable == static_cast<std::int64_t>(length) ? length : 0;
}

int Transfer::Verify() {
  m_shared.status = kDownloaderVerifying;
  FileStatus info;
  if (!m_file.Status(&info) || info.size != m_config.size) {
    return kDownloaderSizeMismatch;
  }
  if (m_config.sha256.empty()) return kDownloaderOk;

  m_contiguous = static_cast<std::int64_t>(m_config.size);
  if (m_hasher.joinable()) m_hasher.join();  // it ends once it has read the whole file
  if (m_shared.stop) return kDownloaderStoppedByCaller;
  if (m_digestHex.empty()) return kDownloaderFileError;
  if (m_digestHex == m_config.sha256) return kDownloaderOk;
  // The bytes on disk are wrong: they must not be resumed or used.
  Log("SHA-256 of %s is %s, expected %s", m_partPath.c_str(), m_digestHex.c_str(),
      m_config.sha256.c_str());
  m_lastCause.clear();
  m_file.Close();
  RemoveFile(m_partPath);
  RemoveFile(m_statePath);
  m_segments.clear();
  return kDownloaderHashMismatch;
}

// Hashes the file front to back as far as its bytes are settled, until the whole file is read
// (m_digestHex set), a read fails, or the transfer is stopped (m_digestHex left empty).
void Transfer::HashLoop() {
  Digest context(DigestKind::kSha256);
  std::vector<char> buffer(kHashReadBytes);
  const auto size = static_cast<std::int64_t>(m_config.size);
  std::int64_t hashed = 0;
  while (hashed < size && !m_hasherStop && !m_shared.stop) {
    const std::int64_t present = m_contiguous;
    if (hashed >= present) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    const auto want = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(buffer.size()), present - hashed));
    const std::int64_t got = m_file.ReadSomeAt(buffer.data(), want, hashed);
    if (got <= 0 || !context.Update(buffer.data(), static_cast<std::size_t>(got))) break;
    hashed += got;
  }
  if (hashed == size) m_digestHex = context.FinishHex();
}

void Transfer::StopHasher() {
  m_hasherStop = true;
  if (m_hasher.joinable()) m_hasher.join();
}

// Fetches the signature file beside the target: a Stop is seen within kPollMilliseconds, and
// a server that sends nothing for the stall time fails it.
int Transfer::FetchSignature() {
  if (m_config.signatureUrl.empty()) return kDownloaderOk;
  const std::string path = m_targetPath + ".p7s";
  const std::string partial = path + ".part";
  FILE* file = OpenStdioFile(partial, "wb");
  if (!file) return kDownloaderFileError;
  CURL* handle = curl_easy_init();
  CURLM* multi = curl_multi_init();
  if (!handle || !multi) {
    if (handle) curl_easy_cleanup(handle);
    if (multi) curl_multi_cleanup(multi);
    std::fclose(file);
    return kDownloaderInternalError;
  }
  curl_easy_setopt(handle, CURLOPT_URL, m_config.signatureUrl.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, file);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(m_config.stallSeconds));
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, 60L);
  ApplyTlsOptions(handle);
  curl_multi_add_handle(multi, handle);

  CURLcode code = CURLE_OK;
  bool stopped = false;
  curl_off_t lastCount = -1;
  auto lastByteAt = Clock::now();
  while (true) {
    if (m_shared.stop) {
      stopped = true;
      break;
    }
    int running = 0;
    curl_multi_perform(multi, &running);
    int queued = 0;
    if (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE) {
        code = message->data.result;
        break;
      }
    }
    curl_off_t count = 0;
    curl_easy_getinfo(handle, CURLINFO_SIZE_DOWNLOAD_T, &count);
    if (count != lastCount) {
      lastCount = count;
      lastByteAt = Clock::now();
    } else if (Clock::now() - lastByteAt >= std::chrono::seconds(m_config.stallSeconds)) {
      code = CURLE_OPERATION_TIMEDOUT;
      break;
    }
    curl_multi_poll(multi, nullptr, 0, kPollMilliseconds, nullptr);
  }
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  curl_multi_remove_handle(multi, handle);
  curl_easy_cleanup(handle);
  curl_multi_cleanup(multi);
  const bool written = std::fclose(file) == 0;
  if (stopped) {
    RemoveFile(partial);
    return kDownloaderStoppedByCaller;
  }
  if (code != CURLE_OK || !written || !MoveReplacing(partial, path)) {
    std::string why = code == CURLE_HTTP_RETURNED_ERROR ? "HTTP status " + std::to_string(status)
                      : code == CURLE_OPERATION_TIMEDOUT
                          ? "stalled: no byte for " + std::to_string(m_config.stallSeconds) + " s"
                          : std::string(curl_easy_strerror(code));
    m_lastCause = m_config.signatureUrl + ": " + why;
    Log("signature %s not fetched: %s", m_config.signatureUrl.c_str(), why.c_str());
    RemoveFile(partial);
    m_shared.transferError = code;
    std::lock_guard<std::mutex> lock(m_shared.reportMutex);
    m_shared.report.curlError = code;
    m_shared.report.lastFailLink = m_config.signatureUrl;
    return kDownloaderSignatureFailed;
  }
  return kDownloaderOk;
}

int Transfer::Finish() {
  m_file.Close();
  if (!MoveReplacing(m_partPath, m_targetPath)) {
    Log("cannot move %s into place: %s", m_partPath.c_str(), LastSystemError().c_str());
    return kDownloaderFileError;
  }
  RemoveFile(m_statePath);
  m_segments.clear();
  return kDownloaderOk;
}

}  // namespace utilities
