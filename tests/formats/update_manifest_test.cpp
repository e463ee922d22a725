/*
 * Writes update manifests, patches and folder packages into a temporary tree and runs
 * UpdateManifest over them, checking the output folder, the console text, the log and the progress
 * calls. The order is Load, which builds the node tree, then SelectManifestNodes, which marks the
 * nodes to process, then ApplyAll, which patches files or unpacks packages from the source and
 * package folders into the output folder. The fixture holds the three folders and collects what a
 * walk prints and reports. Many tests break one input and expect the walk to fail while files
 * outside the output stay as they were.
 */
#include "tavcommon/update_manifest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <clocale>
#include <cstdio>
#include <filesystem>

#include "support/format_fixtures.h"
#include "support/temp_dir.h"
#include "tavcommon/file_rules.h"

namespace {

// Holds an installed application, an update package and an output folder side by side under one
// temporary folder, so "../" from any of them lands in dir. The paths end in a slash because names
// are simply appended to them, and dir is declared first because they are built from it.
class UpdateManifestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CreateFolder(source) && CreateFolder(patches) && CreateFolder(output));
  }

  // An installed file, its patch in the package and the manifest item that produces `newData`.
  ManifestItem PatchedFile(const std::string& name, const std::string& oldData,
                           const std::string& newData) {
    CreateFoldersAlongPath(source + name);
    CreateFoldersAlongPath(patches + name);
    WriteFile(source + name, oldData);
    WriteFile(patches + name + ".patch", MakeBsdiff40(oldData, newData));
    // The digest is that of the new data, since the walk checks the patched result and not the
    // installed file. Type "0" marks a patch; the last field holds child items.
    return {name, Md5Hex(newData), name + ".patch", "0", {}};
  }

  // The manifest file is overwritten on each call, but Load appends to the object, so a test that
  // loads several manifests needs a new UpdateManifest for each.
  bool LoadItems(UpdateManifest& manifest, const std::vector<ManifestItem>& items) {
    WriteFile(patches + "update.xml", MakeManifest(items));
    return manifest.Load(patches + "update.xml");
  }

  // Runs the walk with everything selected; stdout in `printed`, progress pairs in `progress`.
  bool Walk(UpdateManifest& manifest) {
    // Loading leaves bSelected false, so selection has to run between Load and ApplyAll. With an
    // empty skip list nothing is left out.
    SelectManifestNodes(manifest, {}, nullptr);
    testing::internal::CaptureStdout();
    // ApplyAll takes three plain strings, in the order package, output, source; swapping two of
    // them would still compile. The result is kept so that the capture is ended before the caller
    // can assert on it.
    const bool ok = manifest.ApplyAll(patches, output, source, [&](int index, int count) {
      progress.emplace_back(index, count);
    });
    printed = testing::internal::GetCapturedStdout();
    return ok;
  }

  TempDir dir;
  std::string source = dir / "app/";
  std::string patches = dir / "package/";
  std::string output = dir / "out/";
  std::string printed;
  // Pairs of a position counted from 1 and the number of top-level nodes. Walk appends and does
  // not clear, so a second walk in one test would add to the list.
  std::vector<std::pair<int, int>> progress;
};

