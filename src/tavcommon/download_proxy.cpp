/*
 * Carries out one download task from start to end. Download obtains the configuration file, has
 * its signature and release names checked, reads the target's size from it, compares that with the
 * free disk space, and then hands both paths to the utility library's downloader and polls it
 * until it ends. The order matters: the size counts only once CheckCfgRelease has accepted the
 * file. Steps report failure through a return value and the atomic outcome fields, from which
 * GetFailureText later builds its sentence. Stop works from another thread through one flag, which
 * the small-file fetches and the polling loop both watch.
 */
#include "tavcommon/download_proxy.h"

#include <curl/curl.h>
#include <tinyxml.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "tavcommon/document_limits.h"
#include "tavcommon/file_rules.h"
#include "tavcommon/http_file_downloader.h"
#include "tavcommon/log.h"
#include "tavcommon/platform/code_signature.h"
#include "tavcommon/trusted_signers.h"
#include "tavcommon/utility_service_adapter.h"

namespace {

// How often the downloader is asked whether it still runs. Short, because the next step (and
// a waiting user) is held up by up to this long after the last byte.
constexpr auto kPollInterval = std::chrono::milliseconds(20);

// Milliseconds of a monotonic clock, wrapping like a 32-bit tick count; never 0, which marks
// "no sample".
std::uint32_t TickCount() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  // The cast keeps the low 32 bits, so the count wraps after about 49.7 days. The unsigned
  // subtraction in GetSpeed survives one wrap: 5 - 4294967290 gives 11.
  const auto tick = static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  return tick == 0 ? 1 : tick;
}

// A decimal text that fits 32 bits unsigned.
bool ParseSize(const char* text, std::uint64_t& value) {
  // The digit check comes first because strtoull itself would accept leading spaces and a sign,
  // turning "-1" into a huge number. A null text is a missing attribute.
  if (!text || !*text || std::strspn(text, "0123456789") != std::strlen(text)) return false;
  // strtoull sets errno on overflow but never clears it, so an older error would otherwise look
  // like one of this call.
  errno = 0;
  const unsigned long long parsed = std::strtoull(text, nullptr, 10);
  // 4294967295 passes and 4294967296 does not. "0" passes too; Download turns a zero size away
  // itself.
  if (errno != 0 || parsed > UINT32_MAX) return false;
  value = parsed;
  return true;
}

// Without a <pieces> element, or with one whose length is a positive number and whose count
// of <hash> elements is ceil(size / length).
bool PieceCountMatches(const TiXmlElement* root, std::uint64_t size) {
  const TiXmlElement* pieces = root->FirstChildElement("pieces");
  if (!pieces) return true;
  std::uint64_t length = 0;
  const char* text = pieces->Attribute("length");
  if (!text || !*text || std::strspn(text, "0123456789") != std::strlen(text)) return false;
  errno = 0;
  length = std::strtoull(text, nullptr, 10);
  if (errno != 0 || length == 0) return false;
  std::uint64_t count = 0;
  for (const TiXmlElement* hash = pieces->FirstChildElement("hash"); hash;
       hash = hash->NextSiblingElement("hash")) {
    ++count;
  }
  // The last piece may be shorter: size 10 with length 4 needs 2 + 1 = 3 hashes, size 8 needs 2.
  // Adding the remainder separately avoids size + length - 1, which could wrap for a length near
  // the 64-bit maximum.
  return count == size / length + (size % length != 0 ? 1 : 0);
}

}  // namespace

void DownloadProxyBase::Reset() {
  // With the sample tick back at 0, the next GetSpeed only takes a first sample and returns 0.
  m_bSucceeded = false;
  m_dwLastSampleTick = 0;
  m_nLastSampleBytes = 0;
}

bool HasEnoughFreeSpace(const std::string& folder, std::uint64_t neededMiB) {
  // Turning the separators first lets one comparison recognise a network path written with either
  // kind.
  const std::string path = ToSlashes(folder);
  if (path.compare(0, 2, "//") == 0) return true;
  std::uint64_t available = 0;
  std::uint64_t total = 0;
  GetDiskFree(path, available, total);  // a failed query leaves 0
  // Held at the largest signed 32-bit count, so that a very large disk never reads as full.
  const std::int32_t freeMiB =
      static_cast<std::int32_t>(std::min<std::uint64_t>(available >> 20, INT32_MAX));
  // The cast cannot change the value, since freeMiB lies between 0 and INT32_MAX. After a failed
  // query only a need of 0 MiB passes.
  return static_cast<std::uint64_t>(freeMiB) >= neededMiB;
}

