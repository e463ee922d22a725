#include "tavcommon/http_file_downloader.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "tavcommon/ca_file_trust.h"
#include "tavcommon/file_rules.h"
#include "tavcommon/http_request.h"
#include "tavcommon/log.h"
#include "tavcommon/platform/file_system.h"
#include "tavcommon/platform/system_error.h"

namespace {

constexpr int kNoRequest = CURLE_GOT_NOTHING;  // 52: the run made no request
constexpr int kStopPollMilliseconds = 100;     // longest wait before a stop is seen

std::atomic<bool> g_trace{true};

std::string FinalPath(const DownloadFileItem& item) { return item.directory + item.fileName; }
std::string TempPath(const DownloadFileItem& item) { return FinalPath(item) + "_temp"; }

// The length of a file as reading it to its end finds it; 0 when it cannot be opened.
long long MeasureLength(const std::string& path) {
  FILE* file = OpenStdioFile(NativePath(path), "rb");
  if (!file) return 0;
  long long length = 0;
  if (fseeko(file, 0, SEEK_END) == 0) length = ftello(file);
  std::fclose(file);
  return length < 0 ? 0 : length;
}

// A final file that exists with the expected length (or any length when it is unknown) makes
// the item complete; one with another length is deleted.
bool CheckFinalFile(DownloadFileItem& item) {
  const std::string path = FinalPath(item);
  if (!FileExists(path)) return false;
  const long long length = MeasureLength(path);
  if (item.expectedSize != 0 && item.expectedSize != static_cast<double>(length)) {
    DeleteFileRule(path);
    return false;
  }
  item.finished = true;
  item.sizeVerified = true;
  return true;
}

// A temporary file no longer than the expected size can be resumed from its length.
bool CheckPartialFile(DownloadFileItem& item, long long& length) {
  struct stat status;
  if (::stat(NativePath(TempPath(item)).c_str(), &status) != 0) return false;
  length = status.st_size;
  if (item.expectedSize >= 1 && item.expectedSize < static_cast<double>(length)) return false;
  item.resumeOffset = static_cast<double>(length);
  return true;
}

// What the write callback appends to: the temporary file, holding `length` bytes so far.
struct WriteContext {
  FILE* file;
  const DownloadFileItem* item;
  double length;
  bool overflowed = false;
};

// The most bytes the item's file may hold; 0: no bound. Read at every write, because a size
// learned from the transfer arrives with the answer's headers; that size is the server's word,
// so it never lifts `maxSize`.
double BoundOf(const DownloadFileItem& item) {
  if (item.expectedSize < 1) return item.maxSize;
  return item.maxSize >= 1 ? std::min(item.expectedSize, item.maxSize) : item.expectedSize;
}

std::size_t WriteToFile(char* data, std::size_t size, std::size_t count, void* userData) {
  WriteContext& context = *static_cast<WriteContext*>(userData);
  const std::size_t bytes = size * count;
  const double bound = BoundOf(*context.item);
  if (bound >= 1 && context.length + static_cast<double>(bytes) > bound) {
    context.overflowed = true;
    return 0;  // fewer bytes than given: libcurl ends the request with CURLE_WRITE_ERROR
  }
  const std::size_t written = std::fwrite(data, 1, bytes, context.file);
  context.length += static_cast<double>(written);
  return written;
}

struct ProgressContext {
  DownloadFileItem* item;
  CURL* handle;
};

int OnProgress(void* data, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  const ProgressContext& context = *static_cast<ProgressContext*>(data);
  DownloadFileItem& item = *context.item;
  item.receivedSize = item.resumeOffset + static_cast<double>(now);
  // Only a successful answer announces the file's size: the lengths of redirects, error
  // pages and a 416 answer to a resume say nothing about it.
  long status = 0;
  curl_easy_getinfo(context.handle, CURLINFO_RESPONSE_CODE, &status);
  const bool bodyOfFile = status >= 200 && status < 300;
  if (item.sizeFromTransfer && bodyOfFile && total > 0 &&
      (item.expectedSize < 1 || item.expectedSize < static_cast<double>(total))) {
    item.expectedSize = item.resumeOffset + static_cast<double>(total);
  }
  return 0;
}

// Sets the shared handle up for one request. Options not named here keep the values an
// earlier item gave them.
void PrepareRequest(CURL* handle, const DownloadFileItem& item, long long offset,
                    WriteContext* output, ProgressContext* progress) {
  curl_easy_setopt(handle, CURLOPT_URL, item.url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 5L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, 20L);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(offset));
  // An HTTP error answer is a failed request, not the file's content.
  curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &WriteToFile);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, output);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, progress);
  curl_easy_setopt(handle, CURLOPT_NOBODY, 0L);
  curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(handle, CURLOPT_VERBOSE, g_trace ? 1L : 0L);  // traced on stderr
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  // The vendor's CA file when one is installed, else the system's trust store.
  bool found = false;
  const std::string caFile = HttpRequest::CaFilePath(&found);
  if (found) {
    TrustCaFile(handle, NativePath(caFile).c_str());
  }
}

