// The update dialog on screens of several sizes and densities, with the skin's style sheet: the
// table shows whole rows only, leaves no blank space under a table that scrolls, and the dialog
// with its buttons stays on the screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTranslator>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "liveUpdate/advertising_view.h"
#include "liveUpdate/app_globals.h"
#include "liveUpdate/liveupdatedlg.h"
#include "liveUpdate/update_item_info.h"
#include "liveUpdate/update_table_view.h"
#include "liveupdate/liveupdate_fixture.h"
#include "tavcommon/run_config.h"
#include "tavmfc/desktop.h"
#include "tavmfc/dpiscale.h"
#include "tavmfc/qshadowwnd.h"
#include "tavmfc/qstylesheetloader.h"

namespace {

// The three layouts that show the table, in the order a run reaches them.
enum class Layout { Check, CheckWithRecommendations, UpdateWithAdvertisement };

const char* Name(Layout layout) {
  switch (layout) {
    case Layout::Check:
      return "check";
    case Layout::CheckWithRecommendations:
      return "check with recommendations";
    case Layout::UpdateWithAdvertisement:
      return "update with advertisement";
  }
  return "";
}

class DialogGeometryTest : public ::testing::Test {
 protected:
  DialogGeometryTest() {
    EnsureApplication();
    ApplySkinStrings(SkinFor("white"));
    machine.SetTestSwitch();
  }
  ~DialogGeometryTest() override {
    dialog.reset();
    qApp->setStyleSheet(QString());
    DpiScale::setDpiForTesting(0);
    Desktop::setAvailableGeometryForTesting(QRect());
  }

  // A dialog at this density that has found `rows` products with new versions.
  void Open(int rows, int dpi) {
    dialog.reset();
    DpiScale::setDpiForTesting(dpi);
    ASSERT_TRUE(QStyleSheetLoader().loadStyleSheet(":/liveUpdate/resources/style_white.css"));
    machine.RemoveProducts();
    std::string latest = R"({"status":0)";
    for (int i = 0; i < rows; ++i) {
      const std::string cid = std::to_string(70 + i);
      machine.AddProduct("Quarlo Product " + cid, cid, "1.0.0.0");
      latest += ",\"" + cid + R"(":{"version":"1001"})";
    }
    machine.ServeLatest(latest + "}");
    machine.ServeUpdateInfo(UpdateInfoXml("1.0", "<line>New</line>"));
    config = std::make_unique<RunConfig>(machine.WriteRunConfig());
    ASSERT_TRUE(config->Load());
    dialog = std::make_unique<LiveUpdateDlg>(config.get());
    ASSERT_TRUE(WaitFor([this, rows] {
      return Table()->rowCount() == rows && dialog->shadowWindow()->isVisible();
    }));
  }

  void Apply(Layout layout) {
    switch (layout) {
      case Layout::Check:
        dialog->slot_setWindgetsShowHideStatus_softwareWithAD();
        break;
      case Layout::CheckWithRecommendations:
        dialog->slot_setWindgetsShowHideStatus_softwares();
        break;
      case Layout::UpdateWithAdvertisement:
        dialog->findChild<AdvertisingView*>("widget_ad")->setAdLink("http://ad.example/");
        Table()->addProducts(UpdateItemMap());
        dialog->findChild<QWidget*>("widget_whatIsNewNew")->hide();
        dialog->slot_setWindgetsShowHideStatus_softwareWithAD();
        break;
    }
    WaitFor([] { return false; }, 30);  // lets the layouts settle
  }

  UpdateTableView* Table() { return dialog->findChild<UpdateTableView*>("tableView_update"); }

