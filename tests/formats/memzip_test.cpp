/*
 * Builds small ZIP archives in memory, writes them to a temporary folder and checks what Memzip
 * makes of them, both entry by entry and when a whole archive is unpacked to disk. The direct path
 * is Open, then GetEntry, then ReadEntry or GetEntryName; the bulk path is the static
 * UnzipToFolder, judged by its return value, the files on disk and the log text. Several tests
 * depend on order: process-wide state such as descriptor limits, the umask and the settings is
 * changed, used once and put back before the test ends.
 */
#include "tavcommon/memzip.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "support/format_fixtures.h"
#include "support/temp_dir.h"
#include "support/test_environment.h"
#include "tavcommon/file_rules.h"
#include "tavcommon/log.h"
#include "tavcommon/settings.h"

namespace {

// The length is passed explicitly because entry data may contain zero bytes, where a plain C
// string conversion would stop.
std::string Bytes(const unsigned char* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// Each test gets its own folder. The member order matters: archivePath is initialised from dir, so
// dir has to be declared first. Write reuses the one path, so a second call in a test replaces the
// previous archive.
class MemzipTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& bytes) {
    WriteFile(archivePath, bytes);
    return archivePath;
  }
  TempDir dir;
  std::string archivePath = dir / "package.zip";
};

TEST(ContainedPathTest, RefusesNamesThatLeaveTheFolder) {
  // Two dots are refused only as a whole path component, so "a..b" and "..a/b" pass. Both slash
  // styles separate components, and a trailing slash, as folder entries have, is accepted.
  for (const char* name : {"a.dll", "sub/b.dll", "sub\\b.dll", "a..b", "..a/b", "./a", "bin/"}) {
    EXPECT_TRUE(IsContainedRelativePath(name)) << name;
  }
  // The rule looks at components and does not resolve the path: "a/.." is refused although it
  // would land back in the folder itself. "C:evil" has no slash, yet the drive prefix alone makes
  // it leave the folder.
  for (const char* name : {"", "/etc/passwd", "\\abs", "C:evil", "c:\\evil", "..", "../a", "..\\a",
                           "a/../../b", "a\\..\\..\\b", "a/.."}) {
    EXPECT_FALSE(IsContainedRelativePath(name)) << name;
  }
}

TEST_F(MemzipTest, ReadsStoredDeflatedAndEncryptedEntries) {
  const std::string text(5000, 'x');
  // The fields are name, data and compression method (0 stored, 8 deflated), then the encryption
  // flag. Entry i of the opened archive is compared with items[i], so the reader must keep archive
  // order.
  const std::vector<ZipItem> items = {{"stored.txt", "stored bytes", 0},
                                      {"deflated.txt", text, 8},
                                      {"secret-stored.txt", "hidden", 0, true},
                                      {"secret-deflated.txt", text + "!", 8, true}};
  // The braces matter: with parentheses around std::string() this line would declare a function
  // instead of a reader.
  Memzip zip{std::string()};
  ASSERT_TRUE(zip.Open(Write(MakeZip(items))));
  ASSERT_EQ(zip.GetEntryCount(), 4);
  for (int i = 0; i < 4; ++i) {
    const ZipEntry* entry = zip.GetEntry(i);
    std::vector<unsigned char> buffer(entry->nUncompressedSize);
    ASSERT_TRUE(zip.ReadEntry(entry, buffer.data(), buffer.size())) << items[i].name;
    EXPECT_EQ(Bytes(buffer.data(), buffer.size()), items[i].data) << items[i].name;
    char name[64];
    ASSERT_TRUE(zip.GetEntryName(entry, name, sizeof(name)));
    EXPECT_STREQ(name, items[i].name.c_str());
  }
  // Valid indexes run from 0 to 3 here; an index equal to the count gives null and not a stale
  // pointer.
  EXPECT_EQ(zip.GetEntry(4), nullptr);
  EXPECT_FALSE(zip.Open(archivePath)) << "a reader with entries cannot open again";
}

