#include "utilities/transfer.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "utilities/data_stats.h"
#include "utilities/library_log.h"

namespace utilities {
namespace {

constexpr std::int64_t kMinSegmentBytes = 64 * 1024;   // no range planned below this
constexpr std::int64_t kMaxChunkBytes = 16 << 20;      // ranges are fetched in this order, so
                                                        // that the file fills from the front
constexpr std::int64_t kMinSplitBytes = 512 * 1024;    // an idle slot takes half of a range
                                                        // only when both halves reach this
constexpr int kMaxSourceFailures = 3;                  // transport failures before a source
                                                        // is given up
constexpr auto kRetryDelay = std::chrono::seconds(1);  // before asking a failing source again
constexpr auto kStateSaveInterval = std::chrono::seconds(1);
constexpr long kStallSeconds = 20;                     // no progress this long: abort
constexpr std::size_t kFlushBytes = 1 << 20;           // received bytes are written in blocks
                                                        // of this size: libcurl hands them over
                                                        // in pieces of 16 KiB
constexpr std::size_t kHashReadBytes = 1 << 20;        // small enough to stay in the cache
                                                        // between reading and hashing
constexpr char kStateMagic[] = "liveupdate-download-state 1";

bool WriteAll(int fd, const char* data, std::int64_t length, std::int64_t offset) {
  while (length > 0) {
    const ssize_t written = pwrite(fd, data, static_cast<std::size_t>(length), offset);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    length -= written;
    offset += written;
  }
  return true;
}

// The identity of the content a state file belongs to.
std::string ContentKey(const DownloadConfig& config) {
  return std::to_string(config.size) + " " +
         (config.sha256.empty() ? config.sources.front().url : config.sha256);
}

// The total size a response announces: the part after "/" of Content-Range for a partial
// answer, the body length for a whole one; -1 when unknown.
std::int64_t AnnouncedTotal(CURL* handle, bool partial) {
  if (partial) {
    curl_header* header = nullptr;
    if (curl_easy_header(handle, "Content-Range", 0, CURLH_HEADER, -1, &header) != CURLHE_OK) {
      return -1;
    }
    const char* slash = std::strrchr(header->value, '/');
    if (!slash || slash[1] == '*') return -1;
    return std::strtoll(slash + 1, nullptr, 10);
  }
  curl_off_t length = -1;
  curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  return length;
}

}  // namespace

struct Transfer::Segment {
  Transfer* owner = nullptr;
  std::int64_t begin = 0;
  std::int64_t end = 0;   // exclusive
  std::int64_t done = 0;  // bytes received from begin on, written or still pending
  std::vector<char> pending;  // received bytes not yet written; they end at begin + done
  int source = 0;
  CURL* handle = nullptr;
  std::int64_t requestOffset = 0;
  std::int64_t streamPos = -1;  // file position of the next byte the response delivers
  std::int64_t requestBytes = 0;
  bool rangeIgnored = false;
  bool writeFailed = false;
  bool wrongSize = false;
  Clock::time_point notBefore{};

