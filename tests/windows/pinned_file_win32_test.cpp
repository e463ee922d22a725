// Pinned files on the real Win32 file API (under Wine): only a regular file with one name is
// held, and while it is held nobody writes, renames or deletes it, while a reader opening it by
// name (as the statistics upload does) still can. Wine 8 makes no symbolic links, so the refusal
// of a link at the name is not exercised here.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/temp_dir.h"
#include "tavcommon/platform/file_system.h"
#include "tavcommon/platform/pinned_file.h"
#include "tavcommon/platform/win32/wide_text.h"

namespace {

TEST(PinnedFileTest, HoldsOnlyARegularFileWithOneName) {
  TempDir dir;
  WriteFile(dir / "plain.zip", "archive");
  WriteFile(dir / "linked.zip", "archive");
  ASSERT_TRUE(CreateHardLinkW(Widen(dir / "second-name.zip").c_str(),
                              Widen(dir / "linked.zip").c_str(), nullptr));
  ASSERT_TRUE(MakeFolder(dir / "folder.zip"));
  const struct {
    const char* name;
    bool held;
  } cases[] = {
      {"plain.zip", true},
      {"linked.zip", false},  // a second name
      {"folder.zip", false},
      {"missing.zip", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PinnedFile file;
    EXPECT_EQ(file.Open(dir / c.name), c.held);
    EXPECT_EQ(file.IsOpen(), c.held);
    EXPECT_EQ(file.ReaderPath(), c.held ? dir / c.name : std::string());
  }
}

TEST(PinnedFileTest, HeldFileCanBeReadByNameButNotChangedReplacedOrRemoved) {
  TempDir dir;
  const std::string path = dir / "log.zip";
  WriteFile(path, "archive");
  WriteFile(dir / "other.zip", "other");
  PinnedFile file;
  ASSERT_TRUE(file.Open(path));

  std::FILE* reader = OpenStdioFile(file.ReaderPath(), "rb");
  ASSERT_NE(reader, nullptr);
  char text[16] = {};
  EXPECT_EQ(std::fread(text, 1, sizeof(text), reader), 7u);
  std::fclose(reader);
  EXPECT_STREQ(text, "archive");

  EXPECT_EQ(OpenStdioFile(path, "ab"), nullptr);
  EXPECT_FALSE(RemoveFile(path));
  EXPECT_FALSE(MoveReplacing(dir / "other.zip", path));
  EXPECT_FALSE(MoveReplacing(path, dir / "moved.zip"));
  EXPECT_EQ(ReadFile(path), "archive");
}

TEST(PinnedFileTest, CopyGoesOnlyToANewName) {
  TempDir dir;
  const std::string content(200000, 'x');  // more than one block of the copy
  WriteFile(dir / "log.zip", content + "end");
  WriteFile(dir / "taken.zip", "kept");
  PinnedFile file;
  ASSERT_TRUE(file.Open(dir / "log.zip"));
  EXPECT_TRUE(file.CopyTo(dir / "copy.zip"));
  EXPECT_EQ(ReadFile(dir / "copy.zip"), content + "end");
  EXPECT_FALSE(file.CopyTo(dir / "taken.zip"));
  EXPECT_EQ(ReadFile(dir / "taken.zip"), "kept");
  EXPECT_FALSE(PinnedFile().CopyTo(dir / "none.zip"));
  EXPECT_FALSE(FileHandle().Open(dir / "none.zip", FileHandle::Access::kRead));  // none left
}

}  // namespace