  // Everything the issue asks of one layout on one screen.
  void ExpectFits(const QRect& screen, Layout layout) {
    SCOPED_TRACE(Name(layout));
    QShadowWnd* frame = dialog->shadowWindow();
    EXPECT_TRUE(screen.contains(frame->geometry()))
        << "frame " << frame->x() << "," << frame->y() << " " << frame->width() << "x"
        << frame->height();
    const QRect dialogOnScreen(dialog->mapToGlobal(QPoint(0, 0)), dialog->size());
    EXPECT_TRUE(screen.contains(dialogOnScreen));
    for (const char* name : {"pushButton_updateNow", "pushButton_cancel"}) {
      const QPushButton* button = dialog->findChild<QPushButton*>(name);
      ASSERT_NE(button, nullptr);
      if (!button->isVisibleTo(dialog.get())) continue;
      const QRect inDialog(button->mapTo(dialog.get(), QPoint(0, 0)), button->size());
      EXPECT_TRUE(dialog->rect().contains(inDialog)) << name;
      EXPECT_TRUE(screen.contains(inDialog.translated(dialogOnScreen.topLeft()))) << name;
    }

    UpdateTableView* table = Table();
    const int rowHeight = table->verticalHeader()->defaultSectionSize();
    const int shownHeight = table->viewport()->height();
    const int rows = table->rowCount();
    EXPECT_EQ(shownHeight % rowHeight, 0)
        << "a row is cut: viewport " << shownHeight << ", rows of " << rowHeight;
    const int whole = shownHeight / rowHeight;
    EXPECT_GE(whole, 1);
    EXPECT_LE(whole, rows) << "blank space under the rows";
    for (int row = 0; row < std::min(whole, rows); ++row) {
      const QRect cell = table->visualRect(table->model()->index(row, 0));
      EXPECT_TRUE(table->viewport()->rect().contains(cell)) << "row " << row;
    }
    // The table ends above the next area.
    const QWidget* bottom = dialog->findChild<QWidget*>("widgetBottom");
    EXPECT_LE(table->mapTo(dialog.get(), QPoint(0, table->height())).y(),
              bottom->mapTo(dialog.get(), QPoint()).y());
    if (whole < rows) {
      // It scrolls only because the screen has no more room: the dialog is as tall as the
      // screen allows and less than a row is left under the buttons.
      const QMargins margins = frame->frameMargins();
      EXPECT_EQ(dialog->height(), screen.height() - margins.top() - margins.bottom());
      const int below =
          dialog->height() - bottom->mapTo(dialog.get(), QPoint(0, bottom->height())).y();
      EXPECT_LT(below, rowHeight);
    }
  }

  UpdaterMachine machine;
  std::unique_ptr<RunConfig> config;
  std::unique_ptr<LiveUpdateDlg> dialog;
};

TEST_F(DialogGeometryTest, WholeRowsAndButtonsOnEveryScreen) {
  const struct {
    int rows;
    int dpi;
  } dialogs[] = {{1, 96}, {3, 96}, {6, 96}, {1, 144}, {3, 144}, {6, 144}, {3, 120}};
  const QRect screens[] = {
      QRect(0, 0, 1280, 1024), QRect(0, 0, 1366, 768),
      QRect(1366, 0, 1366, 728)};  // a laptop with a task bar, right of another
  for (const auto& d : dialogs) {
    SCOPED_TRACE(std::to_string(d.rows) + " rows at " + std::to_string(d.dpi) + " dpi");
    Open(d.rows, d.dpi);
    for (Layout layout :
         {Layout::Check, Layout::CheckWithRecommendations, Layout::UpdateWithAdvertisement}) {
      for (const QRect& screen : screens) {
        SCOPED_TRACE(std::to_string(screen.width()) + "x" + std::to_string(screen.height()));
        Desktop::setAvailableGeometryForTesting(screen);
        dialog->shadowWindow()->move(screen.topLeft() + QPoint(40, 300));
        Apply(layout);
        ExpectFits(screen, layout);
      }
    }
  }
}