  std::int64_t Remaining() const { return end - begin - done; }
  bool Complete() const { return Remaining() <= 0; }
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
  if (m_fd >= 0) close(m_fd);
}

void Transfer::Fail(int error) {
  m_shared.error = error;
  m_shared.status = error == kDownloaderStoppedByCaller ? kDownloaderStopped : kDownloaderFailed;
  Log("download of %s ended: %s", m_targetPath.c_str(), DownloaderErrorText(error));
}

void Transfer::Run() {
  Log("download start: %s -> %s", m_cfgPath.c_str(), m_targetPath.c_str());
  if (!Prepare()) return;
  int result = Fetch();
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
    m_fd = open(m_partPath.c_str(), O_RDWR | O_CLOEXEC);
  }
  if (m_fd < 0) {
    PlanFresh();
    m_fd = open(m_partPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (m_fd < 0 || ftruncate(m_fd, static_cast<off_t>(m_config.size)) != 0) {
      Log("cannot create %s: %s", m_partPath.c_str(), std::strerror(errno));
      Fail(kDownloaderFileError);
      return false;
    }
  }
  std::int64_t present = 0;
  for (const auto& segment : m_segments) present += segment->done;
  m_shared.downloaded = present;
  m_contiguous = ContiguousBytes();
  if (!m_config.sha256.empty()) m_hasher = std::thread(&Transfer::HashLoop, this);
  return true;
}

// The file is cut into ranges of at most kMaxChunkBytes, fetched front to back by up to
// `segments` requests at a time: the bytes present from the start on grow steadily, so the
// SHA-256 is computed while the transfer runs.
void Transfer::PlanFresh() {
  const auto size = static_cast<std::int64_t>(m_config.size);
  const std::int64_t parallel =
      std::clamp<std::int64_t>(size / kMinSegmentBytes, 1, m_config.segments);
  const std::int64_t chunk = std::min((size + parallel - 1) / parallel, kMaxChunkBytes);
  m_segments.clear();
  for (std::int64_t begin = 0, i = 0; begin < size; begin += chunk, ++i) {
    auto segment = std::make_unique<Segment>();
    segment->owner = this;
    segment->begin = begin;
    segment->end = std::min(begin + chunk, size);
    segment->source = static_cast<int>(i % static_cast<std::int64_t>(m_config.sources.size()));
    m_segments.push_back(std::move(segment));
  }
  m_oneStream = parallel == 1;
  Log("fresh download of %" PRIu64 " bytes: %zu range(s), %" PRId64
      " at a time, from %zu source(s)",
      m_config.size, m_segments.size(), parallel, m_config.sources.size());
}

// Format: the magic line, "key SIZE SHA256-OR-FIRST-URL", "mode one|ranges", then one
// "segment BEGIN END DONE" line per range. Anything unexpected discards the state.
bool Transfer::LoadState() {
  std::ifstream in(m_statePath);
  struct stat part {};
  if (!in || stat(m_partPath.c_str(), &part) != 0 ||
      static_cast<std::uint64_t>(part.st_size) != m_config.size) {
    return false;
  }
  std::string line;
  if (!std::getline(in, line) || line != kStateMagic) return false;
  if (!std::getline(in, line) || line != "key " + ContentKey(m_config)) return false;
  if (!std::getline(in, line) || (line != "mode one" && line != "mode ranges")) return false;
  const bool oneStream = line == "mode one";

  std::vector<std::unique_ptr<Segment>> segments;
  std::int64_t expectedBegin = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string word;
    auto segment = std::make_unique<Segment>();
    if (!(fields >> word >> segment->begin >> segment->end >> segment->done) ||
        word != "segment" || segment->begin != expectedBegin || segment->end <= segment->begin ||
        segment->done < 0 || segment->done > segment->end - segment->begin) {
      return false;
    }
    expectedBegin = segment->end;
    segment->owner = this;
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

void Transfer::SaveState() {
  if (m_segments.empty()) return;
  const std::string temporary = m_statePath + ".new";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << kStateMagic << "\nkey " << ContentKey(m_config) << "\nmode "
        << (m_oneStream ? "one" : "ranges") << "\n";
    for (const auto& segment : m_segments) {
      out << "segment " << segment->begin << " " << segment->end << " " << segment->Written()
          << "\n";
    }
    if (!out.flush()) return;
  }
  std::rename(temporary.c_str(), m_statePath.c_str());
}

int Transfer::NextLiveSource(int after) const {
  const int count = static_cast<int>(m_health.size());
  for (int step = 1; step <= count; ++step) {
    const int candidate = (after + step) % count;
    if (!m_health[candidate].dead) return candidate;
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
    const int error = HandleFinishedRequests();
    if (error != kDownloaderOk) return error;
    m_contiguous = ContiguousBytes();
    if (Clock::now() - lastSave >= kStateSaveInterval) {
      SaveState();
      lastSave = Clock::now();
    }
    curl_multi_poll(m_multi, nullptr, 0, 100, nullptr);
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
    if (segment->Complete() || segment->handle || now < segment->notBefore) continue;
    if (m_health[segment->source].dead) {
      const int next = NextLiveSource(segment->source);
      if (next < 0) return;
      segment->source = next;
    }
    if (!Launch(*segment)) return;
    ++active;
  }
  SplitForIdleSlots();
}

// Bytes in the file from its start on.
std::int64_t Transfer::ContiguousBytes() const {
  std::int64_t prefix = 0;
  for (const auto& segment : m_segments) {
    if (segment->begin != prefix) break;
    prefix += segment->Written();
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
      WriteAll(m_fd, segment.pending.data(), length, segment.begin + segment.Written());
  if (!written) {
    segment.writeFailed = true;
    segment.done -= length;
  }
  segment.pending.clear();
  return written;
}

// Keeps the written-out buffer of a finished request for the next one, so that fresh memory is
// not touched for every range.
void Transfer::RecycleBuffer(Segment& segment) {
  if (segment.pending.capacity() == 0) return;
  m_spareBuffers.push_back(std::move(segment.pending));
  segment.pending = std::vector<char>();
}

// When a range is done while others still run, the largest running range gives its upper half
// to a new request, so that every slot keeps working until the end.
void Transfer::SplitForIdleSlots() {
  if (m_oneStream) return;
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
    const int source = NextLiveSource(largest->source);
    if (source < 0) return;
    auto upper = std::make_unique<Segment>();
    upper->owner = this;
    upper->end = largest->end;
    upper->begin = largest->begin + largest->done + largest->Remaining() / 2;
    upper->source = source;
    largest->end = upper->begin;  // its running request stops writing at the new end
    Segment& added = *upper;
    const auto position = std::find_if(m_segments.begin(), m_segments.end(),
                                       [&](const auto& s) { return s->begin > added.begin; });
    m_segments.insert(position, std::move(upper));
    if (!Launch(added)) return;
  }
}

bool Transfer::Launch(Segment& segment) {
  CURL* handle = curl_easy_init();
  if (!handle) {
    m_fatalError = kDownloaderInternalError;
    return false;
  }
  segment.requestOffset = segment.begin + segment.done;
  segment.streamPos = -1;
  segment.requestBytes = 0;
  segment.rangeIgnored = segment.writeFailed = segment.wrongSize = false;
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
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, 512L * 1024L);
  ApplyTlsOptions(handle);
  if (!(m_oneStream && segment.requestOffset == 0)) {
    const std::string range =
        std::to_string(segment.requestOffset) + "-" +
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
    Flush(*segment);
    RecycleBuffer(*segment);
    curl_multi_remove_handle(m_multi, segment->handle);
    curl_easy_cleanup(segment->handle);
    segment->handle = nullptr;
    AccountBytes(*segment);
  }
}