// Performs the request on `handle` like curl_easy_perform, but gives up within
// kStopPollMilliseconds once `stop` is set.
CURLcode PerformStoppable(CURL* handle, const std::atomic<bool>* stop) {
  if (!stop) return curl_easy_perform(handle);
  CURLM* multi = curl_multi_init();
  if (!multi) return CURLE_OUT_OF_MEMORY;
  curl_multi_add_handle(multi, handle);
  CURLcode result = CURLE_ABORTED_BY_CALLBACK;
  while (!*stop) {
    int running = 0;
    curl_multi_perform(multi, &running);
    int queued = 0;
    CURLMsg* message = curl_multi_info_read(multi, &queued);
    if (message && message->msg == CURLMSG_DONE) {
      result = message->data.result;
      break;
    }
    curl_multi_poll(multi, nullptr, 0, kStopPollMilliseconds, nullptr);
  }
  curl_multi_remove_handle(multi, handle);
  curl_multi_cleanup(multi);
  return result;
}

}  // namespace

void HttpFileDownloader::SetTrace(bool on) { g_trace = on; }

HttpFileDownloader::HttpFileDownloader(std::vector<DownloadFileItem>& items) : m_items(items) {
  if (m_curlGlobal.Ok()) m_handle = curl_easy_init();
}

HttpFileDownloader::~HttpFileDownloader() {
  if (m_handle) curl_easy_cleanup(static_cast<CURL*>(m_handle));
}

int HttpFileDownloader::Run() {
  for (DownloadFileItem& item : m_items) {
    long long partialLength = 0;
    if (CheckFinalFile(item)) {
      item.receivedSize = item.expectedSize;
    } else if (CheckPartialFile(item, partialLength)) {
      item.receivedSize = static_cast<double>(partialLength);
    }
  }

  int result = kNoRequest;
  for (DownloadFileItem& item : m_items) {
    if (m_stop && *m_stop) return CURLE_ABORTED_BY_CALLBACK;
    if (item.finished || CheckFinalFile(item)) continue;
    long long partialLength = 0;
    const long long offset = CheckPartialFile(item, partialLength) ? partialLength : -1;
    if (!Fetch(item, offset, result)) return 0;
    // A server that ignores the range sends the whole file, which libcurl refuses to append:
    // start the file again from its beginning.
    if (result == CURLE_RANGE_ERROR && offset > 0 && !Fetch(item, -1, result)) return 0;
  }
  return result;
}

bool HttpFileDownloader::Fetch(DownloadFileItem& item, long long offset, int& code) {
  FILE* file = OpenStdioFile(NativePath(TempPath(item)), offset >= 0 ? "ab+" : "wb+");
  if (!file) return false;
  item.resumeOffset = offset > 0 ? static_cast<double>(offset) : 0;
  item.receivedSize = item.resumeOffset;

  CURL* handle = static_cast<CURL*>(m_handle);
  ProgressContext progress{&item, handle};
  WriteContext output{file, &item, item.resumeOffset};
  LogPrintf("Start download file: %s\n", item.fileName.c_str());
  CURLcode result = CURLE_FAILED_INIT;
  if (handle) {
    PrepareRequest(handle, item, offset > 0 ? offset : 0, &output, &progress);
    result = PerformStoppable(handle, m_stop);
    // 416 to a resume: the partial file already holds the whole file; nothing was appended.
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    m_lastStatus = status;
    if (result == CURLE_HTTP_RETURNED_ERROR && status == 416 && offset > 0) result = CURLE_OK;
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, nullptr);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, nullptr);
  }
  // Buffered bytes that cannot be written fail the request as a short write would.
  if (std::fclose(file) != 0 && result == CURLE_OK) result = CURLE_WRITE_ERROR;
  code = result;

  item.oversized = output.overflowed;
  if (output.overflowed) {
    LogPrintf("Failed download file: %s, the server sends more than its %.0f bytes\n",
              item.fileName.c_str(), BoundOf(item));
    DeleteFileRule(TempPath(item));
  } else if (result != CURLE_OK) {
    LogPrintf("Failed download file: %s, error code is: %s\n", item.fileName.c_str(),
              curl_easy_strerror(result));
  } else if (Finalise(item)) {
    LogPrintf("Success download file: %s\n", item.fileName.c_str());
  }
  return true;
}

bool HttpFileDownloader::Finalise(DownloadFileItem& item) {
  const std::string temp = TempPath(item);
  if (!FileExists(temp)) return true;  // nothing to rename; the item stays unfinished
  item.sizeVerified = static_cast<double>(MeasureLength(temp)) == item.expectedSize;
  item.finished = true;
  if (!MoveReplacing(NativePath(temp), NativePath(FinalPath(item)))) {
    // Without its final file the item is not done; the complete temporary file stays.
    LogPrintf("Failed download file: %s, error code is: %s\n", item.fileName.c_str(),
              LastSystemError().c_str());
    item.finished = false;
    item.sizeVerified = false;
    return false;
  }
  return true;
}
