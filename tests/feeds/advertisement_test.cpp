// The advertisement feed against the local server: the request, the answer's status rules, the
// picture cache with its refused names, the timed lock, the ".htm" link rule, and the hand-over
// to the advertising view.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QBuffer>
#include <QColor>
#include <QCoreApplication>
#include <QImage>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "feeds/feeds_fixture.h"
#include "liveUpdate/advertisement_client.h"
#include "liveUpdate/advertisement_feed.h"
#include "liveUpdate/advertising_view.h"

namespace {

// Follows an advertisement from the server's XML answer to a filled slot, a picture file on disk
// and finally a link and picture in the view. The fixture ties slot 2 to the local server; a test
// sets the answer, fetches into a blank slot, and then compares the slot's fields, the requests
// the server recorded and the log text. The client remembers a slot that has its picture, so a
// test that needs a new request after a complete fetch must use a new client. The last tests go
// through FetchAdvertisement instead, with the fetch on one thread and the view on another.
std::string AdXml(const std::string& version, const std::string& children) {
  return R"(<?xml version="1.0" encoding="UTF-8"?><ad version=")" + version + R"(">)" + children +
         "</ad>";
}

std::string PngBytes(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  // A new QImage has uninitialised pixels; filling it makes the bytes equal from call to call, so
  // tests can compare files with a fresh PngBytes, and gives the view test a colour to look for.
  image.fill(Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

class AdvertisementTest : public ::testing::Test {
 protected:
  // Sets up everything a request needs: a client id, a language, the picture folder and an address
  // for slot 2. Tests that want one of these absent build their own client.
  AdvertisementTest() : client("12034") {
    client.SetAdClientId("22");
    client.SetLanguageAndPictureFolder(PictureFolder(), "ENU");
    client.SetPictureFolderLocal(PictureFolder());
    client.AddSlot(2, machine.server.Url(machine.AdvertisementPath()));
    machine.server.SetFile("/pics/banner.png", PngBytes(60, 24));
  }

  // The folder name's spelling matters: the view test expects the same last part under another
  // parent folder.
  std::string PictureFolder() const { return machine.dir / "cache/adPixtureTemp/"; }
  std::string PictureUrl(const std::string& name = "banner.png") const {
    return machine.server.Url("/pics/" + name);
  }
  void Serve(const std::string& body) {
    machine.server.SetResponse(machine.AdvertisementPath(), 200, body, "text/xml");
  }
  // The status element is passed whole, so a test can send another value, an empty element, or ""
  // to leave it out.
  void ServeFull(const std::string& status = "<status>1</status>") {
    Serve(AdXml("1.0", status + "<img>" + PictureUrl() +
                           "</img><url>http://ad.example/offer.htm?x=1</url><title>Offer</title>"
                           "<ad_version>7</ad_version><show_policy>daily</show_policy>"));
  }
  bool Fetch() {
    // Starts from a blank slot, so whatever a test reads afterwards was put there by this fetch
    // and is not left from an earlier one.
    slot = AdSlot();
    slot.slotId = 2;
    return client.FetchSlot(slot);
  }
  // Counts requests for the banner, so 0 means that the picture came from the cache or was not
  // wanted.
  std::size_t PictureDownloads() const { return machine.server.Requests("/pics/banner.png").size(); }

  FeedMachine machine;
  AdvertisementClient client;
  AdSlot slot;
};

TEST_F(AdvertisementTest, FullAnswerFillsTheSlotAndCachesThePicture) {
  ServeFull();
  ASSERT_TRUE(Fetch());
  EXPECT_EQ(slot.shown, 1);
  EXPECT_EQ(slot.imageUrl, PictureUrl());
  EXPECT_EQ(slot.linkUrl, "http://ad.example/offer.htm?x=1");
  EXPECT_EQ(slot.title, "Offer");
  EXPECT_EQ(slot.adVersion, 7);
  EXPECT_EQ(slot.showPolicy, "daily");
  EXPECT_EQ(slot.slotLanguage, "ENU");
  EXPECT_EQ(slot.picturePath, PictureFolder() + "banner.png");
  EXPECT_EQ(ReadFile(slot.picturePath), PngBytes(60, 24));

  const auto requests = machine.server.Requests(machine.AdvertisementPath());
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].FormField("client"), "22");
  EXPECT_EQ(requests[0].FormField("id"), "2");
  EXPECT_EQ(requests[0].FormField("lang"), "ENU");
  EXPECT_EQ(requests[0].FormField("version"), "12034");
  EXPECT_NE(machine.Log().find("AdvertisingInfo: id = 2 get ad connect net success\n"), std::string::npos);
  EXPECT_NE(machine.Log().find("Advertise: id = 2 get ad info success\n"), std::string::npos);

  // The slot has its picture now: no second request.
  ASSERT_TRUE(Fetch());
  // Fetch blanked the slot, so this path comes from what the client kept of the first answer.
  EXPECT_EQ(slot.picturePath, PictureFolder() + "banner.png");
  EXPECT_EQ(machine.server.Requests(machine.AdvertisementPath()).size(), 1u);
}

TEST_F(AdvertisementTest, CachedPictureIsReusedAndAnEmptyOneFetchedAgain) {
  std::filesystem::create_directories(PictureFolder());
  ServeFull();

  // These bytes are no picture. That they survive shows that a non-empty file of the right name is
  // used as it is, without a look at its content.
  WriteFile(PictureFolder() + "banner.png", "cached");
  ASSERT_TRUE(Fetch());
  EXPECT_EQ(PictureDownloads(), 0u);
  EXPECT_EQ(ReadFile(slot.picturePath), "cached");

  // The first client already has a picture for slot 2 and would send no request, so the empty file
  // needs a new client to be noticed.
  AdvertisementClient again("12034");
  again.SetAdClientId("22");
  again.SetLanguageAndPictureFolder(PictureFolder(), "ENU");
  again.SetPictureFolderLocal(PictureFolder());
  again.AddSlot(2, machine.server.Url(machine.AdvertisementPath()));
  WriteFile(PictureFolder() + "banner.png", "");
  ASSERT_TRUE(again.FetchSlot(slot));
  EXPECT_EQ(PictureDownloads(), 1u);
  EXPECT_EQ(ReadFile(slot.picturePath), PngBytes(60, 24));
}

TEST_F(AdvertisementTest, StatusOtherThanOneIsSuccessWithNothingToShow) {
  // An empty status element counts as 0, unlike a missing one, which the next test covers.
  for (const std::string status : {"<status>0</status>", "<status/>"}) {
    ServeFull(status);
    ASSERT_TRUE(Fetch()) << status;
    EXPECT_EQ(slot.shown, 0) << status;
    EXPECT_EQ(slot.imageUrl, "") << status;
    EXPECT_EQ(slot.linkUrl, "") << status;
    EXPECT_EQ(slot.picturePath, "") << status;
  }
  EXPECT_EQ(PictureDownloads(), 0u);
  // Neither the success line nor the failure line is written for an advertisement that is switched
  // off.
  EXPECT_EQ(machine.Log().find("get ad info"), std::string::npos);
}

TEST_F(AdvertisementTest, AnswerWithoutStatusIsUsedButLoggedAsFailure) {
  ServeFull("");
  ASSERT_TRUE(Fetch());
  // The same value as after an unusable answer, so only the return value and the filled fields
  // tell the two apart.
  EXPECT_EQ(slot.shown, -2);
  EXPECT_EQ(slot.linkUrl, "http://ad.example/offer.htm?x=1");
  EXPECT_EQ(slot.picturePath, PictureFolder() + "banner.png");
  EXPECT_NE(machine.Log().find("Advertise: id = 2 get ad info fail\n"), std::string::npos);
}

TEST_F(AdvertisementTest, UnusableAnswersFail) {
  // Good content in itself, so the first three answers can only be refused for their version:
  // another number, an empty one, and "1.0" behind a space, which shows that the version is not
  // trimmed.
  const std::string children = "<status>1</status><url>http://ad.example/</url>";
  for (const std::string& body : {AdXml("1.1", children), AdXml("", children), AdXml(" 1.0", children),
                                 std::string("<ad><status>1</status></ad>"), std::string("<html>busy"), std::string()}) {
    Serve(body);
    EXPECT_FALSE(Fetch()) << body;
    EXPECT_EQ(slot.shown, -2) << body;
    EXPECT_EQ(slot.linkUrl, "") << body;
  }
  EXPECT_NE(machine.Log().find("Advertise: id = 2 get ad info fail\n"), std::string::npos);
}

TEST_F(AdvertisementTest, AnswersOverTheDocumentLimitsFail)
{
    // The tags stand inside a comment, where an XML parser sees no elements, yet the answer must
    // be refused for its nesting. The closing tags come first on purpose: a plain running count
    // would go from 1 down to -99 and back up to 1, never near 64, so surplus closing tags must
    // not earn extra depth.
    std::string hostile = "<status>1</status><url>http://ad.example/</url><!--";
    for (int i = 0; i < 100; ++i)
        hostile += "</a>";
    hostile += "-->";
    for (int i = 0; i < 100; ++i)
        hostile += "<a>";
    Serve(AdXml("1.0", hostile));
    EXPECT_FALSE(Fetch());
    EXPECT_EQ(slot.linkUrl, "");
    EXPECT_NE(machine.Log().find("AdvertisingInfo: id = 2 answer refused: advertisement answer nests "
                                 "deeper than the limit of 64 levels\n"),
              std::string::npos);
    EXPECT_NE(machine.Log().find("Advertise: id = 2 get ad info fail\n"), std::string::npos);
}

TEST_F(AdvertisementTest, UnreachableServerFails) {
  machine.server.Stop();
  EXPECT_FALSE(Fetch());
  // A failed connection writes two lines, one for the request and one for the slot, where an
  // unusable answer is only required to write the second.
  EXPECT_NE(machine.Log().find("AdvertisingInfo: id = 2 get ad connect net fail\n"), std::string::npos);
  EXPECT_NE(machine.Log().find("Advertise: id = 2 get ad info fail\n"), std::string::npos);
}

TEST_F(AdvertisementTest, NoRequestWithoutClientIdOrForAnUnknownSlot) {
  AdSlot unknown;
  // Slot 5 was never added to the client, so there is no address to ask.
  unknown.slotId = 5;
  EXPECT_FALSE(client.FetchSlot(unknown));

  AdvertisementClient anonymous("12034");
  anonymous.AddSlot(2, machine.server.Url(machine.AdvertisementPath()));
  slot.slotId = 2;
  EXPECT_FALSE(anonymous.FetchSlot(slot));
  EXPECT_NE(machine.Log().find("Advertise: The client id for advertisement is empty!\n"), std::string::npos);
  // Called without a path, this covers all requests, so neither attempt reached the server.
  EXPECT_TRUE(machine.server.Requests().empty());
}

TEST_F(AdvertisementTest, PictureNamesThatNameNoFileInTheCacheAreRefused) {
  // The name is what follows the last separator, and a backslash counts as one: "x\.." yields ".."
  // and "x\" yields nothing. A rule that knew only the slash would take both for file names.
  for (const std::string name : {"", ".", "..", "x\\..", "x\\"}) {
    Serve(AdXml("1.0", "<status>1</status><img>" + PictureUrl(name) + "</img><url>http://ad.example/</url>"));
    // A refused picture does not fail the slot; its link is still used.
    ASSERT_TRUE(Fetch()) << name;
    EXPECT_EQ(slot.picturePath, "") << name;
    EXPECT_EQ(slot.linkUrl, "http://ad.example/") << name;
  }
  EXPECT_EQ(machine.server.Requests().size(), 5u);  // the five answers, no picture
  // A default-made iterator is the end, so equality means an empty folder. The folder has to
  // exist, since opening a missing one throws.
  EXPECT_EQ(std::filesystem::directory_iterator(PictureFolder()), std::filesystem::directory_iterator());
  // The query stays in the name, so two versions of one picture get two cache files.
  EXPECT_EQ(CachedPictureName("http://cdn.example/a/b.png?v=2"), "b.png?v=2");
}

TEST_F(AdvertisementTest, CutOffPictureIsNotKept) {
  Delivery cutOff;
  // The connection breaks after 10 bytes of the picture. Part of a file kept under the final name
  // would be taken as cached by later fetches.
  cutOff.abortAfter = 10;
  machine.server.SetFile("/pics/banner.png", PngBytes(60, 24), cutOff);
  ServeFull();
  ASSERT_TRUE(Fetch());
  EXPECT_EQ(slot.picturePath, "");
  EXPECT_FALSE(std::filesystem::exists(PictureFolder() + "banner.png"));
}

TEST_F(AdvertisementTest, ErrorPageInsteadOfAPictureIsNotKept) {
  // The error answer has a body, which must not be saved as if it were the picture.
  machine.server.SetResponse("/pics/banner.png", 404, "<html>not here</html>");
  ServeFull();
  ASSERT_TRUE(Fetch());
  EXPECT_EQ(slot.picturePath, "");
  EXPECT_FALSE(std::filesystem::exists(PictureFolder() + "banner.png"));
  machine.server.SetFile("/pics/banner.png", PngBytes(60, 24));  // fetched again next time
  // The same client asks again here because its slot still has no picture.
  ASSERT_TRUE(Fetch());
  EXPECT_EQ(ReadFile(slot.picturePath), PngBytes(60, 24));
}

TEST_F(AdvertisementTest, ConcurrentFetchGivesUpAfterTheLockWait) {
  client.AddSlot(1, machine.server.Url("/slow"));
  machine.server.SetHandler("/slow", [](const httplib::Request&, httplib::Response& res) {
    // Has to last longer than the client's wait for its lock; with a shorter sleep the second
    // fetch would get its turn and succeed.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    res.set_content(AdXml("1.0", "<status>0</status>"), "text/xml");
  });
  bool firstResult = false;
  std::thread first([&] {
    // The thread uses a slot of its own, because Fetch writes the fixture's slot at the same time.
    AdSlot slow;
    slow.slotId = 1;
    firstResult = client.FetchSlot(slow);
  });
  while (machine.server.Requests("/slow").empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  // The server has seen the slow request by now, so the other thread is in the middle of its
  // fetch. A good answer is ready for slot 2, which leaves the lock as the only reason to fail.
  ServeFull();
  EXPECT_FALSE(Fetch());
  first.join();
  EXPECT_TRUE(firstResult);
  // The second fetch gave up before sending anything.
  EXPECT_TRUE(machine.server.Requests(machine.AdvertisementPath()).empty());
}

TEST(AdvertisementLinkRule, HtmCutAndProductQuery) {
  // The link is kept up to ".htm" and one character more, and the product query is appended. In
  // "offer.htm?x=1" that character is the question mark, in "offer.html" the "l", and in
  // "offer.htm" there is none, so the query follows directly. A link without ".htm" is left
  // unchanged.
  const struct {
    QString link;
    QString shown;
  } cases[] = {
      {"http://ad.example/offer.htm?x=1", "http://ad.example/offer.htm?soft=oak_client"},
      {"http://ad.example/offer.html", "http://ad.example/offer.htmlsoft=oak_client"},
      {"http://ad.example/offer.htm", "http://ad.example/offer.htmsoft=oak_client"},
      {"http://ad.example/offer?x=1", "http://ad.example/offer?x=1"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AdvertisementLink(c.link, "soft=oak_client"), c.shown) << c.link.toStdString();
}

class FetchAdvertisementTest : public AdvertisementTest {
 protected:
  // Qt needs an application object before the first widget, and the tests create an
  // AdvertisingView.
  FetchAdvertisementTest() { EnsureApplication(); }
};

TEST_F(FetchAdvertisementTest, LinkAndPictureReachTheViewOnItsThread) {
  ServeFull();
  AdvertisingView view;
  bool fetched = false;
  // The fetch runs on another thread while this one waits in join and handles no events, so an
  // update posted to the view is still pending at the next check.
  std::thread check([&] { fetched = FetchAdvertisement(machine.config, "soft=oak_client&ad=oak_client_update", &view); });
  check.join();
  ASSERT_TRUE(fetched);
  EXPECT_EQ(view.adLink(), "");  // nothing touched the view off its thread

  ASSERT_TRUE(WaitFor([&] { return !view.adLink().isEmpty(); }));
  // The answer's own query, x=1, is replaced by the product's.
  EXPECT_EQ(view.adLink(), "http://ad.example/offer.htm?soft=oak_client&ad=oak_client_update");
  // The title names the link for a screen reader.
  EXPECT_EQ(QAccessible::queryAccessibleInterface(&view)->text(QAccessible::Name), "Offer");
  view.resize(100, 40);
  // The point (50, 20) is the middle of the 100 by 40 view, so it turns red once the picture is
  // drawn there. It is polled because the picture need not be there as soon as the link is.
  ASSERT_TRUE(WaitFor([&] { return view.grab().toImage().pixelColor(50, 20) == QColor(Qt::red); }));
  // This path lies under temp, not under the cache folder of the fixture's client, which takes no
  // part in this fetch.
  const std::string cached = machine.dir / "temp/adPixtureTemp/banner.png";
  EXPECT_EQ(ReadFile(cached), PngBytes(60, 24));

  const auto requests = machine.server.Requests(machine.AdvertisementPath());
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].FormField("client"), "22");
  EXPECT_EQ(requests[0].FormField("id"), "2");
  EXPECT_EQ(requests[0].FormField("lang"), "ENU");
  EXPECT_EQ(requests[0].FormField("version"), "12034");
}

TEST_F(FetchAdvertisementTest, RunConfigEndpointWinsAndAFailureLeavesTheView) {
  machine.config.advertisement_recommend_url = machine.server.Url("/own/");
  // The run configuration's endpoint gives a refused version while the usual one has a good answer
  // ready, so a fall-back to the second would show as a success and a request.
  machine.server.SetResponse("/own/", 200, AdXml("2.0", ""), "text/xml");
  ServeFull();
  AdvertisingView view;
  view.setAdLink("http://before.example/");
  EXPECT_FALSE(FetchAdvertisement(machine.config, "soft=x", &view));
  // Delivers anything posted to the view; without it the old link could still stand only because
  // the change was waiting.
  QCoreApplication::processEvents();
  EXPECT_EQ(view.adLink(), "http://before.example/");
  EXPECT_EQ(machine.server.Requests("/own/").size(), 1u);
  EXPECT_TRUE(machine.server.Requests(machine.AdvertisementPath()).empty());
}

}  // namespace
