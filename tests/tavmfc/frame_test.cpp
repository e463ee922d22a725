#include "qtapp.h"

#include "tavmfc/desktop.h"
#include "tavmfc/qmoveablenoborderswnd.h"
#include "tavmfc/qshadowwnd.h"

#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace {

// Exposes the window-state slots that the buttons normally trigger.
class TestWnd : public QMoveableNoBordersWnd
{
public:
    using QMoveableNoBordersWnd::slotMaxWindowClicked;
    using QMoveableNoBordersWnd::slotRestoreWindowClicked;
};

// An 800 x 600 dialog shown in its frame at a fixed place on the screen.
struct ShownDialog {
    ShownDialog()
    {
        dialog.resize(800, 600);
        frame = dialog.shadowWindow();
        frame->move(100, 80);
        frame->show();
        // Delivers the pending events of showing, so that tests read settled positions and sizes.
        QCoreApplication::processEvents();
    }
    TestWnd dialog;
    QShadowWnd *frame;
};

// Delivers the event directly and synchronously; the real pointer does not move. `held` is the
// button state after the event, so a release passes NoButton there. The global position is worked
// out at the call, so the same `pos` maps elsewhere once the frame has moved.
void sendMouse(QWidget *w, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent event(type, pos, w->mapToGlobal(pos), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &event);
}

// Whether the desktop composes, for the cases that need one answer: the build machine's desktop
// may say either (under Wine there is no compositor).
class ScopedComposition
{
public:
    explicit ScopedComposition(bool composited) { Desktop::setCompositedForTesting(composited ? 1 : 0); }
    ~ScopedComposition() { Desktop::setCompositedForTesting(-1); }
    ScopedComposition(const ScopedComposition &) = delete;
    ScopedComposition &operator=(const ScopedComposition &) = delete;
};

class FrameTest : public ::testing::Test
{
protected:
    void SetUp() override { testApp(); }
    ScopedDpi m_dpi{96}; // cases that need another density set their own
};

TEST_F(FrameTest, FrameSurroundsTheDialogWithScaledMargins)
{
    const ScopedComposition compositor(true);
    const struct {
        int dpi;
        QSize frame;
        QPoint dialog;
    } cases[] = {
        {96, QSize(872, 672), QPoint(36, 21)},
        {144, QSize(908, 707), QPoint(54, 31)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dpi);
        ScopedDpi dpi(c.dpi);
        ShownDialog shown;
        EXPECT_TRUE(shown.dialog.isVisible());
        EXPECT_EQ(shown.dialog.parentWidget(), shown.frame);
        EXPECT_EQ(shown.frame->size(), c.frame);
        EXPECT_EQ(shown.dialog.pos(), c.dialog);

        // Size changes of the dialog carry over to the frame.
        shown.dialog.resize(700, 500);
        EXPECT_EQ(shown.frame->size(), c.frame - QSize(100, 100));
    }
}

TEST_F(FrameTest, ShadowTilesCoverTheMarginAndCornersAreClearedFirst)
{
    // Corner tiles sit against the far edges: 872 - 96 = 776 and 672 - 111 = 561. At 144 dpi the
    // height 111 becomes 166.5 and is cut to 166, while y is 540, which is 707 - 166.5 without its
    // fraction rather than 707 - 166.
    const struct {
        int dpi;
        QRect frame, top, left, topRight, bottomLeft;
    } cases[] = {
        {96, QRect(0, 0, 872, 672), QRect(36, 0, 872, 21), QRect(0, 21, 36, 600),
         QRect(776, 0, 96, 81), QRect(0, 561, 96, 111)},
        {144, QRect(0, 0, 908, 707), QRect(54, 0, 908, 31), QRect(0, 31, 54, 600),
         QRect(764, 0, 144, 121), QRect(0, 540, 144, 166)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dpi);
        ScopedDpi dpi(c.dpi);
        const QVector<QShadowPainter::Tile> tiles = QShadowPainter().tiles(c.frame, false);
        // An ASSERT, because the lookups by position below need all eight entries.
        ASSERT_EQ(tiles.size(), 8);
        for (int i = 0; i < tiles.size(); ++i) {
            EXPECT_EQ(tiles[i].position, i);
            EXPECT_FALSE(tiles[i].pixmap.isNull());
            // The top strip starts at x 36 and runs on beneath the top right corner at x 776. The
            // corner therefore clears its area first; otherwise the two translucent pictures would
            // add up.
            EXPECT_EQ(tiles[i].clearFirst, i >= QShadowPainter::TopRight);
        }
        EXPECT_EQ(tiles[QShadowPainter::Top].rect, c.top);
        EXPECT_EQ(tiles[QShadowPainter::Left].rect, c.left);
        EXPECT_EQ(tiles[QShadowPainter::TopRight].rect, c.topRight);
        EXPECT_EQ(tiles[QShadowPainter::BottomLeft].rect, c.bottomLeft);
    }
}

