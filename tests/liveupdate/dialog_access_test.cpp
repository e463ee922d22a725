// The update dialog for a person without a mouse: the first focus and Enter in every state, one
// Tab stop per control in reading order, and the table as one stop that the arrow keys move in.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTranslator>
#include <chrono>
#include <memory>
#include <string>

#include "liveUpdate/advertising_view.h"
#include "liveUpdate/app_globals.h"
#include "liveUpdate/data_statistics_manager.h"
#include "liveUpdate/liveupdatedlg.h"
#include "liveUpdate/update_table_view.h"
#include "liveupdate/liveupdate_fixture.h"
#include "tavcommon/run_config.h"
#include "tavmfc/desktop.h"
#include "tavmfc/dpiscale.h"
#include "tavmfc/qshadowwnd.h"

namespace {

const char kChecking[] = "Checking for new version(s), please wait......";

class DialogKeyboardTest : public ::testing::Test, public DialogUnderTest {
 protected:
  DialogKeyboardTest() {
    EnsureApplication();
    DpiScale::setDpiForTesting(96);
    Desktop::setAvailableGeometryForTesting(QRect(0, 0, 1920, 1200));
    ApplySkinStrings(SkinFor("white"));
    machine.SetTestSwitch();
    machine.AddProduct("Quarlo Video Converter", "50", "12.0.3.4");
    machine.AddProduct("Quarlo Photo Studio", "92", "3.0.0.1");
    // Every address the dialog may fetch is the local server's; the products' downloads fail.
    machine.ServeUpdateInfo(R"(<?xml version="1.0"?><update version="1.0"><cfg_download value=")" +
                            machine.server.Url("/missing.cfg") +
                            R"("/><changes>New</changes></update>)");
  }
  ~DialogKeyboardTest() override {
    dialog.reset();
    // The runs' records would stand at the head of the process's statistics queue, which
    // retries its first record until it is accepted, and hold up the next suite's.
    LiveUpdateDataStatisticsManager::Instance()->WaitForUpload();
    LiveUpdateDataStatisticsManager::Instance()->Shutdown(std::chrono::milliseconds(0));
    DpiScale::setDpiForTesting(0);
    Desktop::setAvailableGeometryForTesting(QRect());
  }

  void ServeNewVersions() {
    machine.ServeLatest(R"({"status":0,"50":{"version":"12035"},"92":{"version":"3002"}})");
  }
  void ServeRecommendations() {
    machine.server.SetResponse(
        "/update/recommend.php", 200,
        R"({"status":0,"data":[)"
        R"({"client_id":77,"name":"Quarlo Backup","version":"3000","page_link":"http://www.example/b.html","description":"Backups"},)"
        R"({"client_id":78,"name":"Quarlo Sync","version":"1000","page_link":"http://www.example/s.html","description":"Sync"}]})",
        "application/json");
  }

  // Creates the dialog, waits for the end of the check and makes its window the active one.
  void Open() {
    config = std::make_unique<RunConfig>(machine.WriteRunConfig());
    ASSERT_TRUE(config->Load());
    dialog = std::make_unique<LiveUpdateDlg>(config.get());
    EXPECT_EQ(FocusName(), "pushButton_tipCancel");
    // Every end of the check hides its progress bar, in every language.
    ASSERT_TRUE(WaitFor([this] { return Child("progressBar")->isHidden(); }));
    Activate();
  }
  void Activate() {
    QShadowWnd* frame = dialog->shadowWindow();
    frame->show();
    QApplication::setActiveWindow(frame);
    ASSERT_TRUE(WaitFor([frame] { return frame->isActiveWindow(); }));
  }

  // The control that has (or, while the window is inactive, will have) the focus.
  std::string FocusName() {
    const QWidget* focus = dialog->shadowWindow()->focusWidget();
    if (!focus) return "none";
    // A recommended product's controls carry their row's number.
    const QList<QCheckBox*> boxes = Child("widgetRecommend")->findChildren<QCheckBox*>();
    for (int row = 0; row < boxes.size(); ++row) {
      if (focus->parentWidget() == boxes[row]->parentWidget())
        return focus->objectName().toStdString() + " " + std::to_string(row + 1);
    }
    return focus->objectName().toStdString();
  }
  void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key), modifiers);
  }
  // The focus's stops from here on: `count` presses of Tab (or Shift+Tab).
  std::vector<std::string> Walk(int count, bool backwards = false) {
    std::vector<std::string> stops;
    for (int i = 0; i < count; ++i) {
      Key(backwards ? Qt::Key_Backtab : Qt::Key_Tab,
          backwards ? Qt::ShiftModifier : Qt::NoModifier);
      stops.push_back(FocusName());
    }
    return stops;
  }

  UpdaterMachine machine;
};