DownloadProxyMulti::DownloadProxyMulti(const DownloadTaskParams& task) : m_task(task) {
  // Without a factory or a downloader the pointer stays null for the object's whole life, so each
  // method that uses it tests it first.
  if (ITavUtilityFactory* factory = IUtilityServiceAdatper::Instance().Factory()) {
    m_pDownloader = factory->CreateDownloader();
  }
  if (m_pDownloader) {
    m_pDownloader->Init();
  } else {
    LogPrintf("Download error: Init downloader failed.\n");
  }
}

// Download uses the downloader until it returns, so the worker thread must have left Download
// before the object is destroyed.
DownloadProxyMulti::~DownloadProxyMulti() {
  if (m_pDownloader) m_pDownloader->Release();
}

void DownloadProxyMulti::Download() {
  Reset();
  m_bStop = false;
  m_bStopped = false;
  errno = 0;
  const std::string cfgPath = m_task.strDownloadFolder + m_task.strCfgFileName;
  // A configuration file left by an interrupted run is used as it is, with its signature; a
  // fresh one gets a fresh signature.
  if (!FileOpenable(cfgPath)) {
    // CheckCfgRelease does not fetch a signature when one is already on the disk, so a leftover
    // would be held against the new configuration and get it refused.
    DeleteFileRule(SignatureFileOf(cfgPath));
    if (!FetchCfgFile(cfgPath)) return;
  }
  // Catches a Stop that came when the configuration was already in place. The file is kept, so a
  // later run can go on with it.
  if (m_bStop) {
    m_bStopped = true;
    return;
  }
  // Nothing of the configuration (size, hashes, sources) is believed before it holds.
  if (!CheckCfgRelease(cfgPath)) return;
  if (m_bStop) {
    m_bStopped = true;
    return;
  }
  if (!ReadTotalSize(cfgPath)) return;
  if (m_uFileSize == 0) {
    // No error kind is set here or for a missing downloader; GetFailureText tells these cases
    // apart by the size and the pointer.
    LogPrintf("Download error: uFileSize not > 0\n");
    return;
  }
  if (!HasEnoughFreeSpace(m_task.strDownloadFolder, m_uFileSize >> 20)) {
    m_nErrorKind = kDownloadErrorNoSpace;
    LogPrintf("Download error: have no enough free space\n");
    return;
  }
  if (!m_pDownloader) {
    LogPrintf("Download error: m_pDownloader is null\n");
    return;
  }
  const std::string targetPath = m_task.strDownloadFolder + m_task.strTargetFileName;
  ClearOldTarget(targetPath);

  if (m_bStop) {
    m_bStopped = true;
    return;
  }
  // Paths are UTF-8 already (the local code page here); the downloader takes them as the
  // operating system names them.
  m_pDownloader->Start(NativePath(cfgPath).c_str(), NativePath(targetPath).c_str());
  // While the stop flag is set, the downloader's Stop is called again on each round, so it has to
  // bear repeated calls.
  while (m_pDownloader->IsRunning()) {
    // A Stop that came while the downloader was being started is passed on here.
    if (m_bStop) m_pDownloader->Stop();
    std::this_thread::sleep_for(kPollInterval);
  }
  DeleteFileRule(cfgPath);  // the next attempt fetches a fresh one
  DeleteFileRule(SignatureFileOf(cfgPath));
  // The outcome comes from the downloader's status and not from m_bStop: a Stop that arrives after
  // the last byte still leaves a completed download a success.
  m_bStopped = m_pDownloader->GetStatus() == kDownloaderStopped;
  m_bSucceeded = m_pDownloader->GetStatus() == kDownloaderCompleted;
}