TEST_F(UpdateManifestTest, LoadReadsTheTreeAndAppends) {
  // The attributes cover the number rules. " +1x" gives 1: the blank and sign are accepted and
  // reading stops at the x. "abc" gives 0, while an absent or empty PatchType gives 2, so the two
  // cases must stay apart. 99999999999 does not fit in 32 bits and is clamped to the largest int.
  WriteFile(dir / "update.xml",
            "<?xml version=\"1.0\"?>\n<Config version=\"7.5\">\n"
            "  <ConfigNode FullName=\"bin/\" PatchType=\"0\" PatchSize=\"12\">\n"
            "    <ConfigNode FullName=\"bin/a.dll\" MD5=\"abc\" PatchName=\"bin/a.dll.patch\" "
            "PatchType=\" +1x\" PatchSize=\"-5\"/>\n"
            "  </ConfigNode>\n"
            "  <ConfigNode FullName=\"readme.txt\"/>\n"
            "  <ConfigNode FullName=\"x\" PatchType=\"\" PatchSize=\"\"/>\n"
            "  <ConfigNode FullName=\"y\" PatchType=\"abc\" PatchSize=\"99999999999\"/>\n"
            "</Config>\n");
  UpdateManifest manifest;
  ASSERT_TRUE(manifest.Load(dir / "update.xml"));
  EXPECT_EQ(manifest.strVersion, "7.5");
  ASSERT_EQ(manifest.vecNodes.size(), 4u);
  const ConfigNode& folder = *manifest.vecNodes[0];
  EXPECT_EQ(folder.PatchType, 0);
  EXPECT_EQ(folder.PatchSize, 12);
  EXPECT_EQ(folder.pParent, nullptr);
  ASSERT_EQ(folder.vecChildren.size(), 1u);
  const ConfigNode& child = *folder.vecChildren[0];
  EXPECT_EQ(child.FullName, "bin/a.dll");
  EXPECT_EQ(child.MD5, "abc");
  EXPECT_EQ(child.PatchName, "bin/a.dll.patch");
  EXPECT_EQ(child.PatchType, 1);
  EXPECT_EQ(child.PatchSize, -5);
  // The parent is compared by address, so a child must point at the node stored in the tree and
  // not at a copy made while loading.
  EXPECT_EQ(child.pParent, &folder);
  EXPECT_FALSE(child.bSelected);
  EXPECT_EQ(manifest.vecNodes[1]->PatchType, 2) << "absent";
  EXPECT_EQ(manifest.vecNodes[1]->PatchName, "");
  EXPECT_EQ(manifest.vecNodes[2]->PatchType, 2) << "empty";
  EXPECT_EQ(manifest.vecNodes[2]->PatchSize, 0);
  EXPECT_EQ(manifest.vecNodes[3]->PatchType, 0) << "no digits";
  EXPECT_EQ(manifest.vecNodes[3]->PatchSize, 2147483647) << "clamped";

  ASSERT_TRUE(manifest.Load(dir / "update.xml"));
  EXPECT_EQ(manifest.vecNodes.size(), 8u) << "a second load appends";
}

TEST_F(UpdateManifestTest, LoadFailures) {
  UpdateManifest manifest;
  EXPECT_FALSE(manifest.Load(dir / "missing.xml"));
  WriteFile(dir / "a.xml", "<Other><ConfigNode FullName=\"a\"/></Other>");
  EXPECT_FALSE(manifest.Load(dir / "a.xml"));
  WriteFile(dir / "b.xml", "<Config><ConfigNode FullName=\"a\"></Config>");
  EXPECT_FALSE(manifest.Load(dir / "b.xml"));
  std::string deep = "<Config>";
  for (int i = 0; i < 100000; ++i) deep += "<ConfigNode>";
  // 100000 elements are opened and none is closed. A parser that recursed once per level could run
  // out of stack before it noticed the missing end tags.
  WriteFile(dir / "deep.xml", deep);
  EXPECT_FALSE(manifest.Load(dir / "deep.xml")) << "refused, not a stack overflow";
  // End tags hidden in a comment close nothing.
  std::string hidden = "<Config version=\"1.0\"><!--";
  for (int i = 0; i < 50000; ++i) hidden += "</a>";
  hidden += "-->";
  // Counting tags in the raw text would go down to -50000 in the comment and back up to 0 here,
  // and so miss the nesting. The depth has to be counted on real elements, where the limit of 64
  // is soon passed.
  for (int i = 0; i < 50000; ++i) hidden += "<ConfigNode>";
  WriteFile(dir / "hidden.xml", hidden + "</Config>");
  {
    ScopedLogFile log;
    EXPECT_FALSE(manifest.Load(dir / "hidden.xml"));
    EXPECT_EQ(log.Text(),
              "Update manifest refused: package manifest nests deeper than the limit of 64 "
              "levels\n");
  }
  WriteFile(dir / "empty.xml", "<Config version=\"1.0\"/>");
  EXPECT_TRUE(manifest.Load(dir / "empty.xml"));
  // The same object went through five failed loads before this one, so an empty list also shows
  // that a refused manifest leaves no nodes behind.
  EXPECT_TRUE(manifest.vecNodes.empty());
}