// Each state's main button has the first focus, and Enter or the keypad's Enter activates it.
TEST_F(DialogKeyboardTest, EveryStateStartsOnItsMainButtonWhichEnterActivates) {
  machine.ServeLatest("not json");
  Open();
  EXPECT_EQ(FocusName(), "pushButton_tipRetry");
  machine.ServeLatest(R"({"status":0,"50":{"version":"12034"},"92":{"version":"3001"}})");
  Key(Qt::Key_Return);
  EXPECT_EQ(Label("label_bottomTips")->text(), kChecking);
  ASSERT_TRUE(WaitFor([this] { return Label("label_bottomTips")->text() != kChecking; }));
  EXPECT_EQ(FocusName(), "pushButton_tipOK");
  Key(Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_FALSE(dialog->shadowWindow()->isVisible());

  dialog.reset();
  ServeNewVersions();
  Open();
  EXPECT_EQ(FocusName(), "pushButton_updateNow");
  // The focus on the table, which does nothing with Enter before the update: the main button
  // takes it.
  Child("tableView_update")->setFocus(Qt::TabFocusReason);
  Key(Qt::Key_Return);
  EXPECT_TRUE(Child("pushButton_updateNow")->isHidden());
  EXPECT_EQ(FocusName(), "pushButton_cancel");
  // Both downloads fail: "Update Now" is back as the main button, though the focus stays.
  ASSERT_TRUE(WaitFor([this] { return machine.server.Requests("/missing.cfg").size() == 2; }));
  ASSERT_TRUE(WaitFor([this] { return !Child("pushButton_updateNow")->isHidden(); }));
  EXPECT_EQ(FocusName(), "pushButton_cancel");

  Child("pushButton_updateNow")->setFocus(Qt::TabFocusReason);
  Key(Qt::Key_Enter, Qt::KeypadModifier);
  ASSERT_TRUE(WaitFor([this] { return machine.server.Requests("/missing.cfg").size() == 4; }));
  ASSERT_TRUE(WaitFor([this] { return !Child("pushButton_updateNow")->isHidden(); }));

  // Every product done: "Close" is the main button and closes.
  for (const char* id : {"50", "92"}) dialog->m_mapUpdateItems.find(id)->bSucceeded = true;
  dialog->slot_updateFinishStatus();
  EXPECT_EQ(FocusName(), "pushButton_cancel");
  EXPECT_EQ(Child<QPushButton>("pushButton_cancel")->text(), "Close");
  Key(Qt::Key_Return);
  EXPECT_FALSE(dialog->shadowWindow()->isVisible());
}

// Tab visits every control once, in reading order, the title bar's close button last; Shift+Tab
// goes back the same way. The table is one stop: the arrow keys move its highlighted row.
TEST_F(DialogKeyboardTest, TabVisitsEveryControlOnceInReadingOrder) {
  ServeNewVersions();
  ServeRecommendations();
  Open();
  ASSERT_EQ(FocusName(), "pushButton_updateNow");
  const std::vector<std::string> cycle{
      "pushButton_cancel", "pushButton_close", "tableView_update",
      "pushButtonWhatNew", "checkBox 1",       "labelName 1",
      "checkBox 2",        "labelName 2",      "pushButton_updateNow"};
  EXPECT_EQ(Walk(9), cycle);
  std::vector<std::string> back(cycle.rbegin() + 1, cycle.rend());
  back.push_back("pushButton_updateNow");
  EXPECT_EQ(Walk(9, true), back);

  // Into the table: its first row is highlighted and named; Down moves both; Tab leaves.
  Walk(3);
  ASSERT_EQ(FocusName(), "tableView_update");
  auto* table = Child<UpdateTableView>("tableView_update");
  QStringList named;
  QObject::connect(table, &UpdateTableView::sig_itemClicked,
                   [&named](const QString& id) { named << id; });
  Key(Qt::Key_Down);
  EXPECT_EQ(table->currentIndex().row(), 1);
  EXPECT_EQ(named, QStringList{"50"});  // the registry lists Photo Studio (92) first
  Key(Qt::Key_Tab);
  EXPECT_EQ(FocusName(), "pushButtonWhatNew");

  // Space ticks the focused check box.
  Walk(1);
  Key(Qt::Key_Space);
  EXPECT_TRUE(Child<QWidget>("widgetRecommend")->findChild<QCheckBox*>()->isChecked());
}

// With the advertisement in place of the recommendations, it is a stop of its own.
TEST_F(DialogKeyboardTest, AdvertisementIsAStopWhenItHasALink) {
  ServeNewVersions();
  Open();
  Child<AdvertisingView>("widget_ad")->setAdLink("http://ad.example/");
  dialog->slot_setWindgetsShowHideStatus_softwareWithAD();
  EXPECT_EQ(Walk(6),
            (std::vector<std::string>{"pushButton_cancel", "pushButton_close", "tableView_update",
                                      "pushButtonWhatNew", "widget_ad", "pushButton_updateNow"}));
}

// After "Update Now", Enter on a failed row asks for that product again.
TEST_F(DialogKeyboardTest, EnterOnAFailedRowRetriesIt) {
  ServeNewVersions();
  Open();
  Key(Qt::Key_Return);
  ASSERT_TRUE(WaitFor([this] { return machine.server.Requests("/missing.cfg").size() == 2; }));
  ASSERT_TRUE(WaitFor([this] { return !Child("pushButton_updateNow")->isHidden(); }));
  auto* table = Child<UpdateTableView>("tableView_update");
  table->setFocus(Qt::TabFocusReason);
  QStringList asked;
  QObject::connect(table, &UpdateTableView::sig_updateClicked,
                   [&asked](const QString& id) { asked << id; });
  Key(Qt::Key_Down);
  Key(Qt::Key_Return);
  EXPECT_EQ(asked, QStringList{"50"});
}

}  // namespace