DownloadProxyMulti::SmallFetch DownloadProxyMulti::FetchSmallFile(const std::string& url,
                                                                  const std::string& fileName,
                                                                  std::uint64_t maxBytes) {
  std::vector<DownloadFileItem> items(1);
  items[0].fileName = fileName;
  items[0].directory = m_task.strDownloadFolder;
  items[0].url = url;
  items[0].sizeFromTransfer = true;
  items[0].maxSize = static_cast<double>(maxBytes);
  CreateFolder(m_task.strDownloadFolder);
  HttpFileDownloader transfer(items);
  // The transfer keeps a pointer to the flag and looks at it while it waits, so Stop also ends a
  // fetch that is stalled.
  transfer.SetStopFlag(&m_bStop);
  const int code = transfer.Run();
  SmallFetch fetch;
  fetch.httpStatus = transfer.LastHttpStatus();
  fetch.oversized = items[0].oversized;
  // The item is asked before the code because neither value of the code settles it: Run returns
  // CURLE_GOT_NOTHING when the file was already there and no request was made, and 0 when the
  // temporary file could not be opened. In the second case fetch.code keeps its -1.
  if (items[0].finished && items[0].sizeVerified &&
      FileOpenable(m_task.strDownloadFolder + fileName)) {
    fetch.code = 0;
  } else if (code != 0) {
    fetch.code = code;
  }
  return fetch;
}

bool DownloadProxyMulti::FetchCfgFile(const std::string& cfgPath) {
  const DocumentLimit& limit = GetDocumentLimit(DocumentKind::kDownloadConfig);
  const SmallFetch fetch = FetchSmallFile(m_task.strCfgUrl, m_task.strCfgFileName, limit.maxBytes);
  if (fetch.succeeded() && FileOpenable(cfgPath)) return true;
  if (fetch.oversized) {
    // Refused as a configuration over its limits is when it arrives whole.
    LogPrintf("Download error: %s is larger than the limit of %s bytes\n", limit.name,
              std::to_string(limit.maxBytes).c_str());
    m_nErrorKind = kDownloadErrorCfgIncomplete;
    return false;
  }
  // The fetch error is recorded even after a Stop; GetFailureText looks at m_bStopped first, so
  // the stop is what gets reported.
  if (m_bStop) m_bStopped = true;
  m_nErrorKind = kDownloadErrorCfgFetch;
  // The -1 of SmallFetch is no libcurl code, so it is stored as 0, which GetFailureText words as a
  // missing length.
  m_nCfgTransferError = fetch.code < 0 ? 0 : fetch.code;
  m_nCfgHttpStatus = fetch.httpStatus;
  LogPrintf("Download error: download cfg file failed!\n");
  return false;
}

// An empty `reason` means accepted so far: the signature step may fill it, the release names are
// compared only while it is empty, and any text at the end refuses the configuration.
bool DownloadProxyMulti::CheckCfgRelease(const std::string& cfgPath) {
  std::string reason;
  const std::string signature = SignatureFileOf(cfgPath);
  if (TrustedSignersNamed()) {
    // A signature already beside the configuration is checked as it stands.
    const SmallFetch fetch =
        FileOpenable(signature)
            ? SmallFetch{0}
            : FetchSmallFile(SignatureFileOf(m_task.strCfgUrl),
                             SignatureFileOf(m_task.strCfgFileName), kMaxSignatureBytes);
    if (!fetch.succeeded()) {
      // A stopped signature fetch says nothing about the configuration, so this returns without
      // refusing or deleting it.
      if (m_bStop) {
        m_bStopped = true;
        return false;
      }
      reason = "its signature " + SignatureFileOf(m_task.strCfgUrl) + " could not be fetched" +
               (fetch.httpStatus >= 400 ? " (HTTP status " + std::to_string(fetch.httpStatus) + ")"
                                        : "");
    } else if (!VerifyCodeSignature(cfgPath, SignedFile::kDownloadConfig, &reason)) {
      reason = "its signature does not hold: " + reason;
    }
  }
  if (reason.empty() && !m_task.release.client.empty()) {
    // `root` points into `document`, so the document has to live until the comparison below is
    // done.
    TiXmlDocument document;
    const TiXmlElement* root = nullptr;
    std::string text;
    if (ReadDocumentFile(DocumentKind::kDownloadConfig, NativePath(cfgPath), text, nullptr)) {
      document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
      if (!document.Error()) root = document.FirstChildElement();
    }
    // A document that does not parse is left to ReadTotalSize, which reports it incomplete.
    if (root &&
        (TrustedSignersNamed() || root->Attribute("client") || root->Attribute("version"))) {
      // Unsigned configurations of an installation that names no vendor may predate the
      // release names; whatever names they carry must still fit.
      CheckConfigRelease(root->Attribute("client"), root->Attribute("version"), m_task.release,
                         &reason);
    }
  }
  if (reason.empty()) return true;
  LogPrintf("Download error: the download configuration %s is refused: %s\n",
            m_task.strCfgUrl.c_str(), reason.c_str());
  {
    // GetFailureText may read this string from another thread. It is stored before the error kind
    // is set, so a reader that sees kDownloadErrorCfgRefused finds the text in place.
    std::lock_guard<std::mutex> lock(m_refusalLock);
    m_strCfgRefusal = reason;
  }
  m_nErrorKind = kDownloadErrorCfgRefused;
  // Left in place, the refused pair would be taken up again by the next Download instead of being
  // fetched anew.
  DeleteFileRule(cfgPath);
  DeleteFileRule(signature);
  return false;
}

