#include "qtapp.h"

#include "tavmfc/qstylesheetloader.h"

#include <QCheckBox>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// Each name is put into image folders and style sheet paths alike, so a skin added here is picked
// up by every loop over the list.
const QStringList kSkins = {"white", "dark", "blue", "vip"};
const QStringList kSkinImages = {"checkbox_uc_n", "checkbox_uc_h", "checkbox_uc_d",
                                 "checkbox_c_n",  "checkbox_c_h",  "checkbox_c_d",
                                 "checkbox_p_normal", "checkbox_p_hover"};

// A resource that cannot be opened reads as an empty string. A missing sheet therefore has no
// selectors and shows up as a mismatch with the white one.
QString readResource(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Every image the framework and the skins use, by resource path, with its size.
QList<QPair<QString, QSize>> allImages()
{
    QList<QPair<QString, QSize>> images = {
        {":/tavmfc/resources/shadow_sub_top.png", {15, 21}},
        {":/tavmfc/resources/shadow_sub_right.png", {36, 15}},
        {":/tavmfc/resources/shadow_sub_bottom.png", {15, 51}},
        {":/tavmfc/resources/shadow_sub_left.png", {36, 15}},
        {":/tavmfc/resources/shadow_sub_top_right.png", {96, 81}},
        {":/tavmfc/resources/shadow_sub_top_left.png", {96, 81}},
        {":/tavmfc/resources/shadow_sub_bottom_right.png", {96, 111}},
        {":/tavmfc/resources/shadow_sub_bottom_left.png", {96, 111}},
        {":/tavmfc/resources/shadow_top.png", {15, 16}},
        {":/tavmfc/resources/shadow_right.png", {26, 15}},
        {":/tavmfc/resources/shadow_bottom.png", {15, 36}},
        {":/tavmfc/resources/shadow_left.png", {26, 15}},
        {":/tavmfc/resources/shadow_top_right.png", {86, 76}},
        {":/tavmfc/resources/shadow_top_left.png", {86, 76}},
        {":/tavmfc/resources/shadow_bottom_right.png", {86, 96}},
        {":/tavmfc/resources/shadow_bottom_left.png", {86, 96}},
        {":/liveUpdate/resources/close_normal.png", {18, 18}},
        {":/liveUpdate/resources/close_hover.png", {18, 18}},
        {":/liveUpdate/resources/close_normal_dark.png", {18, 17}},
        {":/liveUpdate/resources/update.png", {68, 63}},
    };
    for (const QString &skin : kSkins) {
        const QString dir = QStringLiteral(":/skin_%1/resources/%1/").arg(skin);
        for (const QString &name : kSkinImages)
            images.append({dir + name + ".png", {28, 28}}); // twice the box, see the generator
        images.append({dir + "saveRefresh_n.png", {32, 26}});
    }
    return images;
}

TEST(ResourcesTest, ImagesHaveTheirSizes)
{
    for (const auto &image : allImages()) {
        SCOPED_TRACE(image.first.toStdString());
        // An image that is missing or cannot be decoded is null and has size 0x0, so it fails here
        // too.
        EXPECT_EQ(QImage(image.first).size(), image.second);
    }
}

TEST(ResourcesTest, ShadowFadesOutwardFromTheDialog)
{
    // Sub set, rows or columns from the dialog's side outward: (image, x, y, step).
    const struct {
        const char *image;
        // The walk starts at the pixel next to the dialog. The top piece is 21 rows high, so it
        // starts at y = 20 and moves up to y = 0.
        QPoint start, step;
        // Alpha expected at distance 0, the darkest point of the edge.
        int peak;
        int zeroFrom; // distance from the dialog at which the shadow has faded out
    } edges[] = {
        {":/tavmfc/resources/shadow_sub_top.png", {7, 20}, {0, -1}, 26, 20},
        {":/tavmfc/resources/shadow_sub_left.png", {35, 7}, {-1, 0}, 37, 35},
        {":/tavmfc/resources/shadow_sub_right.png", {0, 7}, {1, 0}, 37, 35},
        {":/tavmfc/resources/shadow_sub_bottom.png", {7, 0}, {0, 1}, 49, 34},
    };
    for (const auto &edge : edges) {
        SCOPED_TRACE(edge.image);
        const QImage image(QString::fromLatin1(edge.image));
        // Above any alpha value, so the first pixel passes the falling check.
        int previous = 256;
        for (QPoint p = edge.start; image.rect().contains(p); p += edge.step) {
            const QRgb pixel = image.pixel(p);
            // Only one coordinate changes along a walk, so this equals the number of steps taken.
            const int distance = (p - edge.start).manhattanLength();
            // The mask drops the alpha byte and leaves the colour, which must stay black even
            // where the pixel is fully transparent.
            EXPECT_EQ(pixel & 0xffffff, 0u) << "black at distance " << distance;
            EXPECT_LE(qAlpha(pixel), previous) << "falling at distance " << distance;
            if (distance == 0) {
                EXPECT_EQ(qAlpha(pixel), edge.peak);
            }
            if (distance >= edge.zeroFrom) {
                EXPECT_EQ(qAlpha(pixel), 0) << "faded out at distance " << distance;
            }
            previous = qAlpha(pixel);
        }
    }
    // Corners continue the edges and hold 77 under the dialog.
    const QImage topLeft(QStringLiteral(":/tavmfc/resources/shadow_sub_top_left.png"));
    // The corner is 96x81 and the edges are 36 wide and 21 high, so (36, 21) is the first pixel
    // under the dialog.
    EXPECT_EQ(qAlpha(topLeft.pixel(36, 21)), 77);
    EXPECT_EQ(qAlpha(topLeft.pixel(95, 80)), 77);
    // Last row above the dialog, at the end where the top edge joins: its alpha is that edge's
    // peak, 26. The next line does the same for the left edge and 37.
    EXPECT_EQ(qAlpha(topLeft.pixel(95, 20)), 26);
    EXPECT_EQ(qAlpha(topLeft.pixel(35, 80)), 37);
    EXPECT_EQ(qAlpha(topLeft.pixel(0, 0)), 0);
    // Mirrored case: 96 - 36 and 111 - 51 both give 60, so pixels 0 to 59 lie under the dialog and
    // index 60 is the first one outside, with the peaks 49 below and 37 to the right.
    const QImage bottomRight(QStringLiteral(":/tavmfc/resources/shadow_sub_bottom_right.png"));
    EXPECT_EQ(qAlpha(bottomRight.pixel(59, 59)), 77);
    EXPECT_EQ(qAlpha(bottomRight.pixel(0, 60)), 49);
    EXPECT_EQ(qAlpha(bottomRight.pixel(60, 0)), 37);
}

// Selectors of a style sheet, in order.
QStringList selectors(const QString &sheet)
{
    QStringList result;
    // Captures the text between the previous brace and the next opening one. "QLabel { a }
    // QWidget:hover {" gives "QLabel" and "QWidget:hover"; the body " a " is skipped because a
    // closing brace follows it. A comment standing before a rule becomes part of its selector.
    static const QRegularExpression rule(QStringLiteral(R"(([^{}]+)\{)"));
    for (auto it = rule.globalMatch(sheet); it.hasNext();)
        result.append(it.next().captured(1).simplified());
    return result;
}

TEST(ResourcesTest, SkinsShareTheirRulesAndEveryImageExists)
{
    const QStringList white = selectors(readResource(":/liveUpdate/resources/style_white.css"));
    // Without this floor, sheets that all failed to load would compare equal as empty lists.
    ASSERT_GT(white.size(), 40);
    for (const QString &skin : kSkins) {
        SCOPED_TRACE(skin.toStdString());
        const QString sheet = readResource(QStringLiteral(":/liveUpdate/resources/style_%1.css").arg(skin));
        EXPECT_EQ(selectors(sheet), white);
        // Takes everything between the parentheses as the path, so a quoted address would keep its
        // quotes and fail to load.
        static const QRegularExpression url(QStringLiteral(R"(url\(([^)]+)\))"));
        for (auto it = url.globalMatch(sheet); it.hasNext();) {
            const QString path = it.next().captured(1);
            EXPECT_FALSE(QImage(path).isNull()) << path.toStdString();
            // Images outside the skin folders may be shared, but one inside them must belong to
            // the skin being checked.
            if (path.contains(QLatin1String("/skin_"))) {
                EXPECT_TRUE(path.startsWith(QStringLiteral(":/skin_%1/resources/%1/").arg(skin)));
            }
        }
    }
}

// A Qt message handler is a plain function pointer, so the lambda below cannot capture anything
// and has to reach its data through these globals.
QtMessageHandler g_previousHandler = nullptr;
QStringList g_warnings;

TEST(ResourcesTest, SkinsParseAndScale)
{
    // The application must exist before a widget is created or qApp is used.
    testApp();
    g_previousHandler = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &msg) {
        if (type != QtDebugMsg)
            g_warnings.append(msg);
    });
    for (int dpi : {96, 144}) {
        ScopedDpi scope(dpi);
        for (const QString &skin : kSkins) {
            SCOPED_TRACE(QStringLiteral("%1 at %2 dpi").arg(skin).arg(dpi).toStdString());
            // Messages from the previous skin must not count against this one.
            g_warnings.clear();
            EXPECT_TRUE(QStyleSheetLoader().loadStyleSheet(
                QStringLiteral(":/liveUpdate/resources/style_%1.css").arg(skin)));
            QWidget probe;
            probe.ensurePolished(); // the sheet is parsed when a widget is styled
            EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join('\n').toStdString();
            // 14px times 144/96 is 21px, so the text must appear at 144 dpi. At 96 dpi it must be
            // absent, which shows that nothing was scaled.
            EXPECT_EQ(qApp->styleSheet().contains(QLatin1String("font-size: 21px")), dpi == 144);
        }
    }
    qInstallMessageHandler(g_previousHandler);
    qApp->setStyleSheet(QString());
}

