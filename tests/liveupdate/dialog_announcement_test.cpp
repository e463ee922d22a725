// What a screen reader is told while the dialog runs, through the platform's accessibility bridge
// (AT-SPI on an X server): each new message of the tip line is announced as a change of the
// label's name, and the window's description follows it. Run only by the ctest
// liveupdate_dialog_on_atspi, which starts an accessibility bus for the bridge to connect to.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <algorithm>
#include <utility>
#include <vector>

#include "liveUpdate/app_globals.h"
#include "liveUpdate/liveupdatedlg.h"
#include "liveupdate/liveupdate_fixture.h"
#include "tavcommon/run_config.h"
#include "tavmfc/desktop.h"
#include "tavmfc/dpiscale.h"
#include "tavmfc/qshadowwnd.h"

namespace {

// The bridge's events, as they would be sent to the screen reader (GUI thread only).
std::vector<std::pair<QObject*, QAccessible::Event>> g_events;

void Record(QAccessibleEvent* event) {
  if (event->type() == QAccessible::NameChanged || event->type() == QAccessible::DescriptionChanged)
    g_events.emplace_back(event->object(), event->type());
}

class DialogAnnouncementTest : public ::testing::Test, public DialogUnderTest {
 protected:
  DialogAnnouncementTest() {
    EnsureApplication();
    DpiScale::setDpiForTesting(96);
    Desktop::setAvailableGeometryForTesting(QRect(0, 0, 1280, 1024));
    ApplySkinStrings(SkinFor("white"));
    machine.AddProduct("Quarlo Video Converter", "50", "12.0.3.4");
  }
  ~DialogAnnouncementTest() override {
    dialog.reset();
    QAccessible::installUpdateHandler(previous);
    DpiScale::setDpiForTesting(0);
    Desktop::setAvailableGeometryForTesting(QRect());
  }
  // How many events of this type the bridge was handed for the object.
  static int Count(QObject* object, QAccessible::Event type) {
    return static_cast<int>(
        std::count(g_events.begin(), g_events.end(), std::make_pair(object, type)));
  }
  static QString Text(QObject* object, QAccessible::Text text) {
    return QAccessible::queryAccessibleInterface(object)->text(text);
  }

  UpdaterMachine machine;
  QAccessible::UpdateHandler previous = nullptr;
};

TEST_F(DialogAnnouncementTest, EachNewMessageIsAnnounced) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  // The bridge connects to the accessibility bus once the event loop runs.
  ASSERT_TRUE(WaitFor([] { return QAccessible::isActive(); })) << "no accessibility bus";
  previous = QAccessible::installUpdateHandler(Record);

  machine.ServeLatest("not json");
  config = std::make_unique<RunConfig>(machine.WriteRunConfig());
  ASSERT_TRUE(config->Load());
  dialog = std::make_unique<LiveUpdateDlg>(config.get());
  dialog->shadowWindow()->show();
  const QString failed =
      "Failure checking for new version(s), please check your network connection and try again.";
  auto* label = Label("label_bottomTips");
  ASSERT_TRUE(WaitFor([&] { return label->text() == failed; }));
  // Each change once, as it happens (the checking message, then the failure), and the window's
  // description with it.
  EXPECT_EQ(Count(label, QAccessible::NameChanged), 2);
  EXPECT_EQ(Text(label, QAccessible::Name), failed);
  QShadowWnd* frame = dialog->shadowWindow();
  EXPECT_EQ(Count(frame, QAccessible::DescriptionChanged), 2);
  EXPECT_EQ(Text(frame, QAccessible::Description), failed);

  // Retry: both messages are announced again.
  g_events.clear();
  Child<QPushButton>("pushButton_tipRetry")->click();
  EXPECT_EQ(Count(label, QAccessible::NameChanged), 1);
  ASSERT_TRUE(WaitFor([&] { return label->text() == failed; }));
  EXPECT_EQ(Count(label, QAccessible::NameChanged), 2);
  EXPECT_EQ(Count(frame, QAccessible::DescriptionChanged), 2);
}

}  // namespace
