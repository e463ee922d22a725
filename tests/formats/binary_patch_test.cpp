#include "tavcommon/binary_patch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "support/format_fixtures.h"
#include "support/temp_dir.h"
#include "tavcommon/file_rules.h"

namespace {

// Deterministic bytes: a repeating text with a pseudo-random byte every `period` bytes.
std::string SampleBytes(std::size_t size, unsigned seed, std::size_t period = 7) {
  std::string out(size, '\0');
  unsigned state = seed;
  for (std::size_t i = 0; i < size; ++i) {
    // Unsigned arithmetic wraps by definition, so a seed gives the same bytes on every platform.
    // The state advances for each byte, used or not.
    state = state * 1103515245u + 12345u;
    // With a period of 7, bytes 0, 7, 14 and so on are pseudo-random and the rest repeat the
    // ten-letter text. A period of 1 makes every byte pseudo-random.
    out[i] = i % period == 0 ? static_cast<char>(state >> 16) : "liveupdate"[i % 10];
  }
  return out;
}

// Keeps the three paths that the tests share. A new file left by an earlier Apply stays on disk,
// so a test that expects none must remove it first.
class BinaryPatchTest : public ::testing::Test {
 protected:
  // Applies `patch` to `oldData`; returns the result and leaves stdout in `printed`.
  int Apply(const std::string& oldData, const std::string& patch) {
    WriteFile(oldPath, oldData);
    WriteFile(patchPath, patch);
    // The capture is closed before any check runs, since output of a failing check would otherwise
    // land in the printed text.
    testing::internal::CaptureStdout();
    const int result = ApplyBinaryPatch(oldPath, newPath, patchPath);
    printed = testing::internal::GetCapturedStdout();
    return result;
  }

