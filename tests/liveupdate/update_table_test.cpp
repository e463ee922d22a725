// The product table: rows, sizes, progress, column widths and the mouse rules.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QStandardItemModel>

#include "liveUpdate/app_globals.h"
#include "liveUpdate/update_item_info.h"
#include "liveUpdate/update_table_view.h"
#include "liveupdate/liveupdate_fixture.h"
#include "tavmfc/dpiscale.h"

namespace {

// Builds a minimal product for the tests. The id isn't part of it: the caller gives it as the key
// when inserting into an UpdateItemMap. With hasNewVersion false the product gets no row in the
// table.
UpdateItemInfo Product(const QString& name, bool hasNewVersion = true) {
  UpdateItemInfo item;
  item.strName = name;
  item.strCurVersion = "1.0.0.0";
  item.strNewVersion = "1.0.0.1";
  item.bHasNewVersion = hasNewVersion;
  return item;
}

// Every test starts at 96 DPI with the white skin and an 800 by 400 table that isn't shown yet.
// Tests that depend on real widths or on the mouse call show() first, then Fill.
class UpdateTableTest : public ::testing::Test {
 protected:
  // The member table is already constructed when this body sets the DPI, so tests of another DPI
  // set it first and then build a view of their own.
  UpdateTableTest() {
    DpiScale::setDpiForTesting(96);
    ApplySkinStrings(SkinFor("white"));
    table.resize(800, 400);
  }
  // The DPI value is shared by the whole process; putting it back to 0 keeps one test's 96 or 144
  // from reaching the next.
  ~UpdateTableTest() override { DpiScale::setDpiForTesting(0); }

  void Fill(const QStringList& ids) {
    UpdateItemMap products;
    for (const QString& id : ids) products.insert(id, Product("Product " + id));
    table.setProducts(products);
    // The condition is never true, so the wait always runs its full time.
    WaitFor([] { return false; }, 50);  // lets the view lay its rows out
  }
  QStandardItemModel* Model() { return static_cast<QStandardItemModel*>(table.model()); }
  QString Text(int row, int column) { return Model()->index(row, column).data().toString(); }
  QVariant Data(int row, int column, int role) { return Model()->index(row, column).data(role); }

