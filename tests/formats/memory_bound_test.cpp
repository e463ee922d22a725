// liveupdate-tool's unzip and bspatch on inputs far larger than the memory they may take: the
// process's anonymous memory (RssAnon in /proc/PID/status, sampled while it runs) stays under
// the bound whatever the file size. Pages of a read-only file mapping are not anonymous, so the
// patcher's view of the old file does not count; the page cache never does.
//
// The inputs are made fast: zeros, which deflate and bzip2 shrink to a few kilobytes, and an
// old file that is a hole. Sanitized builds keep instrumentation memory of their own (shadow
// pages, quarantine), so there the runs are smaller and only their results are checked.
#include <bzlib.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/format_fixtures.h"
#include "support/temp_dir.h"
#include "tavcommon/file_rules.h"

extern char** environ;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kBoundHolds = false;
constexpr std::uint64_t kFileSize = 64ull << 20;
#else
constexpr bool kBoundHolds = true;
constexpr std::uint64_t kFileSize = 512ull << 20;
#endif
constexpr std::uint64_t kAnonymousBound = 64ull << 20;
constexpr std::size_t kPiece = 1 << 20;  // zeros handed to a compressor at once

// Anonymous resident memory of a running process in bytes; -1 when it has ended.
long long RssAnon(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("RssAnon:", 0) == 0) return std::stoll(line.substr(8)) * 1024;
  }
  return -1;
}

struct Outcome {
  int exitCode = -1;
  long long peakAnonymous = 0;
  int samples = 0;
};

// Runs liveupdate-tool with `args`, output to `log`, sampling RssAnon until it ends.
Outcome RunSampled(const std::vector<std::string>& args, const std::string& log) {
  const std::string tool = std::string(std::getenv("LIVEUPDATE_BIN_DIR")) + "/liveupdate-tool";
  std::vector<std::string> words = {tool};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  Outcome outcome;
  const int spawned = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return outcome;
  for (;;) {
    const long long anonymous = RssAnon(pid);
    if (anonymous > outcome.peakAnonymous) outcome.peakAnonymous = anonymous;
    ++outcome.samples;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return outcome;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// The peak, for the record; a run too short to be sampled twice proves nothing.
void Report(const Outcome& run) {
  std::printf("peak RssAnon %lld KiB in %d samples, file %llu MiB\n", run.peakAnonymous / 1024,
              run.samples, static_cast<unsigned long long>(kFileSize >> 20));
  EXPECT_GT(run.samples, 1);
}

void Put16(std::string& out, unsigned value) {
  out += static_cast<char>(value & 0xff);
  out += static_cast<char>(value >> 8 & 0xff);
}
void Put32(std::string& out, std::uint32_t value) {
  Put16(out, value & 0xffff);
  Put16(out, value >> 16);
}

// A ZIP archive with one deflated entry of `size` zero bytes, written without holding them.
void WriteZerosArchive(const std::string& path, const std::string& name, std::uint64_t size) {
  std::vector<unsigned char> zeros(kPiece, 0);
  std::vector<unsigned char> out(kPiece);
  z_stream stream{};
  ASSERT_EQ(deflateInit2(&stream, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string data;
  uLong crc = crc32_z(0, nullptr, 0);
  for (std::uint64_t left = size;;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kPiece));
    crc = crc32_z(crc, zeros.data(), n);
    stream.next_in = zeros.data();
    stream.avail_in = static_cast<uInt>(n);
    left -= n;
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int status;
    do {
      stream.next_out = out.data();
      stream.avail_out = static_cast<uInt>(out.size());
      status = deflate(&stream, flush);
      data.append(reinterpret_cast<const char*>(out.data()), out.size() - stream.avail_out);
    } while (stream.avail_out == 0);
    if (flush == Z_FINISH) {
      ASSERT_EQ(status, Z_STREAM_END);
      break;
    }
  }
  deflateEnd(&stream);
  auto header = [&](bool central) {
    std::string h;
    Put32(h, central ? 0x02014b50 : 0x04034b50);
    if (central) Put16(h, 20);
    Put16(h, 20);
    Put16(h, 0);
    Put16(h, 8);
    Put32(h, 0);
    Put32(h, static_cast<std::uint32_t>(crc));
    Put32(h, static_cast<std::uint32_t>(data.size()));
    Put32(h, static_cast<std::uint32_t>(size));
    Put16(h, static_cast<unsigned>(name.size()));
    Put16(h, 0);
    if (central) {
      Put16(h, 0);
      Put16(h, 0);
      Put16(h, 0);
      Put32(h, 0);
      Put32(h, 0);
    }
    return h + name;
  };
  const std::string local = header(false);
  const std::string central = header(true);
  std::string end;
  Put32(end, 0x06054b50);
  Put16(end, 0);
  Put16(end, 0);
  Put16(end, 1);
  Put16(end, 1);
  Put32(end, static_cast<std::uint32_t>(central.size()));
  Put32(end, static_cast<std::uint32_t>(local.size() + data.size()));
  Put16(end, 0);
  WriteFile(path, local + data + central + end);
}

// One bzip2 stream of `size` zero bytes.
std::string Bzip2Zeros(std::uint64_t size) {
  bz_stream stream{};
  if (BZ2_bzCompressInit(&stream, 9, 0, 0) != BZ_OK) return "";
  std::vector<char> zeros(kPiece, 0);
  std::vector<char> out(kPiece);
  std::string compressed;
  for (std::uint64_t left = size;;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kPiece));
    stream.next_in = zeros.data();
    stream.avail_in = static_cast<unsigned>(n);
    left -= n;
    const int action = left == 0 ? BZ_FINISH : BZ_RUN;
    int status;
    do {
      stream.next_out = out.data();
      stream.avail_out = static_cast<unsigned>(out.size());
      status = BZ2_bzCompress(&stream, action);
      compressed.append(out.data(), out.size() - stream.avail_out);
    } while (action == BZ_FINISH ? status != BZ_STREAM_END : stream.avail_in > 0);
    if (action == BZ_FINISH) break;
  }
  BZ2_bzCompressEnd(&stream);
  return compressed;
}