  // Must stay the first member: the paths below are built from it, and members are initialised in
  // the order of declaration.
  TempDir dir;
  std::string oldPath = dir / "old.bin";
  std::string newPath = dir / "new.bin";
  std::string patchPath = dir / "file.patch";
  std::string printed;
};

// One control entry of a three-block patch: how many difference bytes to add to old bytes, how
// many extra bytes to copy, and how far to move the old position afterwards.
std::string Entry(std::int64_t x, std::int64_t y, std::int64_t z) {
  return PatchInteger(x) + PatchInteger(y) + PatchInteger(z);
}

TEST(PatchIntegerTest, ReadsThirtyTwoBitSignMagnitude) {
  const unsigned char five[8] = {5, 0, 0, 0, 0xff, 0xff, 0xff, 0x00};  // bytes 4-6 ignored
  const unsigned char minusFive[8] = {5, 0, 0, 0, 0, 0, 0, 0x80};
  const unsigned char bit31[8] = {0, 0, 0, 0x80, 0, 0, 0, 0};  // reads as negative
  const unsigned char bit31Negated[8] = {0, 0, 0, 0x80, 0, 0, 0, 0x80};
  EXPECT_EQ(ReadPatchInteger(five), 5);
  EXPECT_EQ(ReadPatchInteger(minusFive), -5);
  EXPECT_EQ(ReadPatchInteger(bit31), -2147483648LL);
  EXPECT_EQ(ReadPatchInteger(bit31Negated), 2147483648LL);  // no 32-bit overflow
}

TEST_F(BinaryPatchTest, RebuildsNewFileWithSeveralControlEntries) {
  const std::string oldData = "0123456789abcdef";
  // add 4 at old 0, copy "XY", seek +3 -> add 3 at old 7, copy "!", seek -10 -> add 2 at old 0.
  PatchParts parts;
  // The additions turn "0123" into "1123", "789" into "78;" and "01" into "02". The old position
  // runs 0, 4, 7, 10, 0, and 4 + 2 + 3 + 1 + 2 gives the new size of 12.
  parts.ctrl = Entry(4, 2, 3) + Entry(3, 1, -10) + Entry(2, 0, 0);
  // The lengths are given because the strings contain zero bytes, at which a plain literal would
  // end.
  parts.diff = std::string("\x01\x00\x00\x00", 4) + std::string("\x00\x00\x02", 3) +
               std::string("\x00\x01", 2);
  parts.extra = "XY!";
  parts.newSize = 12;
  ASSERT_EQ(Apply(oldData, MakePatch(parts)), 0) << printed;
  EXPECT_EQ(ReadFile(newPath), "1123XY78;!02");
  EXPECT_EQ(printed, "");
}

// The old file has 6 MiB. One byte in every 64 KiB is changed, and 256 KiB without a counterpart
// follow at the end.
TEST_F(BinaryPatchTest, RoundTripsAcrossManyDecodedChunks) {
  const std::string oldData = SampleBytes(6 << 20, 1, 1 << 20);
  std::string newData = oldData;
  for (std::size_t i = 0; i < newData.size(); i += 65536) newData[i] ^= 0x5a;
  newData += SampleBytes(256 << 10, 2, 64);
  ASSERT_EQ(Apply(oldData, MakeBsdiff40(oldData, newData)), 0) << printed;
  // Compared inside EXPECT_TRUE so that a failure does not print megabytes of data.
  EXPECT_TRUE(ReadFile(newPath) == newData);
}

// The new file is written through chunks of kPatchOutputChunk bytes and the control block is
// decoded in chunks of its own. Here the new file spans four output chunks, and the borders fall
// inside a run of difference bytes, inside a run of extra bytes, and between the two runs of one
// control entry; 12,000 small entries put many borders of the decoded control block inside an
// entry. The old position moves back and forth and past the old file's end. The result is
// exact, with the MD5 summed on the way, and Debian's bspatch reads the same patch the same way.
TEST_F(BinaryPatchTest, RebuildsExactlyAcrossChunkBorders) {
  const std::int64_t chunk = static_cast<std::int64_t>(kPatchOutputChunk);
  const std::string oldData = SampleBytes(3 << 20, 5, 3);
  struct Step {
    std::int64_t x, y, z;
  };
  std::vector<Step> steps(12000, Step{300, 20, -150});
  std::int64_t length = 12000 * 320;  // border 1 (2 MiB) falls inside the run of entry 6553
  steps.push_back({chunk * 2 - length - 1000, 5000, 1 << 20});  // border 2 inside the extra run
  length += chunk * 2 - length - 1000 + 5000;
  steps.push_back({chunk * 3 - length, 1234, -2249304});  // border 3 between x and y
  steps.push_back({200000, 0, 0});  // runs past the old file's end: the rest copied unchanged

  PatchParts parts;
  std::string expected;
  std::int64_t oldPos = 0;
  std::uint32_t state = 11;
  for (const Step& step : steps) {
    parts.ctrl += Entry(step.x, step.y, step.z);
    for (std::int64_t i = 0; i < step.x; ++i, ++oldPos) {
      state = state * 1103515245u + 12345u;
      const char add = (state >> 20) % 3 == 0 ? static_cast<char>(state >> 24) : '\0';
      parts.diff += add;
      const bool inside = oldPos >= 0 && oldPos < static_cast<std::int64_t>(oldData.size());
      expected += static_cast<char>(add + (inside ? oldData[oldPos] : 0));
    }
    for (std::int64_t i = 0; i < step.y; ++i) parts.extra += static_cast<char>('A' + i % 26);
    expected += parts.extra.substr(parts.extra.size() - step.y);
    oldPos += step.z;
  }
  parts.newSize = static_cast<std::int64_t>(expected.size());
  ASSERT_GT(parts.newSize, 3 * chunk);
  const std::string patch = MakePatch(parts);
  WriteFile(oldPath, oldData);
  WriteFile(patchPath, patch);
  std::string md5;
  ASSERT_EQ(ApplyBinaryPatch(oldPath, newPath, patchPath, &md5), 0);
  EXPECT_TRUE(ReadFile(newPath) == expected);
  EXPECT_EQ(md5, Md5Hex(expected));

#ifndef _WIN32  // the reference bspatch is a host tool
  const std::string reference = dir / "reference.bin";
  ASSERT_EQ(
      std::system(("bspatch '" + oldPath + "' '" + reference + "' '" + patchPath + "'").c_str()),
      0);
  EXPECT_TRUE(ReadFile(reference) == expected);
#endif
}

// The shift of 4 lines up new byte 0 with old byte 4. "efgh" then needs zero differences, and only
// "ij" to "IJ" has non-zero ones.
TEST_F(BinaryPatchTest, TwoBlockVariantsMoveTheOldPositionFirst) {
  const std::string oldData = "abcdefghij";
  const std::string newData = "efghIJ";
  for (const char* magic : {"BSDIFF30", "QSUFDIFF"}) {
    ASSERT_EQ(Apply(oldData, MakeTwoBlockPatch(magic, oldData, newData, 4)), 0) << printed;
    EXPECT_EQ(ReadFile(newPath), newData) << magic;
  }
}

TEST_F(BinaryPatchTest, BytesOutsideTheOldFileAreCopiedUnchanged) {
  const std::string oldData = "abcd";
  // Two-block: old position -2, so the first two difference bytes stand alone.
  PatchParts parts;
  parts.magic = "BSDIFF30";
  // Four bytes from old position -2: 0x41 and 0x42 have no old byte and stay "A" and "B", then 'a'
  // + 1 and 'b' + 1 give "bc".
  parts.ctrl = PatchInteger(4) + PatchInteger(-2);
  parts.diff = std::string("\x41\x42\x01\x01", 4);
  parts.newSize = 4;
  ASSERT_EQ(Apply(oldData, MakePatch(parts)), 0) << printed;
  EXPECT_EQ(ReadFile(newPath), "ABbc");

  // A seek far beyond 32 bits of position math: the bytes stay as read.
  PatchParts far;
  // The old position goes to 1 + 2147483647 = 2^31, and after one more byte and seek to 2^32. In
  // 32 bits that would wrap to 0, and "a" and "b" would be added to the last two bytes.
  far.ctrl = Entry(1, 0, 2147483647) + Entry(1, 0, 2147483647) + Entry(2, 0, 0);
  far.diff = std::string("\x01xyz", 4);
  far.newSize = 4;
  ASSERT_EQ(Apply(oldData, MakePatch(far)), 0) << printed;
  EXPECT_EQ(ReadFile(newPath), "bxyz");
}

TEST_F(BinaryPatchTest, EmptyNewFileFromEmptyBlocks) {
  // Old content is put there first, to show that an empty result replaces it and does not leave
  // the file as it was.
  WriteFile(newPath, "previous content");
  ASSERT_EQ(Apply("old", MakePatch(PatchParts{})), 0) << printed;
  EXPECT_TRUE(FileExists(newPath));
  EXPECT_EQ(ReadFile(newPath), "");
}

struct CorruptCase {
  const char* name;
  std::string patch;
  std::string expected;  // "%s" stands for the patch path
};

TEST_F(BinaryPatchTest, CorruptPatchesPrintTheirMessageAndWriteNothing) {
  const std::string oldData = "0123456789";
  auto parts = [](std::string ctrl, std::string diff, std::string extra, std::int64_t newSize) {
    PatchParts p;
    p.ctrl = std::move(ctrl);
    p.diff = std::move(diff);
    p.extra = std::move(extra);
    p.newSize = newSize;
    return MakePatch(p);
  };
  const std::string good = parts(Entry(4, 0, 0), std::string(4, '\0'), "", 4);
  std::string negativeLength = good;
  negativeLength[15] = static_cast<char>(0x80);
  std::string twoBlockLonger = MakeTwoBlockPatch("BSDIFF30", oldData, "0123") + "x";
  std::string badMagic = good;
  badMagic[7] = '1';
  std::string damagedCtrl = good;
  damagedCtrl[32 + 20] ^= 0x55;
  const std::string bit31Add =
      std::string("\0\0\0\x80\0\0\0\0", 8) + PatchInteger(0) + PatchInteger(0);

  const std::vector<CorruptCase> cases = {
      {"empty file", "", "Problem patchsize %s"},
      {"31 bytes", std::string(31, 'B'), "Corrupt patch\n"},
      {"unknown magic", badMagic, "Corrupt patch\n"},
      {"negative length", negativeLength, "Corrupt patch\n"},
      {"two-block one byte longer", twoBlockLonger, "Corrupt patch\n"},
      {"control block ends early", parts("", "", "", 4), "1: Corrupt patch\n"},
      {"damaged control data", damagedCtrl, "bzread"},
      {"add past new size", parts(Entry(5, 0, 0), std::string(5, '\0'), "", 4),
       "2: Corrupt patch\n"},
      {"add length with bit 31", parts(bit31Add, "", "", 4), "2: Corrupt patch\n"},
      {"difference block short", parts(Entry(4, 0, 0), std::string(3, '\0'), "", 4),
       "3: Corrupt patch\n"},
      {"negative copy", parts(Entry(2, -1, 0), std::string(2, '\0'), "", 4), "4: Corrupt patch\n"},
      {"copy past new size", parts(Entry(2, 3, 0), std::string(2, '\0'), "abc", 4),
       "4: Corrupt patch\n"},
      {"extra block short", parts(Entry(2, 2, 0), std::string(2, '\0'), "a", 4),
       "5: Corrupt patch\n"},
      {"trailing control entry",
       parts(Entry(4, 0, 0) + Entry(0, 0, 0), std::string(4, '\0'), "", 4), "6: Corrupt patch\n"},
      // Several mebibytes of trailing difference data keep the decoder's queue full.
      {"trailing difference bytes", parts(Entry(4, 0, 0), std::string(9 << 20, '\0'), "", 4),
       "7:Corrupt patch\n"},
      {"trailing extra bytes", parts(Entry(4, 0, 0), std::string(4, '\0'), "z", 4),
       "8: Corrupt patch\n"},
  };
  for (const auto& c : cases) {
    std::remove(newPath.c_str());
    EXPECT_NE(Apply(oldData, c.patch), 0) << c.name;
    std::string expected = c.expected;
    if (const auto at = expected.find("%s"); at != std::string::npos) {
      expected.replace(at, 2, patchPath);
    }
    EXPECT_EQ(printed, expected) << c.name;
    EXPECT_FALSE(FileExists(newPath)) << c.name;
  }
}

TEST_F(BinaryPatchTest, MissingFilesAreReportedByPath) {
  WriteFile(patchPath, MakeBsdiff40("abc", "abd"));
  testing::internal::CaptureStdout();
  EXPECT_NE(ApplyBinaryPatch(dir / "missing.bin", newPath, patchPath), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), dir / "missing.bin");
  EXPECT_FALSE(FileExists(newPath));

