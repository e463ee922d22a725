// The update dialog against the local server: its states, layouts, title and history address.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBrowser>
#include <QTranslator>
#include <QUrl>

#include <memory>

#include "liveUpdate/app_globals.h"
#include "liveUpdate/liveupdatedlg.h"
#include "liveUpdate/update_table_view.h"
#include "liveupdate/liveupdate_fixture.h"
#include "tavcommon/run_config.h"
#include "tavmfc/desktop.h"
#include "tavmfc/dpiscale.h"
#include "tavmfc/qshadowwnd.h"

namespace {

const char kChecking[] = "Checking for new version(s), please wait......";

class DialogTest : public ::testing::Test, public DialogUnderTest {
 protected:
  DialogTest() {
    EnsureApplication();
    DpiScale::setDpiForTesting(96);
    // A screen with room for the tallest layout at 144 dpi.
    Desktop::setAvailableGeometryForTesting(QRect(0, 0, 1920, 1200));
    ApplySkinStrings(SkinFor("white"));
    machine.AddProduct("Quarlo Video Converter", "50", "12.0.3.4");
  }
  ~DialogTest() override {
    // The dialog goes first, while the configuration and server it uses still exist. The density
    // and screen overrides outlive the fixture, so they are reset for the next test.
    dialog.reset();
    DpiScale::setDpiForTesting(0);
    Desktop::setAvailableGeometryForTesting(QRect());
  }

  // Creates the dialog (which starts checking) and waits until the check has ended.
  void Open(const std::string& attributes = "") {
    // Replacing config destroys the previous one, whose raw pointer an earlier dialog was given. A
    // test that opens twice must therefore reset the dialog before it calls Open again.
    config = std::make_unique<RunConfig>(machine.WriteRunConfig(attributes));
    ASSERT_TRUE(config->Load());
    dialog = std::make_unique<LiveUpdateDlg>(config.get());
    // No events are processed between the constructor and these two checks, so they see the state
    // in which the dialog starts.
    EXPECT_EQ(Label("label_bottomTips")->text(), kChecking);
    EXPECT_TRUE(Visible("progressBar"));
    // Any other text ends the wait, so new version, up to date and failure all count as the end of
    // the check; the test must look at which one came. A failed ASSERT leaves only Open, not the
    // calling test.
    ASSERT_TRUE(WaitFor([this] { return Label("label_bottomTips")->text() != kChecking; }));
  }

  // The title of the top-level window; on an X server, as the window system has it (WM_NAME).
  QString WindowName() {
    QShadowWnd* frame = dialog->shadowWindow();
    if (QGuiApplication::platformName() != "xcb") return frame->windowTitle();
    frame->show();
    QProcess xdotool;
    xdotool.start("xdotool", {"getwindowname", QString::number(frame->winId())});
    EXPECT_TRUE(xdotool.waitForFinished());
    return QString::fromUtf8(xdotool.readAllStandardOutput()).trimmed();
  }
  // Shown as far as the dialog is concerned (the window itself may be hidden).
  bool Visible(const char* name) { return !Child(name)->isHidden(); }
  void Press(const char* name) { Child<QPushButton>(name)->click(); }

