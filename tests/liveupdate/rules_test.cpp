// The small rules the updater's dialog and start-up are built from.
#include <gtest/gtest.h>

#include <QString>

#include "liveUpdate/app_globals.h"
#include "liveUpdate/brand_rules.h"
#include "liveUpdate/startup.h"
#include "liveUpdate/update_item_info.h"
#include "liveUpdate/version_check.h"
#include "support/temp_dir.h"
#include "tavcommon/run_config.h"

namespace {

// Only the version is filled in, since that is the one field the expected query texts below draw
// from an item.
UpdateItemInfo Installed(const QString& version) {
  UpdateItemInfo item;
  item.strCurVersion = version;
  return item;
}

// An id without a brand of its own, here "50" or no id, falls back to "quarlo". In the second
// table an empty key reads as Quarlo, while an unknown key such as "acme" is shown unchanged.
TEST(BrandRules, KeysAndDisplayNames) {
  EXPECT_EQ(BrandKeyFor("1041"), "lumora");
  EXPECT_EQ(BrandKeyFor("50"), "quarlo");
  EXPECT_EQ(BrandKeyFor(""), "quarlo");
  const std::pair<const char*, const char*> names[] = {
      {"quarlo", "Quarlo"}, {"lumora", "Lumora Labs"}, {"ketrix", "KETRIX"}, {"", "Quarlo"},
      {"acme", "acme"}};
  for (const auto& [key, name] : names) EXPECT_EQ(BrandDisplayName(key), name) << key;
}

// Siblings come in pairs, 48 with 49 and 57 with 58. Either member brings in the other, and an id
// outside a pair stays alone.
TEST(BrandRules, SiblingsExpandBothWays) {
  EXPECT_EQ(ExpandSiblings({"48"}), (QSet<QString>{"48", "49"}));
  EXPECT_EQ(ExpandSiblings({"49", "58"}), (QSet<QString>{"48", "49", "57", "58"}));
  EXPECT_EQ(ExpandSiblings({"50"}), (QSet<QString>{"50"}));
}

TEST(BrandRules, ProductQueryTakesVersionAndSuffix) {
  UpdateItemMap updates;
  UpdateItemMap recommends;
  updates.insert("92", Installed("12.0.3.4"));
  recommends.insert("31", Installed("----"));
  recommends.insert("92", Installed("9.9"));
  EXPECT_EQ(ProductQuery("92", "_update", updates, recommends, ""),
            "soft=fir_client&ad=fir_client_update&ver=12.0.3.4");
  EXPECT_EQ(ProductQuery("92", "_update", updates, recommends, "a=b"),
            "soft=fir_client&ad=fir_client_update&ver=12.0.3.4&a=b");
  // 31 is found only among the recommendations, and its placeholder version is passed on as it
  // stands. 7 is in neither map, so its query has no ver part at all.
  EXPECT_EQ(ProductQuery("31", "_history", updates, recommends, ""),
            "soft=alder_client&ad=alder_client_history&ver=----");
  EXPECT_EQ(ProductQuery("7", "_history", updates, recommends, ""),
            "soft=oak_client&ad=oak_client_history");
  EXPECT_EQ(ProductQueryKey("204"), "hazel_client");
}

// A part whose key is already in the address replaces the old value in its place, and new keys go
// to the end: x=1&soft=old merged with soft=new&y=2 gives x=1&soft=new&y=2. Empty parts between
// two & are dropped, a second ? separates like &, and parts without = replace one another, as
// other does flag. An empty query still leaves the ? behind.
TEST(BrandRules, MergeQuery) {
  const struct {
    const char* address;
    const char* query;
    const char* merged;
  } cases[] = {
      {"https://x.example/p?x=1&soft=old", "soft=new&y=2", "https://x.example/p?x=1&soft=new&y=2"},
      {"https://x.example/p", "a=1&&b=2", "https://x.example/p?a=1&b=2"},
      {"https://x.example/p?a=1", "a=1", "https://x.example/p?a=1"},
      {"https://x.example/p?flag&a=1", "other", "https://x.example/p?other&a=1"},
      {"https://x.example/p?a=1?b=2", "=c", "https://x.example/p?a=1&b=2&=c"},
      {"https://x.example/p", "", "https://x.example/p?"},
  };
  for (const auto& c : cases) EXPECT_EQ(MergeQuery(c.address, c.query), c.merged) << c.address;
}

// The last three digits become one part each and whatever precedes them is the first part: 12034
// splits into 12, 0, 3 and 4. With three digits or fewer nothing is left for the first part, so
// the result starts with a dot; empty input stays empty.
TEST(VersionRules, DisplayForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"12034", "12.0.3.4"}, {"1201", "1.2.0.1"}, {"123", ".1.2.3"}, {"1", ".1"}, {"", ""}};
  for (const auto& [digits, display] : cases) EXPECT_EQ(VersionDisplayForm(digits), display);
}

// The first entry becomes the heading and the later ones the list items. Text without line entries
// comes back unchanged.
TEST(VersionRules, WhatsNewHeadingAndList) {
  const QString html = WhatsNewHtml("<line>Version 2</line><line>Faster</line><line>Smaller</line>", 1.0);
  EXPECT_EQ(html,
            "<div style=\"border:#aaa solid 1px;  padding:30px 40px; width:920px;\">"
            "<p style=\"font-size:14px; font-size:16px;font-weight:bold;font-family:'Arial';\">Version 2</p>"
            "<ul style=\"list-style-type:square;padding-left:-20px; margin-left:-10px\">"
            "<li style=\"line-height:16px; font-size:15px; font-family:'Arial';\">Faster</li>"
            "<li style=\"line-height:16px; font-size:15px; font-family:'Arial';\">Smaller</li></ul></div>");
  EXPECT_EQ(WhatsNewHtml("plain text, no entries", 1.0), "plain text, no entries");
  EXPECT_EQ(WhatsNewHtml("", 1.0), "");
}

