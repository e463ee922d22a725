// Stop ends a download within a second at every stage, and the progress questions may be
// asked from another thread while a download runs (this suite also runs under TSan).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "download/library_fixture.h"
#include "support/test_server.h"
#include "tavcommon/download_proxy.h"
#include "tavcommon/run_config.h"
#include "tavcommon/update_manager.h"

namespace {

using Clock = std::chrono::steady_clock;

// Stops downloads at different stages and measures how long Download takes to return, then polls
// an engine's progress while a worker downloads. StopWhen in the fixture runs Download on a second
// thread, waits for a sign that the wanted stage is reached, calls Stop and times the join. The
// tests hold the engine in a stage by stalling or throttling the local server, or by giving it a
// large file to hash.
constexpr std::size_t kTargetSize = 2 * 1024 * 1024 + 777;
// A file that takes a good part of a second to hash: a resumed download of it spends that
// long checking what it keeps.
constexpr std::size_t kLargeSize = 768u << 20;
// 768 MiB in pieces of 4 MiB make 192 hashes in the configuration.
constexpr std::size_t kLargePiece = 4u << 20;

class StopTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(LoadUtilityLibrary(m_dir / "logs/")); }

  std::unique_ptr<IDownloadProxy> Engine() {
    return CreateDownloadProxy(
        kDownloadProxyMulti,
        {m_dir / "dl/", "target.bin", m_server.Url("/setup_x64.cfg"), "setup_x64.cfg", {}});
  }

  // Runs Download on a thread, waits for `ready`, calls Stop and tells how long Download
  // then took to return.
  Clock::duration StopWhen(IDownloadProxy& engine, const std::function<bool()>& ready) {
    std::thread worker([&] { engine.Download(); });
    // A stage that is never reached does not hang the test: after 15 seconds Stop is called
    // anyway.
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    while (!ready() && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The clock is read just before Stop, so the result covers the call itself as well as the
    // join.
    const auto stopAt = Clock::now();
    engine.Stop();
    worker.join();
    return Clock::now() - stopAt;
  }

  // The order of these members matters: m_log is built from m_dir, and destruction runs backwards,
  // so the folder outlives the log and the server.
  TempDir m_dir;
  LogCapture m_log{m_dir / "update.log"};
  TestServer m_server;
  const std::string m_content = RandomBytes(kTargetSize, 5);
};

std::string Failure(IDownloadProxy& engine) {
  // The cast is to a reference, so an engine of another type throws std::bad_cast instead of
  // giving a null pointer.
  return dynamic_cast<DownloadProxyMulti&>(engine).GetFailureText();
}

TEST_F(StopTest, DuringTheConfigurationFetch) {
  Delivery stall;
  // The configuration stalls after 10 bytes, so its fetch is still open when Stop is called.
  stall.stallAfter = 10;
  m_server.SetFile("/setup_x64.cfg", MakeCfg(kTargetSize, "", {{m_server.Url("/t"), "cdn"}}),
                   stall);
  auto engine = Engine();
  const auto took = StopWhen(*engine, [&] { return !m_server.Requests("/setup_x64.cfg").empty(); });
  EXPECT_LT(took, std::chrono::seconds(1));
  EXPECT_FALSE(engine->IsSucceeded());
  EXPECT_EQ(Failure(*engine), "stopped; a later run resumes");
}

TEST_F(StopTest, DuringTheRanges) {
  Delivery stall;
  // An answer stalls after 1000 bytes: enough to lift GetDownloadedSize above zero, far too little
  // to finish the 2 MiB file.
  stall.stallAfter = 1000;
  m_server.SetFile("/target.bin", m_content, stall);
  m_server.SetFile("/setup_x64.cfg", MakeCfg(kTargetSize, Sha256Hex(m_content),
                                             {{m_server.Url("/target.bin"), "cdn"}}));
  auto engine = Engine();
  const auto took = StopWhen(*engine, [&] { return engine->GetDownloadedSize() > 0; });
  EXPECT_LT(took, std::chrono::seconds(1));
  EXPECT_FALSE(engine->IsSucceeded());
  EXPECT_EQ(engine->GetDownloaderError(), kDownloaderStoppedByCaller);
  // A later run resumes from the state file, so a stop has to leave it in place.
  EXPECT_TRUE(FileExists(m_dir / "dl/target.bin.state"));
}

TEST_F(StopTest, DuringTheSignatureFetch) {
  Delivery stall;
  // The target arrives unhindered but no byte of the signature does, so Stop falls between the
  // two.
  stall.stallAfter = 0;
  m_server.SetFile("/target.bin", m_content);
  m_server.SetFile("/target.bin.p7s", "signature", stall);
  m_server.SetFile("/setup_x64.cfg", MakeCfg(kTargetSize, Sha256Hex(m_content),
                                             {{m_server.Url("/target.bin"), "cdn"}}, 4,
                                             m_server.Url("/target.bin.p7s")));
  auto engine = Engine();
  const auto took =
      StopWhen(*engine, [&] { return !m_server.Requests("/target.bin.p7s").empty(); });
  EXPECT_LT(took, std::chrono::seconds(1));
  EXPECT_FALSE(engine->IsSucceeded());
  EXPECT_EQ(engine->GetDownloaderError(), kDownloaderStoppedByCaller);
  // Without its signature the target must not appear under its final name, even though its content
  // could be fetched.
  EXPECT_FALSE(FileExists(m_dir / "dl/target.bin"));
}

// A resumed download whose bytes are all present (a sparse file of zeros): it spends its time
// checking the kept pieces, or hashing the whole file.
class StopWhileHashingTest : public StopTest, public ::testing::WithParamInterface<bool> {};

