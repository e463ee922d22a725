/*
 * Exercises the free helper functions for widgets and random numbers, and the thread wrapper.
 * Tests that need Qt's event loop or styling call testApp() first; the others run without an
 * application. The random functions are checked by their bounds over many draws, since single
 * results cannot be predicted.
 */
#include "qtapp.h"

#include "tavmfc/widgetutils.h"

#include <QPushButton>
#include <QSet>
#include <QSignalSpy>

#include <algorithm>

#include <gtest/gtest.h>

namespace {

TEST(WidgetUtilsTest, LinkMarkupFillsTextAddressAndColour)
{
    EXPECT_EQ(linkMarkup("Product", "page.htm", "#00aeff", false),
              QStringLiteral("<a href =\"page.htm\" style='text-decoration: none; color: #00aeff;'>Product</a>"));
    // The "&" in the address is passed through as it is, not turned into an entity.
    EXPECT_EQ(linkMarkup("More", "a.htm?x=1&y=2", "red", true),
              QStringLiteral("<a href =\"a.htm?x=1&y=2\" style='text-decoration: underline; color: red;'>More</a>"));
}

TEST(WidgetUtilsTest, SetWidgetPropertyRestylesAtOnce)
{
    testApp();
    setWidgetProperty(nullptr, QStringLiteral("x"), "btn_style"); // no effect, no crash

    qApp->setStyleSheet(QStringLiteral("QPushButton[btn_style=\"btn_style_type_outline\"] { min-width: 180px; }"));
    QPushButton styledFromTheStart;
    styledFromTheStart.setProperty("btn_style", QStringLiteral("btn_style_type_outline"));
    styledFromTheStart.ensurePolished();
    // Establishes that the rule works for a property set before styling, which makes this button
    // the reference for the one below.
    ASSERT_GE(styledFromTheStart.minimumWidth(), 180);

    QPushButton button;
    // Styling the button first matters: Qt does not apply property selectors again when a property
    // changes later, so the helper has to trigger that itself.
    button.ensurePolished();
    EXPECT_LT(button.minimumWidth(), 180);
    setWidgetProperty(&button, QStringLiteral("btn_style_type_outline"), "btn_style");
    EXPECT_EQ(button.property("btn_style").toString(), QStringLiteral("btn_style_type_outline"));
    EXPECT_EQ(button.minimumWidth(), styledFromTheStart.minimumWidth());
    qApp->setStyleSheet(QString());
}

TEST(WidgetUtilsTest, SimpleThreadPackRunsItsFunction)
{
    testApp();
    int value = 0;
    // The thread gets a bare pointer, so value is declared first and outlives it.
    QSimpleThreadPack thread([](void *argument) { *static_cast<int *>(argument) = 42; }, &value);
    // The spy is connected before start() so that a very short run cannot finish unnoticed.
    QSignalSpy finished(&thread, &QThread::finished);
    thread.start();
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(value, 42);
}

TEST(WidgetUtilsTest, RandomSampleDrawsFromTheWholeRange)
{
    // Both bounds are inclusive. A count above the size of the range gives an empty list, as 3 out
    // of 0..1 does, and so does a reversed range.
    const struct {
        int low, high, count;
        bool repeat;
        int expectedSize;
    } cases[] = {
        {0, 4, 2, false, 2}, {0, 1, 3, false, 0}, {0, 2, 3, false, 3}, {5, 4, 1, false, 0},
        {3, 3, 1, false, 1}, {0, 1, 2, true, 2},  {-2, 2, 5, false, 5}, {0, 9, 0, false, 0},
        {0, 1, 3, true, 0}, // repetition does not lift the limit
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1..%2 x%3").arg(c.low).arg(c.high).arg(c.count).toStdString());
        QSet<int> seen;
        // Enough rounds to make a missed number practically impossible: with even draws, two out
        // of 0..4 leave out a given number with chance 3/5 per round.
        for (int round = 0; round < 300; ++round) {
            const QList<int> sample = randomSample(c.low, c.high, c.count, c.repeat);
            ASSERT_EQ(sample.size(), c.expectedSize);
            for (int n : sample) {
                EXPECT_GE(n, c.low);
                EXPECT_LE(n, c.high);
                seen.insert(n);
            }
            if (!c.repeat) {
                EXPECT_EQ(QSet<int>(sample.begin(), sample.end()).size(), sample.size());
            }
        }
        // Every number of the range turns up, the upper bound included.
        if (c.expectedSize > 0) {
            EXPECT_EQ(seen.size(), c.high - c.low + 1);
        }
    }
}

TEST(WidgetUtilsTest, RandomInRangeStaysBelowTheUpperBound)
{
    // A reversed range falls back to the lower bound.
    EXPECT_EQ(randomInRange(7, 3), 7);
    EXPECT_EQ(randomInRange(5, 5), 5);  // no division by an empty range
    for (int i = 0; i < 200; ++i) {
        // The possible results are -3 to 1.
        const int n = randomInRange(-3, 2);
        EXPECT_GE(n, -3);
        EXPECT_LT(n, 2);
        EXPECT_GE(randomInt(), 0);
    }
}

} // namespace
