#pragma once
// The binary interface of the utility service library (libutilities.so, utilities.dll on
// Windows), shared by the library and the updater.
//
// The updater reaches the library only through tables of virtual functions whose slots are
// numbered from 0 in declaration order. The interfaces therefore declare no virtual destructor
// (objects are released through an explicit operation), and every unused slot holds a reserved
// placeholder so that each operation sits at its number. Never reorder, insert or remove a
// declaration here: both sides of the boundary must agree slot by slot.
//
// Texts are zero-terminated 8-bit strings (UTF-8 for everything the library stores or sends).

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define TAV_UTILITY_CALL __stdcall
#define TAV_UTILITY_EXPORT extern "C" __declspec(dllexport)
#else
#define TAV_UTILITY_CALL
#define TAV_UTILITY_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// ---------------------------------------------------------------------------------------------
// Fixed-layout records.

// Handed to the data statistics object (SetInitInfo). Text fields are zero-terminated and cut to
// their width minus one; bytes not written are zero.
struct UtilityInitInfo {
  std::int32_t clientType;   // run configuration client_type as a number (0 when not one)
  std::int32_t one;          // always 1
  char language[32];         // run configuration language_name
  char productKey[32];       // "live_update"
  char architecture[32];     // "x64"
  char version[32];          // run configuration current_version
  char osName[32];           // operating system product name, UTF-8
  char userName[32];         // run configuration user_name
  char unused200[96];
  char machineId[128];       // hardware addresses of the network adapters
  char empty424[32];
  char empty456[32];
  char dataDirectory[260];   // UTF-8
  char serverDomain[64];
  char empty812[64];
};

static_assert(offsetof(UtilityInitInfo, clientType) == 0, "UtilityInitInfo layout");
static_assert(offsetof(UtilityInitInfo, one) == 4, "UtilityInitInfo layout");
static_assert(offsetof(UtilityInitInfo, language) == 8, "UtilityInitInfo layout");
static_assert(offsetof(UtilityInitInfo, productKey) == 40, "UtilityInitInfo layout");
static_assert(offsetof(UtilityInitInfo, architecture) == 72, "UtilityInitInfo layout");
static_assert(offsetof(UtilityInitInfo, version) == 104, "UtilityInitInfo layout");
static_assert(offsetof(UtilityInitInfo, osName) == 136, "UtilityInitInfo layout");
static_assert(offsetof(UtilityInitInfo, userName) == 168, "UtilityInitInfo layout");
static_assert(offsetof(UtilityInitInfo, unused200) == 200, "UtilityInitInfo layout");
static_assert(offsetof(UtilityInitInfo, machineId) == 296, "UtilityInitInfo layout");
static_assert(offsetof(UtilityInitInfo, empty424) == 424, "UtilityInitInfo layout");
static_assert(offsetof(UtilityInitInfo, empty456) == 456, "UtilityInitInfo layout");
static_assert(offsetof(UtilityInitInfo, dataDirectory) == 488, "UtilityInitInfo layout");
static_assert(offsetof(UtilityInitInfo, serverDomain) == 748, "UtilityInitInfo layout");
static_assert(offsetof(UtilityInitInfo, empty812) == 812, "UtilityInitInfo layout");
static_assert(sizeof(UtilityInitInfo) == 876, "UtilityInitInfo size");

// Filled by the downloader (ITavDownloader::GetReport). Bytes not named here stay zero.
struct DownloadReport {
  char allUrls[4096];         // JSON array text of every source URL; empty text: no report
  char usedUrls[4096];        // JSON array text of the source URLs that delivered bytes
  bool amazonUsed;            // a source of kind "amazon" delivered bytes
  char reserved8193[7];
  std::int64_t amazonKb;      // kilobytes delivered by sources of kind "amazon"
  bool hideErrors;            // set: curlError, lastFailLink and repairLink are not reported
  char reserved8209[1031];
  std::int32_t curlError;     // libcurl code of the last failed request
  char lastFailLink[1024];    // source URL of the last failed request
  char repairLink[1024];      // the configuration's repair URL
  char reserved11292[4];
};