namespace {

// The dialog as a screen reader has it: the accessibility interfaces from the top-level window
// down, as the platform's bridge walks them.
class DialogAccessibilityTest : public DialogKeyboardTest {
 protected:
  QAccessibleInterface* Window() {
    return QAccessible::queryAccessibleInterface(dialog->shadowWindow());
  }
  // The interface of a widget, found by walking the tree from the window (null when the
  // widget cannot be reached that way).
  QAccessibleInterface* Reach(QObject* object) { return Find(Window(), object); }
  static QAccessibleInterface* Find(QAccessibleInterface* node, QObject* object) {
    if (!node) return nullptr;
    if (node->object() == object) return node;
    for (int i = 0; i < node->childCount(); ++i) {
      if (QAccessibleInterface* found = Find(node->child(i), object)) return found;
    }
    return nullptr;
  }
  // The names of the shown push buttons anywhere under the window.
  static void ButtonNames(QAccessibleInterface* node, QStringList* names) {
    if (!node || node->state().invisible) return;
    if (node->role() == QAccessible::Button) names->append(node->text(QAccessible::Name));
    for (int i = 0; i < node->childCount(); ++i) ButtonNames(node->child(i), names);
  }
  // The table's shown columns, header first, as the table interface reads them.
  std::vector<QStringList> TableTexts() {
    QAccessibleInterface* table = Reach(Child("tableView_update"));
    EXPECT_NE(table, nullptr);
    if (!table) return {};
    QAccessibleTableInterface* cells = table->tableInterface();
    std::vector<QStringList> rows(1 + cells->rowCount());
    for (int column = 0; column < cells->columnCount(); ++column) {
      QAccessibleInterface* first = cells->cellAt(0, column);
      if (!first || first->state().invisible) continue;
      rows[0] << cells->columnDescription(column);
      for (int row = 0; row < cells->rowCount(); ++row)
        rows[row + 1] << cells->cellAt(row, column)->text(QAccessible::Name);
    }
    return rows;
  }
};

// In English and in German: the window, every button and check box, the table's headers and
// cells, Status included, and the message line carry the texts the dialog shows.
TEST_F(DialogAccessibilityTest, ScreenReaderReadsEveryControlAndStatusInTheDialogsLanguage) {
  struct Case {
    const char* language;  // "" for the source texts
    QString title, question, finished;
    QStringList buttons;  // in the tree's order, the title bar's × first
    QStringList header;
    QString downloading, failed, upToDate;
    QString table, unknown;  // the table's name, and what a cell of dashes reads as
  };
  const Case cases[] = {
      {"",
       "Quarlo Updater",
       "Would you like to update now?",
       "Update process finished.",
       {"Close", "What's New?", "Update Now", "Cancel"},
       {"Name", "Version", "Size", "Status"},
       "Downloading 57%...",
       "Failed",
       "Up to date",
       "Products",
       "Unknown"},
      {"GER",
       "Quarlo-Aktualisierung",
       "Möchten Sie jetzt aktualisieren?",
       "Aktualisierung abgeschlossen.",
       {"Schließen", "Was ist neu?", "Jetzt aktualisieren", "Abbrechen"},
       {"Name", "Version", "Größe", "Status"},
       "Herunterladen 57%...",
       "Fehlgeschlagen",
       "Aktuell",
       "Produkte",
       "Unbekannt"},
  };
  ServeNewVersions();
  ServeRecommendations();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    QTranslator translator;
    if (*c.language) {
      ASSERT_TRUE(translator.load(
          QString(":/liveUpdate/resources/QLanguage/update_%1.qm").arg(c.language)));
      qApp->installTranslator(&translator);
    }
    Open();
    EXPECT_EQ(Window()->text(QAccessible::Name), c.title);
    EXPECT_EQ(Reach(Child("tableView_update"))->text(QAccessible::Name), c.table);
    EXPECT_EQ(Window()->text(QAccessible::Description), c.question);
    QStringList buttons;
    ButtonNames(Window(), &buttons);
    EXPECT_EQ(buttons, c.buttons);

    // Each recommendation's box is named after its product, and the name beside it labels it.
    const QList<QCheckBox*> boxes = Child("widgetRecommend")->findChildren<QCheckBox*>();
    ASSERT_EQ(boxes.size(), 2);
    const char* const products[] = {"Quarlo Backup", "Quarlo Sync"};
    for (int i = 0; i < 2; ++i) {
      QAccessibleInterface* box = Reach(boxes[i]);
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(box->role(), QAccessible::CheckBox);
      EXPECT_EQ(box->text(QAccessible::Name), products[i]);
      const auto labels = box->relations(QAccessible::Label);
      ASSERT_EQ(labels.size(), 1);
      EXPECT_EQ(labels[0].first->object(),
                boxes[i]->parentWidget()->findChild<QLabel*>("labelName"));
    }

    // Both downloads fail; then one product is under way again and the other has been updated,
    // as the workers report them.
    Key(Qt::Key_Return);
    ASSERT_TRUE(WaitFor([this] {
      return machine.server.Requests("/missing.cfg").size() % 2 == 0 &&
             !Child("pushButton_updateNow")->isHidden();
    }));
    EXPECT_EQ(TableTexts(), (std::vector<QStringList>{
                                c.header,
                                {"Quarlo Photo Studio", "3.0.0.2", c.unknown, c.failed},
                                {"Quarlo Video Converter", "12.0.3.5", c.unknown, c.failed}}));
    // The message line's change reaches the window's description and the label's name.
    EXPECT_EQ(Window()->text(QAccessible::Description), c.finished);
    EXPECT_EQ(Reach(Label("label_bottomTips"))->text(QAccessible::Name), c.finished);
    // The progress bar is named by what the message says is under way.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(Child("progressBar"))->text(QAccessible::Name),
              c.finished);

