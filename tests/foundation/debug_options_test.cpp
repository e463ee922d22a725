/*
 * Checks how yes/no switches are answered from an INI file that is loaded at most once per
 * process. Each test does its load and lookups in a child process, so the parent's options stay
 * unloaded for the next test.
 */
#include "tavcommon/debug_options.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/temp_dir.h"

namespace {

// The options are created once per process, so every scenario runs in a child process of its own.
template <typename Body>
void InFreshProcess(Body body) {
  // A failed check is recorded in the child alone, so the exit code has to carry it back: 1 breaks
  // the match with ExitedWithCode(0). A failed ASSERT leaves just body(), and the exit line still
  // runs.
  EXPECT_EXIT(
      {
        body();
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(DebugOptionsTest, ValuesAndSections) {
  TempDir dir;
  InFreshProcess([&] {
    const std::string path = dir / "TavDebugConfig.ini";
    WriteFile(path,
              "\xEF\xBB\xBF; comment\n"
              "top=1\n"
              "[live_update]\n"
              "one=1\nhex=0x1\nHEX=0X1\ntwo=2\nsuffix=1a\nword=yes\nempty=\n"
              "[other]\npseudo_update=1\n");
    EXPECT_EQ(DebugOptions::Get(), nullptr);
    EXPECT_FALSE(IsEnabled(kPseudoUpdateKey));
    ASSERT_TRUE(LoadDebugOptions(path));
    EXPECT_FALSE(LoadDebugOptions(path));  // later calls do nothing

    // "top" is false although top=1 is in the file: a key without a dot is looked up in [root],
    // and that line stands before any section header.
    struct Case {
      const char* key;
      bool expected;
    } cases[] = {{"live_update.one", true},
                 {"live_update.hex", true},
                 {"live_update.HEX", true},
                 {"live_update.two", false},
                 {"live_update.suffix", false},
                 {"live_update.word", false},
                 {"live_update.empty", false},
                 {"live_update.missing", false},
                 {kPseudoUpdateKey, false},
                 {"other.pseudo_update", true},
                 {"top", false},
                 {"", false}};
    for (const auto& c : cases) EXPECT_EQ(IsEnabled(c.key), c.expected) << c.key;
  });
}

TEST(DebugOptionsTest, MissingFileAnswersFalse) {
  TempDir dir;
  InFreshProcess([&] {
    // The result says that this call did the one load, not that a file was read; IsLoaded() tells
    // the latter.
    ASSERT_TRUE(LoadDebugOptions(dir / "missing.ini"));
    EXPECT_FALSE(DebugOptions::Get()->IsLoaded());
    EXPECT_FALSE(IsEnabled(kPseudoUpdateKey));
  });
}

TEST(DebugOptionsTest, KeyWithoutDotMeansSectionRoot) {
  TempDir dir;
  InFreshProcess([&] {
    const std::string path = dir / "TavDebugConfig.ini";
    WriteFile(path, "[root]\nflag=1\n[live_update]\npseudo_update=1\n");
    LoadDebugOptions(path);
    EXPECT_TRUE(IsEnabled("flag"));
    EXPECT_TRUE(IsEnabled(kPseudoUpdateKey));
  });
}

}  // namespace