  // Press and release (or move) over the middle of a cell, as the view hands them to the delegate.
  void Mouse(QEvent::Type type, int row, int column) {
    // Needs a laid-out, visible cell: visualRect is empty for a hidden column, so tests that use
    // column 4 call addProducts beforehand.
    const QPoint at = table.visualRect(Model()->index(row, column)).center();
    // The last button argument is the set still held down, which is why a release or a move passes
    // NoButton there while a press passes LeftButton.
    QMouseEvent event(type, at, table.viewport()->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease || type == QEvent::MouseMove ? Qt::NoButton
                                                                                      : Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(table.viewport(), &event);
  }
  void Click(int row, int column) {
    Mouse(QEvent::MouseButtonPress, row, column);
    Mouse(QEvent::MouseButtonRelease, row, column);
  }

  // Must stay declared before the table: members are built in this order and destroyed in reverse,
  // and a widget may only exist while the application object does.
  ApplicationGuard app;
  UpdateTableView table;
};

TEST_F(UpdateTableTest, RowsKeepTheCollectionOrderAndFirstRowIsAnnounced) {
  // The spy is attached before setProducts because the first row is announced during that call,
  // not later from the event loop.
  QSignalSpy clicked(&table, &UpdateTableView::sig_itemClicked);
  UpdateItemMap products;
  // The ids 9, 10, 2 are in neither numeric nor alphabetical order, so a sorted container would
  // fail the row checks below.
  products.insert("9", Product("Nine"));
  products.insert("10", Product("Ten"));
  products.insert("4", Product("Not new", false));
  products.insert("2", Product("Two"));
  table.setProducts(products);
  ASSERT_EQ(Model()->rowCount(), 3);
  EXPECT_EQ(Text(0, 0), "Nine");
  EXPECT_EQ(Text(1, 0), "Ten");
  EXPECT_EQ(Text(2, 0), "Two");
  EXPECT_EQ(Text(0, 3), "------");
  EXPECT_EQ(Data(0, 4, StatusRole).toInt(), StatusAvailable);
  ASSERT_EQ(clicked.count(), 1);
  EXPECT_EQ(clicked.at(0).at(0).toString(), "9");
  EXPECT_TRUE(table.isColumnHidden(4));

  // An empty collection removes the rows and announces nothing, so the count stays at the 1 from
  // the first call.
  table.setProducts(UpdateItemMap());
  EXPECT_EQ(Model()->rowCount(), 0);
  EXPECT_EQ(clicked.count(), 1);
}

TEST_F(UpdateTableTest, SizesAndProgress) {
  Fill({"50"});
  table.setItemStatus("50", StatusDownloading);
  // 1572864 / 1048576 gives 1.5 MB and 3145728 / 1048576 gives 3.0 MB. The fraction 0.5 is stored
  // in all five columns, so any cell of the row can be asked for it.
  table.setItemProgress("50", 1572864, 3145728);
  EXPECT_EQ(Text(0, 3), "1.5 MB / 3.0 MB");
  for (int column = 0; column < 5; ++column) EXPECT_DOUBLE_EQ(Data(0, column, FractionRole).toDouble(), 0.5);
  // Each size picks its own unit: 536870912 bytes is still 512 MB, while 1073741824 is exactly 1
  // GB.
  table.setItemProgress("50", 536870912, 1073741824);
  EXPECT_EQ(Text(0, 3), "512.0 MB / 1.0 GB");

  // No total: the sizes are shown and the progress stays empty.
  table.setItemProgress("50", 1024, 0);
  EXPECT_EQ(Text(0, 3), "1.0 KB / 0.0 Byte");
  EXPECT_DOUBLE_EQ(Data(0, 0, FractionRole).toDouble(), 0.0);
  // A download that has not started knows no size yet: the placeholder stays.
  table.setItemProgress("50", 0, 0);
  EXPECT_EQ(Text(0, 3), "------");

  // A unit starts at exactly 1024 of the one below: 512 stays in Byte, 1536 becomes 1.5 KB and
  // 1048576 becomes 1.0 MB.
  const std::pair<quint64, const char*> sizes[] = {
      {512, "512.0 Byte"}, {1536, "1.5 KB"}, {1048576, "1.0 MB"}, {3221225472ull, "3.0 GB"}, {0, "0.0 Byte"}};
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(UpdateTableView::formatSize(bytes), text);
}

TEST_F(UpdateTableTest, UpdatesFindTheFirstRowWhoseIdStartsWithTheGivenOne) {
  // "ab" is a prefix of "abc", which comes first, so both updates land on row 0 although row 1 has
  // exactly that id. Row order decides, not the better match.
  Fill({"abc", "ab"});
  table.setItemStatus("ab", StatusFailed);
  table.setItemProgress("ab", 1, 2);
  EXPECT_EQ(Data(0, 4, StatusRole).toInt(), StatusFailed);
  EXPECT_EQ(Data(1, 4, StatusRole).toInt(), StatusAvailable);
  EXPECT_EQ(Text(1, 3), "------");

  table.setItemStatus("zz", StatusFailed);  // no row: nothing changes
  EXPECT_EQ(Data(1, 4, StatusRole).toInt(), StatusAvailable);
}

TEST_F(UpdateTableTest, ColumnWidthsAt800Pixels) {
  // A small font: every text fits the proportional widths.
  QFont small = table.font();
  small.setPixelSize(8);
  table.setFont(small);
  table.horizontalHeader()->setFont(small);
  table.show();
  Fill({"50"});
  ASSERT_TRUE(WaitFor([&] { return table.columnWidth(0) == 236; }));
  EXPECT_EQ(table.columnWidth(1), 184);
  EXPECT_EQ(table.columnWidth(2), 184);

  // An empty map adds no row but still switches to the update layout: column 1 gives way to column
  // 4, so four columns stay visible and the widths of 236 and 184 hold.
  table.addProducts(UpdateItemMap());
  ASSERT_TRUE(WaitFor([&] { return table.isColumnHidden(1) && !table.isColumnHidden(4); }));
  WaitFor([] { return false; }, 50);
  EXPECT_EQ(table.columnWidth(0), 236);
  EXPECT_EQ(table.columnWidth(2), 184);
  EXPECT_EQ(table.columnWidth(3), 184);
  EXPECT_EQ(Model()->headerData(2, Qt::Horizontal).toString(), "Version");

  table.setColumnHidden(1, false);
  // With five columns visible the shares shrink to 200 and 148. The one extra pixel makes the
  // resize a real one.
  table.resize(801, 400);
  WaitFor([] { return false; }, 50);
  EXPECT_EQ(table.columnWidth(0), 200);
  EXPECT_EQ(table.columnWidth(1), 148);
  EXPECT_EQ(table.columnWidth(3), 148);
}

TEST_F(UpdateTableTest, SizeAndStatusColumnsShowTheirWholeTexts) {
  // The widest texts the two columns can hold, in the skins' font at the dialog's table width,
  // where the proportional widths would cut them: the columns take the room from the others and
  // the table stays as wide as its viewport.
  for (const int dpi : {96, 120, 144}) {
    SCOPED_TRACE(dpi);
    DpiScale::setDpiForTesting(dpi);
    UpdateTableView view;
    QFont font = view.font();
    font.setPixelSize(DpiScale::scaled(14));
    view.setFont(font);
    view.horizontalHeader()->setFont(font);
    view.resize(DpiScale::scaled(760), DpiScale::scaled(300));
    view.show();
    UpdateItemMap products;
    products.insert("50", Product("Quarlo Video Converter"));
    view.setProducts(products);
    view.addProducts(UpdateItemMap());
    auto* model = static_cast<QStandardItemModel*>(view.model());
    // 1023 is the last value before the unit changes to KB, so it gives the longest text in Byte.
    view.setItemProgress("50", 1023, 1023);
    model->item(0, 4)->setData(StatusDownloading, StatusRole);
    model->item(0, 4)->setData(1.0, FractionRole);
    WaitFor([] { return false; }, 50);

    const QFontMetrics metrics(font);
    const int inset = DpiScale::scaled(15);
    const QString widestSize = "1023.9 Byte / 1023.9 Byte";
    EXPECT_GE(view.columnWidth(3) - inset, metrics.horizontalAdvance(widestSize));
    EXPECT_GE(view.columnWidth(4) - inset, metrics.horizontalAdvance("Downloading 100%..."));
    const QString size = model->item(0, 3)->text();
    EXPECT_EQ(size, "1023.0 Byte / 1023.0 Byte");
    EXPECT_EQ(metrics.elidedText(size, Qt::ElideRight, view.columnWidth(3) - inset), size);
    int total = 0;
    // Hidden columns count as 0. A total equal to the viewport width means neither a gap nor a
    // horizontal scroll bar.
    for (int column = 0; column < 5; ++column) total += view.isColumnHidden(column) ? 0 : view.columnWidth(column);
    EXPECT_EQ(total, view.viewport()->width());
  }
}

TEST_F(UpdateTableTest, ScaledLengthsAt144Dpi) {
  DpiScale::setDpiForTesting(144);
  UpdateTableView scaled;
  Fill({"50"});
  UpdateItemMap products;
  products.insert("50", Product("Fifty"));
  scaled.setProducts(products);
  EXPECT_EQ(scaled.verticalHeader()->defaultSectionSize(), 72);
  EXPECT_EQ(scaled.horizontalHeader()->height(), 72);
  // The smallest table shows the header and one whole row.
  EXPECT_EQ(scaled.heightForRows(3) - scaled.heightForRows(1), 144);
  EXPECT_EQ(scaled.minimumHeight(), scaled.heightForRows(1));
  EXPECT_GE(scaled.minimumHeight(), 144);
}

TEST_F(UpdateTableTest, ReleaseOnUpdateAsksForTheUpdateAfterTheRowClick) {
  table.show();
  Fill({"50", "51"});
  table.addProducts(UpdateItemMap());  // the update layout shows the Status column
  WaitFor([] { return false; }, 50);
  table.setItemProgress("51", 1, 2);
  QStringList order;
  // Both signals write to one list, which shows their relative order; two separate spies could
  // not.
  QObject::connect(&table, &UpdateTableView::sig_itemClicked, [&](const QString& id) { order << "item " + id; });
  QObject::connect(&table, &UpdateTableView::sig_updateClicked, [&](const QString& id) { order << "update " + id; });
  order.clear();

  Click(1, 4);
  EXPECT_TRUE(order.isEmpty());  // both arrive after the event has been handled
  ASSERT_TRUE(WaitFor([&] { return order.size() == 2; }));
  EXPECT_EQ(order, (QStringList{"item 51", "update 51"}));
  EXPECT_EQ(Text(1, 3), "------");
  EXPECT_DOUBLE_EQ(Data(1, 4, FractionRole).toDouble(), 0.0);
  EXPECT_DOUBLE_EQ(Data(1, 0, FractionRole).toDouble(), 0.5);  // the line stays until new progress

  // Waiting rows only report the click; so do other columns.
  order.clear();
  table.setItemStatus("50", StatusWaiting);
  Click(0, 4);
  Click(0, 2);
  // Waits a fixed time instead of for two entries, since a wrong "update 50" could still arrive
  // after the second one.
  WaitFor([] { return false; }, 50);
  EXPECT_EQ(order, (QStringList{"item 50", "item 50"}));

  // A failed row can be retried.
  order.clear();
  table.setItemStatus("50", StatusFailed);
  Click(0, 4);
  ASSERT_TRUE(WaitFor([&] { return order.size() == 2; }));
  EXPECT_EQ(order, (QStringList{"item 50", "update 50"}));
}

TEST_F(UpdateTableTest, PressAndReleaseOnDifferentRowsIsNoClick) {
  table.show();
  Fill({"50", "51"});
  // Attached after Fill, so the announcement of the first row isn't counted.
  QSignalSpy clicked(&table, &UpdateTableView::sig_itemClicked);
  Mouse(QEvent::MouseButtonPress, 0, 0);
  Mouse(QEvent::MouseButtonRelease, 1, 0);
  WaitFor([] { return false; }, 50);
  EXPECT_EQ(clicked.count(), 0);
}

TEST_F(UpdateTableTest, PointingHandOnlyOverAnUpdateCell) {
  table.show();
  Fill({"50", "51"});
  table.addProducts(UpdateItemMap());
  // A failed row can be retried by a click, yet it doesn't get the pointing hand; only the
  // available row does.
  table.setItemStatus("51", StatusFailed);
  WaitFor([] { return false; }, 50);
  Mouse(QEvent::MouseMove, 0, 4);
  EXPECT_EQ(table.cursor().shape(), Qt::PointingHandCursor);
  Mouse(QEvent::MouseMove, 0, 2);
  EXPECT_EQ(table.cursor().shape(), Qt::ArrowCursor);
  // Brings the hand back first, so the arrow expected next comes from the move to row 1 and isn't
  // left over from column 2.
  Mouse(QEvent::MouseMove, 0, 4);
  Mouse(QEvent::MouseMove, 1, 4);
  EXPECT_EQ(table.cursor().shape(), Qt::ArrowCursor);
}

TEST_F(UpdateTableTest, PaintsHighlightAndProgressLine) {
  ApplySkinStrings(SkinFor("golden"));
  table.show();
  Fill({"50", "51"});
  table.setItemStatus("51", StatusDownloading);
  // 1 of 2 fills half the line, so the pixel at a quarter of the width must have the line's colour
  // and the one at three quarters must not.
  table.setItemProgress("51", 1, 2);
  Click(0, 1);
  WaitFor([] { return false; }, 50);

  const QImage image = table.viewport()->grab().toImage();
  const QRect first = table.visualRect(Model()->index(0, 0));
  const QRect second = table.visualRect(Model()->index(1, 0));
  EXPECT_EQ(image.pixelColor(first.left() + 4, first.top() + 4), QColor("#2e2d27"));
  EXPECT_NE(image.pixelColor(second.left() + 4, second.top() + 4), QColor("#2e2d27"));
  // QRect::bottom() is the last pixel row inside the rectangle, so this samples the row just above
  // it.
  const int lineY = second.bottom() - 1;
  EXPECT_EQ(image.pixelColor(image.width() / 4, lineY), QColor("#005bfd"));
  EXPECT_NE(image.pixelColor(image.width() * 3 / 4, lineY), QColor("#005bfd"));
  EXPECT_NE(image.pixelColor(0, first.bottom() - 1), QColor("#005bfd"));  // no progress, no dot
}

}  // namespace
