#pragma once
// Resumable HTTP(S) transfer of an ordered list of files, one after another on the calling
// thread. Each file is written to "<final path>_temp" and renamed to its final name only after
// its request succeeded; a temporary file left by an interrupted run is resumed from its
// length with a range request. Callers judge every item by its `finished` and `sizeVerified`
// flags.
//
// A file never grows past its bound: `expectedSize` when it is known, else `maxSize`. A server
// that sends more fails the request (CURLE_WRITE_ERROR) and its temporary file is removed, so
// that an endless body cannot fill the disk and a wrong one is not resumed.

#include <atomic>
#include <string>
#include <vector>

#include "tavcommon/curl_global.h"

struct DownloadFileItem {
  std::string fileName;   // name inside `directory`; also the name logged
  std::string directory;  // ends in a path separator; the final path is directory + fileName
  std::string url;
  double expectedSize = 0;        // bytes of the complete file; 0: unknown
  double receivedSize = 0;        // resumeOffset + bytes received by the current request
  double resumeOffset = 0;        // length of the partial file the current request started from
  bool finished = false;          // needs no further transfer
  bool sizeVerified = false;      // the final file's length equals expectedSize
  bool sizeFromTransfer = false;  // learn expectedSize from the total the server announces
  double maxSize = 0;             // bound while expectedSize is unknown; 0: none
  bool oversized = false;         // the server sent more than the bound; nothing was kept
};

class HttpFileDownloader {
 public:
  // Binds the caller's items, which Run updates in place.
  explicit HttpFileDownloader(std::vector<DownloadFileItem>& items);
  ~HttpFileDownloader();
  HttpFileDownloader(const HttpFileDownloader&) = delete;
  HttpFileDownloader& operator=(const HttpFileDownloader&) = delete;

  // Fetches every item that is not complete on disk. Returns the libcurl code of the last
  // request; 52 when no request was made; 0 when a temporary file could not be opened (the
  // run stops there).
  int Run();

  // A flag another thread may set to end the run: the current request is abandoned within a
  // tenth of a second, its partial file kept, and Run returns CURLE_ABORTED_BY_CALLBACK (42).
  void SetStopFlag(const std::atomic<bool>* stop) { m_stop = stop; }
  // The HTTP status of the last answer (0 when none came).
  long LastHttpStatus() const { return m_lastStatus; }

  // libcurl's trace of every request on stderr; on by default, for the whole process.
  static void SetTrace(bool on);

 private:
  // Transfers one item into its temporary file from `offset` (appending) or, with a negative
  // offset, from the start. False when the temporary file cannot be opened. Sets `code`.
  bool Fetch(DownloadFileItem& item, long long offset, int& code);
  // Judges and renames a successfully transferred temporary file; false when the rename fails.
  bool Finalise(DownloadFileItem& item);

  CurlGlobalUse m_curlGlobal;  // declared first: outlives the handle
  void* m_handle = nullptr;    // CURL*
  std::vector<DownloadFileItem>& m_items;
  const std::atomic<bool>* m_stop = nullptr;
  long m_lastStatus = 0;
};