bool DownloadProxyMulti::ReadTotalSize(const std::string& cfgPath) {
  TiXmlDocument document;
  const TiXmlElement* root = nullptr;
  std::string text;
  std::string refused;
  if (ReadDocumentFile(DocumentKind::kDownloadConfig, NativePath(cfgPath), text, &refused)) {
    document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (!document.Error()) root = document.FirstChildElement();
  } else if (!refused.empty()) {
    LogPrintf("Download error: %s\n", refused.c_str());
  }
  std::uint64_t size = 0;
  // The size is parsed first because the piece count is checked against it. An unreadable
  // document, a missing size and a wrong number of hashes all end in the same "incomplete" error.
  if (root && ParseSize(root->Attribute("size"), size) && PieceCountMatches(root, size)) {
    m_uFileSize = size;
    return true;
  }
  LogPrintf("Download error: The cfg file(%s) is incomplete!!\n", cfgPath.c_str());
  // Keeps a copy of the rejected file, replacing an earlier one, before the original is deleted.
  // The signature may stay behind, as the next Download deletes it when it finds no configuration.
  CopyFileRule(cfgPath, cfgPath + ".renamed", false);
  m_nErrorKind = kDownloadErrorCfgIncomplete;
  DeleteFileRule(cfgPath);
  return false;
}

void DownloadProxyMulti::ClearOldTarget(const std::string& targetPath) {
  // A result of 2 means the deletion was only recorded for the next start and the old file still
  // holds the name, so it is moved aside.
  if (FileExists(targetPath) && DeleteFileRule(targetPath) != 0) {
    MoveFileRule(targetPath, targetPath + ".renamed");
  }
  if (FileExists(targetPath)) {
    LogPrintf("Download error: remove or rename old file(%s) fail!\n", targetPath.c_str());
  }
}

void DownloadProxyMulti::Stop() {
  // The flag is set before the downloader is told, so a Stop that comes before the transfer starts
  // is not lost: Download tests the flag between its steps and again while polling.
  m_bStop = true;
  if (m_pDownloader) m_pDownloader->Stop();
}

bool DownloadProxyMulti::QueryProgress(std::int64_t& downloaded, std::int64_t& total) {
  downloaded = total = 0;
  // Requiring a positive total is what keeps the division in GetPercent from dividing by zero.
  return m_pDownloader && m_pDownloader->GetProgress(&downloaded, &total) == 0 && total > 0;
}

int DownloadProxyMulti::GetPercent() {
  std::int64_t downloaded = 0;
  std::int64_t total = 0;
  if (!QueryProgress(downloaded, total)) return -1;
  // Multiplying first keeps the fraction until the end: 1500000 of 4000000 bytes gives 37.
  return static_cast<int>(downloaded * 100 / total);
}