  UpdaterMachine machine;
};

TEST_F(DialogTest, NewVersionState) {
  machine.ServeNewVersion("12035");
  Open();
  EXPECT_EQ(Label("label_title")->text(), "Quarlo Updater");
  EXPECT_EQ(Label("label_topTips")->text(), "New versions of product(s) detected.");
  EXPECT_EQ(Label("label_bottomTips")->text(), "Would you like to update now?");
  for (const char* shown : {"label_iconOK", "label_topTips", "label_bottomTips", "widget_whatIsNewNew",
                            "tableView_update", "widgetBottom", "pushButton_updateNow", "pushButton_cancel"})
    EXPECT_TRUE(Visible(shown)) << shown;
  for (const char* hidden : {"label_iconWarning", "progressBar", "pushButton_tipRetry", "pushButton_tipOK",
                             "pushButton_tipCancel", "widget_productsRecommend", "widget_adContain",
                             "pushButton_restart", "widget_whatsnew"})
    EXPECT_FALSE(Visible(hidden)) << hidden;
  EXPECT_EQ(dialog->height(), 480);  // softwareWithAD without an advertisement
  EXPECT_TRUE(dialog->shadowWindow()->isVisible());

  auto* table = Child<UpdateTableView>("tableView_update");
  // Fatal on a mismatch, because the lines below read row 0.
  ASSERT_EQ(table->model()->rowCount(), 1);
  EXPECT_EQ(table->model()->index(0, 0).data().toString(), "Quarlo Video Converter");
  EXPECT_EQ(table->model()->index(0, 2).data().toString(), "12.0.3.5");
  EXPECT_TRUE(Child<QTextBrowser>("textBrowser")->toHtml().contains("Version 12035"));
}

TEST_F(DialogTest, WhatsNewOpensTheSelectedProductsHistory) {
  // The run configuration names only product 50; the switch makes the check cover product 92 as
  // well.
  machine.SetTestSwitch();
  machine.AddProduct("Quarlo Photo Studio", "92", "3.0.0.1");
  machine.ServeLatest(R"({"status":0,"50":{"version":"12035"},"92":{"version":"3002"}})");
  machine.ServeUpdateInfo(UpdateInfoXml("1.0", "<line>New</line>"));
  BrowserCatcher browser;
  Open();
  // Nothing is selected yet, so the first row decides. That is product 92, although it was added
  // after 50.
  Press("pushButtonWhatNew");
  const std::string base = machine.server.Url("/history.html?client_id=");
  ASSERT_EQ(browser.opened.size(), 1);
  EXPECT_EQ(browser.opened[0].toStdString(),
            base + "92&soft=fir_client&ad=fir_client_history&ver=3.0.0.1");  // first listed row

  // The table's own signal stands for a click on product 50's row. The next address must change
  // its id, its soft and ad names and its version, and the version is the installed one, not the
  // one on offer.
  emit Child<UpdateTableView>("tableView_update")->sig_itemClicked("50");
  Press("pushButtonWhatNew");
  EXPECT_EQ(browser.opened[1].toStdString(), base + "50&soft=oak_client&ad=oak_client_history&ver=12.0.3.4");
  EXPECT_TRUE(Label("label_more")->text().contains("View More History..."));
}

TEST_F(DialogTest, UpToDateStateListsTheCheckedProducts) {
  machine.ServeLatest(R"({"status":0,"50":{"version":"12034"}})");
  Open();
  EXPECT_EQ(Label("label_bottomTips")->text(),
            "The current installed product (Quarlo Video Converter 12.0.3.4) is up to date.");
  for (const char* shown : {"label_iconOK", "pushButton_tipOK"}) EXPECT_TRUE(Visible(shown)) << shown;
  for (const char* hidden : {"label_iconWarning", "label_topTips", "progressBar", "pushButton_tipCancel",
                             "pushButton_tipRetry", "tableView_update", "widgetBottom"})
    EXPECT_FALSE(Visible(hidden)) << hidden;
  EXPECT_EQ(dialog->height(), 150);

  dialog.reset();
  machine.RemoveProducts();
  machine.ServeLatest(R"({"status":0})");
  Open();
  // With no product to name, the brackets go together with the text inside them.
  EXPECT_EQ(Label("label_bottomTips")->text(), "The current installed product is up to date.");
}

TEST_F(DialogTest, FailedCheckOffersRetryWhichStartsAfresh) {
  machine.ServeLatest("not json");
  Open();
  EXPECT_EQ(Label("label_bottomTips")->text(),
            "Failure checking for new version(s), please check your network connection and try again.");
  for (const char* shown : {"label_iconWarning", "pushButton_tipRetry", "pushButton_tipCancel"})
    EXPECT_TRUE(Visible(shown)) << shown;
  for (const char* hidden : {"label_iconOK", "label_topTips", "progressBar", "pushButton_tipOK"})
    EXPECT_FALSE(Visible(hidden)) << hidden;
  // The installed product is listed even though the answer could not be read, so the retry has an
  // old entry to clear.
  EXPECT_EQ(dialog->m_mapUpdateItems.keys(), QStringList{"50"});

  // The product has gone by the retry: a list kept from the first check would still hold it.
  machine.RemoveProducts();
  machine.ServeLatest(R"({"status":0})");
  Press("pushButton_tipRetry");
  // Checked before any event is processed: the click itself must put the dialog back into its
  // checking state.
  EXPECT_EQ(Label("label_bottomTips")->text(), kChecking);
  ASSERT_TRUE(WaitFor([this] { return Label("label_bottomTips")->text() != kChecking; }));
  EXPECT_TRUE(dialog->m_mapUpdateItems.isEmpty());
  EXPECT_EQ(Label("label_bottomTips")->text(), "The current installed product is up to date.");
}

TEST_F(DialogTest, LayoutHeightsFollowTheScale) {
  // Replaces the constructor's 96 before the dialog exists. At 144 dpi the factor is 1.5, so the
  // tips height of 150 becomes 225 and the 480 of softwareWithAD becomes 720.
  DpiScale::setDpiForTesting(144);
  machine.ServeLatest(R"({"status":0,"50":{"version":"12034"}})");
  Open();
  EXPECT_EQ(dialog->height(), 225);  // tips
  dialog->slot_setWindgetsShowHideStatus_softwares();
  EXPECT_EQ(dialog->height(), 1035);
  dialog->slot_setWindgetsShowHideStatus_tipsWithAD();
  EXPECT_EQ(dialog->height(), 690);
  dialog->slot_setWindgetsShowHideStatus_softwareWithAD();
  EXPECT_EQ(dialog->height(), 720);
  // The same dialog is kept: the layout slot must read the scale on each call. The factor is now
  // 1.25, and 690 * 1.25 = 862.5 is expected as 862, with the fraction dropped.
  DpiScale::setDpiForTesting(120);
  dialog->slot_setWindgetsShowHideStatus_softwares();
  EXPECT_EQ(dialog->height(), 862);
}

TEST_F(DialogTest, TitleFollowsTheBrand) {
  const struct {
    const char* attributes;
    const char* title;
    const char* storedBrand;
  } cases[] = {
      {R"( client_type="1041")", "Lumora Labs Updater", "lumora"},
      {R"( brand_name="ketrix")", "KETRIX Updater", "ketrix"},
      {R"( brand_display_name="Acme Tools")", "Acme Tools Updater", "quarlo"},
  };
  machine.ServeLatest("not json");
  for (const auto& c : cases) {
    Open(c.attributes);
    EXPECT_EQ(Label("label_title")->text(), c.title);
    EXPECT_EQ(config->brand_name, c.storedBrand);
    EXPECT_EQ(WindowName(), c.title);
    dialog.reset();
  }
  // Translated as the dialog's texts are.
  QTranslator german;
  ASSERT_TRUE(german.load(":/liveUpdate/resources/QLanguage/update_GER.qm"));
  qApp->installTranslator(&german);
  config = std::make_unique<RunConfig>(machine.WriteRunConfig());
  ASSERT_TRUE(config->Load());
  dialog = std::make_unique<LiveUpdateDlg>(config.get());
  EXPECT_EQ(WindowName(), "Quarlo-Aktualisierung");
  dialog.reset();
  qApp->removeTranslator(&german);
}

TEST_F(DialogTest, WorkerStatusReachesTheTable) {
  machine.ServeNewVersion("12035");
  Open();
  // The table is read right after the emit with no events in between, so the status has to arrive
  // synchronously.
  emit dialog->sig_updateUiStatus("50", StatusFailed);
  auto* table = Child<UpdateTableView>("tableView_update");
  EXPECT_EQ(table->model()->index(0, 4).data(StatusRole).toInt(), StatusFailed);

  // Every product finished but one failed: "Update Now" comes back; all succeeded: "Close".
  dialog->m_mapUpdateItems.find("50")->nState = 2;
  // Only nState has been changed so far; without bSucceeded the finished product counts as failed.
  dialog->slot_updateFinishStatus();
  EXPECT_TRUE(Visible("pushButton_updateNow"));
  dialog->m_mapUpdateItems.find("50")->bSucceeded = true;
  dialog->slot_updateFinishStatus();
  EXPECT_FALSE(Visible("pushButton_updateNow"));
  EXPECT_EQ(Child<QPushButton>("pushButton_cancel")->text(), "Close");
}

}  // namespace
