/*
 * Checks what the process-wide log sink writes, by logging to a file in a temporary folder and
 * reading it back. The fixture sets each option before a test and detaches the sink afterwards,
 * since a setting changed in one test would otherwise reach the next.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "tavcommon/log.h"

namespace {

// getline drops the line ends, and a final "\n" adds no empty entry: "a\nb\n" gives two lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogSink& sink = LogSink::Instance();
    sink.SetOutputMode(LOG_TO_FILE);
    sink.SetTimeStamp(true);
    sink.SetThreadId(true);
    sink.SetFilePath(file.c_str());
    LogEnable(true);
  }
  // Runs before the members are destroyed, so the sink has let go of the path by the time dir goes
  // away.
  void TearDown() override {
    LogEnable(false);
    LogSink::Instance().SetFilePath("");
  }
  // Must stay declared before file, whose initialiser uses it.
  TempDir dir;
  std::string file = dir / "update.log";
};

TEST_F(LogTest, PrefixHasStampAndThreadId) {
  LogPrintf("Restart the app, %s\n", "/opt/app");
  const auto lines = Lines(ReadFile(file));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex(R"(\d{4}\.\d\d\.\d\d-\d\d:\d\d:\d\d \(\d+\): Restart the app, /opt/app)")))
      << lines[0];
}

TEST_F(LogTest, ThreadIdNeedsTheStamp) {
  // The thread id is still switched on here, yet the line gets no prefix at all.
  LogSink::Instance().SetTimeStamp(false);
  LogPrintf("plain\n");
  LogSink::Instance().SetTimeStamp(true);
  LogSink::Instance().SetThreadId(false);
  LogPrintf("stamped\n");
  const auto lines = Lines(ReadFile(file));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "plain");
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\d{4}\.\d\d\.\d\d-\d\d:\d\d:\d\d: stamped)")));
}

TEST_F(LogTest, LongMessageIsCutNotSplit) {
  LogSink::Instance().SetTimeStamp(false);
  LogPrintf("%s", std::string(20000, 'x').c_str());
  // One byte of the buffer is left for the closing zero, and the rest of the message is lost
  // rather than written as a second piece.
  EXPECT_EQ(ReadFile(file), std::string(kLogBufferSize - 1, 'x'));

  // The sink appends, so the first result has to go before the next is measured.
  std::remove(file.c_str());
  LogSink::Instance().SetTimeStamp(true);
  LogPrintf("%s", std::string(20000, 'y').c_str());
  const std::string line = ReadFile(file);
  // The prefix takes its share of the same buffer: the total stays the same and fewer y's fit.
  EXPECT_EQ(line.size(), kLogBufferSize - 1);
  EXPECT_EQ(line.back(), 'y');
}

TEST_F(LogTest, OffDropsEverythingAndEmptyPathWritesNothing) {
  LogEnable(false);
  LogPrintf("dropped\n");
  LogEnable(true);
  LogSink::Instance().SetFilePath("");
  LogPrintf("no file\n");
  EXPECT_FALSE(std::ifstream(file).good());
}

TEST_F(LogTest, FilePathIsCutAt259Bytes) {
  // The path is padded to exactly 300 bytes. The padding is at the end, so the cut shortens the
  // file name and the file can still be created in dir.
  const std::string longPath = dir.path() + std::string(300 - dir.path().size(), 'p');
  LogSink::Instance().SetFilePath(longPath.c_str());
  EXPECT_EQ(std::string(LogSink::Instance().FilePath()), longPath.substr(0, kLogPathSize - 1));
  LogSink::Instance().SetTimeStamp(false);
  LogPrintf("short\n");
  EXPECT_EQ(ReadFile(longPath.substr(0, kLogPathSize - 1)), "short\n");
}

TEST_F(LogTest, TwoThreadsWriteWholeLines) {
  const std::string a(3000, 'a'), b(3000, 'b');
  auto writer = [](const std::string& text) {
    for (int i = 0; i < 200; ++i) LogPrintf("%s\n", text.c_str());
  };
  std::thread first(writer, a), second(writer, b);
  first.join();
  second.join();
  const auto lines = Lines(ReadFile(file));
  ASSERT_EQ(lines.size(), 400u);
  // Mixed output from both threads would put a's and b's on one line, or give a run of the wrong
  // length, and neither alternative would match.
  const std::regex whole(R"(\S+ \(\d+\): (a{3000}|b{3000}))");
  for (const auto& line : lines) ASSERT_TRUE(std::regex_match(line, whole));
}

}  // namespace
