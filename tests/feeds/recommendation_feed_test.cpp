// The recommendation feed against the local server: the request, the answer's products, the
// exclusion of installed products, the random pick and the failures.
#include <gtest/gtest.h>

#include <QSet>
#include <QString>

#include <set>
#include <string>
#include <vector>

#include "feeds/feeds_fixture.h"
#include "liveUpdate/recommendation_feed.h"

namespace {

// Builds one entry of the answer's data array. The name is pasted in unescaped, so a caller who
// needs a quote in it must pass the JSON escape as well. The page link already carries "soft=old",
// which lets a test see that value being replaced.
std::string Product(int id, const std::string& name) {
  return R"({"client_id":)" + std::to_string(id) + R"(,"name":")" + name +
         R"(","version":"12035","download_cfg_link":"http://dl.example/)" + std::to_string(id) +
         R"(/setup_x64.cfg","page_link":"http://www.example/p.html?x=1&soft=old","description":"About )" +
         name + R"("})";
}

// Joins the products with commas in the order of the ids. An empty list gives "data":[] because no
// comma is written before the first entry.
std::string Answer(const std::vector<int>& ids) {
  std::string data;
  for (int id : ids) data += (data.empty() ? "" : ",") + Product(id, "Product " + std::to_string(id));
  return R"({"status":0,"data":[)" + data + "]}";
}

// Holds the inputs and results of one query. Product 50 is installed by default and is not served
// by the tests here, so it excludes nothing unless a test replaces the set.
class RecommendationFeedTest : public ::testing::Test {
 protected:
  void Serve(const std::string& body) {
    machine.server.SetResponse(machine.RecommendPath(), 200, body, "application/json");
  }
  // Hands over the same maps on each call, so what an earlier query or the test itself left in
  // recommends is still there when the next one starts.
  bool Query(const QString& urlSuffix = QString()) {
    return QueryRecommendations(machine.config, installed, updates, recommends, urlSuffix);
  }

  FeedMachine machine;
  QSet<QString> installed{"50"};
  UpdateItemMap updates;
  UpdateItemMap recommends;
};

// With just two products the random pick has nothing to drop, so the order of the answer can be
// checked exactly. The number 12035 is shown as 12.0.3.5.
TEST_F(RecommendationFeedTest, TwoProductsAreBothOfferedInAnswerOrder) {
  Serve(Answer({92, 31}));
  ASSERT_TRUE(Query("a=b"));

  EXPECT_EQ(recommends.keys(), QStringList({"92", "31"}));
  const UpdateItemInfo* item = recommends.find("92");
  EXPECT_EQ(item->strCID, "92");
  EXPECT_TRUE(item->bRecommend);
  EXPECT_TRUE(item->bHasNewVersion);
  EXPECT_EQ(item->strName, "Product 92");
  EXPECT_EQ(item->strNewVersionNum, "12035");
  EXPECT_EQ(item->strNewVersion, "12.0.3.5");
  EXPECT_EQ(item->strCurVersion, "----");
  EXPECT_EQ(item->strCurVersionNum, "----");
  EXPECT_EQ(item->strSpare, "----");
  EXPECT_EQ(item->strCfgDownloadUrl, "http://dl.example/92/setup_x64.cfg");
  // The served "soft=old" is replaced, the ad parameter follows it, and the suffix given to Query
  // comes last.
  EXPECT_EQ(item->strPageLink, "http://www.example/p.html?x=1&soft=fir_client&ad=fir_client_update&a=b");
  EXPECT_EQ(item->strDescription, "About Product 92");

  const auto requests = machine.server.Requests(machine.RecommendPath());
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
  // The body is compared as text, so key order and spacing count too.
  EXPECT_EQ(requests[0].body, R"({"api_version":"1","brand":"quarlo","language":"ENU","platform":"winx64"})");
}

// If each pair is equally likely, a given product is missed in one round with chance 3/5, and in
// all 40 with about 0.6^40, roughly one in a billion. Fewer rounds would make the final check fail
// now and then.
TEST_F(RecommendationFeedTest, FiveProductsGiveTwoDifferentOnesEachWithAChance) {
  Serve(Answer({31, 90, 91, 92, 203}));
  std::set<QString> seen;
  for (int round = 0; round < 40; ++round) {
    ASSERT_TRUE(Query());
    ASSERT_EQ(recommends.size(), 2);
    const QStringList ids = recommends.keys();
    EXPECT_NE(ids[0], ids[1]);
    seen.insert(ids.begin(), ids.end());
  }
  EXPECT_EQ(seen, (std::set<QString>{"31", "90", "91", "92", "203"}));
}

