// The download engine when the utility library was never loaded.
#include <gtest/gtest.h>

#include <cstring>

#include "download/library_fixture.h"
#include "tavcommon/download_proxy.h"

namespace {

// Runs the engine in a process that has not loaded the utility library: Download must return with
// a failure, and the getters must still answer. The configuration lies ready in dl/, so its size
// of 10 is known although no downloader is ever made.
TEST(DownloadWithoutLibraryTest, FailsWithoutDownloaderAndAnswersNeutrally) {
  TempDir dir;
  LogCapture log(dir / "update.log");
  CreateFolder(dir / "dl/");
  WriteFile(dir / "dl/setup_x64.cfg", "<download size=\"10\"/>");
  auto engine = CreateDownloadProxy(
      kDownloadProxyMulti, {dir / "dl/", "target.bin", "http://127.0.0.1:9/none", "setup_x64.cfg", {}});
  ASSERT_NE(engine, nullptr);

  engine->Download();

  EXPECT_FALSE(engine->IsSucceeded());
  EXPECT_EQ(engine->GetErrorKind(), kDownloadErrorNone);
  EXPECT_EQ(log.Text(),
            "Download error: Init downloader failed.\nDownload error: m_pDownloader is null\n");
  EXPECT_TRUE(FileExists(dir / "dl/setup_x64.cfg"));
  EXPECT_EQ(engine->GetTotalSize(), 10u);
  EXPECT_EQ(engine->GetPercent(), -1);
  EXPECT_EQ(engine->GetDownloadedSize(), 0);
  EXPECT_EQ(engine->GetSpeed(), 0);
  EXPECT_EQ(engine->GetDownloaderError(), 0);
  EXPECT_EQ(engine->GetDownloaderErrorText(), "");
  EXPECT_EQ(engine->GetTransferError(), 0);
  EXPECT_FALSE(engine->GetFlag());
  // The report is compared byte for byte with a zeroed one, so a flag, number or text set in any
  // field fails the test.
  const DownloadReport report = dynamic_cast<DownloadProxyMulti&>(*engine).GetReport();
  const DownloadReport zero{};
  EXPECT_EQ(std::memcmp(&report, &zero, sizeof(report)), 0);
}

}  // namespace
