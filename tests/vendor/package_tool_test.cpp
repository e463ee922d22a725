// make-package, sign and make-installer-cfg, run as processes. A package is proved by the
// updater's own reading side: apply-package on the old tree, then the produced files copied
// over it, must give the new tree byte for byte.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <tinyxml.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "tavcommon/content_list.h"
#include "tavcommon/file_rules.h"
#include "tavcommon/memzip.h"
#include "tavcommon/platform/code_signature.h"
#include "vendor/vendor_support.h"

namespace {

// Ends in a slash, and the tool then appends the file's name to it. A source that names a file, as
// the mirror in the summary test does, is used as it stands.
const char kSource[] = "http://127.0.0.1:9/files/";

// The standard fixes the output of mt19937 for a given seed, so the data is the same on every run.
// Each byte is the low eight bits of one generated number.
std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(generator());
  return data;
}

// Gives 64 lower-case digits, two for each of the 32 digest bytes; the third char of the pair
// holds the NUL.
std::string Sha256Hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    char pair[3];
    std::snprintf(pair, sizeof(pair), "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

// An archive that cannot be opened gives an empty list, not a failure, so callers must also check
// for a name they expect.
std::vector<std::string> EntryNames(const std::string& zipPath) {
  Memzip zip;
  std::vector<std::string> names;
  if (!zip.Open(zipPath)) return names;
  for (int i = 0; i < zip.GetEntryCount(); ++i) {
    char name[520];
    if (zip.GetEntryName(zip.GetEntry(i), name, sizeof(name))) names.push_back(name);
  }
  return names;
}

// Holds an old tree, a new tree and an output folder for one make-package run. Tests fill the
// trees, call Make() and then look at the output or apply it.
class MakePackage : public ::testing::Test {
 protected:
  ToolResult Make(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"make-package", oldDir,    newDir,     outDir,
                                     "--client",     "50",      "--from",   "1.0.0.0",
                                     "--to",         "1.1.0.0", "--source", kSource};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunTool(args);
  }

  // apply-package over the old tree, then the produced files copied over a copy of it.
  Tree Install() {
    const std::string staged = dir / "staged/";
    const std::string installed = dir / "installed/";
    const ToolResult applied =
        RunTool({"apply-package", outDir + "50_1000_1100.zip", oldDir, staged});
    // EXPECT rather than ASSERT, because ASSERT can only be used in functions that return void.
    EXPECT_EQ(applied.exitCode, 0) << applied.err;
    // The old tree goes first, so that the staged files replace their older versions and unchanged
    // files remain.
    CopyTree(oldDir, installed);
    CopyTree(staged, installed);
    return ReadTree(installed);
  }

  // Must stay the first member: the paths below are built from it, and members are initialised in
  // the order of declaration. Their closing slashes let tests append relative names directly, and
  // they are not const because one test points them at a new folder for each case.
  TempDir dir;
  std::string oldDir = dir / "old/";
  std::string newDir = dir / "new/";
  std::string outDir = dir / "out/";
};

// A key that ends in a slash stands for an empty folder; any other key is a file with its content.
struct RoundTripCase {
  const char* name;
  Tree oldTree;
  Tree newTree;
};
// googletest picks this up to print a parameter. Without it a failure could dump the trees'
// contents, some of them 400,000 bytes long.
void PrintTo(const RoundTripCase& c, std::ostream* out) { *out << c.name; }

