// The download engine and the utility library against misbehaving servers on 127.0.0.1, each
// with and without a whole-file SHA-256 and piece hashes: the download ends with the right
// bytes, or fails with the reason in words, and never takes bytes of a wrong answer.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>

#include "download/library_fixture.h"
#include "support/test_server.h"
#include "tavcommon/download_proxy.h"

namespace {

// Runs the multi-source engine through seven kinds of bad server, each in four hash settings, 28
// tests in all. A case's serve function puts answers on the local server and fills in the source
// list, the test writes a configuration from them and downloads, and the case's expect function
// says how that must end for the hashes in use. The configuration can only be built after serve
// has run, because serve supplies the addresses that go into it.
constexpr std::size_t kTargetSize = 3 * 1024 * 1024 + 12345;
// The target is 3158073 bytes, so it cuts into twelve full pieces of 262144 bytes and a last one
// of 12345, which covers a short final piece as well.
constexpr std::size_t kPieceLength = 256 * 1024;
constexpr std::size_t kCorruptAt = 100;  // inside piece 0, which the first source serves

struct Outcome {
  int error;        // kDownloaderOk: the download succeeds
  const char* why;  // a part of the error text ("" with success)
  bool rightBytes;  // with success: the target is the content
};

struct World {
  // References to the test's own server and locals: what serve writes here is what MakeCfg reads
  // afterwards.
  TestServer& server;
  const std::string& content;
  std::vector<CfgSource>& sources;
  std::string& signatureUrl;
};

struct Hostile {
  // Becomes part of the test name, so it may hold only letters, digits and underscores. The test
  // body also compares it with "MirrorServingOneCorruptedPiece", and renaming that case alone
  // would silently skip the log check.
  const char* name;
  std::function<void(World&)> serve;
  std::function<Outcome(bool sha256, bool pieces)> expect;
};

// Found by GoogleTest through the argument's type; without it a failing parameter would be printed
// as raw bytes.
void PrintTo(const Hostile& hostile, std::ostream* out) { *out << hostile.name; }

// Every range is answered as if it started at byte 0.
void ServeRangesFromStart(TestServer& server, const std::string& path, const std::string& content) {
  Delivery shifted;
  shifted.rangesFromStart = true;
  server.SetFile(path, content, shifted);
}

// For cases where a good answer can be had in the end, whatever hashes the configuration carries.
Outcome Succeeds(bool, bool) { return {kDownloaderOk, "", true}; }

const Hostile kHostiles[] = {
    {"WrongContentRangeBeforeAGoodMirror",
     [](World& s) {
       ServeRangesFromStart(s.server, "/bad/target.bin", s.content);
       s.server.SetFile("/good/target.bin", s.content);
       s.sources = {{s.server.Url("/bad/target.bin"), "cdn"},
                    {s.server.Url("/good/target.bin"), "cdn"}};
     },
     Succeeds},
    {"WrongContentRangeAlone",
     [](World& s) {
       ServeRangesFromStart(s.server, "/bad/target.bin", s.content);
       s.sources = {{s.server.Url("/bad/target.bin"), "cdn"}};
     },
     [](bool, bool) {
       // With no other source the wrong range is the final reason, and the text must quote the
       // range the server claimed.
       return Outcome{kDownloaderAllSourcesFailed, "answered bytes 0-", false};
     }},
    {"LoginPageWithoutLengthBeforeAGoodMirror",
     [](World& s) {
       Delivery chunked;
       // A chunked answer carries no Content-Length, so the page's size cannot be compared with
       // the target's before its body is read.
       chunked.chunked = true;
       s.server.SetFile("/login/target.bin", "<html><body>login</body></html>", chunked);
       s.server.SetFile("/good/target.bin", s.content);
       s.sources = {{s.server.Url("/login/target.bin"), "cdn"},
                    {s.server.Url("/good/target.bin"), "cdn"}};
     },
     Succeeds},
    {"MirrorServingOneCorruptedPiece",
     [](World& s) {
       std::string corrupted = s.content;
       // XOR with a non-zero value changes the byte whatever it was (0x00 becomes 0x5a) and keeps
       // the length, so only a hash can show the difference.
       corrupted[kCorruptAt] = static_cast<char>(corrupted[kCorruptAt] ^ 0x5a);
       s.server.SetFile("/corrupt/target.bin", corrupted);
       s.server.SetFile("/good/target.bin", s.content);
       s.sources = {{s.server.Url("/corrupt/target.bin"), "cdn"},
                    {s.server.Url("/good/target.bin"), "cdn"}};
     },
     [](bool sha256, bool pieces) {
       // Pieces are tested first because they decide even when SHA-256 is also on: the bad piece
       // can be replaced from the good mirror, and the whole file then matches too.
       if (pieces) return Outcome{kDownloaderOk, "", true};
       if (sha256) return Outcome{kDownloaderHashMismatch, "SHA-256", false};
       // Without any hash nothing can tell the corrupted byte: the one case that ends with
       // wrong bytes, and the reason the configuration writers always add hashes.
       return Outcome{kDownloaderOk, "", false};
     }},
    {"SourceCuttingItsFirstFourAnswers",
     [](World& s) {
       Delivery cut;
       cut.abortAfter = 100000;
       // There is no second mirror, so the engine must return to the same source after the cuts to
       // succeed.
       cut.faultyResponses = 4;
       s.server.SetFile("/flaky/target.bin", s.content, cut);
       s.sources = {{s.server.Url("/flaky/target.bin"), "cdn"}};
     },
     Succeeds},
    {"StalledSourceBeforeAGoodMirror",
     [](World& s) {
       Delivery stall;
       stall.stallAfter = 1000;
       s.server.SetFile("/stalled/target.bin", s.content, stall);
       s.server.SetFile("/good/target.bin", s.content);
       s.sources = {{s.server.Url("/stalled/target.bin"), "cdn"},
                    {s.server.Url("/good/target.bin"), "cdn"}};
     },
     Succeeds},
    {"StalledSignature",
     [](World& s) {
       Delivery stall;
       // The signature stalls before its first byte while the target itself is served whole, so
       // the failure can only come from the signature.
       stall.stallAfter = 0;
       s.server.SetFile("/good/target.bin", s.content);
       s.server.SetFile("/good/target.bin.p7s", "signature bytes", stall);
       s.sources = {{s.server.Url("/good/target.bin"), "cdn"}};
       s.signatureUrl = s.server.Url("/good/target.bin.p7s");
     },
     [](bool, bool) {
       // The "1 s" comes from stall_seconds="1" in the test's configuration; change both together.
       return Outcome{kDownloaderSignatureFailed, "stalled: no byte for 1 s", false};
     }},
};

class HostileServerTest : public ::testing::TestWithParam<std::tuple<Hostile, bool, bool>> {
 protected:
  void SetUp() override { ASSERT_TRUE(LoadUtilityLibrary(m_dir / "logs/")); }

