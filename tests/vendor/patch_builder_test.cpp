// The patch builder: every patch rebuilds its new file exactly with the updater's patcher, and
// no patch is larger than the plain patch that carries the whole new file.
#include "publisher/patch_builder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "support/format_fixtures.h"
#include "support/temp_dir.h"
#include "tavcommon/binary_patch.h"
#include "tavcommon/file_rules.h"

namespace {

// The seed fixes the sequence, so a failing case meets the same bytes on the next run; different
// seeds give unrelated data.
std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(generator());
  return data;
}

// Program-like data: repeated records with counters, so that edits shift many small numbers.
std::string Records(int count, int version) {
  // Only the first number depends on version: record 10 starts "record 30" for version 3 and
  // "record 40" for version 4, while its value and closing byte agree. Lengths drift too: record
  // 25 holds 75 or 100, so what follows moves by a byte.
  std::string data;
  for (int i = 0; i < count; ++i) {
    data += "record " + std::to_string(i * version) + " value=" + std::to_string(i % 97) + ";";
    data += std::string(1, static_cast<char>(i & 0xff));
  }
  return data;
}

// The plain patch: one control entry (0, new size, 0) and the new file as extra bytes.
std::size_t PlainPatchSize(const std::string& newData) {
  std::string ctrl;
  // An empty new file has no control entry, yet its three compressed streams still take bytes and
  // are counted after the 32-byte header.
  if (!newData.empty()) ctrl = PatchInteger(0) + PatchInteger(newData.size()) + PatchInteger(0);
  return 32 + Bzip2(ctrl).size() + Bzip2("").size() + Bzip2(newData).size();
}

struct PatchCase {
  const char* name;
  std::string oldData;
  std::string newData;
  double maxRatio;  // largest patch size as a share of the new size (0: only the plain bound)
};
// GoogleTest finds this by argument type and prints the case's name instead of the bytes of the
// struct.
void PrintTo(const PatchCase& c, std::ostream* out) { *out << c.name; }

std::vector<PatchCase> Cases() {
  const std::string random = RandomBytes(1 << 20, 1);
  std::string edited = random;
  // Flips bits at 1000, 66536 and so on up to 984040: 16 changed bytes in 1 MiB, with the length
  // unchanged.
  for (std::size_t at = 1000; at < edited.size(); at += 65536) edited[at] ^= 0x5a;
  std::string moved = random.substr(random.size() / 2) + random.substr(0, random.size() / 2);
  // Puts 5000 new bytes where 10000 old ones stood, so everything after them sits 5000 bytes
  // earlier than in the old file.
  std::string inserted = random.substr(0, 300000) + RandomBytes(5000, 2) + random.substr(310000);
  return {
      {"both_empty", "", "", 0},
      {"old_empty", "", "fresh content", 0},
      {"new_empty", random.substr(0, 5000), "", 0},
      {"identical", random, random, 0.01},
      {"scattered_byte_edits", random, edited, 0.01},
      {"halves_swapped", random, moved, 0.01},
      {"insert_and_delete", random, inserted, 0.01},
      {"shifted_records", Records(40000, 3), Records(40000, 4), 0.5},
      {"unrelated_random", RandomBytes(200000, 3), RandomBytes(200000, 4), 0},
      {"one_byte_files", "a", "b", 0},
  };
}

class PatchRoundTrip : public ::testing::TestWithParam<PatchCase> {};

TEST_P(PatchRoundTrip, RebuildsTheNewFileAndStaysWithinTheBound) {
  const PatchCase& c = GetParam();
  std::string patch, reason;
  ASSERT_TRUE(BuildBinaryPatch(c.oldData, c.newData, patch, &reason)) << reason;
  // Stops here on a short patch, because the size field read below takes bytes 24 to 31.
  ASSERT_GE(patch.size(), 32u);
  EXPECT_EQ(patch.substr(0, 8), "BSDIFF40");
  EXPECT_EQ(ReadPatchInteger(reinterpret_cast<const unsigned char*>(patch.data()) + 24),
            static_cast<std::int64_t>(c.newData.size()));
  EXPECT_LE(patch.size(), PlainPatchSize(c.newData));
  if (c.maxRatio > 0) {
    // The 200 bytes allow for fixed costs that a share of the size would not cover; 1 MiB at 0.01
    // may take about 10685 bytes.
    EXPECT_LE(patch.size(), c.maxRatio * c.newData.size() + 200);
  }

  TempDir dir;
  WriteFile(dir / "old", c.oldData);
  WriteFile(dir / "patch", patch);
  ASSERT_EQ(ApplyBinaryPatch(dir / "old", dir / "new", dir / "patch"), 0);
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing up to a megabyte of binary data.
  EXPECT_TRUE(ReadFile(dir / "new") == c.newData);
}