TEST_F(MemzipTest, ReadAndNameRules) {
  Memzip zip{std::string()};
  // Each entry serves one rule: "abc.txt" has ten bytes of data and a seven-character name,
  // "empty.txt" has no data, method 99 is one the reader does not know, and the last flag of
  // "broken" makes its deflate data damaged.
  ASSERT_TRUE(zip.Open(Write(MakeZip({{"abc.txt", "0123456789", 8},
                                      {"empty.txt", "", 0},
                                      {"odd-method", "abcd", 99},
                                      {"broken", "data", 8, false, true}}))));
  const ZipEntry* text = zip.GetEntry(0);
  unsigned char buffer[16] = {};
  EXPECT_FALSE(zip.ReadEntry(text, buffer, 9)) << "capacity below the size";
  EXPECT_FALSE(zip.ReadEntry(nullptr, buffer, sizeof(buffer)));
  // A read of an entry without data counts as a failure even though the capacity of 0 matches its
  // size, so callers have to treat empty entries separately.
  EXPECT_FALSE(zip.ReadEntry(zip.GetEntry(1), buffer, 0)) << "entries without data";

  // The optional last argument receives a text for the failure. The second failing read has to
  // replace the text of the first, which is why both are compared.
  const char* reason = nullptr;
  EXPECT_FALSE(zip.ReadEntry(zip.GetEntry(2), buffer, 4, &reason)) << "unknown method";
  EXPECT_STREQ(reason, "unknown compression method");
  EXPECT_FALSE(zip.ReadEntry(zip.GetEntry(3), buffer, 4, &reason)) << "damaged deflate data";
  EXPECT_STREQ(reason, "damaged deflate data");

  // "abc.txt" takes 7 characters plus the terminating zero, so a capacity of 7 is refused outright
  // instead of giving a shortened name, and 8 is the smallest that works.
  char name[8];
  EXPECT_FALSE(zip.GetEntryName(text, name, 7)) << "no room for the terminating zero";
  EXPECT_TRUE(zip.GetEntryName(text, name, 8));
  EXPECT_STREQ(name, "abc.txt");
}

TEST_F(MemzipTest, OpenRefusesEveryRangeOutsideTheArchive) {
  const std::string good = MakeZip({{"a.txt", "hello", 0}});
  // The signatures locate the central directory header and the end record. The name and data
  // contain neither, so the first match is the real one, and the offsets added below are field
  // positions within these two records.
  const std::size_t central = good.find("PK\x01\x02");
  const std::size_t end = good.find("PK\x05\x06");
  struct Case {
    const char* name;
    std::string bytes;
  };
  // These cases cut or omit whole records; the mutated ones below keep the archive's length and
  // change a single field each.
  std::vector<Case> cases = {
      {"only an end record", MakeZip({})},
      {"no end record", good.substr(0, end)},
      {"four bytes", "PK\x05\x06"},
      {"end record cut short", good.substr(0, good.size() - 4)},
  };
  // Works on a copy of the good archive, so each case differs from a readable one by exactly one
  // 32-bit write.
  auto mutated = [&](const char* name, std::size_t at, std::uint32_t value) {
    std::string bytes = good;
    Put32At(bytes, at, value);
    cases.push_back({name, bytes});
  };
  mutated("directory past the end record", end + 16, static_cast<std::uint32_t>(end));
  // The sum of offset and size has to be checked without wrapping. The directory starts at 40 (30
  // header bytes, 5 of name, 5 of data), and 40 + 0xFFFFFFF0 in 32 bits is 24, which would look
  // like a valid end.
  mutated("directory size overflows", end + 12, 0xFFFFFFF0u);
  mutated("local header outside", central + 42, 0xFFFFFF00u);
  mutated("data outside", central + 20, 0x7FFFFFFFu);
  // The name length is a 16-bit field, so this 32-bit write also sets the extra field length that
  // follows it to zero. The 65535 bytes of name alone must be enough for the refusal.
  mutated("name runs past the end", central + 28, 0xFFFF);
  for (const auto& c : cases) {
    Memzip zip{std::string()};
    EXPECT_FALSE(zip.Open(Write(c.bytes))) << c.name;
    // A failed Open must not leave entries behind from the part of the directory it had already
    // read.
    EXPECT_EQ(zip.GetEntryCount(), 0) << c.name;
  }
  Memzip zip;
  EXPECT_FALSE(zip.Open(dir / "missing.zip"));
}