TEST_F(FrameTest, PaintedFrameShowsShadowOnlyInTheMargin)
{
    const ScopedComposition compositor(true);
    QShadowWnd frame;
    frame.resize(872, 672);
    const QImage image = frame.grab().toImage();
    EXPECT_EQ(qAlpha(image.pixel(436, 20)), 26);  // top edge, next to the dialog
    EXPECT_EQ(qAlpha(image.pixel(436, 0)), 0);    // top edge, outer side
    EXPECT_EQ(qAlpha(image.pixel(35, 300)), 37);  // left edge, next to the dialog
    EXPECT_EQ(qAlpha(image.pixel(436, 621)), 49); // bottom edge, next to the dialog
    EXPECT_EQ(qAlpha(image.pixel(436, 300)), 0);  // the middle is left to the dialog
    EXPECT_EQ(qAlpha(image.pixel(40, 25)), 0);    // and so is its corner, under a corner piece
    EXPECT_GT(qAlpha(image.pixel(30, 18)), 0);    // the corner piece beside the dialog's corner
}

TEST_F(FrameTest, RoundedCornersShowTheDesktopNotTheShadow)
{
    const ScopedComposition compositor(true);
    // With a compositor, what lies outside the dialog's rounded corner but inside its rectangle
    // is fully transparent; the dialog's own colour starts where its rounding ends.
    for (const int dpi : {96, 144}) {
        SCOPED_TRACE(dpi);
        ScopedDpi scoped(dpi);
        TestWnd dialog;
        dialog.setObjectName(QStringLiteral("rounded"));
        dialog.setStyleSheet(QStringLiteral("#rounded { background: #f0f0f0; border-radius: 20px; }"));
        dialog.resize(800, 600);
        QShadowWnd *frame = dialog.shadowWindow();
        ASSERT_TRUE(frame->hasShadow());
        const QImage image = frame->grab().toImage();
        const QRect inner(dialog.pos() * image.devicePixelRatio(), dialog.size() * image.devicePixelRatio());
        for (const QPoint corner : {inner.topLeft(), inner.topRight(), inner.bottomLeft(), inner.bottomRight()})
            EXPECT_EQ(qAlpha(image.pixel(corner)), 0) << corner.x() << "," << corner.y();
        EXPECT_EQ(image.pixelColor(inner.center()), QColor(0xf0, 0xf0, 0xf0));
        EXPECT_EQ(image.pixelColor(inner.left() + 3, inner.center().y()), QColor(0xf0, 0xf0, 0xf0));
    }
}