// The painted indicator fills the skin's box at every density: 14 x 14 at 96 dpi, 21 x 21 at
// 144 dpi, ticked or not.
TEST(ResourcesTest, CheckBoxIndicatorsFillTheirScaledBox)
{
    testApp();
    for (const int dpi : {96, 144}) {
        ScopedDpi scoped(dpi);
        const int box = DpiScale::scaled(14);
        for (const QString &skin : kSkins) {
            SCOPED_TRACE(QStringLiteral("%1 at %2 dpi").arg(skin).arg(dpi).toStdString());
            ASSERT_TRUE(
                QStyleSheetLoader().loadStyleSheet(QStringLiteral(":/liveUpdate/resources/style_%1.css").arg(skin)));
            for (const bool ticked : {false, true}) {
                QCheckBox check;
                check.setChecked(ticked);
                check.ensurePolished();
                check.resize(check.sizeHint());
                QStyleOptionButton option;
                option.initFrom(&check);
                const QRect indicator = check.style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, &check);
                EXPECT_EQ(indicator.size(), QSize(box, box)) << ticked;
                // What the picture covers: every pixel unlike the background's, at the corner.
                const QImage image = check.grab().toImage();
                const QRgb background = image.pixel(image.width() - 1, image.height() - 1);
                QRect painted;
                for (int y = 0; y < image.height(); ++y)
                    for (int x = 0; x < image.width(); ++x)
                        if (image.pixel(x, y) != background)
                            painted |= QRect(x, y, 1, 1);
                EXPECT_EQ(painted, indicator) << ticked;
            }
        }
    }
    qApp->setStyleSheet(QString());
}