TEST_F(MemzipTest, StoredEntryShorterThanItsSizeIsNotRead) {
  std::string bytes = MakeZip({{"a.txt", "hello", 0}});
  const std::size_t central = bytes.find("PK\x01\x02");
  Put32At(bytes, central + 20, 2);  // two bytes of data for five bytes of file
  Memzip zip{std::string()};
  // Open still succeeds, because two bytes of data lie well inside the archive. The mismatch
  // between the two sizes shows only when the entry is read, and then nothing may be passed off as
  // the five bytes.
  ASSERT_TRUE(zip.Open(Write(bytes)));
  unsigned char buffer[5];
  EXPECT_FALSE(zip.ReadEntry(zip.GetEntry(0), buffer, sizeof(buffer)));
}

// Entries several blocks long, read and unpacked in blocks: every border between blocks of
// compressed input (incompressible data, stored or deflated, decrypted across the borders) and
// of decoded output (compressible data) falls inside an entry, and the result is exact.
TEST_F(MemzipTest, EntriesLongerThanTheBlocksComeOutExact) {
  const std::size_t block = Memzip::kBlockSize;
  // Three full blocks plus 1234 bytes, so the last block is a partial one; the copy named exact
  // below covers the case without a remainder.
  std::string noise(3 * block + 1234, '\0');
  for (std::size_t i = 0, s = 7; i < noise.size(); ++i) {
    // A linear congruential generator with a fixed start, so each run has the same data. The byte
    // comes from the top of the 64-bit state, since the low bits of such a generator repeat after
    // short periods.
    noise[i] = static_cast<char>((s = s * 6364136223846793005ull + 1442695040888963407ull) >> 56);
  }
  // The running length in each line keeps the lines different while the text still compresses
  // well, so a small input has to produce output across several blocks.
  std::string text;
  while (text.size() < 5 * block) text += "a line of text " + std::to_string(text.size()) + "\n";
  const std::string exact = noise.substr(0, 3 * block);  // borders right at the end
  const std::vector<ZipItem> items = {
      {"stored-noise", noise, 0},       {"deflated-noise", noise, 8},
      {"deflated-text", text, 8},       {"exact-blocks", exact, 0},
      {"secret-noise", noise, 0, true}, {"secret-deflated", noise + text, 8, true},
  };
  Write(MakeZip(items));
  Memzip zip{std::string()};
  ASSERT_TRUE(zip.Open(archivePath));
  for (int i = 0; i < zip.GetEntryCount(); ++i) {
    const ZipEntry* entry = zip.GetEntry(i);
    std::vector<unsigned char> buffer(entry->nUncompressedSize);
    ASSERT_TRUE(zip.ReadEntry(entry, buffer.data(), buffer.size())) << items[i].name;
    // Comparing inside EXPECT_TRUE keeps a failure from printing whole multi-block buffers; the
    // entry name is enough to identify the case.
    EXPECT_TRUE(Bytes(buffer.data(), buffer.size()) == items[i].data) << items[i].name;
  }
  const std::string out = dir / "out/";
  ASSERT_TRUE(CreateFolder(out));
  ASSERT_TRUE(Memzip::UnzipToFolder(archivePath, out));
  for (const ZipItem& item : items)
    EXPECT_TRUE(ReadFile(out + item.name) == item.data) << item.name;
  std::size_t files = 0;
  // The contents were compared by name above, so an equal count means that no further file lies
  // beside them.
  for (const auto& item : std::filesystem::directory_iterator(out)) files += item.is_regular_file();
  EXPECT_EQ(files, items.size()) << "no temporary file is left";
}

