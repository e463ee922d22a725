// The recommendation list and the advertising view: their forms, ticking, links, the picture's
// place and scale, and clicks.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QColor>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpacerItem>
#include <QTest>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <memory>

#include "feeds/feeds_fixture.h"
#include "liveUpdate/advertising_view.h"
#include "liveUpdate/app_globals.h"
#include "liveUpdate/recommend_widget.h"
#include "tavmfc/dpiscale.h"

namespace {

// Fills what the row tests look at. The version and download fields keep their defaults.
UpdateItemInfo Recommended(const QString& id, const QString& name, const QString& page) {
  UpdateItemInfo item;
  item.strCID = id;
  item.strName = name;
  item.strPageLink = page;
  item.strDescription = "About " + name;
  item.bRecommend = true;
  item.bHasNewVersion = true;
  return item;
}

// Builds a shown widget with three rows. The scale and the skin strings are set before the widget
// is constructed, so that it is built under known values.
class RecommendWidgetTest : public ::testing::Test {
 protected:
  RecommendWidgetTest() {
    EnsureApplication();
    DpiScale::setDpiForTesting(96);
    ApplySkinStrings(SkinFor("golden"));
    // Insertion order is the row order, so rows 0, 1 and 2 are products 31, 90 and 91.
    products.insert("31", Recommended("31", "P Tool", "http://www.example/p.html"));
    products.insert("90", Recommended("90", "Q Tool", "https://www.example/q.html"));
    products.insert("91", Recommended("91", "R Tool", "http://www.example/r.html"));
    widget = std::make_unique<RecommendWidget>();
    widget->resize(545, 400);
    widget->setRecommendations(products);
    // Shown before a test clicks, so that the layout has given the rows their places and sizes.
    widget->show();
  }
  // The scale override is static and outlives the fixture, so it is given back here for the tests
  // that follow.
  ~RecommendWidgetTest() override { DpiScale::setDpiForTesting(0); }

  // The rows in layout order.
  QList<QWidget*> Rows() {
    QList<QWidget*> rows;
    auto* layout = widget->findChild<QVBoxLayout*>("mainLayout");
    // A spacer item has no widget and is skipped. Row 0 is therefore layout item 1, not item 0.
    for (int i = 0; i < layout->count(); ++i)
      if (QWidget* row = layout->itemAt(i)->widget()) rows << row;
    return rows;
  }
  QCheckBox* Box(int row) { return Rows().at(row)->findChild<QCheckBox*>("checkBox"); }
  QStringList Ticked() { return widget->tickedRecommendations().keys(); }

