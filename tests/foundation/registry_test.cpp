/*
 * Checks the registry that is kept as a folder tree, where each key is an INI file and each view
 * has its own folder. The fixture points the settings at a fresh tree and reloads them, then the
 * tests add keys and read them back, once through the command line tool.
 */
#include "tavcommon/platform/registry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "support/temp_dir.h"
#include "tavcommon/file_rules.h"
#include "tavcommon/settings.h"

namespace {

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(dir / "liveupdate.ini", "registry_root=" + dir.path() + "reg\n");
    // The variable is also inherited by the tool started in the last test, which therefore reads
    // the same tree.
    setenv("LIVEUPDATE_SETTINGS", (dir / "liveupdate.ini").c_str(), 1);
    settings::Reload();
  }
  // view must end with "/", because CreateFoldersAlongPath takes what follows the last separator
  // as a file name.
  void AddKey(const char* view, const std::string& name, const std::string& body) {
    const std::string folder = dir.path() + "reg/HKLM/Software/" + view;
    CreateFoldersAlongPath(folder);
    WriteFile(folder + name + ".ini", body);
  }
  TempDir dir;
};

// "Alpha" comes before "beta" although it was added later, and a key with an empty body is still
// listed. notes.txt is not, as it lacks the .ini ending.
TEST_F(RegistryTest, SubKeysInByteOrderPerView) {
  AddKey("WOW6432Node/Quarlo/", "beta", "CID=2\n");
  AddKey("WOW6432Node/Quarlo/", "Alpha", "CID=1\n");
  AddKey("WOW6432Node/Quarlo/", "readme", "");
  WriteFile(dir.path() + "reg/HKLM/Software/WOW6432Node/Quarlo/notes.txt", "x");
  AddKey("Quarlo/", "Zeta Suite", "CID=9\n");
  EXPECT_EQ(RegistrySubKeys(RegistryView::Wow32),
            (std::vector<std::string>{"Alpha", "beta", "readme"}));
  EXPECT_EQ(RegistrySubKeys(RegistryView::Native), (std::vector<std::string>{"Zeta Suite"}));
  EXPECT_EQ(RegistryReadString(RegistryView::Native, "Zeta Suite", "CID"), "9");
  EXPECT_EQ(RegistryReadString(RegistryView::Native, "Alpha", "CID"), "");
}

// 779 bytes is the longest value returned; one of 780 reads as empty and is not cut.
TEST_F(RegistryTest, ValuesOf780BytesOrMoreReadAsEmpty) {
  AddKey("Quarlo/", "P", "InstallPath=" + std::string(779, 'a') + "\nVersion=" +
                             std::string(780, 'b') + "\n[section]\nCID=5\n");
  EXPECT_EQ(RegistryReadString(RegistryView::Native, "P", "InstallPath").size(), 779u);
  EXPECT_EQ(RegistryReadString(RegistryView::Native, "P", "Version"), "");
  EXPECT_EQ(RegistryReadString(RegistryView::Native, "P", "CID"), "");  // root section only
  // As a path this would lead back to P.ini, so the empty answer shows that a key name cannot step
  // through folders.
  EXPECT_EQ(RegistryReadString(RegistryView::Native, "../Quarlo/P", "InstallPath"), "");
}

TEST_F(RegistryTest, MissingRootYieldsNoKeys) {
  EXPECT_TRUE(RegistrySubKeys(RegistryView::Wow32).empty());
  EXPECT_TRUE(RegistrySubKeys(RegistryView::Native).empty());
}

TEST_F(RegistryTest, ToolListsBothViewsThirtyTwoBitFirst) {
  AddKey("Quarlo/", "Native Product", "CID=50\nInstallPath=/opt/np\nVersion=12.0.3.4\n");
  AddKey("WOW6432Node/Quarlo/", "Old Product",
         "CID=7\nInstallPath=/opt/op\nVersion=1.2\nCopyAppName=copy.bin\n");
  // LIVEUPDATE_BIN_DIR must be set by whatever starts the tests.
  const std::string tool = std::string(std::getenv("LIVEUPDATE_BIN_DIR")) + "/liveupdate-tool";
  FILE* pipe = popen((tool + " products").c_str(), "r");
  ASSERT_TRUE(pipe);
  std::string output;
  char buffer[256];
  while (size_t got = fread(buffer, 1, sizeof(buffer), pipe)) output.append(buffer, got);
  EXPECT_EQ(pclose(pipe), 0);
  // The native key was added first but is printed second. A missing CopyAppName leaves its field
  // empty and keeps the tab, so each line has six fields.
  EXPECT_EQ(output,
            "32\tOld Product\t7\t/opt/op\t1.2\tcopy.bin\n"
            "64\tNative Product\t50\t/opt/np\t12.0.3.4\t\n");
}

}  // namespace