// Each new size of the frame is centred again on the room of its screen (here right of another
// screen, below a top panel), from the small tip layout up to the tallest one. A new layout of
// the same size leaves a frame the person has moved where it is.
TEST_F(DialogGeometryTest, FrameIsCentredAgainAfterEachGrowth) {
  const QRect screen(1366, 24, 1280, 1000);
  Desktop::setAvailableGeometryForTesting(screen);
  Open(3, 96);
  QShadowWnd* frame = dialog->shadowWindow();
  auto expectCentred = [&](const char* step) {
    SCOPED_TRACE(step);
    const QRect placed = frame->geometry();
    EXPECT_TRUE(screen.contains(placed));
    EXPECT_LE(std::abs((placed.left() - screen.left()) - (screen.right() - placed.right())), 1);
    EXPECT_LE(std::abs((placed.top() - screen.top()) - (screen.bottom() - placed.bottom())), 1);
  };
  expectCentred("check");
  dialog->slot_setWindgetsShowHideStatus_tips();
  int height = frame->height();
  expectCentred("tips");
  for (Layout layout :
       {Layout::Check, Layout::CheckWithRecommendations, Layout::UpdateWithAdvertisement}) {
    Apply(layout);
    EXPECT_GT(frame->height(), height) << Name(layout);
    height = frame->height();
    expectCentred(Name(layout));
  }
  frame->move(screen.topLeft() + QPoint(30, 20));
  Apply(Layout::UpdateWithAdvertisement);
  EXPECT_EQ(frame->height(), height);
  EXPECT_EQ(frame->pos(), screen.topLeft() + QPoint(30, 20));
}

// While checking, the message's lowest glyphs stand clear of the progress bar below it, at
// every scale (read back from the painted tip area).
TEST_F(DialogGeometryTest, CheckingMessageStandsClearOfItsBar) {
  Desktop::setAvailableGeometryForTesting(QRect(0, 0, 1920, 1200));
  for (const int dpi : {96, 120, 144}) {
    SCOPED_TRACE(std::to_string(dpi) + " dpi");
    Open(1, dpi);
    // The checking layout, as a Retry starts it.
    auto* label = dialog->findChild<QLabel*>("label_bottomTips");
    QWidget* bar = dialog->findChild<QWidget*>("progressBar");
    dialog->findChild<QWidget*>("label_topTips")->hide();
    label->setText("Checking for new version(s), please wait......");
    bar->show();
    dialog->slot_setWindgetsShowHideStatus_tips();
    WaitFor([] { return false; }, 10);
    QWidget* tip = dialog->findChild<QWidget*>("widget_tip");
    const QImage image = tip->grab().toImage();
    const QRect text(label->mapTo(tip, QPoint()), label->size());
    const QRect groove(bar->mapTo(tip, QPoint()), bar->size());
    const QRgb background = image.pixel(text.left(), groove.top() - 1);
    int lowestGlyph = -1;
    for (int y = text.top(); y < groove.top(); ++y)
      for (int x = text.left(); x <= text.right(); ++x)
        if (image.pixel(x, y) != background) lowestGlyph = y;
    int barTop = -1;
    for (int y = groove.top(); y <= groove.bottom() && barTop < 0; ++y)
      if (image.pixel(groove.center().x(), y) != background) barTop = y;
    ASSERT_GE(lowestGlyph, 0);
    ASSERT_GE(barTop, 0);
    EXPECT_GE(barTop - lowestGlyph - 1, DpiScale::scaled(6))
        << "glyphs end at " << lowestGlyph << ", bar at " << barTop;
    EXPECT_TRUE(tip->rect().contains(groove));
  }
}

TEST_F(DialogGeometryTest, LayoutHeightsStayWhereTheRowsFit) {
  // One row at 96 dpi on a large screen: the dialog keeps the layout's height and the spare
  // height lies below the buttons, not under the table.
  Desktop::setAvailableGeometryForTesting(QRect(0, 0, 1920, 1200));
  Open(1, 96);
  Apply(Layout::Check);
  EXPECT_EQ(dialog->height(), 480);
  EXPECT_EQ(Table()->viewport()->height(), Table()->verticalHeader()->defaultSectionSize());
  Apply(Layout::CheckWithRecommendations);
  EXPECT_EQ(dialog->height(), 690);
  // Six rows need more than the check layout's 480: the dialog grows for them.
  Open(6, 96);
  Apply(Layout::Check);
  EXPECT_GT(dialog->height(), 480);
  EXPECT_EQ(Table()->viewport()->height(), 6 * Table()->verticalHeader()->defaultSectionSize());
}