std::int64_t DownloadProxyMulti::GetDownloadedSize() {
  std::int64_t downloaded = 0;
  std::int64_t total = 0;
  return QueryProgress(downloaded, total) ? downloaded : 0;
}

double DownloadProxyMulti::GetSpeed() {
  std::int64_t downloaded = 0;
  std::int64_t total = 0;
  if (!QueryProgress(downloaded, total)) return 0;
  const std::uint32_t tick = TickCount();
  const std::uint32_t lastTick = m_dwLastSampleTick;
  if (lastTick == 0) {
    m_dwLastSampleTick = tick;
    return 0;
  }
  // Two calls within the same millisecond would otherwise divide by zero.
  const std::uint32_t elapsed = std::max<std::uint32_t>(tick - lastTick, 1);
  // For example, 300000 new bytes in 200 ms are 1500 per millisecond, returned as 1500000 bytes
  // per second.
  const double speed = static_cast<double>((downloaded - m_nLastSampleBytes) / elapsed) * 1000;
  m_nLastSampleBytes = downloaded;
  m_dwLastSampleTick = tick;
  return speed;
}

int DownloadProxyMulti::GetDownloaderError() {
  return m_pDownloader ? m_pDownloader->GetErrorCode() : 0;
}

std::string DownloadProxyMulti::GetDownloaderErrorText() {
  return m_pDownloader ? m_pDownloader->GetErrorText() : "";
}

int DownloadProxyMulti::GetTransferError() {
  // After a failed configuration fetch the downloader was never started in that run, so the code
  // kept from the fetch is the one that explains the failure.
  if (m_nErrorKind == kDownloadErrorCfgFetch) return m_nCfgTransferError;
  return m_pDownloader ? m_pDownloader->GetTransferError() : 0;
}

DownloadReport DownloadProxyMulti::GetReport() {
  DownloadReport report;
  // Zeroing by memset requires DownloadReport to stay a plain structure; a member with a
  // constructor, such as a string, would be corrupted.
  std::memset(&report, 0, sizeof(report));
  if (m_pDownloader) m_pDownloader->GetReport(&report);
  return report;
}

std::string DownloadProxyMulti::GetFailureText() {
  if (m_bSucceeded) return "";
  if (m_bStopped) return "stopped; a later run resumes";
  switch (m_nErrorKind) {
    case kDownloadErrorNoSpace:
      return "not enough free space in " + m_task.strDownloadFolder + " for " +
             std::to_string(m_uFileSize >> 20) + " MiB";
    case kDownloadErrorCfgFetch: {
      std::string text = "the download configuration " + m_task.strCfgUrl + " could not be fetched";
      const long status = m_nCfgHttpStatus;
      // The HTTP status goes before the libcurl code because an error answer sets both: a 404 also
      // fails with CURLE_HTTP_RETURNED_ERROR, and the status tells more.
      if (status >= 400) {
        text += ": HTTP status " + std::to_string(status);
      } else if (m_nCfgTransferError != 0) {
        text += std::string(": ") +
                curl_easy_strerror(static_cast<CURLcode>(m_nCfgTransferError.load()));
      } else {
        text += ": the server sent no length";
      }
      return text;
    }
    case kDownloadErrorCfgIncomplete:
      return "the download configuration " + m_task.strCfgUrl +
             " is incomplete (no valid size, or piece hashes missing)";
    case kDownloadErrorCfgRefused: {
      std::lock_guard<std::mutex> lock(m_refusalLock);
      return "the download configuration " + m_task.strCfgUrl + " is refused: " + m_strCfgRefusal;
    }
    default:
      break;
  }
  // These tests follow the order of the checks in Download; what remains is a failure of the
  // downloader itself, which supplies its own text.
  if (m_uFileSize == 0) return "the download configuration gives a size of 0";
  if (!m_pDownloader) return "the utility library gives no downloader";
  return GetDownloaderErrorText();
}

std::unique_ptr<IDownloadProxy> CreateDownloadProxy(int kind, const DownloadTaskParams& task) {
  if (kind != kDownloadProxyMulti) return nullptr;
  // The object is made even when the utility library gives no downloader; that failure shows only
  // when Download runs.
  return std::make_unique<DownloadProxyMulti>(task);
}