TEST_F(FrameTest, WithoutACompositorTheFrameIsAPlainOpaqueBorder)
{
    // Without a compositing manager translucent pixels would be black on the screen: the frame
    // is opaque, one scaled pixel around the dialog, in the border colour, and carries the
    // dialog's background where the dialog leaves its corners unpainted.
    const ScopedComposition noCompositor(false);
    const struct
    {
        int dpi;
        int border;
    } cases[] = {{96, 1}, {144, 1}, {192, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dpi);
        ScopedDpi dpi(c.dpi);
        TestWnd dialog;
        QPalette palette = dialog.palette();
        palette.setColor(QPalette::Window, QColor(0x30, 0x2f, 0x2a, 0xf5));
        dialog.setPalette(palette);
        dialog.resize(800, 600);
        QShadowWnd *frame = dialog.shadowWindow();
        frame->setBorderColor(QColor("#00aeff"));
        EXPECT_FALSE(frame->hasShadow());
        EXPECT_FALSE(frame->testAttribute(Qt::WA_TranslucentBackground));
        EXPECT_EQ(frame->frameMargins(), QMargins(c.border, c.border, c.border, c.border));
        EXPECT_EQ(frame->size(), QSize(800 + 2 * c.border, 600 + 2 * c.border));
        EXPECT_EQ(dialog.pos(), QPoint(c.border, c.border));

        // The frame's own painting, without the dialog over it.
        dialog.hide();
        const QImage image = frame->grab().toImage();
        for (const QPoint &edge : {QPoint(0, 0), QPoint(400, 0), QPoint(0, 300), QPoint(801, 300), QPoint(400, 601)}) {
            const QPoint at(edge.x() * c.border, edge.y() * c.border);
            const QPoint clamped(std::min(at.x(), image.width() - 1), std::min(at.y(), image.height() - 1));
            EXPECT_EQ(image.pixel(clamped), qRgb(0x00, 0xae, 0xff)) << clamped.x() << "," << clamped.y();
        }
        EXPECT_EQ(image.pixel(c.border + 2, c.border + 2), qRgb(0x30, 0x2f, 0x2a)); // under a corner
        EXPECT_EQ(image.pixel(400, 300), qRgb(0x30, 0x2f, 0x2a));
    }
}

// The dialog deletes its frame only later: a paint of the frame in between finds no dialog and
// paints its own background (without a compositor the frame takes the dialog's colour).
TEST_F(FrameTest, FramePaintedAfterItsDialogWentKeepsToItself)
{
    Desktop::setCompositedForTesting(0);
    auto *dialog = new TestWnd;
    QPointer<QShadowWnd> frame = dialog->shadowWindow();
    delete dialog;
    Desktop::setCompositedForTesting(-1);
    ASSERT_FALSE(frame.isNull());
    EXPECT_EQ(frame->contentWidget(), nullptr);
    EXPECT_FALSE(frame->grab().isNull());
    frame->adjustToContent();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(frame.isNull());
}