int Transfer::HandleFinishedRequests() {
  int remaining = 0;
  while (CURLMsg* message = curl_multi_info_read(m_multi, &remaining)) {
    if (message->msg != CURLMSG_DONE) continue;
    Segment* segment = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &segment);
    const CURLcode code = message->data.result;
    Flush(*segment);
    RecycleBuffer(*segment);
    curl_multi_remove_handle(m_multi, segment->handle);
    curl_easy_cleanup(segment->handle);
    segment->handle = nullptr;
    AccountBytes(*segment);

    if (segment->writeFailed) {
      Log("cannot write %s: %s", m_partPath.c_str(), std::strerror(errno));
      return kDownloaderFileError;
    }
    if (segment->rangeIgnored) {
      m_collapseSource = segment->source;
    } else if (segment->Complete()) {
      m_health[segment->source].failures = 0;
    } else {
      RequestFailed(*segment, code == CURLE_OK ? CURLE_PARTIAL_FILE : code);
    }
  }
  return kDownloaderOk;
}

void Transfer::RequestFailed(Segment& segment, int curlCode) {
  const std::string& url = m_config.sources[segment.source].url;
  Log("range %" PRId64 "-%" PRId64 " from %s failed: %s%s", segment.requestOffset, segment.end,
      url.c_str(), curl_easy_strerror(static_cast<CURLcode>(curlCode)),
      segment.wrongSize ? " (the file there has another size)" : "");
  {
    std::lock_guard<std::mutex> lock(m_shared.reportMutex);
    m_shared.report.curlError = curlCode;
    m_shared.report.lastFailLink = url;
  }
  m_shared.transferError = curlCode;

  SourceHealth& health = m_health[segment.source];
  m_sizeMismatchSeen = m_sizeMismatchSeen || segment.wrongSize;
  if (segment.wrongSize || curlCode == CURLE_HTTP_RETURNED_ERROR ||
      ++health.failures >= kMaxSourceFailures) {
    health.dead = true;
  }
  const int next = NextLiveSource(segment.source);
  if (next == segment.source) segment.notBefore = Clock::now() + kRetryDelay;
  if (next >= 0) segment.source = next;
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

// Decides on the first bytes of a response where they belong. False aborts the request.
bool Transfer::AcceptResponse(Segment& segment) {
  long status = 0;
  curl_easy_getinfo(segment.handle, CURLINFO_RESPONSE_CODE, &status);
  const bool partial = status == 206;
  if (!partial && !m_oneStream) {
    segment.rangeIgnored = true;
    return false;
  }
  const std::int64_t total = AnnouncedTotal(segment.handle, partial);
  if (total >= 0 && total != static_cast<std::int64_t>(m_config.size)) {
    segment.wrongSize = true;
    return false;
  }
  segment.streamPos = partial ? segment.requestOffset : 0;
  return true;
}

std::size_t Transfer::Write(Segment& segment, const char* data, std::size_t length) {
  if (m_shared.stop) return 0;
  if (segment.streamPos < 0 && !AcceptResponse(segment)) return 0;
  const std::int64_t want = segment.begin + segment.done;
  std::int64_t position = segment.streamPos;
  segment.streamPos += static_cast<std::int64_t>(length);
  if (position > want) return 0;  // a gap: the server sent another range than asked for

  const std::int64_t skip = want - position;  // bytes already present (a whole-file answer)
  if (skip >= static_cast<std::int64_t>(length)) return length;
  const std::int64_t usable =
      std::min<std::int64_t>(static_cast<std::int64_t>(length) - skip, segment.Remaining());
  if (usable > 0) {
    if (segment.pending.capacity() == 0 && !m_spareBuffers.empty()) {
      segment.pending = std::move(m_spareBuffers.back());
      m_spareBuffers.pop_back();
    }
    segment.pending.reserve(kFlushBytes);
    segment.pending.insert(segment.pending.end(), data + skip, data + skip + usable);
    segment.done += usable;
    if ((segment.pending.size() >= kFlushBytes || segment.Complete()) && !Flush(segment)) {
      return 0;
    }
    segment.requestBytes += usable;
    m_shared.downloaded += usable;
  }
  // A range that another request took over ends here; so does a body longer than needed.
  return skip + usable == static_cast<std::int64_t>(length) ? length : 0;
}

int Transfer::Verify() {
  m_shared.status = kDownloaderVerifying;
  struct stat info {};
  if (fstat(m_fd, &info) != 0 || static_cast<std::uint64_t>(info.st_size) != m_config.size) {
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
  close(m_fd);
  m_fd = -1;
  std::remove(m_partPath.c_str());
  std::remove(m_statePath.c_str());
  m_segments.clear();
  return kDownloaderHashMismatch;
}

// Hashes the file front to back as far as its bytes are present, until the whole file is read
// (m_digestHex set), a read fails, or the transfer is stopped (m_digestHex left empty).
void Transfer::HashLoop() {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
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
    const ssize_t got = pread(m_fd, buffer.data(), want, hashed);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    EVP_DigestUpdate(context, buffer.data(), static_cast<std::size_t>(got));
    hashed += got;
  }
  if (hashed == size) {
    unsigned char digest[32];
    EVP_DigestFinal_ex(context, digest, nullptr);
    char hex[65];
    for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    m_digestHex = hex;
  }
  EVP_MD_CTX_free(context);
}

void Transfer::StopHasher() {
  m_hasherStop = true;
  if (m_hasher.joinable()) m_hasher.join();
}

int Transfer::FetchSignature() {
  if (m_config.signatureUrl.empty()) return kDownloaderOk;
  const std::string path = m_targetPath + ".p7s";
  const std::string partial = path + ".part";
  FILE* file = std::fopen(partial.c_str(), "wb");
  if (!file) return kDownloaderFileError;
  CURL* handle = curl_easy_init();
  if (!handle) {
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
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, 60L);
  ApplyTlsOptions(handle);
  const CURLcode code = curl_easy_perform(handle);
  curl_easy_cleanup(handle);
  const bool written = std::fclose(file) == 0;
  if (code != CURLE_OK || !written || std::rename(partial.c_str(), path.c_str()) != 0) {
    Log("signature %s not fetched: %s", m_config.signatureUrl.c_str(), curl_easy_strerror(code));
    std::remove(partial.c_str());
    m_shared.transferError = code;
    std::lock_guard<std::mutex> lock(m_shared.reportMutex);
    m_shared.report.curlError = code;
    m_shared.report.lastFailLink = m_config.signatureUrl;
    return kDownloaderSignatureFailed;
  }
  return kDownloaderOk;
}

int Transfer::Finish() {
  close(m_fd);
  m_fd = -1;
  if (std::rename(m_partPath.c_str(), m_targetPath.c_str()) != 0) {
    Log("cannot move %s into place: %s", m_partPath.c_str(), std::strerror(errno));
    return kDownloaderFileError;
  }
  std::remove(m_statePath.c_str());
  m_segments.clear();
  return kDownloaderOk;
}

}  // namespace utilities