// A failed extraction leaves no temporary file and keeps the file it would have replaced.
TEST_F(MemzipTest, AFailedEntryLeavesTheOldFileAndNoTemporaryFile) {
  const std::string out = dir / "out/";
  ASSERT_TRUE(CreateFolder(out));
  WriteFile(out + "a.txt", "the old a");
  std::string bytes = MakeZip({{"b.txt", std::string(3 * Memzip::kBlockSize, 'b'), 8},
                               {"a.txt", std::string(2 * Memzip::kBlockSize, 'a'), 0}});
  // Flipping one bit leaves both sizes as they were, and stored data has no structure to violate,
  // so the checksum is what reveals the change. a.txt is the last entry, so its data lies right
  // before the central directory.
  bytes[bytes.find("PK\x01\x02") - 100] ^= 1;  // a byte near the end of a.txt's data
  ScopedLogFile log;
  EXPECT_FALSE(Memzip::UnzipToFolder(Write(bytes), out));
  EXPECT_NE(log.Text().find("CRC-32 mismatch, name = a.txt"), std::string::npos) << log.Text();
  EXPECT_EQ(ReadFile(out + "a.txt"), "the old a");
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(out)) {
    names.push_back(item.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  // b.txt was finished before a.txt failed and stays: a failed extraction does not undo the
  // entries already written.
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST_F(MemzipTest, UnzipWritesKeptEntriesAndLogs) {
  const std::string out = dir / "out";
  ASSERT_TRUE(CreateFolder(out));
  const std::string big(300000, 'z');
  ScopedLogFile log;
  // Of the five entries, "folder/" and "empty.txt" carry no data and are dropped, which leaves the
  // 3 in the second log line. "missing/in-sub.txt" is among those 3, but its folder does not
  // exist, so it is logged and passed over while the call still returns true.
  ASSERT_TRUE(Memzip::UnzipToFolder(Write(MakeZip({{"stored.bin", "stored", 0},
                                                   {"folder/", "", 0},
                                                   {"empty.txt", "", 8},
                                                   {"missing/in-sub.txt", "lost", 8},
                                                   {"big.txt", big, 8}})),
                                    out));
  EXPECT_EQ(ReadFile(out + "/stored.bin"), "stored");
  EXPECT_TRUE(ReadFile(out + "/big.txt") == big);
  EXPECT_FALSE(FileExists(out + "/folder"));
  EXPECT_FALSE(FileExists(out + "/empty.txt"));
  // The whole text is compared, so an additional log line or another order fails too. The folder
  // and the entry name are joined with a backslash in the log, even where the file system uses
  // slashes.
  EXPECT_EQ(log.Text(),
            "Memzip unzip: vector size = 5 \n"
            "Memzip unzip: EntryData vector size = 3 \n"
            "Memzip unzip error: open file error, name = " +
                out + "\\missing/in-sub.txt \n");
}

TEST_F(MemzipTest, UnzipKeepsArchiveOrderAcrossManyEntries) {
  std::vector<ZipItem> items;
  std::string expectedErrors;
  for (int i = 0; i < 200; ++i) {
    // Entries 7, 57, 107 and 157 go to a folder that does not exist. Their error lines must come
    // out in this order, between neighbours whose sizes range from 1000 to 8363 bytes.
    const std::string name = (i % 50 == 7 ? "nofolder/" : "") + std::to_string(i) + ".txt";
    items.push_back({name, std::string(1000 + i * 37, static_cast<char>('a' + i % 26)), 8});
    if (i % 50 == 7) {
      expectedErrors +=
          "Memzip unzip error: open file error, name = " + dir.path() + "\\" + name + " \n";
    }
  }
  // The second "0.txt" is the 201st entry and counts in both log lines. Being later in the archive
  // it must win, so the loop below starts at 1 and the name is checked separately.
  items.push_back({"0.txt", "replaced by the later entry", 0});
  ScopedLogFile log;
  ASSERT_TRUE(Memzip::UnzipToFolder(Write(MakeZip(items)), dir.path()));
  for (int i = 1; i < 200; ++i) {
    if (i % 50 == 7) continue;
    EXPECT_EQ(ReadFile(dir / (std::to_string(i) + ".txt")), items[i].data) << i;
  }
  EXPECT_EQ(ReadFile(dir / "0.txt"), "replaced by the later entry");
  EXPECT_EQ(log.Text(),
            "Memzip unzip: vector size = 201 \n"
            "Memzip unzip: EntryData vector size = 201 \n" +
                expectedErrors);
}

// Descriptor limits, and links at a target: POSIX matters, tested where they exist.
#ifndef _WIN32
// Under a low descriptor limit every entry still arrives, in order, with nothing passed over or
// left behind.
TEST_F(MemzipTest, ManyEntriesUnderALowDescriptorLimit) {
  std::vector<ZipItem> items;
  for (int i = 0; i < 300; ++i) {
    // 300 entries share 250 names: entry 250 is "0.bin" again and entry 299 is "49.bin" again,
    // each with a different length from the first one.
    items.push_back({std::to_string(i % 250) + ".bin", std::string(10 + i, 'a' + i % 26), 8});
  }
  const std::string out = dir / "out/";
  ASSERT_TRUE(CreateFolder(out));
  Write(MakeZip(items));
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit low = saved;
  // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
  // again without special rights.
  low.rlim_cur = 40;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  ScopedLogFile log;
  // The result is kept and checked after the limit is restored: a failing ASSERT returns at once
  // and would leave the low limit in force for the tests that follow.
  const bool unpacked = Memzip::UnzipToFolder(archivePath, out);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_TRUE(unpacked) << log.Text();
  EXPECT_EQ(log.Text(),
            "Memzip unzip: vector size = 300 \n"
            "Memzip unzip: EntryData vector size = 300 \n");
  for (int i = 0; i < 250; ++i) {  // 0 to 49 come again later in the archive and are replaced
    // The expected data is that of the last entry with the name: for i = 3 it is items[253], 263
    // bytes long, and for i = 60 it is items[60].
    const ZipItem& last = items[i < 50 ? i + 250 : i];
    EXPECT_TRUE(ReadFile(out + last.name) == last.data) << last.name;
  }
  std::size_t files = 0;
  for (const auto& item : std::filesystem::directory_iterator(out)) files += item.is_regular_file();
  EXPECT_EQ(files, 250u) << "no temporary file is left";
}

// Only a missing folder passes an entry over: a file that cannot be created for another reason
// (here: no descriptor left for it) fails the extraction instead of leaving it out unseen. The
// sanitizers' runtimes need descriptors of their own when the decoding threads start, so under
// them the limit would trip the runtime, not the unpacker: the plain build runs this case.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST_F(MemzipTest, AFileThatCannotBeCreatedFailsTheExtraction) {
  const std::string out = dir / "out/";
  ASSERT_TRUE(CreateFolder(out));
  Write(MakeZip({{"a.txt", "first", 8}, {"b.txt", "second", 8}}));
  // POSIX hands out the lowest unused descriptor, so opening and closing a file reveals the number
  // the next open will get. If that is 5, the limit of 6 set below lets descriptor 5 be opened and
  // nothing beyond it.
  const int lowestFree = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lowestFree, 0);
  close(lowestFree);
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(lowestFree) + 1;  // the archive's descriptor, and no more
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  const bool unpacked = Memzip::UnzipToFolder(archivePath, out);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_FALSE(unpacked);  // the log has no descriptor left either
  // Listing a folder takes a descriptor itself, so this check has to come after the limit is
  // restored.
  EXPECT_TRUE(std::filesystem::is_empty(out));
}
#endif