INSTANTIATE_TEST_SUITE_P(Cases, PatchRoundTrip, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Files bigger than the window (1 MiB here, so that the test stays fast) are diffed window by
// window. The patch rebuilds the new file exactly with our patcher and with Debian's bspatch,
// and stays close to the patch of the whole-file method on the same pair: edits, an insertion
// and a deletion shift everything after them, and a block moved across a window border is
// still found through the overlap.
struct WindowCase {
  const char* name;
  std::string oldData;
  std::string newData;
  double maxGrowth;  // largest windowed size / whole-file size (0: only exactness)
};
void PrintTo(const WindowCase& c, std::ostream* out) { *out << c.name; }

std::vector<WindowCase> WindowCases() {
  const std::string old = Records(120000, 3) + RandomBytes(1 << 20, 5) + Records(60000, 7);
  std::string edited = old;
  for (std::size_t at = 777; at < edited.size(); at += 40000) edited[at] ^= 0x21;
  edited.insert(1500000, RandomBytes(200000, 6));  // an insertion inside the second window
  edited.erase(3300000, 50000);                    // a deletion in the fourth
  std::string moved = edited;
  const std::string block = moved.substr(900000, 300000);  // across the first border
  moved.erase(900000, 300000);
  moved.insert(2200000, block);
  return {
      {"edits_insertion_deletion", old, edited, 1.5},
      {"block_moved_across_a_border", old, moved, 1.5},
      {"old_much_smaller", old.substr(0, 300000), edited, 0},
      {"new_empty", old, "", 0},
      {"old_empty", "", edited.substr(0, 2500000), 0},
  };
}

class WindowedPatch : public ::testing::TestWithParam<WindowCase> {};

TEST_P(WindowedPatch, RebuildsExactlyWithBothPatchers) {
  const WindowCase& c = GetParam();
  TempDir dir;
  WriteFile(dir / "old", c.oldData);
  WriteFile(dir / "new", c.newData);
  PatchOptions options;
  options.window = 1 << 20;
  options.overlap = 256 << 10;
  std::string reason;
  ASSERT_TRUE(BuildBinaryPatchFile(dir / "old", dir / "new", dir / "windowed", &reason, options))
      << reason;
  ASSERT_EQ(ApplyBinaryPatch(dir / "old", dir / "ours", dir / "windowed"), 0);
  EXPECT_TRUE(ReadFile(dir / "ours") == c.newData);
  ASSERT_EQ(
      std::system(
          ("bspatch '" + dir / "old" + "' '" + dir / "debian' '" + dir / "windowed' 2>&1").c_str()),
      0);
  EXPECT_TRUE(ReadFile(dir / "debian") == c.newData);
  const auto windowed = ReadFile(dir / "windowed").size();
  EXPECT_LE(windowed, PlainPatchSize(c.newData));
  if (c.maxGrowth > 0) {
    ASSERT_TRUE(BuildBinaryPatchFile(dir / "old", dir / "new", dir / "whole", &reason)) << reason;
    const auto whole = ReadFile(dir / "whole").size();
    EXPECT_LE(windowed, c.maxGrowth * whole) << windowed << " bytes against " << whole;
    EXPECT_LT(windowed, c.newData.size() / 4) << "the matches were found";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowedPatch, ::testing::ValuesIn(WindowCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PatchInteger, WritesSignAndMagnitudeAsThePatcherReadsThem) {
  // The values sit on both sides of zero and at byte edges: 255 fills one byte, 256 needs a
  // second.
  for (std::int64_t value : {0LL, 1LL, -1LL, 255LL, -256LL, 0x7fffffffLL, -0x7fffffffLL}) {
    std::string bytes;
    AppendPatchInteger(bytes, value);
    ASSERT_EQ(bytes.size(), 8u);
    EXPECT_EQ(ReadPatchInteger(reinterpret_cast<const unsigned char*>(bytes.data())), value);
  }
}

TEST(PatchFile, WritesThePatchOnlyOnSuccess) {
  TempDir dir;
  WriteFile(dir / "old", "old content");
  WriteFile(dir / "new", "new content!");
  std::string reason;
  // The failing build runs first, while no patch exists, so the check for an absent file below is
  // about this call.
  EXPECT_FALSE(BuildBinaryPatchFile(dir / "missing", dir / "new", dir / "patch", &reason));
  EXPECT_NE(reason.find("missing"), std::string::npos) << reason;
  EXPECT_FALSE(FileExists(dir / "patch"));

  ASSERT_TRUE(BuildBinaryPatchFile(dir / "old", dir / "new", dir / "patch", &reason)) << reason;
  ASSERT_EQ(ApplyBinaryPatch(dir / "old", dir / "rebuilt", dir / "patch"), 0);
  EXPECT_EQ(ReadFile(dir / "rebuilt"), "new content!");
  EXPECT_FALSE(FileExists(dir / "patch.part"));
}

}  // namespace
