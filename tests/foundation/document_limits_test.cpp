// The document limits: a table of hostile documents per syntax, the size limit of every kind,
// the file reader, the run configuration's and the debug options' failure paths, and a check
// that the XML pre-scan never counts fewer levels than the XML parser actually opens.
#include "tavcommon/document_limits.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <random>
#include <string>
#include <vector>

#include "support/format_fixtures.h"
#include "support/temp_dir.h"
#include "tavcommon/debug_options.h"
#include "tavcommon/run_config.h"

namespace {

std::string Repeat(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// inner sits at the deepest level, so Nested(60) inside <r> makes 61 levels.
std::string Nested(int levels, const std::string& inner = "") {
  return Repeat("<a>", levels) + inner + Repeat("</a>", levels);
}

struct Case {
  const char* name;
  std::string text;
  bool accepted;
};

// The kinds are grouped by syntax, so that one table of documents can be run against each kind in
// the group.
const std::vector<DocumentKind> kXmlKinds = {
    DocumentKind::kRunConfig, DocumentKind::kDownloadConfig, DocumentKind::kUpdateInformation,
    DocumentKind::kAdvertisement, DocumentKind::kManifest};
const std::vector<DocumentKind> kJsonKinds = {DocumentKind::kLatestVersion,
                                              DocumentKind::kRecommendations};

TEST(DocumentLimitsTest, HostileXmlDocuments) {
  // These 70 start tags are six over the limit and have no end tags. A case that hides them from
  // the parser must be accepted, and one that leaves them visible must be refused.
  const std::string deep = Repeat("<a>", 70);
  // Many cases try to fool a plain count of tags. In the first comment case such a count gives 1 -
  // 500 + 70 = -429, while the parser skips the comment and opens 71 levels. The quoted '<' case
  // goes the other way: 1000 fake start tags sit in attribute values, yet the real tree is just
  // <r> with empty children. An unterminated comment or quote is accepted because the tags after
  // it are still inside it and open nothing.
  const std::vector<Case> cases = {
      {"64 levels", Nested(64), true},
      {"65 levels", Nested(65), false},
      {"a comment hides end tags, then deep nesting",
       "<r><!--" + Repeat("</a>", 500) + "-->" + deep + "</r>", false},
      {"a comment holding start tags opens nothing", "<r><!--" + deep + "--></r>", true},
      {"CDATA hides end tags", "<r><![CDATA[" + Repeat("</a>", 500) + "]]>" + deep + "</r>", false},
      {"CDATA holding start tags opens nothing", "<r><![CDATA[" + deep + "]]></r>", true},
      {"quoted '>' and end tags in attributes", Repeat("<a x=\"></a></a>\" y='</a>'>", 70), false},
      {"quoted '<' in attributes opens nothing", "<r>" + Repeat("<a x=\"<b><b>\"/>", 500) + "</r>",
       true},
      {"empty-element tags open nothing", "<r>" + Repeat("<a/>", 5000) + "</r>", true},
      {"declaration and plain DOCTYPE",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
       "<!DOCTYPE r SYSTEM \"r.dtd\"><r>" +
           Nested(60) + "</r>",
       true},
      {"declaration whose quoted value hides end tags",
       "<?xml version=\"1.0\"?><r>" + deep + "<?xml version=\"" + Repeat("</a>", 70) + "\"?></r>",
       false},
      {"processing instruction holding '>'", "<?pi a > b ?><r/>", false},
      {"processing instruction hiding end tags", "<r><?pi </a> ?></r>", false},
      {"plain processing instruction", "<?pi data?><r/>", true},
      {"DOCTYPE with an internal subset", "<!DOCTYPE r [<!ENTITY e \"x\">]><r/>", false},
      {"DOCTYPE with '>' in a quoted id", "<!DOCTYPE r SYSTEM \"a>b\"><r/>", false},
      {"broken UTF-8 swallowing an end tag's '<'", "<r>" + deep + Repeat("\xE2</a>", 70) + "</r>",
       false},
      {"end tags outside every element bank nothing", Repeat("</a>", 500) + deep, false},
      {"unterminated comment", "<r><!-- " + deep, true},
      {"unterminated quote", "<r><a x=\"" + deep, true},
  };
  for (DocumentKind kind : kXmlKinds) {
    for (const Case& c : cases) {
      std::string reason;
      EXPECT_EQ(CheckDocument(kind, c.text, &reason), c.accepted)
          << GetDocumentLimit(kind).name << ": " << c.name;
      if (!c.accepted) {
        // rfind with position 0 can match at the very start alone, so this checks that the reason
        // begins with the name of the kind.
        EXPECT_EQ(reason.rfind(GetDocumentLimit(kind).name, 0), 0u) << reason;
      }
    }
  }
  std::string reason;
  EXPECT_FALSE(CheckDocument(DocumentKind::kManifest, Nested(65), &reason));
  EXPECT_EQ(reason, "package manifest nests deeper than the limit of 64 levels");
}

TEST(DocumentLimitsTest, HostileJsonDocuments) {
  const std::string deep = Repeat("[", 70) + Repeat("]", 70);
  // In the escaped quote case, a scan that ended the string at \" would count the 500 brackets
  // after it as closing levels and miss the 70 real ones. In the escaped backslash case, the
  // string is a single backslash; a scan that took the closing quote as escaped would treat the
  // deep arrays as text.
  const std::vector<Case> cases = {
      {"64 levels", Repeat("[", 64) + Repeat("]", 64), true},
      {"65 levels of objects", Repeat("{\"a\":", 65) + "1" + Repeat("}", 65), false},
      {"deep arrays", Repeat("[", 100000), false},
      {"brackets inside strings count nothing", "[\"" + Repeat("[", 500) + "\"]", true},
      {"an escaped quote does not end the string",
       "[\"\\\"" + Repeat("]", 500) + "\"," + deep + "]", false},
      {"an escaped backslash ends before the quote", "[\"\\\\\"," + deep + "]", false},
      {"closing brackets outside everything bank nothing", Repeat("]", 500) + deep, false},
      {"an ordinary answer", R"({"status":0,"50":{"version":"12035"},"data":[{"a":[1,2]}]})", true},
  };
  for (DocumentKind kind : kJsonKinds) {
    for (const Case& c : cases) {
      // The reason may be null when the caller wants the verdict alone.
      EXPECT_EQ(CheckDocument(kind, c.text, nullptr), c.accepted)
          << GetDocumentLimit(kind).name << ": " << c.name;
    }
  }
}

TEST(DocumentLimitsTest, EveryKindHasASizeLimitOfAFewKiBToAFewMiB) {
  // The loop relies on kManifest being the last kind; one declared after it would not be visited
  // here.
  for (int k = 0; k <= static_cast<int>(DocumentKind::kManifest); ++k) {
    const auto kind = static_cast<DocumentKind>(k);
    const DocumentLimit& limit = GetDocumentLimit(kind);
    EXPECT_GE(limit.maxBytes, 4u * 1024) << limit.name;
    EXPECT_LE(limit.maxBytes, 16u * 1024 * 1024) << limit.name;
    // The smallest valid document is padded with spaces to exactly maxBytes, which must pass. One
    // more space must fail, so the limit itself is still allowed and size is the sole cause of the
    // refusal.
    std::string text = limit.syntax == DocumentSyntax::kJson ? "[]" : "<a/>";
    text.resize(limit.maxBytes, ' ');
    EXPECT_TRUE(CheckDocument(kind, text, nullptr)) << limit.name;
    text += ' ';
    std::string reason;
    EXPECT_FALSE(CheckDocument(kind, text, &reason)) << limit.name;
    EXPECT_EQ(reason, std::string(limit.name) + " is larger than the limit of " +
                          std::to_string(limit.maxBytes) + " bytes");
  }
}

TEST(DocumentLimitsTest, FileReaderStopsAtTheLimitAndNormalisesLineEnds) {
  TempDir dir;
  std::string text;
  // The old text shows that the reader clears the reason even when it has nothing to report, so a
  // caller can tell a missing file from a refused one.
  std::string reason = "stale";
  EXPECT_FALSE(ReadDocumentFile(DocumentKind::kManifest, dir / "missing.xml", text, &reason));
  EXPECT_EQ(reason, "") << "a missing file is no refusal";

  // Both "\r\n" and a lone "\r" become "\n", inside attribute values too.
  WriteFile(dir / "a.xml", "<a>\r\n<b x=\"1\r2\"/>\r</a>");
  ASSERT_TRUE(ReadDocumentFile(DocumentKind::kManifest, dir / "a.xml", text, &reason));
  EXPECT_EQ(text, "<a>\n<b x=\"1\n2\"/>\n</a>");

  // Line-end normalisation does not bring an oversize file under the limit.
  const std::size_t limit = GetDocumentLimit(DocumentKind::kAdvertisement).maxBytes;
  // On disk this is 4 + (limit - 4) + 1 = limit + 1 bytes. The last "\r\n" would fold into one
  // "\n" and leave exactly limit bytes, so the size has to be judged before the line ends are
  // changed.
  WriteFile(dir / "big.xml", "<a/>" + std::string(limit - 4, '\r') + "\n");
  EXPECT_FALSE(ReadDocumentFile(DocumentKind::kAdvertisement, dir / "big.xml", text, &reason));
  EXPECT_NE(reason.find("larger than the limit"), std::string::npos);
  // text still held the document read before, so a refusal must empty it.
  EXPECT_TRUE(text.empty());
}

// The pre-scan must never count fewer levels than the parser opens. Random documents are
// assembled from the constructs that hide markup, parsed, and the depth of what was built is
// compared with the scan.
int TreeDepth(const TiXmlNode* node) {
  int deepest = 0;
  for (const TiXmlNode* child = node->FirstChild(); child; child = child->NextSibling()) {
    deepest = std::max(deepest, TreeDepth(child));
  }
  return deepest + (node->ToElement() ? 1 : 0);
}

TEST(DocumentLimitsTest, XmlScanIsNeverBelowTheParsersDepth) {
  // Most pieces are halves of a construct, so random joins leave quotes, comments and tags open or
  // closed in odd places. <a> and </a> are listed twice to make real nesting more likely. "\xE2"
  // starts a three-byte character that the next piece does not complete.
  const std::vector<std::string> pieces = {
      "<a>",
      "</a>",
      "<a>",
      "</a>",
      "<a/>",
      "<a x=\"",
      "\">",
      "'",
      "<!--",
      "-->",
      "<![CDATA[",
      "]]>",
      "<?pi ",
      "?>",
      ">",
      "<?xml version=\"",
      "<!DOCTYPE a [",
      "]>",
      "\xE2",
      "\xC3\xA9",
      "&#x",
      ";",
      " ",
      "text",
      "/",
      "=",
  };
  // The fixed seed makes a failure repeatable. The engine's sequence is set by the C++ standard,
  // and taking remainders instead of using a library distribution keeps the documents the same on
  // each platform.
  std::mt19937 random(20261214);
  int compared = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text = "<r>";
    const int length = 5 + static_cast<int>(random() % 60);
    for (int i = 0; i < length; ++i) text += pieces[random() % pieces.size()];
    const int scanned = XmlNestingDepth(text);
    // A negative result gives no depth to compare, so the document is skipped.
    if (scanned < 0) continue;
    TiXmlDocument document;
    document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    // A scan above the real depth is allowed, as it merely refuses too much. A scan below it would
    // let a document past the limit reach the parser.
    ASSERT_GE(scanned, TreeDepth(&document)) << text;
    ++compared;
  }
  // Guards against an empty success: if nearly all rounds were skipped above, the loop would pass
  // without having shown anything.
  EXPECT_GT(compared, 2000);
}

TEST(DocumentLimitsTest, RefusedRunConfigurationFailsToLoad) {
  TempDir dir;
  ScopedLogFile log;
  const std::string path = dir / "run.xml";
  // TinyXML descends into nested elements by recursion, so the 200000 open tags must be refused
  // before parsing starts. The 1000 end tags in the comment would hide them from a plain count.
  WriteFile(path, "<run_config><!--" + Repeat("</a>", 1000) + "-->" + Repeat("<a>", 200000) +
                      "</run_config>");
  RunConfig config(path);
  EXPECT_FALSE(config.Load());
  EXPECT_FALSE(config.IsLoaded());
  EXPECT_NE(log.Text().find("Run configuration refused: run configuration nests deeper than the "
                            "limit of 64 levels\n"),
            std::string::npos)
      << log.Text();

  // The same path now holds a valid file, read through a new object, so the earlier refusal must
  // leave nothing behind that blocks a later load.
  WriteFile(path, "<run_config><current_run_config app_name=\"x\"/></run_config>\r\n");
  RunConfig good(path);
  EXPECT_TRUE(good.Load());
  EXPECT_EQ(good.app_name, "x");
}

// The options are loaded once per process: this suite loads them only here.
TEST(DocumentLimitsTest, OversizeDebugOptionsSwitchNothing) {
  TempDir dir;
  ScopedLogFile log;
  // The switch comes first and the filler after it is a comment. A reader that cut the file at the
  // limit would still see pseudo_update=1, so the false answer below shows that the whole file is
  // dropped.
  WriteFile(dir / "big.ini",
            "[live_update]\npseudo_update=1\n; " + std::string(64 * 1024, 'x') + "\n");
  // True even though the file is refused: the one load of this process has been used up.
  ASSERT_TRUE(LoadDebugOptions(dir / "big.ini"));
  EXPECT_FALSE(IsEnabled("live_update.pseudo_update"));
  EXPECT_NE(log.Text().find("Debug options refused: debug options is larger than the limit"),
            std::string::npos);
}

}  // namespace