// No new tree here may drop a path of its old tree. The update leaves removed files in place, so
// the installed tree would then differ from the new one.
std::vector<RoundTripCase> RoundTripCases() {
  const std::string binary = RandomBytes(400000, 7);
  std::string edited = binary;
  // Overwrites 64 bytes in place, then inserts 14 bytes further on, so everything after offset
  // 250000 moves. The patch has to cope with both kinds of change.
  edited.replace(100000, 64, RandomBytes(64, 8));
  edited.insert(250000, "inserted bytes");
  return {
      {"changed_added_nested_unchanged",
       {{"app.bin", binary},
        {"readme.txt", "same text"},
        {"lib/core/engine.dll", "engine v1"},
        {"lib/core/same.dll", "unchanged"},
        {"lib/empty_now.txt", "had content"},
        {"lib/was_empty.txt", ""},
        {"old_empty_folder/", ""}},
       {{"app.bin", edited},
        {"readme.txt", "same text"},
        {"lib/core/engine.dll", "engine v2, longer"},
        {"lib/core/same.dll", "unchanged"},
        {"lib/core/added.dll", std::string("new\0binary\xff", 11)},
        {"lib/empty_now.txt", ""},
        {"lib/was_empty.txt", "now has content"},
        {"old_empty_folder/", ""},
        {"plugins/a/one.so", "one"},
        {"plugins/a/b/two.so", "two"},
        {"top.txt", "a new file at the top"}}},
      // Names that meet when flattened ("x/y_z" and "x_y/z") or differ only in case.
      {"flat_names_stay_unique",
       {{"x/y_z", "1"}, {"x_y/z", "2"}, {"README", "3"}, {"Readme", "4"}},
       {{"x/y_z", "one"},
        {"x_y/z", "two"},
        {"README", "three"},
        {"Readme", "four"},
        {"x/new y.txt", "five"},
        {"x_new y.txt", "six"}}},
  };
}

class PackageRoundTrip : public MakePackage, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(PackageRoundTrip, ApplyingThePackageGivesTheNewTree) {
  WriteTree(oldDir, GetParam().oldTree);
  WriteTree(newDir, GetParam().newTree);
  const ToolResult made = Make();
  ASSERT_EQ(made.exitCode, 0) << made.err;
  // Install() also fills the staged folder, which the check of the content list reads further
  // down.
  EXPECT_EQ(Install(), ReadTree(newDir));

  // Every entry of the package sits at the top level under a name unique without case.
  std::set<std::string> seen;
  // Names that differ only in case would collide on a file system that ignores it: "README" and
  // "Readme" both become "readme", and the second insert then reports false.
  for (const auto& name : EntryNames(outDir + "50_1000_1100.zip")) {
    EXPECT_EQ(name.find('/'), std::string::npos) << name;
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(seen.insert(lower).second) << name;
  }
  // Also catches an archive that did not open, since the loop above would then have had nothing to
  // check.
  EXPECT_TRUE(seen.count("update.xml"));