TEST(ResourcesTest, CommittedImagesAreTheGeneratorsOutput)
{
    const QString tool = QStringLiteral(SKIN_IMAGES_TOOL);
    ASSERT_TRUE(QFile::exists(tool)) << "image generator not built: " << tool.toStdString();
    QTemporaryDir out;
    // Blocks until the generator ends. A crash or a failed start gives a negative result, so it
    // fails here as well.
    ASSERT_EQ(QProcess::execute(tool, {out.path()}), 0);

    for (const auto &image : allImages()) {
        SCOPED_TRACE(image.first.toStdString());
        // ":/tavmfc/resources/x.png" -> src/tavmfc/resources/x.png; the other bundles come from
        // src/liveUpdate/resources.
        QString relative = image.first.mid(2);
        // "skin_dark/resources/dark/x.png" becomes "liveUpdate/resources/dark/x.png": the bundle
        // name is cut off and the source folder put in its place.
        if (relative.startsWith(QLatin1String("skin_")))
            relative = QStringLiteral("liveUpdate/") + relative.mid(relative.indexOf('/') + 1);
        const QImage generated(out.filePath(QStringLiteral("src/") + relative));
        ASSERT_FALSE(generated.isNull()) << relative.toStdString();
        // QImage comparison also looks at the pixel format, so both sides are brought to the same
        // one. Comparing pixels rather than file bytes lets PNG compression differ.
        EXPECT_EQ(generated.convertToFormat(QImage::Format_ARGB32),
                  QImage(image.first).convertToFormat(QImage::Format_ARGB32));
    }
}

} // namespace
