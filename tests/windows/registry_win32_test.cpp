// The product keys read through the real registry (Wine's, in the build's private prefix),
// written with the API through both views.
#include <gtest/gtest.h>

#include "tavcommon/platform/registry.h"
#include "windows/registry_writer.h"

namespace {

const wchar_t kRoot[] = L"Software\\Quarlo";

class RegistryWin32Test : public ::testing::Test {
 protected:
  void SetUp() override { Clear(); }
  void TearDown() override { Clear(); }
  static void Clear() {
    WrittenKey::RemoveTree(kRoot, KEY_WOW64_64KEY);
    WrittenKey::RemoveTree(kRoot, KEY_WOW64_32KEY);
  }
  // A product key in the view, kept until the test ends (TearDown clears the root).
  void AddKey(REGSAM view, const std::string& name, const std::wstring& cid) {
    WrittenKey key(std::wstring(kRoot) + L"\\" + Widen(name), view);
    ASSERT_TRUE(key.ok()) << name;
    key.KeepOnExit();
    if (!cid.empty()) {
      ASSERT_TRUE(key.SetString(L"CID", cid));
    }
  }
};

TEST_F(RegistryWin32Test, SubKeysComeInTheRegistrysOwnOrderPerView) {
  // Written out of order. The registry keeps names sorted without regard to case, which is not
  // byte order ("beta" comes before "Zeta"); the reader keeps the registry's order. (Names with
  // characters between "Z" and "a", such as "_", sort differently on Windows, which compares
  // upper-case forms, and on Wine, which compares lower-case ones: none is used here.)
  for (const char* name : {"Zeta", "beta", "\xc3\x84rger Suite", "Alpha"}) {
    AddKey(KEY_WOW64_32KEY, name, L"1");
  }
  AddKey(KEY_WOW64_64KEY, "Native Product", L"50");
  EXPECT_EQ(RegistrySubKeys(RegistryView::Wow32),
            (std::vector<std::string>{"Alpha", "beta", "Zeta", "\xc3\x84rger Suite"}));
  EXPECT_EQ(RegistrySubKeys(RegistryView::Native), (std::vector<std::string>{"Native Product"}));
  EXPECT_EQ(RegistryReadString(RegistryView::Native, "Native Product", "CID"), "50");
  EXPECT_EQ(RegistryReadString(RegistryView::Wow32, "\xc3\x84rger Suite", "CID"), "1");
  EXPECT_EQ(RegistryReadString(RegistryView::Native, "Alpha", "CID"), "");  // other view
}

TEST_F(RegistryWin32Test, ThirtyTwoBitViewIsTheWow6432NodeKey) {
  // Written through the native view at the 32-bit view's real place.
  WrittenKey key(L"Software\\WOW6432Node\\Quarlo\\Old Product", KEY_WOW64_64KEY);
  ASSERT_TRUE(key.ok());
  ASSERT_TRUE(key.SetString(L"Version", L"1.2.0.3"));
  EXPECT_EQ(RegistrySubKeys(RegistryView::Wow32), (std::vector<std::string>{"Old Product"}));
  EXPECT_EQ(RegistryReadString(RegistryView::Wow32, "Old Product", "Version"), "1.2.0.3");
  EXPECT_TRUE(RegistrySubKeys(RegistryView::Native).empty());
}

TEST_F(RegistryWin32Test, ValuesThatDoNotFit780BytesReadAsEmpty) {
  WrittenKey key(std::wstring(kRoot) + L"\\P", KEY_WOW64_64KEY);
  ASSERT_TRUE(key.ok());
  struct Case {
    const wchar_t* name;
    std::wstring value;
    std::size_t expectedBytes;  // 0: empty
  } cases[] = {
      {L"Fits", std::wstring(779, L'a'), 779},          {L"Full", std::wstring(780, L'b'), 0},
      {L"WideFits", std::wstring(389, L'\x00e9'), 778},  // two bytes each in UTF-8
      {L"WideFull", std::wstring(390, L'\x00e9'), 0},    // 390 characters, 780 bytes
      {L"Long", std::wstring(5000, L'c'), 0},
  };
  for (const auto& c : cases) ASSERT_TRUE(key.SetString(c.name, c.value));
  for (const auto& c : cases) {
    EXPECT_EQ(RegistryReadString(RegistryView::Native, "P", Narrow(c.name)).size(), c.expectedBytes)
        << Narrow(c.name);
  }
  EXPECT_EQ(RegistryReadString(RegistryView::Native, "P", "WideFits"),
            Narrow(std::wstring(389, L'\x00e9')));
}

TEST_F(RegistryWin32Test, MissingOrUnreadableValuesReadAsEmpty) {
  WrittenKey key(std::wstring(kRoot) + L"\\P", KEY_WOW64_64KEY);
  ASSERT_TRUE(key.ok());
  ASSERT_TRUE(key.SetDword(L"CID", 50));                                     // not a string
  ASSERT_TRUE(key.SetString(L"Path", L"%ProgramFiles%\\Q", REG_EXPAND_SZ));  // kept as written
  EXPECT_EQ(RegistryReadString(RegistryView::Native, "P", "CID"), "");
  EXPECT_EQ(RegistryReadString(RegistryView::Native, "P", "Path"), "%ProgramFiles%\\Q");
  EXPECT_EQ(RegistryReadString(RegistryView::Native, "P", "Version"), "");
  EXPECT_EQ(RegistryReadString(RegistryView::Native, "Missing", "Version"), "");
  EXPECT_EQ(RegistryReadString(RegistryView::Native, "", "Path"), "");
  // A name is one key: nothing below or beside it is reached.
  WrittenKey nested(std::wstring(kRoot) + L"\\P\\Inner", KEY_WOW64_64KEY);
  ASSERT_TRUE(nested.SetString(L"Version", L"9"));
  EXPECT_EQ(RegistryReadString(RegistryView::Native, "P\\Inner", "Version"), "");
  EXPECT_EQ(RegistryReadString(RegistryView::Native, "P", "Invalid \xff name"), "");
}

TEST_F(RegistryWin32Test, MissingRootYieldsNoKeys) {
  EXPECT_TRUE(RegistrySubKeys(RegistryView::Wow32).empty());
  EXPECT_TRUE(RegistrySubKeys(RegistryView::Native).empty());
}

}  // namespace