  testing::internal::CaptureStdout();
  // The old file does not exist yet either, so the message also shows that the patch is looked at
  // first.
  EXPECT_NE(ApplyBinaryPatch(oldPath, newPath, dir / "missing.patch"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Problem patchsize " + dir / "missing.patch");

  // With the old file and the patch in place, only the new path can fail.
  WriteFile(oldPath, "abc");
  const std::string unwritable = dir / "no-such-folder/new.bin";
  testing::internal::CaptureStdout();
  EXPECT_NE(ApplyBinaryPatch(oldPath, unwritable, patchPath), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), unwritable);
}

TEST_F(BinaryPatchTest, BackslashPathsReachTheFileSystemAsSlashes) {
  WriteFile(oldPath, "abc");
  WriteFile(patchPath, MakeBsdiff40("abc", "abcd"));
  ASSERT_EQ(
      ApplyBinaryPatch(ToBackslashes(oldPath), ToBackslashes(newPath), ToBackslashes(patchPath)),
      0);
  EXPECT_EQ(ReadFile(newPath), "abcd");
}

// A patch made by the bsdiff tool, when the tool is installed (a host tool: not on Windows).
#ifndef _WIN32
TEST_F(BinaryPatchTest, AppliesPatchesMadeByBsdiff) {
  if (std::system("command -v bsdiff >/dev/null 2>&1") != 0) GTEST_SKIP() << "no bsdiff";
  const std::string oldData = SampleBytes(300000, 3);
  std::string newData = oldData.substr(1000) + SampleBytes(5000, 4, 1) + oldData.substr(0, 999);
  for (std::size_t i = 0; i < newData.size(); i += 777) newData[i] = 'Q';
  WriteFile(oldPath, oldData);
  WriteFile(dir / "target.bin", newData);
  ASSERT_EQ(
      std::system(
          ("bsdiff '" + oldPath + "' '" + dir / "target.bin" + "' '" + patchPath + "'").c_str()),
      0);
  ASSERT_EQ(ApplyBinaryPatch(oldPath, newPath, patchPath), 0);
  EXPECT_TRUE(ReadFile(newPath) == newData);
}
#endif

}  // namespace