// True when the file is `size` zero bytes.
bool AllZeros(const std::string& path, std::uint64_t size) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  std::vector<char> block(kPiece);
  std::uint64_t total = 0;
  bool zeros = true;
  while (const std::size_t n = std::fread(block.data(), 1, block.size(), file)) {
    for (std::size_t i = 0; i < n && zeros; ++i) zeros = block[i] == 0;
    total += n;
  }
  std::fclose(file);
  return zeros && total == size;
}

TEST(MemoryBoundTest, UnzipOfALargeEntryStaysUnderTheBound) {
  TempDir dir;
  WriteZerosArchive(dir / "big.zip", "big.bin", kFileSize);
  ASSERT_TRUE(CreateFolder(dir / "out"));
  const Outcome run = RunSampled({"unzip", dir / "big.zip", dir / "out"}, dir / "log");
  ASSERT_EQ(run.exitCode, 0) << ReadFile(dir / "log");
  EXPECT_TRUE(AllZeros(dir / "out/big.bin", kFileSize));
  Report(run);
  if (kBoundHolds) {
    EXPECT_LT(run.peakAnonymous, static_cast<long long>(kAnonymousBound))
        << "for an entry of " << kFileSize << " bytes";
  }
}

TEST(MemoryBoundTest, BspatchOfALargeFileStaysUnderTheBound) {
  TempDir dir;
  {
    const int fd = open((dir / "old").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(kFileSize)), 0);  // a hole: read as zeros
    close(fd);
  }
  // Two entries: the whole old file plus zero differences, then a few extra bytes.
  const std::string tail = "the end";
  const std::string ctrl = PatchInteger(static_cast<std::int64_t>(kFileSize)) +
                           PatchInteger(static_cast<std::int64_t>(tail.size())) + PatchInteger(0);
  const std::string patch = "BSDIFF40";
  const std::string ctrlBlock = Bzip2(ctrl);
  const std::string diffBlock = Bzip2Zeros(kFileSize);
  const std::string extraBlock = Bzip2(tail);
  WriteFile(dir / "patch", patch + PatchInteger(static_cast<std::int64_t>(ctrlBlock.size())) +
                               PatchInteger(static_cast<std::int64_t>(diffBlock.size())) +
                               PatchInteger(static_cast<std::int64_t>(kFileSize + tail.size())) +
                               ctrlBlock + diffBlock + extraBlock);
  const Outcome run = RunSampled({"bspatch", dir / "old", dir / "new", dir / "patch"}, dir / "log");
  ASSERT_EQ(run.exitCode, 0) << ReadFile(dir / "log");
  {
    std::FILE* file = std::fopen((dir / "new").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fseek(file, static_cast<long>(kFileSize), SEEK_SET), 0);
    char end[16] = {};
    EXPECT_EQ(std::fread(end, 1, sizeof(end), file), tail.size());
    std::fclose(file);
    EXPECT_EQ(std::string(end, tail.size()), tail);
  }
  ASSERT_EQ(truncate((dir / "new").c_str(), static_cast<off_t>(kFileSize)), 0);
  EXPECT_TRUE(AllZeros(dir / "new", kFileSize));
  Report(run);
  if (kBoundHolds) {
    EXPECT_LT(run.peakAnonymous, static_cast<long long>(kAnonymousBound))
        << "for a file of " << kFileSize << " bytes";
  }
}

}  // namespace