// A link at a target is replaced by the entry's file, never written through, whether it points
// at a file or at nothing.
TEST_F(MemzipTest, ALinkAtTheTargetIsReplacedNotFollowed) {
  const std::string out = dir / "out/";
  ASSERT_TRUE(CreateFolder(out));
  WriteFile(dir / "outside.txt", "outside");
  std::filesystem::create_symlink(dir / "outside.txt", out + "to-file.txt");
  std::filesystem::create_symlink(dir / "nothing.txt", out + "dangling.txt");
  ASSERT_TRUE(Memzip::UnzipToFolder(
      Write(MakeZip({{"to-file.txt", "entry one", 8}, {"dangling.txt", "entry two", 0}})), out));
  for (const std::string name : {"to-file.txt", "dangling.txt"}) {
    // This check is needed besides the contents: had the entry been written through the link,
    // reading out + name would follow the link and show the same text.
    EXPECT_FALSE(std::filesystem::is_symlink(out + name)) << name;
  }
  EXPECT_EQ(ReadFile(out + "to-file.txt"), "entry one");
  EXPECT_EQ(ReadFile(out + "dangling.txt"), "entry two");
  EXPECT_EQ(ReadFile(dir / "outside.txt"), "outside");
  // Writing through the dangling link would have created this file.
  EXPECT_FALSE(FileExists(dir / "nothing.txt"));
}
#endif  // _WIN32