static_assert(offsetof(DownloadReport, allUrls) == 0, "DownloadReport layout");
static_assert(offsetof(DownloadReport, usedUrls) == 4096, "DownloadReport layout");
static_assert(offsetof(DownloadReport, amazonUsed) == 8192, "DownloadReport layout");
static_assert(offsetof(DownloadReport, amazonKb) == 8200, "DownloadReport layout");
static_assert(offsetof(DownloadReport, hideErrors) == 8208, "DownloadReport layout");
static_assert(offsetof(DownloadReport, curlError) == 9240, "DownloadReport layout");
static_assert(offsetof(DownloadReport, lastFailLink) == 9244, "DownloadReport layout");
static_assert(offsetof(DownloadReport, repairLink) == 10268, "DownloadReport layout");
static_assert(sizeof(DownloadReport) == 11296, "DownloadReport size");
static_assert(sizeof(bool) == 1, "one-byte flags");

// The block handed to ITavUtilityFactory::Init: the log folder in bytes 0..259 and the log
// file name in bytes 260..519, both zero-padded.
constexpr std::size_t kUtilityInitBlockSize = 520;
constexpr std::size_t kUtilityInitFieldSize = 260;
constexpr const char kUtilityLogName[] = "utilities.log";

// ---------------------------------------------------------------------------------------------
// Interfaces. A reserved slot has a body so that implementations need not mention it; the
// updater never calls one.

#define TAV_RESERVED_SLOT(n) \
  virtual void TAV_UTILITY_CALL Reserved##n() {}

// A statistics record: a JSON object.
class ITavRecord {
 public:
  virtual void TAV_UTILITY_CALL Release() = 0;                      // 0
  TAV_RESERVED_SLOT(1)
  virtual const char* TAV_UTILITY_CALL Text() = 0;                  // 2: compact JSON, valid
                                                                    //    until the next call
  TAV_RESERVED_SLOT(3) TAV_RESERVED_SLOT(4) TAV_RESERVED_SLOT(5) TAV_RESERVED_SLOT(6)
  TAV_RESERVED_SLOT(7) TAV_RESERVED_SLOT(8) TAV_RESERVED_SLOT(9) TAV_RESERVED_SLOT(10)
  TAV_RESERVED_SLOT(11)
  virtual void TAV_UTILITY_CALL Merge(ITavRecord* other) = 0;       // 12: members of `other`
                                                                    //     added or replaced
  TAV_RESERVED_SLOT(13) TAV_RESERVED_SLOT(14) TAV_RESERVED_SLOT(15) TAV_RESERVED_SLOT(16)
  TAV_RESERVED_SLOT(17) TAV_RESERVED_SLOT(18) TAV_RESERVED_SLOT(19) TAV_RESERVED_SLOT(20)
  virtual void TAV_UTILITY_CALL AddText(const char* name, const char* text) = 0;  // 21

 protected:
  ~ITavRecord() = default;
};

// Statistics: records pre-filled from the initialisation record, and their upload.
//
// The three record factories return fresh objects holding these members (texts from the
// UtilityInitInfo last handed to SetInitInfo; empty before that):
//   slot 4 (product):  "client_type" (number), "product", "arch", "version", "language"
//   slot 5 (system):   "os", "user", "machine_id"
//   slot 6 (session):  "data_dir", "server_domain", "session_id" (a UUID made by Start),
//                      "session_start" (seconds since the epoch at Start; 0 before Start)
class ITavDataStats {
 public:
  TAV_RESERVED_SLOT(0)
  virtual void TAV_UTILITY_CALL Start() = 0;                                     // 1
  virtual void TAV_UTILITY_CALL SetInitInfo(const UtilityInitInfo* info) = 0;   // 2: copied
  TAV_RESERVED_SLOT(3)
  virtual ITavRecord* TAV_UTILITY_CALL CreateProductRecord() = 0;                // 4
  virtual ITavRecord* TAV_UTILITY_CALL CreateSystemRecord() = 0;                 // 5
  virtual ITavRecord* TAV_UTILITY_CALL CreateSessionRecord() = 0;                // 6
  TAV_RESERVED_SLOT(7) TAV_RESERVED_SLOT(8) TAV_RESERVED_SLOT(9) TAV_RESERVED_SLOT(10)
  TAV_RESERVED_SLOT(11) TAV_RESERVED_SLOT(12) TAV_RESERVED_SLOT(13)
  // 14: one multipart POST of the form fields "type", "id" (a new UUID when `id` is null or
  // empty), "record" and, when `filePath` is given, the file part "file". TLS is verified
  // against the system store, or the CA file named by the environment variable
  // UTILITIES_CA_FILE. Returns 0 on a 2xx answer; otherwise the libcurl code of a failed
  // request, or the HTTP status of a non-2xx answer, or kUploadBadArguments / kUploadNoFile.
  virtual int TAV_UTILITY_CALL Upload(const char* endpoint, const char* type,
                                      const char* text, const char* filePath,
                                      const char* id) = 0;