TEST_F(FrameTest, WithACompositorTheShadowStays)
{
    const ScopedComposition compositor(true);
    TestWnd dialog;
    dialog.resize(800, 600);
    QShadowWnd *frame = dialog.shadowWindow();
    EXPECT_TRUE(frame->hasShadow());
    EXPECT_TRUE(frame->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(frame->size(), QSize(872, 672));
}

TEST_F(FrameTest, DragStripMovesTheWholeFrame)
{
    // The strip is 39 pixels high at 96 dpi, so y 38 drags and 39 does not; at 144 dpi 58.5 is cut
    // to 58. The last case lies inside the strip and differs by its button alone.
    const struct {
        int dpi;
        int y;
        Qt::MouseButton button;
        bool moves;
    } cases[] = {
        {96, 38, Qt::LeftButton, true},   {96, 39, Qt::LeftButton, false},
        {144, 57, Qt::LeftButton, true},  {144, 58, Qt::LeftButton, false},
        {96, 10, Qt::RightButton, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 dpi, y %2, button %3").arg(c.dpi).arg(c.y).arg(c.button).toStdString());
        ScopedDpi dpi(c.dpi);
        ShownDialog shown;
        const QPoint framePos = shown.frame->pos();
        const QPoint dialogPos = shown.dialog.pos();
        sendMouse(&shown.dialog, QEvent::MouseButtonPress, QPoint(200, c.y), c.button, c.button);
        sendMouse(&shown.dialog, QEvent::MouseMove, QPoint(230, c.y + 20), Qt::NoButton, c.button);
        sendMouse(&shown.dialog, QEvent::MouseButtonRelease, QPoint(230, c.y + 20), c.button, Qt::NoButton);
        EXPECT_EQ(shown.frame->pos(), c.moves ? framePos + QPoint(30, 20) : framePos);
        // The dialog's position is relative to the frame, so it must not change while the frame
        // carries it along.
        EXPECT_EQ(shown.dialog.pos(), dialogPos);

        // After the release, moving does not drag any more.
        sendMouse(&shown.dialog, QEvent::MouseMove, QPoint(260, c.y + 40), Qt::NoButton, Qt::LeftButton);
        EXPECT_EQ(shown.frame->pos(), c.moves ? framePos + QPoint(30, 20) : framePos);
    }
}

TEST_F(FrameTest, EscapeLeavesTheWindowOpen)
{
    ShownDialog shown;
    // Either window could react to the key, so both get it; the events are then processed so that
    // a queued close would show up in the checks.
    QTest::keyClick(&shown.dialog, Qt::Key_Escape);
    QTest::keyClick(shown.frame, Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_TRUE(shown.dialog.isVisible());
    EXPECT_TRUE(shown.frame->isVisible());
}

TEST_F(FrameTest, MaximiseAndRestoreReturnPositionAndSize)
{
    ShownDialog shown;
    // Declared after `shown`, so the buttons are destroyed before their parent. In the opposite
    // order the dialog would delete them as its children although they live on the stack.
    QPushButton maxButton(&shown.dialog), restoreButton(&shown.dialog);
    shown.dialog.setSystemButtons(&maxButton, nullptr, nullptr, &restoreButton);
    const QPoint framePos = shown.frame->pos();
    const QSize frameSize = shown.frame->size();
    const QSize dialogSize = shown.dialog.size();

    maxButton.click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(shown.frame->isMaximized());
    // Maximised, the dialog fills the frame from (0, 0) and no room is left for the shadow.
    EXPECT_EQ(shown.dialog.geometry(), shown.frame->rect());
    EXPECT_FALSE(maxButton.isVisible());
    EXPECT_TRUE(restoreButton.isVisible());

    restoreButton.click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(shown.frame->isMaximized());
    EXPECT_EQ(shown.frame->pos(), framePos);
    EXPECT_EQ(shown.frame->size(), frameSize);
    EXPECT_EQ(shown.dialog.size(), dialogSize);
    // The 96 dpi margins are back, as before maximising.
    EXPECT_EQ(shown.dialog.pos(), QPoint(36, 21));
    EXPECT_TRUE(maxButton.isVisible());
    EXPECT_FALSE(restoreButton.isVisible());
}

TEST_F(FrameTest, CloseButtonAloneClosesTheFrame)
{
    ShownDialog shown;
    QPushButton closeButton(&shown.dialog);
    // A child created after its parent was shown stays hidden until it is shown itself.
    closeButton.show();
    // Null stands for a button the dialog does not have; the update that follows has to cope with
    // three of them and leave the close button visible.
    shown.dialog.setSystemButtons(nullptr, nullptr, &closeButton, nullptr);
    shown.dialog.updateSystemButtons();
    EXPECT_TRUE(closeButton.isVisible());

    closeButton.click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(shown.frame->isVisible());
    EXPECT_FALSE(shown.dialog.isVisible());
}

TEST_F(FrameTest, ShowingAndHidingTheDialogCarriesTheFrame)
{
    ShownDialog shown;
    shown.dialog.hide();
    // Checked without processing events, so the frame has to follow within the call itself.
    EXPECT_FALSE(shown.frame->isVisible());
    shown.dialog.show();
    // Qt reports a child as visible only if its ancestors are, so showing the dialog has to bring
    // the frame back too.
    EXPECT_TRUE(shown.frame->isVisible());
    EXPECT_TRUE(shown.dialog.isVisible());
}

} // namespace