TEST_F(MemzipTest, ExtractingTwiceReplacesFiles) {
  const std::string out = dir / "out/";
  ASSERT_TRUE(CreateFolder(out));
  ASSERT_TRUE(Memzip::UnzipToFolder(Write(MakeZip({{"a.txt", "first, longer content", 8}})), out));
  // The second content is shorter on purpose. Overwriting in place without cutting the file would
  // leave "second longer content".
  ASSERT_TRUE(Memzip::UnzipToFolder(Write(MakeZip({{"a.txt", "second", 8}})), out));
  EXPECT_EQ(ReadFile(out + "a.txt"), "second");
}

TEST_F(MemzipTest, EntriesLeavingTheFolderAreDropped) {
  const std::string out = dir / "deep/out";
  ASSERT_TRUE(CreateFoldersAlongPath(out + "/"));
  ASSERT_TRUE(CreateFolder(dir / "deep/sub"));
  ScopedLogFile log;
  // Names that leave the folder are dropped and logged, and the call still succeeds with the
  // remaining entry. The names use both slash styles, an absolute path, a drive prefix and a climb
  // from within a subfolder.
  ASSERT_TRUE(Memzip::UnzipToFolder(Write(MakeZip({{"../evil1", "x", 0},
                                                   {"..\\evil2", "x", 0},
                                                   {(dir / "evil3").c_str(), "x", 0},
                                                   {"C:evil4", "x", 0},
                                                   {"sub2/../../evil5", "x", 0},
                                                   {"fine.txt", "fine", 0}})),
                                    out));
  EXPECT_EQ(ReadFile(out + "/fine.txt"), "fine");
  std::size_t files = 0;
  // The search starts at the top folder and not at out, because the climbing names and the
  // absolute one would land in its upper levels.
  for (const auto& item : std::filesystem::recursive_directory_iterator(dir.path())) {
    files += item.is_regular_file();
  }
  EXPECT_EQ(files, 2u) << "only the archive and fine.txt";
  const std::string text = log.Text();
  EXPECT_NE(text.find("Memzip unzip: vector size = 6 \n"), std::string::npos);
  EXPECT_NE(text.find("Memzip unzip: EntryData vector size = 1 \n"), std::string::npos);
  for (const char* name : {"evil1", "evil2", "evil3", "evil4", "evil5"}) {
    EXPECT_NE(text.find(std::string(name) + " \n"), std::string::npos) << name;
  }
}

TEST_F(MemzipTest, UnreadableArchiveFailsWithLogLine) {
  ScopedLogFile log;
  EXPECT_FALSE(Memzip::UnzipToFolder(Write("not an archive at all"), dir.path()));
  EXPECT_EQ(log.Text(), "Memzip unzip: open failed. \n");
}

