// How the post-update program writes names into its journal and its log.
#include "text_escape.h"

#include <gtest/gtest.h>

namespace {

// Every byte value survives the journal's encoding, and the encoded form holds no byte that
// could end a line or split a field.
TEST(TextEscapeTest, JournalEncodingRoundTripsEveryByte) {
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  for (const std::string& name :
       {all, std::string("bin/x\nfile 0 keep.txt"), std::string("100%41 a")}) {
    const std::string encoded = EscapeForJournal(name);
    for (unsigned char c : encoded) {
      EXPECT_TRUE(c > 0x20 && c < 0x7f) << static_cast<int>(c);
    }
    std::string decoded;
    ASSERT_TRUE(UnescapeJournal(encoded, decoded));
    EXPECT_EQ(decoded, name);
  }
  std::string decoded;
  for (const char* bad : {"%", "%4", "%zz", "a%G1"})
    EXPECT_FALSE(UnescapeJournal(bad, decoded)) << bad;
}

TEST(TextEscapeTest, LogShowsControlCharactersAsHex) {
  EXPECT_EQ(EscapeForLog("a\nb\x1b[2J\x7f\\"), "a\\x0Ab\\x1B[2J\\x7F\\x5C");
  EXPECT_TRUE(HasControlCharacter("x\ty"));
  EXPECT_FALSE(HasControlCharacter("plain name \xc3\xa9"));
}

}  // namespace