  // Declared before m_log, whose initialiser already needs the folder.
  TempDir m_dir;
  LogCapture m_log{m_dir / "update.log"};
  TestServer m_server;
  const std::string m_content = RandomBytes(kTargetSize, 11);
};

TEST_P(HostileServerTest, EndsWithTheRightBytesOrTheRightReason) {
  const auto& [hostile, withSha256, withPieces] = GetParam();
  std::vector<CfgSource> sources;
  std::string signatureUrl;
  World world{m_server, m_content, sources, signatureUrl};
  hostile.serve(world);
  // An empty hash leaves out the sha256 attribute and an empty last argument adds no pieces
  // element, which is how the two flags switch hashing off.
  m_server.SetFile(
      "/setup_x64.cfg",
      MakeCfg(kTargetSize, withSha256 ? Sha256Hex(m_content) : "", sources, 4, signatureUrl,
              " stall_seconds=\"1\"", withPieces ? PiecesElement(m_content, kPieceLength) : ""));
  auto engine = CreateDownloadProxy(
      kDownloadProxyMulti,
      {m_dir / "dl/", "target.bin", m_server.Url("/setup_x64.cfg"), "setup_x64.cfg", {}});
  const std::string target = m_dir / "dl/target.bin";

  engine->Download();

  const Outcome expected = hostile.expect(withSha256, withPieces);
  // GetFailureText is reached through the concrete engine type; the reference cast throws if the
  // factory returns another one.
  const std::string why = dynamic_cast<DownloadProxyMulti&>(*engine).GetFailureText();
  if (expected.error == kDownloaderOk) {
    ASSERT_TRUE(engine->IsSucceeded()) << why << "\n" << ReadFile(m_dir / "logs/utilities.log");
    // Compares two booleans, so a mismatch does not print megabytes, and the unhashed corrupted
    // case must really differ from the content.
    EXPECT_EQ(ReadFile(target) == m_content, expected.rightBytes);
    EXPECT_EQ(ReadFile(target).size(), kTargetSize);
    EXPECT_EQ(why, "");
  } else {
    ASSERT_FALSE(engine->IsSucceeded());
    EXPECT_EQ(engine->GetDownloaderError(), expected.error) << why;
    EXPECT_NE(why.find(expected.why), std::string::npos) << why;
    // A failed download must leave nothing under the final name.
    EXPECT_FALSE(FileExists(target));
  }
  // A corrupted piece is named, and its source is not asked again once it is known.
  if (std::string(hostile.name) == "MirrorServingOneCorruptedPiece" && withPieces) {
    const std::string log = ReadFile(m_dir / "logs/utilities.log");
    EXPECT_NE(log.find("hash mismatch in piece 0 from " + m_server.Url("/corrupt/target.bin")),
              std::string::npos)
        << log;
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, HostileServerTest,
                         ::testing::Combine(::testing::ValuesIn(kHostiles), ::testing::Bool(),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           // Gives names such as StalledSignature_Sha256_NoPieces, unique for each
                           // combination as GoogleTest requires.
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_Sha256" : "_NoSha256") +
                                  (std::get<2>(info.param) ? "_Pieces" : "_NoPieces");
                         });

}  // namespace