TEST_F(MemzipTest, HostileArchivesFailNamingTheEntry) {
  const std::string hello = "hello world\n";
  const std::string deflated = MakeZip({{"a.txt", hello, 8}});
  // The true packed size, so that the cases passing it on change the declared size and nothing
  // else.
  const std::uint32_t packed = CompressedSize(deflated);
  std::string badCrc = MakeZip({{"a.txt", hello, 0}});
  // 30 header bytes and 5 of name come first, so this is data byte 3: the second "l" of "hello"
  // becomes "L", with both sizes unchanged.
  badCrc[30 + 5 + 3] ^= 0x20;  // a byte of the stored data
  struct Case {
    const char* name;
    std::string archive;
    std::string logged;
  };
  // WithSizes takes the packed size and then the declared one. The data really unpacks to 12
  // bytes, so 100 is too many, 5 too few, and 3 packed bytes end the input early. Deflate grows
  // data about 1032 times at most, which rules out 300000000 from the sizes alone. The expected
  // texts are fragments, since some messages begin with computed numbers.
  const std::vector<Case> cases = {
      {"12 bytes declared as 100", WithSizes(deflated, packed, 100),
       "Memzip unzip error: data shorter than the declared size, name = a.txt \n"},
      {"a 111-byte entry declared as 300 MB", WithSizes(deflated, packed, 300000000),
       "bytes of deflate data cannot give the declared 300000000, name = a.txt \n"},
      {"a stream longer than declared", WithSizes(deflated, packed, 5),
       "Memzip unzip error: data longer than the declared size, name = a.txt \n"},
      {"a stream whose input runs out", WithSizes(deflated, 3, 12),
       "Memzip unzip error: data shorter than the declared size, name = a.txt \n"},
      {"a stored entry of another size", WithSizes(MakeZip({{"a.txt", hello, 0}}), 12, 5),
       "stored data of 12 bytes for a declared size of 5, name = a.txt \n"},
      {"a CRC-32 mismatch", badCrc, "Memzip unzip error: CRC-32 mismatch, name = a.txt \n"},
      {"an unknown method", MakeZip({{"b.txt", "fine", 0}, {"odd", "abcd", 99}}),
       "unknown compression method 99, name = odd \n"},
      {"damaged deflate data", MakeZip({{"broken", "data", 8, false, true}}),
       "Memzip unzip error: damaged deflate data, name = broken \n"},
      {"six entries sharing one 16 MiB stream", SharedStream(std::string(16 << 20, '\0')),
       "Memzip unzip error: the entries claim "},
  };
  for (const Case& c : cases) {
    // A new folder and log for each case, so that a file or message from an earlier case cannot
    // satisfy or spoil the checks.
    TempDir out;
    ScopedLogFile log;
    EXPECT_FALSE(Memzip::UnzipToFolder(Write(c.archive), out.path())) << c.name;
    EXPECT_NE(log.Text().find(c.logged), std::string::npos) << c.name << "\n" << log.Text();
    EXPECT_FALSE(FileExists(out / "a.txt")) << c.name;
    EXPECT_FALSE(FileExists(out / "odd")) << c.name;
  }
}

TEST_F(MemzipTest, AnEntryNamedLikeTheArchiveFailsAndTheArchiveStays) {
  const std::string bytes = MakeZip({{"first.txt", "first", 0}, {"package.zip", "overwrite", 0}});
  Write(bytes);
  // A second name for the same file. Opened through it, the archive's path differs from the target
  // "package.zip", so comparing paths would not notice that both are one file.
  std::filesystem::create_hard_link(archivePath, dir / "hard-link.zip");
  for (const std::string& opened : {archivePath, dir / "hard-link.zip"}) {
    ScopedLogFile log;
    EXPECT_FALSE(Memzip::UnzipToFolder(opened, dir.path())) << opened;
    // The return value alone would not show whether the archive had been cut or replaced before
    // the failure.
    EXPECT_TRUE(ReadFile(archivePath) == bytes) << opened;
    EXPECT_NE(log.Text().find("Memzip unzip error: the entry would overwrite the archive itself, "
                              "name = " +
                              dir.path() + "\\package.zip \n"),
              std::string::npos)
        << log.Text();
  }
}

TEST_F(MemzipTest, UnpackLimitIsASetting) {
  EXPECT_EQ(Memzip::UnpackLimit(), 8ull << 30);
  WriteFile(dir / "settings.ini", "unpack_size_limit=1000\n");
  // The variable has to be set before Reload, which reads the settings file it names.
  SetTestEnvironment("LIVEUPDATE_SETTINGS", dir / "settings.ini");
  settings::Reload();
  TempDir out;
  {
    ScopedLogFile log;
    // 600 + 401 = 1001 is one byte over the limit. Entry "a" would fit by itself, yet it must not
    // appear, so the total has to be judged before any file is put in place.
    EXPECT_FALSE(Memzip::UnzipToFolder(
        Write(MakeZip({{"a", std::string(600, 'a'), 8}, {"b", std::string(401, 'b'), 0}})),
        out.path()));
    EXPECT_NE(log.Text().find("the entries unpack to 1001 bytes, more than the limit of 1000 "
                              "(setting unpack_size_limit)"),
              std::string::npos);
    EXPECT_FALSE(FileExists(out / "a"));
  }
  // 600 + 400 = 1000 equals the limit and is accepted.
  EXPECT_TRUE(Memzip::UnzipToFolder(
      Write(MakeZip({{"a", std::string(600, 'a'), 8}, {"b", std::string(400, 'b'), 0}})),
      out.path()));
  // The settings outlive this test, so the default has to come back for later ones. The checks
  // above after the change are EXPECTs, which do not return early, so this cleanup is reached even
  // when one fails.
  ClearTestEnvironment("LIVEUPDATE_SETTINGS");
  settings::Reload();
}