// 48 and 49 exclude each other, as do 57 and 58. The last row covers the product itself. Product
// 31 is served each time, so an empty result cannot pass.
TEST_F(RecommendationFeedTest, InstalledProductsAndTheirSiblingsAreNeverOffered) {
  const struct {
    QString installed;
    int offered;
  } cases[] = {{"48", 49}, {"49", 48}, {"57", 58}, {"58", 57}, {"92", 92}};
  for (const auto& c : cases) {
    installed = {c.installed};
    Serve(Answer({c.offered, 31}));
    ASSERT_TRUE(Query());
    EXPECT_EQ(recommends.keys(), QStringList({"31"})) << c.installed.toStdString();
  }
}

// The second 31 overwrites the values but keeps the first position. The entry without an id and
// the bare 7 are passed over without failing the query.
TEST_F(RecommendationFeedTest, ALaterEntryOfTheSameIdReplacesTheEarlierInPlace) {
  Serve(R"({"data":[)" + Product(31, "Old") + "," + Product(90, "Other") + "," + Product(31, "New") +
        R"(,{"name":"no id"},7]})");
  ASSERT_TRUE(Query());
  EXPECT_EQ(recommends.keys(), QStringList({"31", "90"}));
  EXPECT_EQ(recommends.find("31")->strName, "New");
}

TEST_F(RecommendationFeedTest, AnswerWithoutDataOffersNothing) {
  recommends.insert("31", UpdateItemInfo());
  // The body ends in a zero byte, which must not turn a readable answer into a failure.
  Serve(std::string(R"({"status":0})") + '\0');
  EXPECT_TRUE(Query());
  EXPECT_TRUE(recommends.isEmpty());
  EXPECT_EQ(machine.Log().find("error:"), std::string::npos);
}

// The log grows through the loop, so the body in the expected line ties each message to its own
// round. For the empty body the line has two spaces before the line break.
TEST_F(RecommendationFeedTest, AnswerThatIsNoJsonObjectEmptiesTheList) {
  for (const std::string body : {"<html>busy</html>", "[1,2]", ""}) {
    recommends.insert("31", UpdateItemInfo());
    Serve(body);
    EXPECT_FALSE(Query()) << body;
    EXPECT_TRUE(recommends.isEmpty()) << body;
    EXPECT_NE(machine.Log().find("error: get recommend software fail, return: " + body + " \n"),
              std::string::npos)
        << body;
  }
}

TEST_F(RecommendationFeedTest, AnswersOverTheDocumentLimitsEmptyTheList)
{
    // The 70 brackets stand inside the data array and the outer object, which makes 72 levels
    // against a limit of 64. The escaped quote and the brackets in the name belong to a string and
    // are no nesting.
    const std::string deep =
        R"({"status":0,"data":[)" + Product(31, "\\\"]]]") + "," + std::string(70, '[') + std::string(70, ']') + "]}";
    // Trailing spaces are valid JSON, so only the size, 1048576 plus the answer's own length, can
    // cause the refusal.
    const std::string big = Answer({31}) + std::string(1 << 20, ' ');
    for (const auto &[body, limit] :
         {std::pair<std::string, std::string>{deep, "nests deeper than the limit of 64 levels"},
          {big, "is larger than the limit of 1048576 bytes"}}) {
        recommends.insert("90", UpdateItemInfo());
        Serve(body);
        EXPECT_FALSE(Query()) << limit;
        EXPECT_TRUE(recommends.isEmpty()) << limit;
        EXPECT_NE(machine.Log().find("error: get recommend software fail, refused: recommendation "
                                     "answer " +
                                     limit + "\n"),
                  std::string::npos)
            << limit;
    }
}

// Unlike an unreadable answer, a failed transfer leaves the earlier list in place. The count of
// three requests shows that two further attempts follow the first.
TEST_F(RecommendationFeedTest, ThreeTransportFailuresKeepTheList) {
  Delivery cutOff;
  cutOff.abortAfter = 3;
  machine.server.SetFile(machine.RecommendPath(), Answer({31}), cutOff);
  recommends.insert("90", UpdateItemInfo());

  EXPECT_FALSE(Query());
  EXPECT_EQ(recommends.keys(), QStringList({"90"}));
  EXPECT_EQ(machine.server.Requests(machine.RecommendPath()).size(), 3u);
  EXPECT_NE(machine.Log().find("error: get recommend software fail(net error)\n"), std::string::npos);
}

}  // namespace