TEST_F(UpdateManifestTest, WalkPatchesSelectedNodesAndReportsProgress) {
  UpdateManifest manifest;
  ManifestItem folder{"bin/", "", "", "0", {PatchedFile("bin/a.dll", "old a", "new a!"),
                                            PatchedFile("bin/b.dll", "old b", "new b!")}};
  ASSERT_TRUE(LoadItems(manifest, {PatchedFile("top.exe", "old top", "new top"), folder,
                                   {"notes.txt", "", "", "", {}},
                                   PatchedFile("skipped.dll", "s", "t")}));
  // "BIN/B.DLL" has to match "bin/b.dll", so the skip list is compared without regard to case. One
  // entry names a child and the other a top-level node.
  SelectManifestNodes(manifest, {"BIN/B.DLL", "skipped.dll"}, nullptr);
  ScopedLogFile log;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(manifest.ApplyAll(patches, output, source, [&](int index, int count) {
    progress.emplace_back(index, count);
  }));
  printed = testing::internal::GetCapturedStdout();

  EXPECT_EQ(ReadFile(output + "top.exe"), "new top");
  EXPECT_EQ(ReadFile(output + "bin/a.dll"), "new a!");
  EXPECT_FALSE(FileExists(output + "bin/b.dll"));
  EXPECT_FALSE(FileExists(output + "skipped.dll"));
  // Progress counts top-level nodes: the folder is one step whatever its children, and the skipped
  // node still gets its step, so the last pair always reaches 4 of 4.
  EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{1, 4}, {2, 4}, {3, 4}, {4, 4}}));
  // The printed paths use backslashes throughout, although the files themselves are opened with
  // the paths as built above.
  auto line = [](const std::string& s, const std::string& d, const std::string& p) {
    return "Bspatch : source_file=" + ToBackslashes(s) + ", dest_file=" + ToBackslashes(d) +
           ", patch_file=" + ToBackslashes(p) + "\n";
  };
  EXPECT_EQ(printed,
            line(source + "top.exe", output + "top.exe", patches + "top.exe.patch") +
                line(source + "bin/a.dll", output + "bin/a.dll", patches + "bin/a.dll.patch"));
  // "skipped.dll" gets no line, and the children of "bin/" are covered by the folder's line.
  // "notes.txt" is logged but has no patch type, so nothing is printed or written for it.
  EXPECT_EQ(log.Text(),
            "bspatch: Patching top.exe ....\nbspatch: Patching bin/ ....\n"
            "bspatch: Patching notes.txt ....\n");
}

TEST_F(UpdateManifestTest, EmptyManifestSucceedsWithoutProgress) {
  UpdateManifest manifest;
  ASSERT_TRUE(LoadItems(manifest, {}));
  EXPECT_TRUE(Walk(manifest));
  EXPECT_TRUE(progress.empty());
}

TEST_F(UpdateManifestTest, UpperCaseDigestFailsTheCheck) {
  UpdateManifest manifest;
  ManifestItem item = PatchedFile("a.dll", "old", "new");
  // The patch itself is good; only the case of the digest's letters differs. The comparison is
  // exact, so manifests have to carry lower-case digests.
  for (auto& c : item.md5) c = static_cast<char>(std::toupper(c));
  ASSERT_TRUE(LoadItems(manifest, {item}));
  ScopedLogFile log;
  EXPECT_FALSE(Walk(manifest));
  EXPECT_EQ(log.Text(), "bspatch: Patching a.dll ....\n"
                        "The file's MD5 is inconsistent!, file=" + ToBackslashes(output) +
                            "a.dll, md5=" + Md5Hex("new") + "\n"
                        "bspatch: Patching failed! source_file=a.dll, patch_file=a.dll.patch\n");
}

TEST_F(UpdateManifestTest, FailureStopsTheWalkAndRestoresTheCLocale) {
  UpdateManifest manifest;
  ManifestItem broken = PatchedFile("second.dll", "old 2", "new 2");
  // Replaces the good patch written by PatchedFile, so it has to come after that call. The text
  // has the right eight-byte magic but is 25 bytes long, short of the 32-byte header of a bsdiff
  // patch.
  WriteFile(patches + "second.dll.patch", "BSDIFF40 but nothing more");
  ASSERT_TRUE(LoadItems(manifest, {PatchedFile("first.dll", "old 1", "new 1"), broken,
                                   PatchedFile("third.dll", "old 3", "new 3")}));
  ScopedLogFile log;
  EXPECT_FALSE(Walk(manifest));
  EXPECT_EQ(ReadFile(output + "first.dll"), "new 1");
  EXPECT_FALSE(FileExists(output + "second.dll"));
  EXPECT_FALSE(FileExists(output + "third.dll"));
  // The failing node is still reported, and the walk ends there, so the third never is. What the
  // first node wrote stays in the output folder.
  EXPECT_EQ(progress.size(), 2u);
  // Passing null only asks for the current locale and changes nothing.
  EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
  EXPECT_NE(printed.find("Corrupt patch\n"), std::string::npos);
  EXPECT_NE(log.Text().find("bspatch: Patching failed! source_file=second.dll, "
                            "patch_file=second.dll.patch\n"),
            std::string::npos);
}