TEST_F(DialogGeometryTest, TranslatedTextsFitAtEveryScale) {
  // Each message of the tip area in every language, beside the buttons its state shows: it
  // wraps within its own column, clear of the buttons, and every line of it is shown. The
  // table's Size and Status columns hold their widest texts.
  const char* const languages[] = {"BRA", "CHS", "CHT", "CSY", "ENU", "ESP", "FRA",
                                   "GER", "ITA", "JPN", "POL", "RUS", "SVE"};
  const struct {
    const char* text;
    std::vector<const char*> buttons;
  } messages[] = {
      {"Checking for new version(s), please wait......", {"pushButton_tipCancel"}},
      {"Failure checking for new version(s), please check your network connection and try again.",
       {"pushButton_tipRetry", "pushButton_tipCancel"}},
      {"The current installed product (%1) is up to date.", {"pushButton_tipOK"}},
      {"Updating the following product(s), please wait......", {}},
      {"Updating %1, please wait...", {}},
      {"Installing %1, please wait...", {}},
  };
  const char* const tipButtons[] = {"pushButton_tipRetry", "pushButton_tipCancel",
                                    "pushButton_tipOK"};
  Desktop::setAvailableGeometryForTesting(QRect(0, 0, 1920, 1200));
  for (const int dpi : {96, 120, 144}) {
    SCOPED_TRACE(std::to_string(dpi) + " dpi");
    Open(2, dpi);
    auto* label = dialog->findChild<QLabel*>("label_bottomTips");
    auto* tip = dialog->findChild<QWidget*>("widget_tip");
    dialog->findChild<QWidget*>("label_topTips")->hide();
    dialog->findChild<QWidget*>("progressBar")->hide();
    Apply(Layout::UpdateWithAdvertisement);
    for (const char* language : languages) {
      SCOPED_TRACE(language);
      QTranslator translator;
      ASSERT_TRUE(
          translator.load(QString(":/liveUpdate/resources/QLanguage/update_%1.qm").arg(language)));
      qApp->installTranslator(&translator);
      for (const auto& message : messages) {
        SCOPED_TRACE(message.text);
        for (const char* name : tipButtons) {
          const bool shown = std::find(message.buttons.begin(), message.buttons.end(),
                                       std::string(name)) != message.buttons.end();
          dialog->findChild<QWidget*>(name)->setVisible(shown);
        }
        QString text = QCoreApplication::translate("QApplication", message.text);
        if (text.contains("%1")) text = text.arg("Quarlo Video Converter 12.0.3.4");
        label->setText(text);
        WaitFor([] { return false; }, 10);
        const QRect shown(label->mapTo(tip, QPoint()), label->size());
        EXPECT_TRUE(tip->rect().contains(shown));
        EXPECT_LE(label->heightForWidth(label->width()), label->height()) << "lines are cut";
        for (const char* name : message.buttons) {
          const QWidget* button = dialog->findChild<QWidget*>(name);
          EXPECT_LE(shown.right() + DpiScale::scaled(15), button->mapTo(tip, QPoint()).x()) << name;
        }
      }

      // The table in its update layout: header and widest values of Size and Status.
      Table()->addProducts(UpdateItemMap());
      WaitFor([] { return false; }, 10);
      const QFontMetrics cells = Table()->fontMetrics();
      const QFontMetrics header = Table()->horizontalHeader()->fontMetrics();
      const int inset = DpiScale::scaled(15);
      const auto tr = [](const char* text) {
        return QCoreApplication::translate("QApplication", text);
      };
      EXPECT_GE(Table()->columnWidth(3) - inset,
                std::max(header.horizontalAdvance(tr("Size")),
                         cells.horizontalAdvance("1023.0 Byte / 1023.0 Byte")));
      int status = header.horizontalAdvance(tr("Status"));
      for (const char* text : {"Update", "Waiting", "Installing...", "Installed", "Up to date"})
        status = std::max(status, cells.horizontalAdvance(tr(text)));
      status = std::max(status, cells.horizontalAdvance(tr("Downloading %1%...").arg(100)));
      EXPECT_GE(Table()->columnWidth(4) - inset, status);
      qApp->removeTranslator(&translator);
    }
  }
}

}  // namespace