// Permission bits are a POSIX matter: Windows files have none (access is the folder's
// inherited rules), and Info-ZIP's zip is a host tool.
#ifndef _WIN32
TEST_F(MemzipTest, UnixModesAreAppliedWithoutSpecialOrWorldWritableBits) {
  // The mask can be read only by setting it, so it is changed and put back at once.
  const mode_t mask = umask(022);
  umask(mask);
  TempDir out;
  ASSERT_TRUE(Memzip::UnzipToFolder(
      Write(MakeZip({{"run.sh", "#!/bin/sh\n", 8, false, false, S_IFREG | 0755},
                     {"private", "p", 0, false, false, S_IFREG | 0600},
                     {"special", "s", 0, false, false, S_IFREG | 07777},
                     {"link", "target", 0, false, false, S_IFLNK | 0777},
                     {"plain", "x", 0}})),
      out.path()));
  auto mode = [&](const char* name) {
    // Zeroed first, so a file that is missing yields mode 0 and fails its comparison instead of
    // giving a random value.
    struct stat st {};
    stat((out / name).c_str(), &st);
    return st.st_mode & 07777;
  };
  EXPECT_EQ(mode("run.sh"), 0755u);
  EXPECT_EQ(mode("private"), 0600u);
  // 07777 loses the special bits 07000 and the world-write bit 0002, which leaves 0775. The
  // group-write bit survives even under the common mask 022, so a recorded mode is applied without
  // the umask, while entries without a usable one get 0666 reduced by it.
  EXPECT_EQ(mode("special"), 0775u) << "no setuid, setgid, sticky or world-writable bit";
  EXPECT_EQ(mode("link"), 0666u & ~mask) << "only a regular file's mode counts";
  EXPECT_EQ(mode("plain"), 0666u & ~mask);
}

// An archive made by Info-ZIP's zip, when it is installed, unpacks byte for byte.
TEST_F(MemzipTest, UnpacksArchivesMadeByZip) {
  if (std::system("command -v zip >/dev/null 2>&1") != 0) GTEST_SKIP() << "no zip";
  const std::string in = dir / "in/";
  const std::string out = dir / "out/";
  ASSERT_TRUE(CreateFolder(in) && CreateFolder(out));
  std::string noise;
  // Unsigned arithmetic wraps by definition, so the sequence is the same in each run; the top byte
  // is the least regular part of the state.
  for (unsigned i = 0, s = 9; i < 200000; ++i)
    noise += static_cast<char>((s = s * 69069 + 1) >> 24);
  WriteFile(in + "text.txt", std::string(100000, 'q') + "end");
  WriteFile(in + "noise.bin", noise);
  WriteFile(in + "empty.txt", "");
  // The first run adds the three files and lets zip choose the method. The second adds text.txt
  // again with -0, which stores it uncompressed. The archive lies outside the "in" folder, so the
  // recursive run does not meet it.
  ASSERT_EQ(std::system(("cd '" + in + "' && zip -q -X '" + archivePath +
                         "' text.txt noise.bin empty.txt && zip -q -0 '" + archivePath +
                         "' -r . -i text.txt")
                            .c_str()),
            0);
  ASSERT_TRUE(Memzip::UnzipToFolder(archivePath, out));
  EXPECT_TRUE(ReadFile(out + "text.txt") == ReadFile(in + "text.txt"));
  EXPECT_TRUE(ReadFile(out + "noise.bin") == noise);
}
#endif  // _WIN32

}  // namespace