// Lengths are multiplied by the scale and keep their fractions: at 1.25, 30px gives 37.5px and
// 920px gives 1150px. At 4/3 the width 1226.666... is written as 1226.67.
TEST(VersionRules, WhatsNewNumbersFollowTheScale) {
  const QString scaled = WhatsNewHtml("<line>A</line>", 1.25);
  EXPECT_TRUE(scaled.contains("border:#aaa solid 1.25px;  padding:37.5px 50px; width:1150px;")) << scaled.toStdString();
  EXPECT_TRUE(scaled.contains("padding-left:-25px; margin-left:-12.5px")) << scaled.toStdString();
  EXPECT_TRUE(WhatsNewHtml("<line>A</line>", 4.0 / 3.0).contains("width:1226.67px")) ;
}

TEST(VersionRules, WhatsNewSurvivesMisorderedTags) {
  // A closing tag before the first opening one gives an empty entry, never a wrong cut.
  const QString html = WhatsNewHtml("</line><line>A</line><line>B</line>", 1.0);
  // The empty entry takes the heading's place, which moves A down into the list.
  EXPECT_TRUE(html.contains("font-family:'Arial';\"></p>")) << html.toStdString();
  EXPECT_TRUE(html.contains(">A</li>")) << html.toStdString();
}

TEST(VersionRules, SkipFileListStopsAtFirstEmptyLine) {
  TempDir dir;
  // The CRLF endings must not stay in the names, and a line holding only CRLF must count as empty,
  // or ignored.dll would be listed too.
  WriteFile(dir / "file_filter.txt", "keep.dll\r\nbin/also.dat\r\n\r\nignored.dll\r\n");
  EXPECT_EQ(ReadSkipFileList(dir / "file_filter.txt"),
            (std::vector<std::string>{"keep.dll", "bin/also.dat"}));
  EXPECT_TRUE(ReadSkipFileList(dir / "missing.txt").empty());
}

// The type "golden" selects the skin named "vip". A type that matches no skin exactly, including
// "Golden" and the empty one, gets white.
TEST(StartupRules, SkinChoiceIsCaseSensitive) {
  const std::pair<const char*, const char*> cases[] = {
      {"golden", "vip"}, {"blue", "blue"}, {"dark", "dark"}, {"Golden", "white"}, {"", "white"}};
  for (const auto& [type, name] : cases) EXPECT_STREQ(SkinFor(type).name, name) << type;
  ApplySkinStrings(SkinFor("golden"));
  EXPECT_EQ(g_skinAccentColor, "#cb920d");
  EXPECT_EQ(g_skinBackColor, "#2e2d27");
  EXPECT_EQ(g_skinLineColor, "#4c4b4d");
  EXPECT_STREQ(SkinFor("white").styleSheet, ":/liveUpdate/resources/style_white.css");
}

// A slash is added only when the folder does not already end in a separator, and a trailing
// backslash counts as one.
TEST(StartupRules, LogFolder) {
  EXPECT_EQ(LogFolderFor("/tmp/u"), "/tmp/u/updateLog/");
  EXPECT_EQ(LogFolderFor("/tmp/u/"), "/tmp/u/updateLog/");
  EXPECT_EQ(LogFolderFor("c:\\temp\\"), "c:\\temp\\updateLog/");
}

TEST(StartupRules, UtilityInitInfoFieldsAreCutAndZeroed) {
  RunConfig config("unused.xml");
  config.client_type = "50";
  config.language_name = "GER";
  config.current_version = "12034";
  // Forty characters are more than the field holds: 31 are kept, followed by the terminating zero
  // that lets the field be read as a string below.
  config.user_name = std::string(40, 'u');
  config.dataFolderOverride = "/data/quarlo/";
  config.domainOverride = "example.test";
  const UtilityInitInfo info = MakeUtilityInitInfo(config, QString(40, 'o'));
  EXPECT_EQ(info.clientType, 50);
  EXPECT_EQ(info.one, 1);
  EXPECT_STREQ(info.language, "GER");
  EXPECT_STREQ(info.productKey, "live_update");
  EXPECT_STREQ(info.architecture, "x64");
  EXPECT_STREQ(info.version, "12034");
  EXPECT_EQ(std::string(info.osName), std::string(31, 'o'));
  EXPECT_EQ(std::string(info.userName), std::string(31, 'u'));
  EXPECT_STREQ(info.dataDirectory, "/data/quarlo/");
  EXPECT_STREQ(info.serverDomain, "example.test");
  // Each byte is compared, because a string comparison would stop at the first zero and miss
  // leftovers behind it.
  for (char c : info.unused200) EXPECT_EQ(c, 0);
  for (char c : info.empty812) EXPECT_EQ(c, 0);

  // A client type that is not a number gives 0 instead of failing.
  config.client_type = "fifty";
  EXPECT_EQ(MakeUtilityInitInfo(config, "Debian").clientType, 0);
}

}  // namespace