TEST_F(UpdateManifestTest, FolderPackageSkipsEntriesWithoutData) {
  WriteFile(patches + "plugins.uppkg",
            MakeZip({{"bin/", "", 0},
                     {"empty.txt", "", 8},
                     {"bin/a.dll", "packaged a", 8},
                     {"bin/run.sh", "#!/bin/sh\n", 8, false, false, S_IFREG | 0755}}));
  UpdateManifest manifest;
  // With type "1" the patch name is a whole package. Its entries land directly in the output
  // folder: the node's name "plugins/" shows in the printed line but is not put before them.
  ASSERT_TRUE(LoadItems(manifest, {{"plugins/", "", "plugins.uppkg", "1", {}}}));
  EXPECT_TRUE(Walk(manifest));
  // The output folder was empty, so the walk has to create "bin" itself. UnzipToFolder differs
  // here: it passes over an entry whose folder is missing.
  EXPECT_EQ(ReadFile(output + "bin/a.dll"), "packaged a");
  EXPECT_FALSE(FileExists(output + "empty.txt"));
#ifndef _WIN32  // Windows files have no permission bits
  struct stat st {};
  ASSERT_EQ(stat((output + "bin/run.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
#endif
  EXPECT_EQ(printed, "Unzip : source_file=plugins.uppkg, dest_file=plugins/\n");
}

TEST_F(UpdateManifestTest, FolderPackagesThatCannotBeDeliveredFailTheWalk) {
  std::string badCrc = MakeZip({{"a.txt", "hello", 0}});
  // 30 header bytes and 5 of name precede the data, so this turns "hello" into "iello" without
  // changing its size.
  badCrc[30 + 5] ^= 1;
  // 6 characters of "tools/" plus 250 make 256, one more than the longest accepted name.
  const std::string longName = "tools/" + std::string(250, 'n');
  ASSERT_TRUE(CreateFolder(output + "blocked"));  // a folder where a file should go
  struct Case {
    const char* name;
    std::string package;  // empty: no package file at all
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"missing package", "", "folder package pkg.uppkg is missing"},
      {"not an archive", "not a zip", "folder package pkg.uppkg cannot be opened"},
      {"CRC mismatch", badCrc, "folder package pkg.uppkg: CRC-32 mismatch, name = a.txt"},
      {"a name over 255 characters", MakeZip({{longName, "x", 0}}),
       "folder package pkg.uppkg: a name longer than 255 characters: " + longName},
      {"a name leaving the folder", MakeZip({{"../escape.dll", "x", 0}}),
       "folder package pkg.uppkg: a name that leaves its folder: ../escape.dll"},
      {"a file that cannot be written", MakeZip({{"ok.txt", "x", 0}, {"blocked", "x", 0}}),
       "folder package pkg.uppkg: open file error, name = " + output + "blocked"},
  };
  for (const Case& c : cases) {
    // Clears the package of the previous case, so that an empty package field really means there
    // is no file.
    std::remove((patches + "pkg.uppkg").c_str());
    if (!c.package.empty()) WriteFile(patches + "pkg.uppkg", c.package);
    // A new object for each case: the nodes of the previous case would otherwise still be in the
    // list and be walked first.
    UpdateManifest manifest;
    ASSERT_TRUE(LoadItems(manifest, {{"pkg/", "", "pkg.uppkg", "1", {}}}));
    ScopedLogFile log;
    EXPECT_FALSE(Walk(manifest)) << c.name;
    EXPECT_NE(log.Text().find("Update manifest: " + c.logged), std::string::npos) << c.name << "\n"
                                                                                  << log.Text();
    EXPECT_NE(log.Text().find("bspatch: Patching failed! source_file=pkg/, patch_file=pkg.uppkg"),
              std::string::npos)
        << c.name;
  }
  // "../escape.dll" taken from the output folder would end up here, one level above it.
  EXPECT_FALSE(FileExists(dir / "escape.dll"));
  EXPECT_FALSE(FileExists(output + "a.txt"));
}

#ifndef _WIN32  // Windows files have no permission bits
TEST_F(UpdateManifestTest, PatchedFileKeepsTheModeOfTheFileItReplaces) {
  UpdateManifest manifest;
  const ManifestItem tool = PatchedFile("tool", "old tool", "new tool");
  const ManifestItem open = PatchedFile("open", "old open", "new open");
  // The modes are set on the installed files, since those are where the patched files take theirs
  // from; nothing exists in the output folder yet.
  ASSERT_EQ(chmod((source + "tool").c_str(), 0750), 0);
  ASSERT_EQ(chmod((source + "open").c_str(), 06777), 0);
  ASSERT_TRUE(LoadItems(manifest, {tool, open}));
  ASSERT_TRUE(Walk(manifest));
  struct stat st {};
  ASSERT_EQ(stat((output + "tool").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  ASSERT_EQ(stat((output + "open").c_str(), &st), 0);
  // 06777 is setuid, setgid and 0777. Dropping the special bits and the world-write bit leaves
  // 0775.
  EXPECT_EQ(st.st_mode & 07777, 0775u) << "no setuid, setgid, sticky or world-writable bit";
}
#endif

TEST_F(UpdateManifestTest, NamesLeavingTheirFolderFailTheWalk) {
  WriteFile(dir / "victim.dll", "old");
  // This patch fits victim.dll and the digest fits its result, so an item that climbs to that file
  // with it would succeed if its name were accepted. That makes the name rule the thing being
  // tested.
  WriteFile(patches + "p", MakeBsdiff40("old", "pwned"));
  WriteFile(dir / "evil.uppkg", MakeZip({{"x.dll", "x", 0}}));
  const std::string md5 = Md5Hex("pwned");
  const std::vector<ManifestItem> hostile = {
      {"../victim.dll", md5, "p", "0", {}},
      {"a.dll", md5, "../evil.patch", "0", {}},
      {"..\\victim.dll", md5, "p", "0", {}},
      {dir / "victim.dll", md5, "p", "0", {}},
      {"C:\\victim.dll", md5, "p", "0", {}},
      {"sub/../../victim.dll", md5, "p", "0", {}},
      {"pkg/", "", "../evil.uppkg", "1", {}},
      {"../", "", "", "0", {{"../x.dll", md5, "p", "0", {}}}},
  };
  for (const auto& item : hostile) {
    UpdateManifest manifest;
    ASSERT_TRUE(LoadItems(manifest, {item}));
    ScopedLogFile log;
    EXPECT_FALSE(Walk(manifest)) << item.fullName;
    EXPECT_NE(log.Text().find("bspatch: Patching failed!"), std::string::npos) << item.fullName;
    EXPECT_EQ(ReadFile(dir / "victim.dll"), "old");
  }
  // Checked once after all items, so it covers partial results of each refused walk.
  EXPECT_TRUE(std::filesystem::is_empty(output));
}

TEST_F(UpdateManifestTest, SelectionFollowsTheSkipList) {
  UpdateManifest manifest;
  ASSERT_TRUE(LoadItems(manifest, {{"a.dll", "", "", "0", {}},
                                   {"sub/", "", "", "0", {{"sub/b.dll", "", "", "0", {}},
                                                          {" Plugins/Foo.dll ", "", "", "0", {}}}},
                                   {"all-skipped/", "", "", "0", {{"all-skipped/c.dll", "", "", "0", {}}}},
                                   {"pkg/", "", "pkg.uppkg", "1", {}}}));
  std::vector<std::string> names;
  // The first name matches " Plugins/Foo.dll " in the manifest, so blanks around a name and
  // differences in case are ignored.
  SelectManifestNodes(manifest, {"Plugins/Foo.DLL", "ALL-SKIPPED/C.DLL"},
                      [&](const ConfigNode& node) { names.push_back(node.FullName); });
  // The callback gets the selected files and the package, not the plain folders "sub/" and
  // "all-skipped/", although both of those are marked as selected. A list built from it therefore
  // shows things to deliver and not the tree's structure.
  EXPECT_EQ(names, (std::vector<std::string>{"a.dll", "sub/b.dll", "pkg/"}));
  const auto& nodes = manifest.vecNodes;
  EXPECT_TRUE(nodes[1]->bSelected);
  EXPECT_FALSE(nodes[1]->vecChildren[1]->bSelected);
  EXPECT_TRUE(nodes[2]->bSelected) << "a folder whose children are all skipped";
  EXPECT_FALSE(nodes[2]->vecChildren[0]->bSelected);
}

TEST_F(UpdateManifestTest, Md5OfFiles) {
  WriteFile(dir / "f", "abc");
  EXPECT_TRUE(UpdateManifest::VerifyMd5(dir / "f", "900150983cd24fb0d6963f7d28e17f72"));
  // A file that cannot be read counts as a mismatch.
  EXPECT_FALSE(UpdateManifest::VerifyMd5(dir / "missing", "900150983cd24fb0d6963f7d28e17f72"));
  std::string digest;
  // Five bytes more than 1 MiB, so a reader working in chunks of, say, 64 KiB ends with a short
  // one and must hash just the bytes it got.
  WriteFile(dir / "big", std::string((1 << 20) + 5, 'm'));
  ASSERT_TRUE(ComputeFileMd5(dir / "big", digest));
  EXPECT_EQ(digest, Md5Hex(std::string((1 << 20) + 5, 'm')));
}

}  // namespace
