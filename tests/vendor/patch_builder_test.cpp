// The patch builder: every patch rebuilds its new file exactly with the updater's patcher, and
// no patch is larger than the plain patch that carries the whole new file.
#include "publisher/patch_builder.h"

#include <gtest/gtest.h>

#include <random>

#include "support/format_fixtures.h"
#include "support/temp_dir.h"
#include "tavcommon/binary_patch.h"
#include "tavcommon/file_rules.h"

namespace {

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(generator());
  return data;
}

// Program-like data: repeated records with counters, so that edits shift many small numbers.
std::string Records(int count, int version) {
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
  if (!newData.empty()) ctrl = PatchInteger(0) + PatchInteger(newData.size()) + PatchInteger(0);
  return 32 + Bzip2(ctrl).size() + Bzip2("").size() + Bzip2(newData).size();
}

struct PatchCase {
  const char* name;
  std::string oldData;
  std::string newData;
  double maxRatio;  // largest patch size as a share of the new size (0: only the plain bound)
};
void PrintTo(const PatchCase& c, std::ostream* out) { *out << c.name; }

std::vector<PatchCase> Cases() {
  const std::string random = RandomBytes(1 << 20, 1);
  std::string edited = random;
  for (std::size_t at = 1000; at < edited.size(); at += 65536) edited[at] ^= 0x5a;
  std::string moved = random.substr(random.size() / 2) + random.substr(0, random.size() / 2);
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
  ASSERT_GE(patch.size(), 32u);
  EXPECT_EQ(patch.substr(0, 8), "BSDIFF40");
  EXPECT_EQ(ReadPatchInteger(reinterpret_cast<const unsigned char*>(patch.data()) + 24),
            static_cast<std::int64_t>(c.newData.size()));
  EXPECT_LE(patch.size(), PlainPatchSize(c.newData));
  if (c.maxRatio > 0) {
    EXPECT_LE(patch.size(), c.maxRatio * c.newData.size() + 200);
  }

  TempDir dir;
  WriteFile(dir / "old", c.oldData);
  WriteFile(dir / "patch", patch);
  ASSERT_EQ(ApplyBinaryPatch(dir / "old", dir / "new", dir / "patch"), 0);
  EXPECT_TRUE(ReadFile(dir / "new") == c.newData);
}

INSTANTIATE_TEST_SUITE_P(Cases, PatchRoundTrip, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PatchInteger, WritesSignAndMagnitudeAsThePatcherReadsThem) {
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
  EXPECT_FALSE(BuildBinaryPatchFile(dir / "missing", dir / "new", dir / "patch", &reason));
  EXPECT_NE(reason.find("missing"), std::string::npos) << reason;
  EXPECT_FALSE(FileExists(dir / "patch"));

  ASSERT_TRUE(BuildBinaryPatchFile(dir / "old", dir / "new", dir / "patch", &reason)) << reason;
  ASSERT_EQ(ApplyBinaryPatch(dir / "old", dir / "rebuilt", dir / "patch"), 0);
  EXPECT_EQ(ReadFile(dir / "rebuilt"), "new content!");
  EXPECT_FALSE(FileExists(dir / "patch.part"));
}

}  // namespace
