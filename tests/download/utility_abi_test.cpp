// The binary contract with the utility library: each operation sits at its slot of the table
// of virtual functions (read from pointers to members, so that a reordered or inserted
// declaration fails here), and the adapter's load failures and its 520-byte Init block.
#include "tavcommon/utility_abi.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "support/format_fixtures.h"
#include "support/temp_dir.h"
#include "tavcommon/download_proxy.h"
#include "tavcommon/file_rules.h"
#include "tavcommon/log.h"
#include "tavcommon/platform/shared_library.h"
#include "tavcommon/utility_service_adapter.h"

namespace {

// The stand-in libraries are built beside the test program, named as the platform names them.
#ifdef _WIN32
#define LU_LIBRARY(name) "lib" name ".dll"
#else
#define LU_LIBRARY(name) "lib" name ".so"
#endif

// The slot a pointer to a virtual member function names. In the Itanium C++ ABI such a
// pointer holds 1 + the byte offset of the function's entry in the table.
template <typename MemberFunction>
long Slot(MemberFunction function) {
  static_assert(sizeof(function) == 2 * sizeof(std::uintptr_t), "Itanium member pointer");
  std::uintptr_t words[2];
  std::memcpy(words, &function, sizeof(words));
  if ((words[0] & 1) == 0) return -1;  // not virtual
  return static_cast<long>((words[0] - 1) / sizeof(void*));
}

TEST(UtilityAbiTest, DownloaderOperationsSitAtTheirSlots) {
  EXPECT_EQ(Slot(&ITavDownloader::Release), 0);
  EXPECT_EQ(Slot(&ITavDownloader::Init), 1);
  EXPECT_EQ(Slot(&ITavDownloader::Start), 4);
  EXPECT_EQ(Slot(&ITavDownloader::Stop), 5);
  EXPECT_EQ(Slot(&ITavDownloader::IsRunning), 6);
  EXPECT_EQ(Slot(&ITavDownloader::GetProgress), 8);
  EXPECT_EQ(Slot(&ITavDownloader::GetStatus), 9);
  EXPECT_EQ(Slot(&ITavDownloader::GetErrorCode), 10);
  EXPECT_EQ(Slot(&ITavDownloader::GetErrorText), 11);
  EXPECT_EQ(Slot(&ITavDownloader::GetTransferError), 14);
  EXPECT_EQ(Slot(&ITavDownloader::GetReport), 15);
}

TEST(UtilityAbiTest, FactoryDataStatsAndRecordOperationsSitAtTheirSlots) {
  EXPECT_EQ(Slot(&ITavUtilityFactory::Init), 1);
  EXPECT_EQ(Slot(&ITavUtilityFactory::CreateDataStats), 2);
  EXPECT_EQ(Slot(&ITavUtilityFactory::CreateDownloader), 3);

  EXPECT_EQ(Slot(&ITavDataStats::Start), 1);
  EXPECT_EQ(Slot(&ITavDataStats::SetInitInfo), 2);
  EXPECT_EQ(Slot(&ITavDataStats::CreateProductRecord), 4);
  EXPECT_EQ(Slot(&ITavDataStats::CreateSystemRecord), 5);
  EXPECT_EQ(Slot(&ITavDataStats::CreateSessionRecord), 6);
  EXPECT_EQ(Slot(&ITavDataStats::Upload), 14);

  EXPECT_EQ(Slot(&ITavRecord::Release), 0);
  EXPECT_EQ(Slot(&ITavRecord::Text), 2);
  EXPECT_EQ(Slot(&ITavRecord::Merge), 12);
  EXPECT_EQ(Slot(&ITavRecord::AddText), 21);
}

TEST(UtilityAbiTest, DownloadEngineOperationsSitAtTheirSlots) {
  EXPECT_EQ(Slot(&IDownloadProxy::Download), 0);
  EXPECT_EQ(Slot(&IDownloadProxy::Stop), 1);
  EXPECT_EQ(Slot(&IDownloadProxy::GetPercent), 2);
  EXPECT_EQ(Slot(&IDownloadProxy::IsSucceeded), 3);
  EXPECT_EQ(Slot(&IDownloadProxy::GetSpeed), 4);
  EXPECT_EQ(Slot(&IDownloadProxy::GetFlag), 5);
  EXPECT_EQ(Slot(&IDownloadProxy::Reset), 6);
  EXPECT_EQ(Slot(&IDownloadProxy::GetErrorKind), 7);
  EXPECT_EQ(Slot(&IDownloadProxy::GetDownloadedSize), 8);
  EXPECT_EQ(Slot(&IDownloadProxy::GetTotalSize), 9);
  EXPECT_EQ(Slot(&IDownloadProxy::GetDownloaderError), 10);
  EXPECT_EQ(Slot(&IDownloadProxy::GetDownloaderErrorText), 11);
  EXPECT_EQ(Slot(&IDownloadProxy::GetTransferError), 12);
}

struct LoadFailure {
  const char* name;
  const char* library;  // relative to the test program's folder; written when `bytes` is set
  const char* bytes;
  const char* logLine;  // "" for none
};

void PrintTo(const LoadFailure& failure, std::ostream* out) { *out << failure.name; }

class AdapterLoadFailureTest : public ::testing::TestWithParam<LoadFailure> {};

TEST_P(AdapterLoadFailureTest, ReturnsFalseWithItsLogLine) {
  const LoadFailure& failure = GetParam();
  TempDir dir;
  ScopedLogFile log;
  const std::string written = GetModuleFolder() + failure.library;
  if (failure.bytes) WriteFile(written, failure.bytes);

  EXPECT_FALSE(IUtilityServiceAdatper::Instance().Load(failure.library, dir / "logs/"));

  if (failure.bytes) DeleteFileRule(written);
  EXPECT_EQ(log.Text(), failure.logLine);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, AdapterLoadFailureTest,
    ::testing::Values(
        LoadFailure{"NoFile", LU_LIBRARY("no_such_library"), nullptr,
                    "ERROR: IUtilityServiceAdatper cannot find dll.\n"},
        LoadFailure{"NotALibrary", LU_LIBRARY("not_a_library"), "plain text, no program header\n",
                    "ERROR: IUtilityServiceAdatper load dll error.\n"},
        LoadFailure{"NoExport", LU_LIBRARY("fake_utility_no_export"), nullptr,
                    "ERROR: IUtilityServiceAdatper cannot find TavUtilityCreateFactory api.\n"},
        LoadFailure{"NullFactory", LU_LIBRARY("fake_utility_null_factory"), nullptr, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AdapterInitBlockTest, HandsTheLogFolderAndFileNameIn520ZeroPaddedBytes) {
  const char* kLibrary = LU_LIBRARY("fake_utility_recorder");
  const std::string longFolder = "/" + std::string(300, 'f') + "/";
  ASSERT_TRUE(IUtilityServiceAdatper::Instance().Load(kLibrary, "/var/log/quarlo/"));
  // The adapter's copy: a library already loaded is handed out again, not loaded twice.
  SharedLibrary loaded;
  ASSERT_TRUE(loaded.Open(NativePath(GetModuleFolder() + kLibrary), nullptr));
  auto block = reinterpret_cast<const char* (*)()>(loaded.Find("FakeInitBlock"));
  auto calls = reinterpret_cast<int (*)()>(loaded.Find("FakeInitCalls"));
  ASSERT_TRUE(block && calls);
  EXPECT_EQ(calls(), 1);

  std::string expected(kUtilityInitBlockSize, '\0');
  expected.replace(0, 16, "/var/log/quarlo/");
  expected.replace(260, 13, "utilities.log");
  EXPECT_EQ(std::string(block(), kUtilityInitBlockSize), expected);
  EXPECT_NE(IUtilityServiceAdatper::Instance().Factory(), nullptr);

  // A folder longer than its field is cut to 259 bytes and still ends in a zero.
  EXPECT_TRUE(IUtilityServiceAdatper::Instance().Load(kLibrary, longFolder));
  EXPECT_EQ(std::string(block(), 260), longFolder.substr(0, 259) + '\0');
  EXPECT_EQ(std::string(block() + 260, 14), std::string("utilities.log") + '\0');

  // Init's answer is Load's.
  EXPECT_FALSE(IUtilityServiceAdatper::Instance().Load(kLibrary, "refuse/"));
}

}  // namespace
