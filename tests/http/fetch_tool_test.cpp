// liveupdate-tool fetch, run as a real process against the local server.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

#include "http/http_test_env.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "tavcommon/file_rules.h"

namespace {

// `exitCode` is -1 when the pipe could not be opened or the command did not exit normally; `out`
// holds standard output only.
struct ToolResult {
  int exitCode;
  std::string out;
};

// Runs the tool with `arguments` (already quoted for the shell); its stderr goes to a file.
ToolResult RunTool(const std::string& arguments, const TempDir& dir) {
  const char* env = std::getenv("LIVEUPDATE_BIN_DIR");
  // Tests run from <build>/tests, the programs sit in <build>/bin.
  const std::string bin = env && *env ? std::string(env) + "/" : GetModuleFolder() + "../bin/";
  // Paths are put in single quotes because the shell splits the command. The ">>" appends, so the
  // stderr of several runs in one test collects in one file.
  const std::string command =
      "'" + bin + "liveupdate-tool' fetch " + arguments + " 2>>'" + (dir / "stderr.txt") + "'";
  ToolResult result{-1, ""};
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  char buffer[256];
  // Reads until end of file before pclose, because closing the pipe early could break a tool that
  // is still writing.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;)
    result.out.append(buffer, n);
  const int status = pclose(pipe);
  // WEXITSTATUS has meaning only after a normal exit; death by a signal is reported as -1.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

TEST(FetchToolTest, ResumesAnInterruptedTransferAndVerifiesTheSize) {
  TempDir dir;
  TestServer server;
  std::string content(200000, '\0');
  // The bytes repeat every 251 positions and 70000 is no multiple of 251, so appending the start
  // of the file at the resume point would not compare equal.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
  Delivery delivery;
  delivery.abortAfter = 70000;
  // Only the first response is cut, at 70000 of 200000 bytes; the second run gets a complete
  // answer.
  delivery.faultyResponses = 1;
  server.SetFile("/pkg.cfg", content, delivery);
  const std::string args =
      "'" + server.Url("/pkg.cfg") + "' '" + dir.path() + "' pkg.cfg --size 200000";

  const ToolResult first = RunTool(args, dir);
  EXPECT_EQ(first.exitCode, 1);
  EXPECT_EQ(first.out, "finished=0 verified=0 code=18\n");  // CURLE_PARTIAL_FILE
  EXPECT_EQ(ReadFile(dir / "pkg.cfg_temp").size(), 70000u);

  const ToolResult second = RunTool(args, dir);
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_EQ(second.out, "finished=1 verified=1 code=0\n");
  EXPECT_TRUE(SameBytes(ReadFile(dir / "pkg.cfg"), content));
  const auto seen = server.Requests("/pkg.cfg");
  ASSERT_EQ(seen.size(), 2u);
  // The 70000 bytes kept in pkg.cfg_temp become the offset of the second request, which fetches
  // the remaining 130000.
  EXPECT_EQ(seen[1].Header("Range"), "bytes=70000-");
  EXPECT_NE(ReadFile(dir / "stderr.txt").find("Start download file: pkg.cfg"), std::string::npos);
}

TEST(FetchToolTest, UnknownSizeNeedsSizeFromTransfer) {
  TempDir dir;
  TestServer server;
  server.SetFile("/a.cfg", "<download size=\"1\"/>");
  const std::string base = "'" + server.Url("/a.cfg") + "' '" + dir.path() + "' ";
  // Without a size from either option the transfer finishes, but there is nothing to verify it
  // against.
  EXPECT_EQ(RunTool(base + "plain.cfg", dir).out, "finished=1 verified=0 code=0\n");
  const ToolResult learned = RunTool(base + "learned.cfg --size-from-transfer", dir);
  EXPECT_EQ(learned.exitCode, 0);
  EXPECT_EQ(learned.out, "finished=1 verified=1 code=0\n");
}

TEST(FetchToolTest, RefusesBadArguments) {
  TempDir dir;
  const std::string url = "'http://127.0.0.1:9/x' ";
  const std::string folder = "'" + dir.path() + "' ";
  // In order: no file name, a name leading out of the folder, a name with a subfolder, a size with
  // a trailing letter, an unknown option, a folder that does not exist, and a URL that is not
  // HTTP.
  for (const std::string& args :
       {url + folder, url + folder + "'../escape.cfg'", url + folder + "'sub/x.cfg'",
        url + folder + "x.cfg --size 12k", url + folder + "x.cfg --bogus",
        url + "'" + (dir / "missing") + "' x.cfg", "'file:///etc/passwd' " + folder + "x.cfg"}) {
    SCOPED_TRACE(args);
    const ToolResult result = RunTool(args, dir);
    EXPECT_EQ(result.exitCode, 1);
    // The empty output tells a refusal from a failed transfer, which also exits with 1 but prints
    // its result line.
    EXPECT_EQ(result.out, "");
  }
  // No temporary file may appear, since a refusal has to come before anything is opened for
  // writing.
  EXPECT_FALSE(std::ifstream(dir / "x.cfg_temp").good());
}

}  // namespace