  // The content list names exactly the files the update produces, and coreutils' sha256sum
  // accepts it from the new version's folder.
  Memzip zip;
  ASSERT_TRUE(zip.Open(outDir + "50_1000_1100.zip"));
  std::string list;
  for (int i = 0; i < zip.GetEntryCount(); ++i) {
    const ZipEntry* entry = zip.GetEntry(i);
    char name[520];
    if (!zip.GetEntryName(entry, name, sizeof(name)) || std::string(name) != kContentListName)
      continue;
    // The buffer passed to ReadEntry is one byte longer than the content, and the last byte is
    // dropped again afterwards. The list stays empty if no entry carries the name.
    list.resize(entry->nUncompressedSize + 1);
    ASSERT_TRUE(zip.ReadEntry(entry, reinterpret_cast<unsigned char*>(list.data()), list.size()));
    list.pop_back();
  }
  ContentDigests digests;
  std::string reason;
  ASSERT_TRUE(ParseContentList(list, digests, &reason)) << reason << "\n" << list;
  std::set<std::string> listed, produced;
  for (const auto& [path, digest] : digests) listed.insert(path);
  // Folders have keys that end in a slash and are skipped, because the content list names files.
  for (const auto& [path, content] : ReadTree(dir / "staged/"))
    if (path.back() != '/') produced.insert(path);
  EXPECT_EQ(listed, produced);
  WriteFile(dir / "update.sha256", list);
  // The names in the list are relative, hence the cd. The "/" binds tighter than "+", so the
  // closing quote is part of the string joined to dir and ends up right after the path. With
  // --strict a malformed line is an error too.
  const std::string check =
      "cd '" + newDir + "' && sha256sum --strict --quiet -c '" + dir / "update.sha256'";
  EXPECT_EQ(std::system(check.c_str()), 0) << list;
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Trees, PackageRoundTrip, ::testing::ValuesIn(RoundTripCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MakePackage, SummaryCountsAndDownloadConfiguration) {
  const std::string big = RandomBytes(1 << 20, 3);
  std::string changed = big;
  changed[5000] ^= 1;
  // One file for each count: big.bin changed, same.txt unchanged, gone.txt removed and
  // fresh/new.txt added.
  WriteTree(oldDir, {{"big.bin", big}, {"same.txt", "same"}, {"gone.txt", "removed later"}});
  WriteTree(newDir, {{"big.bin", changed}, {"same.txt", "same"}, {"fresh/new.txt", "new"}});
  const ToolResult made = Make({"--source", "https://mirror.example/p/50.zip"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  EXPECT_NE(made.out.find("files changed:   1"), std::string::npos) << made.out;
  EXPECT_NE(made.out.find("files added:     1"), std::string::npos) << made.out;
  EXPECT_NE(made.out.find("files unchanged: 1"), std::string::npos) << made.out;
  EXPECT_NE(made.out.find("files removed:   1 (left in place"), std::string::npos) << made.out;

  const std::string package = ReadFile(outDir + "50_1000_1100.zip");
  // The limit is 1048576 / 100 = 10485 bytes. A package carrying the whole random file could not
  // meet it, as random data does not compress.
  EXPECT_LT(package.size(), big.size() / 100);  // one changed byte costs a small patch
  TiXmlDocument cfg;
  ASSERT_TRUE(cfg.LoadFile((outDir + "50_1000_1100.cfg").c_str()));
  const TiXmlElement* root = cfg.FirstChildElement();
  ASSERT_TRUE(root);
  EXPECT_EQ(std::string(root->Attribute("size")), std::to_string(package.size()));
  EXPECT_EQ(std::string(root->Attribute("sha256")), Sha256Hex(package));
  const TiXmlElement* first = root->FirstChildElement("source");
  ASSERT_TRUE(first && first->NextSiblingElement("source"));
  // Sources keep the order of the command line: the standard one from Make() first, then the
  // mirror.
  EXPECT_EQ(std::string(first->Attribute("url")), std::string(kSource) + "50_1000_1100.zip");
  EXPECT_EQ(std::string(first->NextSiblingElement("source")->Attribute("url")),
            "https://mirror.example/p/50.zip");
  EXPECT_FALSE(root->FirstChildElement("signature"));
  // The work folder is gone.
  EXPECT_EQ(ReadTree(outDir).size(), 2u);
}

TEST_F(MakePackage, RefusesWhatThePackageCannotDeliverAndWritesNothing) {
  // The long paths are one over the limit: "lib/" plus 252 and "plug/" plus 251 both make 256.
  // Each single name stays below the 255 bytes that common Linux file systems allow, so the tree
  // can still be created. The byte 0xe9 followed by a dot is not valid UTF-8.
  struct Case {
    const char* name;
    Tree newExtra;
    std::string expected;
  } cases[] = {
      {"new empty file", {{"lib/empty.txt", ""}}, "lib/empty.txt: a new empty file"},
      {"new empty folder", {{"cache/", ""}}, "cache/: a new empty folder"},
      {"empty file in a new folder", {{"plug/a.so", "a"}, {"plug/b.so", ""}}, "plug/b.so"},
      {"file becomes folder", {{"lib/core.dll/x", "x"}}, "lib/core.dll: a file of the old version"},
      {"backslash in a name", {{"lib/a\\b.dll", "x"}}, "lib/a\\b.dll: the name"},
      {"semicolon in a name", {{"lib/a;b.dll", "x"}}, "lib/a;b.dll: the name"},
      // The reader's path rule, for a new file in an old folder as for one in a new folder.
      {"new file whose path is over 255 characters",
       {{"lib/" + std::string(252, 'n'), "x"}},
       "lib/" + std::string(252, 'n') + ": the updater would refuse it (a name longer than 255"},
      {"new file whose name is not UTF-8",
       {{"lib/caf\xe9.dll", "x"}},
       "lib/caf\xe9.dll: the updater would refuse it (a name that is not UTF-8"},
      {"path over 255 characters in a new folder",
       {{"plug/" + std::string(251, 'p'), "x"}},
       "plug/" + std::string(251, 'p') + ": the updater would refuse it (a name longer than 255"},
  };
  for (const auto& c : cases) {
    // A new folder for each case, so neither files nor output of an earlier case can affect the
    // checks. Make() follows because the fixture's paths are pointed at it.
    TempDir caseDir;
    oldDir = caseDir / "old/";
    newDir = caseDir / "new/";
    outDir = caseDir / "out/";
    WriteTree(oldDir, {{"lib/core.dll", "v1"}});
    // Every new tree has this sound addition, so there is something to package and the refusal
    // must come from the extra entry.
    Tree newTree = {{"lib/version.txt", "2"}};
    // In that case "lib/core.dll" has to be a folder in the new tree, and the same path cannot be
    // a file as well.
    if (std::string(c.name) != "file becomes folder") newTree["lib/core.dll"] = "v2";
    newTree.insert(c.newExtra.begin(), c.newExtra.end());
    WriteTree(newDir, newTree);
    const ToolResult made = Make();
    EXPECT_EQ(made.exitCode, 1) << c.name;
    EXPECT_NE(made.err.find(c.expected), std::string::npos) << c.name << ": " << made.err;
    EXPECT_FALSE(FileExists(outDir + "50_1000_1100.zip")) << c.name;
    EXPECT_FALSE(FileExists(outDir + "50_1000_1100.cfg")) << c.name;
  }
}

TEST_F(MakePackage, ExecutablesKeepTheirModes) {
  WriteTree(oldDir, {{"bin/tool", "#!/bin/sh\necho 1\n"}});
  WriteTree(newDir, {{"bin/tool", "#!/bin/sh\necho 2\n"},
                     {"bin/helper", "#!/bin/sh\n"},
                     {"share/new/run", "#!/bin/sh\n"}});
  // Set on the old copy alone: the patched file must take its mode from what is installed. The two
  // added files must bring the mode they have in the new tree, one in a folder that exists already
  // and one in a new folder.
  ASSERT_EQ(chmod((oldDir + "bin/tool").c_str(), 0750), 0);
  ASSERT_EQ(chmod((newDir + "bin/helper").c_str(), 0755), 0);
  ASSERT_EQ(chmod((newDir + "share/new/run").c_str(), 0700), 0);
  const ToolResult made = Make();
  ASSERT_EQ(made.exitCode, 0) << made.err;
  // Modes are read straight from the staged folder, without the copying that Install() does.
  const std::string staged = dir / "staged/";
  const ToolResult applied =
      RunTool({"apply-package", outDir + "50_1000_1100.zip", oldDir, staged});
  ASSERT_EQ(applied.exitCode, 0) << applied.err;
  // The mask drops the file type and keeps the permission bits. A path that cannot be read gives
  // 0, which matches none of the expected modes.
  auto mode = [](const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
  };
  EXPECT_EQ(mode(staged + "bin/tool"), 0750u) << "a patched file keeps the installed file's mode";
  EXPECT_EQ(mode(staged + "bin/helper"), 0755u);
  EXPECT_EQ(mode(staged + "share/new/run"), 0700u);
}

TEST_F(MakePackage, RefusesLinksAndIdenticalTrees) {
  WriteTree(oldDir, {{"a.txt", "a"}});
  WriteTree(newDir, {{"a.txt", "a"}});
  ToolResult made = Make();
  EXPECT_EQ(made.exitCode, 1);
  EXPECT_NE(made.err.find("nothing to package"), std::string::npos) << made.err;

  // The link leads to a regular file in the same folder, so a tool that followed it would see
  // nothing wrong. The trees are otherwise still identical, and the message shows that the link is
  // what was refused.
  ASSERT_EQ(symlink("a.txt", (newDir + "link.txt").c_str()), 0);
  made = Make();
  EXPECT_EQ(made.exitCode, 1);
  EXPECT_NE(made.err.find("link.txt: not a regular file"), std::string::npos) << made.err;
}

TEST_F(MakePackage, RefusesBadArguments) {
  WriteTree(oldDir, {{"a.txt", "a"}});
  // The trees differ, so that the refusal cannot be the one for identical trees.
  WriteTree(newDir, {{"a.txt", "b"}});
  // Built by hand instead of through Make(), which would supply the very options that the cases
  // leave out or spoil.
  const std::vector<std::string> base = {"make-package", oldDir, newDir, outDir, "--client", "50"};
  struct Case {
    std::vector<std::string> extra;
    std::string expected;
  } cases[] = {
      {{"--from", "1.0", "--to", "1.1"}, "--source"},
      {{"--from", "1.0", "--to", "1.1", "--source", "ftp://x/"}, "not an http(s) address"},
      {{"--from", "1.x", "--to", "1.1", "--source", kSource}, "versions such as"},
      {{"--from", "1.1", "--to", "1.1", "--source", kSource}, "higher version"},
      {{"--from", "1.0", "--to", "1.1", "--source", kSource, "--key", "k.pem"}, "go together"},
      {{"--from", "1.0", "--to", "1.1", "--source", kSource, "--colour", "red"}, "unknown option"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = base;
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const ToolResult made = RunTool(args);
    EXPECT_EQ(made.exitCode, 1) << c.expected;
    EXPECT_NE(made.err.find(c.expected), std::string::npos) << made.err;
  }
  // Checked once after all cases: a refused command line must not even create the output folder.
  EXPECT_FALSE(FileExists(outDir));
}

class Signing : public MakePackage {
 protected:
  // The certificates must exist before the trust store is pointed at their CA. MakePackage has no
  // SetUp of its own that would need calling.
  void SetUp() override {
    files = MakeSigningFiles(dir.path());
    UseTrustStore(dir.path(), files.caCert);
  }
  SigningFiles files;
};

TEST_F(Signing, SignedPackageVerifiesAndItsConfigurationNamesTheSignature) {
  WriteTree(oldDir, {{"a.txt", "a"}});
  WriteTree(newDir, {{"a.txt", "b"}});
  const ToolResult made =
      Make({"--product-name", "Quarlo Demo", "--key", files.key, "--cert", files.cert});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  // With a product name the package is named after it, a space becoming an underscore, while the
  // configuration keeps the name made of client and versions.
  const std::string package = outDir + "Quarlo_Demo_1000_1100_x64_update.zip";
  std::string reason;
  EXPECT_TRUE(VerifyCodeSignature(package, SignedFile::kPackage, &reason)) << reason;
  TiXmlDocument cfg;
  ASSERT_TRUE(cfg.LoadFile((outDir + "50_1000_1100.cfg").c_str()));
  const TiXmlElement* signature = cfg.FirstChildElement()->FirstChildElement("signature");
  ASSERT_TRUE(signature);
  // The signature's address is that of the package with ".p7s" added.
  EXPECT_EQ(std::string(signature->Attribute("url")),
            std::string(kSource) + "Quarlo_Demo_1000_1100_x64_update.zip.p7s");

  // Both name the release, and the configuration carries the vendor's signature too.
  EXPECT_STREQ(cfg.FirstChildElement()->Attribute("client"), "50");
  EXPECT_STREQ(cfg.FirstChildElement()->Attribute("version"), "1100");
  EXPECT_TRUE(
      VerifyCodeSignature(outDir + "50_1000_1100.cfg", SignedFile::kDownloadConfig, &reason))
      << reason;
  CreateFolder(dir / "unpacked/");
  ASSERT_TRUE(Memzip::UnzipToFolder(package, dir / "unpacked/"));
  TiXmlDocument manifest;
  ASSERT_TRUE(manifest.LoadFile((dir / "unpacked/update.xml").c_str()));
  const TiXmlElement* config = manifest.FirstChildElement("Config");
  ASSERT_TRUE(config);
  EXPECT_STREQ(config->Attribute("client"), "50");
  EXPECT_STREQ(config->Attribute("from"), "1000");
  EXPECT_STREQ(config->Attribute("to"), "1100");

  // Built again unsigned, the configuration's earlier signature goes with it.
  ASSERT_EQ(Make({"--product-name", "Quarlo Demo"}).exitCode, 0);
  // The rebuild went to the same output folder, where the signature of the first build was lying.
  // It would no longer fit the new configuration.
  EXPECT_FALSE(FileExists(outDir + "50_1000_1100.cfg.p7s"));
}

TEST_F(Signing, SignAndInstallerConfiguration) {
  const std::string installer = dir / "Quarlo_Demo_setup.sh";
  WriteFile(installer, "#!/bin/sh\necho installing\n");

  // An unsigned installer is allowed: the command succeeds, but says so on the error stream and
  // leaves out the signature element.
  ToolResult result = RunTool({"make-installer-cfg", installer, dir / "setup.cfg", "--client", "50",
                               "--version", "1.1.0.0", "--source", kSource});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.err.find("unsigned installer"), std::string::npos) << result.err;
  TiXmlDocument cfg;
  ASSERT_TRUE(cfg.LoadFile((dir / "setup.cfg").c_str()));
  EXPECT_FALSE(cfg.FirstChildElement()->FirstChildElement("signature"));

  // The certificate is refused, so the installer is still unsigned when the proper key is used
  // next.
  result = RunTool({"sign", installer, "--key", files.otherKey, "--cert", files.otherCert});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("code signing"), std::string::npos) << result.err;

  result = RunTool({"sign", installer, "--key", files.key, "--cert", files.cert});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  std::string reason;
  EXPECT_TRUE(VerifyCodeSignature(installer, SignedFile::kInstaller, &reason)) << reason;

  // The same command as before, with no key given: the signature now lying beside the installer is
  // enough for it to be named.
  result = RunTool({"make-installer-cfg", installer, dir / "setup.cfg", "--client", "50",
                    "--version", "1.1.0.0", "--source", kSource});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  ASSERT_TRUE(cfg.LoadFile((dir / "setup.cfg").c_str()));
  // Fetched after the second LoadFile, which discards the nodes of the first document.
  const TiXmlElement* root = cfg.FirstChildElement();
  EXPECT_EQ(std::string(root->Attribute("size")), std::to_string(ReadFile(installer).size()));
  EXPECT_EQ(std::string(root->Attribute("sha256")), Sha256Hex(ReadFile(installer)));
  EXPECT_EQ(std::string(root->FirstChildElement("source")->Attribute("url")),
            std::string(kSource) + "Quarlo_Demo_setup.sh");
  ASSERT_TRUE(root->FirstChildElement("signature"));
  EXPECT_EQ(std::string(root->FirstChildElement("signature")->Attribute("url")),
            std::string(kSource) + "Quarlo_Demo_setup.sh.p7s");
  EXPECT_STREQ(root->Attribute("client"), "50");
  EXPECT_STREQ(root->Attribute("version"), "1100");

  // The configuration names its release, always.
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"--version", "1.1.0.0"},
                                             {"--client", "50"},
                                             {"--client", "5a", "--version", "1100"},
                                             {"--client", "50", "--version", "1.1.x"}}) {
    // In turn the client is missing, the version is missing, the client is not a number and the
    // version has a letter in it. No case may leave a configuration behind.
    std::vector<std::string> command = {"make-installer-cfg", installer, dir / "bad.cfg",
                                        "--source", kSource};
    command.insert(command.end(), args.begin(), args.end());
    result = RunTool(command);
    EXPECT_EQ(result.exitCode, 1) << args.back();
    EXPECT_FALSE(FileExists(dir / "bad.cfg"));
  }
}