  UpdateItemMap products;
  std::unique_ptr<RecommendWidget> widget;
};

// The scale is set before each widget is made. At 120 dpi the spacing of 14 becomes 14 * 1.25 =
// 17.5, which is cut to 17 and not rounded up.
TEST(RecommendWidgetForm, EmptyListHasOnlyTheTwoSpacers) {
  EnsureApplication();
  for (int dpi : {96, 120}) {
    DpiScale::setDpiForTesting(dpi);
    RecommendWidget widget;
    widget.setRecommendations(UpdateItemMap());
    EXPECT_EQ(widget.objectName(), "RecommendWidget");
    auto* layout = widget.findChild<QVBoxLayout*>("mainLayout");
    ASSERT_NE(layout, nullptr);
    ASSERT_EQ(layout->count(), 2);
    EXPECT_NE(layout->itemAt(0)->spacerItem(), nullptr);
    EXPECT_NE(layout->itemAt(1)->spacerItem(), nullptr);
    EXPECT_EQ(layout->spacing(), dpi == 96 ? 14 : 17);
    EXPECT_TRUE(widget.tickedRecommendations().isEmpty());
  }
  DpiScale::setDpiForTesting(0);
}

TEST_F(RecommendWidgetTest, RowsFollowTheFeedOrderBetweenTheSpacers) {
  auto* layout = widget->findChild<QVBoxLayout*>("mainLayout");
  // Three rows and the two spacers make five items, with the spacers at 0 and 4.
  ASSERT_EQ(layout->count(), 5);
  EXPECT_NE(layout->itemAt(0)->spacerItem(), nullptr);
  EXPECT_NE(layout->itemAt(4)->spacerItem(), nullptr);
  const QStringList names = {"P Tool", "Q Tool", "R Tool"};
  for (int i = 0; i < 3; ++i) {
    QWidget* row = Rows().at(i);
    EXPECT_EQ(row->objectName(), "RecommendWidgetItem");
    EXPECT_EQ(row->parentWidget(), widget.get());
    EXPECT_TRUE(row->findChild<QLabel*>("labelName")->text().contains(">" + names[i] + "</a>"));
    EXPECT_EQ(row->findChild<QLabel*>("labelDesp")->text(), "About " + names[i]);
    EXPECT_FALSE(Box(i)->isChecked());
  }
  // The whole markup is compared once, including the space before the equals sign, so a change of
  // spacing or colour shows up here.
  EXPECT_EQ(Rows().at(0)->findChild<QLabel*>("labelName")->text(),
            "<a href =\"http://www.example/p.html\" style='text-decoration: none; color: #cb920d;'>P Tool</a>");
}

// The result follows the order of ticking, not of the rows: row 2 and then row 0 give 91, 31.
// Unticking takes an entry out and leaves the others in place.
TEST_F(RecommendWidgetTest, TickingOrderIsKeptWithoutDuplicates) {
  QTest::mouseClick(Box(2), Qt::LeftButton);
  QTest::mouseClick(Box(0), Qt::LeftButton);
  EXPECT_EQ(Ticked(), QStringList({"91", "31"}));
  EXPECT_EQ(widget->tickedRecommendations().find("91")->strName, "R Tool");

  QTest::mouseClick(Box(2), Qt::LeftButton);
  EXPECT_EQ(Ticked(), QStringList({"31"}));

  // An odd number of toggles ends ticked. Product 90 must then stand once at the end, although it
  // was added three times and removed twice.
  for (int i = 0; i < 5; ++i) Box(1)->toggle();
  EXPECT_EQ(Ticked(), QStringList({"31", "90"}));
}

// Disabling the parent also disables its check boxes, so neither click may change a tick, while
// the tick made before still counts in the result.
TEST_F(RecommendWidgetTest, DisabledWidgetKeepsItsTicks) {
  QTest::mouseClick(Box(1), Qt::LeftButton);
  widget->setEnabled(false);
  QTest::mouseClick(Box(1), Qt::LeftButton);
  QTest::mouseClick(Box(2), Qt::LeftButton);
  EXPECT_TRUE(Box(1)->isChecked());
  EXPECT_FALSE(Box(2)->isChecked());
  EXPECT_EQ(Ticked(), QStringList({"90"}));
}

TEST_F(RecommendWidgetTest, ClickOnTheNameOpensThePageAndLeavesTheBox) {
  BrowserCatcher browser;
  auto* name = Rows().at(0)->findChild<QLabel*>("labelName");
  // Three pixels from the left edge lies on the text. A label can be wider than its text, and a
  // click beside the link would open nothing.
  const QPoint onText(3, name->height() / 2);
  QTest::mousePress(name, Qt::LeftButton, Qt::NoModifier, onText);
  QTest::mouseRelease(name, Qt::LeftButton, Qt::NoModifier, onText);
  EXPECT_EQ(browser.opened, QStringList({"http://www.example/p.html"}));
  EXPECT_FALSE(Box(0)->isChecked());
  EXPECT_TRUE(Ticked().isEmpty());
}

// Ampersands and quotes are escaped inside the address as well as in the name, since a bare quote
// would end the href attribute early. A page that is not http or https, or is empty, leaves the
// escaped name without a link.
TEST(RecommendWidgetMarkup, OnlyWebPagesBecomeLinksAndTextStaysText) {
  const struct {
    QString name;
    QString page;
    QString markup;
  } cases[] = {
      {"A & B", "https://x.example/?a=1&b=\"2\"",
       "<a href =\"https://x.example/?a=1&amp;b=&quot;2&quot;\" style='text-decoration: none; color: #00aeff;'>A &amp; B</a>"},
      {"Tool", "file:///etc/passwd", "Tool"},
      {"Tool", "javascript:alert(1)", "Tool"},
      {"<b>Tool</b>", "", "&lt;b&gt;Tool&lt;/b&gt;"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RecommendedNameMarkup(Recommended("1", c.name, c.page), "#00aeff"), c.markup) << c.page.toStdString();
}

// Each test gets a plain red picture of 600 by 240 pixels. PNG keeps colours exactly, which lets
// PictureArea compare for pure red.
class AdvertisingViewTest : public ::testing::Test {
 protected:
  AdvertisingViewTest() {
    EnsureApplication();
    QImage image(600, 240, QImage::Format_RGB32);
    image.fill(Qt::red);
    picture = folder.filePath("ad.png");
    image.save(picture);
  }
  ~AdvertisingViewTest() override { DpiScale::setDpiForTesting(0); }

  // The columns and rows of the view's rendering that show the picture.
  QRect PictureArea(AdvertisingView& view) {
    // Rendering through grab needs no visible window. The rectangle starts null and grows to
    // enclose each red pixel, so it stays null when no picture is drawn.
    const QImage shot = view.grab().toImage();
    QRect area;
    for (int y = 0; y < shot.height(); ++y)
      for (int x = 0; x < shot.width(); ++x)
        if (shot.pixelColor(x, y) == QColor(Qt::red)) area |= QRect(x, y, 1, 1);
    return area;
  }

  QTemporaryDir folder;
  QString picture;
};

TEST_F(AdvertisingViewTest, FormStartsEmptyWithTheCloseButtonHidden) {
  AdvertisingView view;
  EXPECT_EQ(view.objectName(), "AdvertisingView");
  EXPECT_EQ(view.cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(view.toolTipDuration(), -1);
  EXPECT_EQ(view.windowTitle(), "");
  EXPECT_EQ(view.adLink(), "");
  auto* close = view.findChild<QPushButton*>("pushButton_close");
  ASSERT_NE(close, nullptr);
  // The view itself is never shown here, so isVisible would be false for any child. isHidden tells
  // whether the button was hidden on its own account.
  EXPECT_TRUE(close->isHidden());
  EXPECT_EQ(close->focusPolicy(), Qt::NoFocus);

  QSignalSpy closed(&view, &AdvertisingView::sig_closeClicked);
  close->show();
  close->click();
  EXPECT_EQ(closed.count(), 1);
}

// At 96 dpi the margin is (760 - 600) / 2 = 80. At 120 dpi the picture grows to 750 by 300, which
// leaves (760 - 750) / 2 = 5. A view of another size does not stretch it.
TEST_F(AdvertisingViewTest, PictureIsCentredAndScaledOnlyForTheDpi) {
  const struct {
    int dpi;
    QSize widget;
    QRect shown;
  } cases[] = {
      {96, {760, 240}, {80, 0, 600, 240}},
      {120, {760, 300}, {5, 0, 750, 300}},
      {96, {500, 100}, {0, 0, 500, 100}},  // larger than the view: cut evenly on both sides
  };
  for (const auto& c : cases) {
    DpiScale::setDpiForTesting(c.dpi);
    AdvertisingView view;
    view.resize(c.widget);
    view.setAdImage(picture);
    EXPECT_EQ(PictureArea(view), c.shown) << c.dpi;
  }

  DpiScale::setDpiForTesting(96);
  AdvertisingView view;
  view.resize(760, 240);
  view.setAdImage(picture);
  // The resize comes after the picture is set, so its place must be worked out anew: (700 - 600) /
  // 2 = 50 and (300 - 240) / 2 = 30.
  view.resize(700, 300);
  EXPECT_EQ(PictureArea(view), QRect(50, 30, 600, 240));

  // A file that cannot be loaded clears the picture shown before.
  view.setAdImage(folder.filePath("missing.png"));
  EXPECT_TRUE(PictureArea(view).isNull());
}

// The catcher is made before any click, so that no address reaches a real browser.
TEST_F(AdvertisingViewTest, ReleaseOfAnyButtonOpensOnlyAWebLink) {
  BrowserCatcher browser;
  AdvertisingView view;
  view.resize(300, 100);
  view.setAdImage(picture);

  // Without a link a click does nothing.
  QTest::mouseClick(&view, Qt::LeftButton);
  EXPECT_TRUE(browser.opened.isEmpty());

  for (const QString link : {"file:///etc/passwd", "javascript:alert(1)", "quarlo://run"}) {
    view.setAdLink(link);
    QTest::mouseClick(&view, Qt::LeftButton);
  }
  EXPECT_TRUE(browser.opened.isEmpty());

  view.setAdLink("http://ad.example/offer.htm?soft=oak_client");
  // Press and release are sent apart to show that the release opens the link, and the right button
  // shows that any button will do.
  QTest::mousePress(&view, Qt::RightButton, Qt::NoModifier, QPoint(2, 2));
  EXPECT_TRUE(browser.opened.isEmpty());
  QTest::mouseRelease(&view, Qt::RightButton, Qt::NoModifier, QPoint(2, 2));
  EXPECT_EQ(browser.opened, QStringList({"http://ad.example/offer.htm?soft=oak_client"}));
}

}  // namespace