TEST_P(StopWhileHashingTest, EndsWithinASecond) {
  const bool pieces = GetParam();
  CreateFolder(m_dir / "dl/");
  WriteFile(m_dir / "dl/target.bin.part", "");
  std::filesystem::resize_file(std::filesystem::u8path(m_dir / "dl/target.bin.part"), kLargeSize);
  const std::string sha = std::string(64, 'a');  // never reached: the run is stopped first
  std::string elements;
  if (pieces) {
    // The file is all zeros, so one hash, computed once, serves for all 192 pieces.
    const std::string zeroPiece = Sha256Hex(std::string(kLargePiece, '\0'));
    elements = "  <pieces length=\"" + std::to_string(kLargePiece) + "\">";
    for (std::size_t at = 0; at < kLargeSize; at += kLargePiece) {
      elements += "<hash>" + zeroPiece + "</hash>";
    }
    elements += "</pieces>\n";
  }
  const std::string url = m_server.Url("/target.bin");
  m_server.SetFile("/setup_x64.cfg", MakeCfg(kLargeSize, sha, {{url, "cdn"}}, 4, "", "", elements));
  // The key line repeats the configuration's size, hash and, if there are pieces, their length.
  // The one segment runs from 0 to 805306368 and has the same number of bytes done, so no range is
  // left to fetch.
  WriteFile(m_dir / "dl/target.bin.state",
            "liveupdate-download-state 1\nkey " + std::to_string(kLargeSize) + " " + sha +
                (pieces ? " pieces " + std::to_string(kLargePiece) : "") +
                "\nmode ranges\nsegment 0 " + std::to_string(kLargeSize) + " " +
                std::to_string(kLargeSize) + "\n");
  auto engine = Engine();
  // Checking kept pieces comes before the progress counters are set; the whole-file hash
  // after. Either takes about half a second for this file.
  Clock::time_point since{};
  const auto took = StopWhen(*engine, [&] {
    const bool started = pieces ? engine->GetTotalSize() == kLargeSize
                                : engine->GetDownloadedSize() == std::int64_t{kLargeSize};
    if (!started) return false;
    // An empty time point means the stage has not been seen yet. The first poll that sees it takes
    // the time, and the 100 ms that follow let the hashing get under way before Stop is called.
    if (since == Clock::time_point{}) since = Clock::now();
    return Clock::now() - since >= std::chrono::milliseconds(100);
  });
  EXPECT_LT(took, std::chrono::seconds(1));
  EXPECT_FALSE(engine->IsSucceeded());
  EXPECT_EQ(engine->GetDownloaderError(), kDownloaderStoppedByCaller) << Failure(*engine);
  // The state says that every byte is present, so any request for the target would mean the kept
  // file was not used.
  EXPECT_TRUE(m_server.Requests("/target.bin").empty());
  const std::string log = ReadFile(m_dir / "logs/utilities.log");
  if (pieces) {
    EXPECT_EQ(log.find("kept piece(s) checked"), std::string::npos) << log;
  } else {
    EXPECT_NE(log.find("bytes present, verifying"), std::string::npos) << log;
  }
}

INSTANTIATE_TEST_SUITE_P(Hashes, StopWhileHashingTest, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "KeptPieces" : "WholeFile");
});

// The dialog's timer reads the manager's engine and its progress while the worker downloads.
TEST_F(StopTest, ProgressIsPolledFromAnotherThreadWhileTheWorkerDownloads) {
  Delivery slow;
  // Throttled so that the 2 MiB download lasts long enough for a loop with 2 ms pauses to gather
  // more than 10 polls.
  slow.bytesPerSecond = 4 * 1024 * 1024;
  m_server.SetFile("/target.bin", m_content, slow);
  m_server.SetFile("/setup_x64.cfg", MakeCfg(kTargetSize, Sha256Hex(m_content),
                                             {{m_server.Url("/target.bin"), "cdn"}}, 4, "", "",
                                             PiecesElement(m_content, 256 * 1024)));
  RunConfig config{m_dir / "run.xml"};
  config.update_temp_path = m_dir / "work/";
  config.last_current_version = "2";
  config.product_name = "Poll";
  config.cfgDownloadUrl = m_server.Url("/setup_x64.cfg");
  CreateFoldersAlongPath(config.update_temp_path);
  CUpdateManager manager(config);

  std::atomic<bool> done{false};
  std::thread worker([&] {
    manager.DownloadSetup();
    // Set after DownloadSetup returns, whatever its outcome, so the polling covers the whole run
    // and still ends when the download fails.
    done = true;
  });
  std::int64_t last = 0;
  int polls = 0;
  bool sawTotal = false;
  while (!done) {
    // The loop may start before the worker has made the engine; a null pointer just skips this
    // poll.
    if (IDownloadProxy* engine = manager.GetDownloadProxy()) {
      const std::int64_t now = engine->GetDownloadedSize();
      // Equal values are fine, as nothing may have arrived since the last poll, but progress must
      // not run backwards.
      EXPECT_GE(now, last);
      last = now;
      sawTotal = sawTotal || engine->GetTotalSize() == kTargetSize;
      // The answers are ignored: the calls are made so that TSan sees them run beside the worker.
      engine->GetPercent();
      engine->GetSpeed();
      engine->IsSucceeded();
      engine->GetErrorKind();
      engine->GetDownloaderError();
      ++polls;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  worker.join();
  ASSERT_EQ(manager.GetState(), CUpdateManager::kSucceeded);
  EXPECT_TRUE(sawTotal);
  EXPECT_GT(polls, 10);
  // Compared inside EXPECT_TRUE, so a mismatch does not print megabytes of binary data.
  EXPECT_TRUE(ReadFile(NativePath(config.DownloadFolder() + manager.GetSetupFileName())) ==
              m_content);
}

}  // namespace
