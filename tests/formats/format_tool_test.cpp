// liveupdate-tool's package subcommands, run as a separate process.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/format_fixtures.h"
#include "support/temp_dir.h"
#include "support/tool_process.h"
#include "tavcommon/file_rules.h"

namespace {

class FormatToolTest : public ::testing::Test {
 protected:
  // Runs the tool with a private temporary folder, in an address space of `addressSpace`
  // bytes when it is not 0; returns its exit code (-1 when a signal ended it), output in `out`
  // and `err`.
  int Run(const std::vector<std::string>& arguments, std::uint64_t addressSpace = 0) {
    ToolOptions options;
#ifdef _WIN32
    options.environment = {"TMP=" + NativePath(tmp), "TEMP=" + NativePath(tmp)};
#else
    options.environment = {"TMPDIR=" + tmp};
#endif
    options.addressSpace = addressSpace;
    const ToolRun run = RunTool("liveupdate-tool", arguments, dir.path(), options);
    out = run.out;
    err = run.err;
    return run.exitCode;
  }

  void SetUp() override {
    // `&&` runs left to right, so `app` exists before its subfolder `bin` is made.
    ASSERT_TRUE(CreateFolder(tmp) && CreateFolder(app) && CreateFolder(app + "bin"));
  }

  // `dir` must stay the first member, because the initializers of `tmp` and `app` use it.
  TempDir dir;
  std::string tmp = dir / "tmp/";
  std::string app = dir / "app/";
  std::string out;
  std::string err;
};

TEST_F(FormatToolTest, ApplyPackagePatchesSelectedItemsAndPrintsTheirNames) {
  WriteFile(app + "a.dll", "installed a");
  WriteFile(app + "bin/b.dll", "installed b");
  WriteFile(app + "skip.dll", "installed skip");
  const std::string manifest = MakeManifest({
      {"a.dll", Md5Hex("patched a"), "a.dll.patch", "0", {}},
      {"bin/", "", "", "0", {{"bin/b.dll", Md5Hex("patched b"), "b.dll.patch", "0", {}}}},
      {"skip.dll", Md5Hex("x"), "skip.dll.patch", "0", {}},
      {"res/", "", "res.uppkg", "1", {}},
  });
  WriteFile(dir / "update.zip",
            MakeZip({{"update.xml", manifest, 8},
                     {"a.dll.patch", MakeBsdiff40("installed a", "patched a"), 0},
                     {"b.dll.patch", MakeBsdiff40("installed b", "patched b"), 0},
                     {"res.uppkg", MakeZip({{"res/icon.png", "png bytes", 8}}), 0}}));
  ASSERT_EQ(Run({"apply-package", dir / "update.zip", app, dir / "out", "--skip", "SKIP.DLL"}), 0)
      << err;
  EXPECT_EQ(out, "a.dll\nbin/b.dll\nres/\nupdate.xml\n");
  EXPECT_EQ(ReadFile(dir / "out/a.dll"), "patched a");
  EXPECT_EQ(ReadFile(dir / "out/bin/b.dll"), "patched b");
  EXPECT_EQ(ReadFile(dir / "out/res/icon.png"), "png bytes");
  EXPECT_FALSE(FileExists(dir / "out/skip.dll"));
  EXPECT_NE(err.find("Bspatch : source_file="), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "the unpack folder is removed";
}

TEST_F(FormatToolTest, ApplyPackageNamesTheFailingStep) {
  struct Case {
    std::string package;
    const char* step;
  };
  const std::vector<Case> cases = {
      {"not a zip", "error_unzip_patch"},
      {MakeZip({{"other.txt", "x", 0}}), "error_load_update_xml"},
      {MakeZip({{"update.xml", MakeManifest({{"a.dll", "0", "missing.patch", "0", {}}}), 8}}),
       "error_patch_file"},
  };
  for (const auto& c : cases) {
    WriteFile(dir / "update.zip", c.package);
    EXPECT_EQ(Run({"apply-package", dir / "update.zip", app, dir / "out"}), 1);
    EXPECT_NE(err.find(c.step), std::string::npos) << err;
    EXPECT_EQ(out, "") << c.step;
    EXPECT_TRUE(std::filesystem::is_empty(tmp)) << c.step;
  }
}

// AddressSanitizer reserves terabytes of shadow memory, so the sanitized build runs these
// cases without the limit and checks them for memory errors instead. Windows has no limit on a
// process's address space: there the cases show the clean failures without one.
#if defined(__SANITIZE_ADDRESS__) || defined(_WIN32)
constexpr std::uint64_t kSmallAddressSpace = 0;
#else
constexpr std::uint64_t kSmallAddressSpace = std::uint64_t{256} << 20;
#endif

// Hostile archives and manifests fail with their reason, not with a crash or a partial result,
// also when the process may map no more than 256 MiB; a sound archive still unpacks there.
TEST_F(FormatToolTest, HostileInputsFailCleanlyInA256MiBAddressSpace) {
  const std::string deflated = MakeZip({{"a.txt", "hello world\n", 8}});
  std::string hidden = "<Config version=\"1.0\"><!--";
  for (int i = 0; i < 50000; ++i) hidden += "</a>";
  hidden += "-->";
  for (int i = 0; i < 50000; ++i) hidden += "<ConfigNode>";
  hidden += "</Config>";
  struct Case {
    const char* name;
    const char* command;
    std::string archive;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"a 111-byte entry declared as 300 MB", "unzip",
       WithSizes(deflated, CompressedSize(deflated), 300000000),
       "cannot give the declared 300000000, name = a.txt"},
      {"six entries sharing one 64 MiB stream", "unzip", SharedStream(std::string(64 << 20, '\0')),
       "Memzip unzip error: the entries claim "},
      {"a manifest that hides 50,000 end tags in a comment, then nests 50,000 levels",
       "apply-package", MakeZip({{"update.xml", hidden, 8}}),
       "package manifest nests deeper than the limit of 64 levels"},
  };
  for (const Case& c : cases) {
    WriteFile(dir / "hostile.zip", c.archive);
    const std::string target = dir / "out/";
    ASSERT_TRUE(CreateFolder(target));
    std::vector<std::string> arguments{c.command, dir / "hostile.zip"};
    if (std::string(c.command) != "unzip") arguments.push_back(app);
    arguments.push_back(target);
    EXPECT_EQ(Run(arguments, kSmallAddressSpace), 1) << c.name << "\n" << err;
    EXPECT_NE(err.find(c.reason), std::string::npos) << c.name << "\n" << err;
    EXPECT_TRUE(std::filesystem::is_empty(target)) << c.name;
    std::filesystem::remove_all(target);
  }

  WriteFile(dir / "sound.zip", MakeZip({{"big.bin", std::string(64 << 20, '\0'), 8}}));
  ASSERT_EQ(Run({"unzip", dir / "sound.zip", app}, kSmallAddressSpace), 0) << err;
  EXPECT_EQ(std::filesystem::file_size(app + "big.bin"), std::uintmax_t{64} << 20);
}

TEST_F(FormatToolTest, BspatchUnzipAndMd5) {
  WriteFile(dir / "old", "old bytes");
  WriteFile(dir / "p", MakeBsdiff40("old bytes", "new bytes!"));
  ASSERT_EQ(Run({"bspatch", dir / "old", dir / "new", dir / "p"}), 0) << out;
  EXPECT_EQ(ReadFile(dir / "new"), "new bytes!");
  EXPECT_EQ(Run({"bspatch", dir / "old", dir / "new2", dir / "old"}), 1);
  EXPECT_EQ(out, "Corrupt patch\n");

  ASSERT_EQ(Run({"md5", dir / "new"}), 0);
  EXPECT_EQ(out, Md5Hex("new bytes!") + "\n");
  EXPECT_EQ(Run({"md5", dir / "missing"}), 1);

  WriteFile(dir / "a.zip", MakeZip({{"x.txt", "unpacked", 8}}));
  ASSERT_EQ(Run({"unzip", dir / "a.zip", app}), 0);
  EXPECT_EQ(ReadFile(app + "x.txt"), "unpacked");
  EXPECT_EQ(Run({"unzip", dir / "missing.zip", app}), 1);
  EXPECT_NE(err.find("Memzip unzip: open failed."), std::string::npos);
}

}  // namespace