 protected:
  ~ITavDataStats() = default;
};

constexpr int kUploadBadArguments = -1;  // endpoint, type or text missing
constexpr int kUploadNoFile = -2;        // the attached file cannot be read

// Downloader status values (GetStatus).
enum DownloaderStatus : int {
  kDownloaderIdle = 0,       // never started
  kDownloaderRunning = 1,    // transferring
  kDownloaderVerifying = 2,  // all bytes present; checking size, SHA-256, signature
  kDownloaderStopped = 3,    // stopped by Stop(); the state file allows a resume
  kDownloaderFailed = 4,     // GetErrorCode tells why
  kDownloaderCompleted = 5,  // the target is complete and verified
};

// Downloader error codes (GetErrorCode; GetErrorText gives the matching text).
enum DownloaderError : int {
  kDownloaderOk = 0,
  kDownloaderBadArguments = 1,   // a path is missing, or a transfer is already running
  kDownloaderBadConfig = 2,      // configuration unreadable, no size, or no usable source
  kDownloaderFileError = 3,      // the temporary file or the target cannot be written
  kDownloaderAllSourcesFailed = 4,  // every source failed; GetTransferError has the last code
  kDownloaderSizeMismatch = 5,   // the assembled file has a size other than the configured one
  kDownloaderHashMismatch = 6,   // the SHA-256 differs from the configured one
  kDownloaderSignatureFailed = 7,   // the listed signature file could not be fetched
  kDownloaderStoppedByCaller = 8,
  kDownloaderInternalError = 9,  // libcurl could not be set up
};

// The downloader: fetches the target described by a download configuration file.
class ITavDownloader {
 public:
  virtual void TAV_UTILITY_CALL Release() = 0;                      // 0: stops, then frees
  virtual int TAV_UTILITY_CALL Init() = 0;                          // 1: 0 on success
  TAV_RESERVED_SLOT(2) TAV_RESERVED_SLOT(3)
  // 4: starts fetching the target described by the configuration file (UTF-8 paths) on the
  // downloader's own threads and returns at once: 0 when started, else an error code.
  virtual int TAV_UTILITY_CALL Start(const char* cfgPath, const char* targetPath) = 0;
  virtual void TAV_UTILITY_CALL Stop() = 0;                         // 5: returns within a second
  virtual int TAV_UTILITY_CALL IsRunning() = 0;                     // 6
  TAV_RESERVED_SLOT(7)
  // 8: bytes present so far and the total; 0 on success, -1 before the first Start.
  virtual int TAV_UTILITY_CALL GetProgress(std::int64_t* downloaded, std::int64_t* total) = 0;
  virtual int TAV_UTILITY_CALL GetStatus() = 0;                     // 9: DownloaderStatus
  virtual int TAV_UTILITY_CALL GetErrorCode() = 0;                  // 10: DownloaderError
  virtual const char* TAV_UTILITY_CALL GetErrorText() = 0;          // 11
  TAV_RESERVED_SLOT(12) TAV_RESERVED_SLOT(13)
  virtual int TAV_UTILITY_CALL GetTransferError() = 0;              // 14: last libcurl code
  virtual void TAV_UTILITY_CALL GetReport(DownloadReport* report) = 0;  // 15

 protected:
  ~ITavDownloader() = default;
};

// The library's entry object, process-wide.
class ITavUtilityFactory {
 public:
  TAV_RESERVED_SLOT(0)
  // 1: `block` is kUtilityInitBlockSize bytes (log folder, log file name). Non-zero on success.
  virtual unsigned char TAV_UTILITY_CALL Init(const char* block) = 0;
  virtual ITavDataStats* TAV_UTILITY_CALL CreateDataStats() = 0;    // 2: process-wide object
  virtual ITavDownloader* TAV_UTILITY_CALL CreateDownloader() = 0;  // 3: released by the caller

 protected:
  ~ITavUtilityFactory() = default;
};

#undef TAV_RESERVED_SLOT

// The library's one export.
constexpr const char kUtilityFactoryExport[] = "TavUtilityCreateFactory";
// The library's file, found in the updater's own folder.
#ifdef _WIN32
constexpr const char kUtilityLibraryFile[] = "utilities.dll";
#else
constexpr const char kUtilityLibraryFile[] = "libutilities.so";
#endif
using TavUtilityCreateFactoryFn = ITavUtilityFactory* (*)();