    emit dialog->sig_updateUiStatus("92", StatusDownloading);
    Child<UpdateTableView>("tableView_update")->setItemProgress("92", 57, 100);
    emit dialog->sig_updateUiStatus("50", StatusFinished);
    EXPECT_EQ(TableTexts(),
              (std::vector<QStringList>{
                  c.header,
                  {"Quarlo Photo Studio", "3.0.0.2", "57.0 Byte / 100.0 Byte", c.downloading},
                  {"Quarlo Video Converter", "12.0.3.5", c.unknown, c.upToDate}}));
    dialog.reset();
    qApp->removeTranslator(&translator);
  }
}

// The advertisement is a link named by its title, which a screen reader's press follows.
TEST_F(DialogAccessibilityTest, AdvertisementIsALinkNamedByItsTitle) {
  ServeNewVersions();
  Open();
  auto* ad = Child<AdvertisingView>("widget_ad");
  ad->setAdLink("http://ad.example/offer.htm");
  dialog->slot_setWindgetsShowHideStatus_softwareWithAD();
  QAccessibleInterface* link = Reach(ad);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->role(), QAccessible::Link);
  EXPECT_FALSE(link->state().invisible);
  EXPECT_EQ(link->text(QAccessible::Name), "Advertisement");
  ad->setAdTitle("Spring offer");
  EXPECT_EQ(link->text(QAccessible::Name), "Spring offer");

  BrowserCatcher browser;
  ASSERT_NE(link->actionInterface(), nullptr);
  ASSERT_TRUE(
      link->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
  link->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(browser.opened, QStringList{"http://ad.example/offer.htm"});
}

}  // namespace