// A signature that no longer matches its installer, or one by a certificate not meant for code
// signing, is never published: the configuration is not written.
TEST_F(Signing, InstallerConfigurationRefusesAStaleSignature) {
  const std::string installer = dir / "Quarlo_Demo_setup.sh";
  WriteFile(installer, "#!/bin/sh\necho installing\n");
  ToolResult result = RunTool({"sign", installer, "--key", files.key, "--cert", files.cert});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // Changes the installer after signing, so the signature beside it belongs to the earlier
  // content.
  WriteFile(installer, "#!/bin/sh\necho installing version two\n");

  result = RunTool({"make-installer-cfg", installer, dir / "setup.cfg", "--client", "50",
                    "--version", "1.1.0.0", "--source", kSource});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("does not match"), std::string::npos) << result.err;
  // Checked before the next command, which uses the same path and succeeds.
  EXPECT_FALSE(FileExists(dir / "setup.cfg"));

  // Signing again as part of the command mends it.
  result =
      RunTool({"make-installer-cfg", installer, dir / "setup.cfg", "--client", "50", "--version",
               "1.1.0.0", "--source", kSource, "--key", files.key, "--cert", files.cert});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  std::string reason;
  EXPECT_TRUE(VerifyCodeSignature(installer, SignedFile::kInstaller, &reason)) << reason;
}

}  // namespace
