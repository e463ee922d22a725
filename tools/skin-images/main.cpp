// Draws every image of the window framework and the skins and writes them as PNG files into the
// resource folders of a source tree. The drawing is deterministic, so the committed images can be
// reproduced and reviewed:
//
//     skin-images <source root>
//
// writes src/tavmfc/resources/shadow_*.png and, under src/liveUpdate/resources/, the close
// buttons, the tip icon and for each skin its check-box indicators and retry icon.

#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTextStream>

#include <cmath>
#include <limits>

namespace {

// ---------------------------------------------------------------------------------------------
// Shadow pieces

// How the shadow fades out on one side of the dialog: alpha `peak` in the pixel row or column
// that touches the dialog, falling smoothly to 0 after `reach` more pixels.
struct Falloff {
    int peak;
    int reach;
};

// One image set: the shadow margins around the dialog, the falloff on each side and the corner
// sizes (corners reach cornerInside pixels under the dialog in both directions).
struct ShadowSet {
    const char *prefix;
    int left, top, right, bottom;
    Falloff sideFalloff, topFalloff, bottomFalloff;
    int cornerInside;
};

// Alpha held by the corner pieces in their part under the dialog.
constexpr int kUnderDialogAlpha = 77;
// Edge pieces are this long; they are stretched along the dialog's sides.
constexpr int kEdgeLength = 15;
constexpr int kFar = std::numeric_limits<int>::max() / 4;
constexpr double kPi = 3.14159265358979323846;

double fade(double n)
{
    return n >= 1.0 ? 0.0 : (1.0 - n) * (1.0 - n);
}

// Draws a piece of size w x h in which the dialog covers x0 <= x < x1, y0 <= y < y1 (piece
// coordinates, possibly reaching beyond the piece). Outside the dialog the alpha follows the
// falloff of the nearest side; around a dialog corner the two falloffs are blended along a
// quarter circle of the normalised distance.
QImage shadowPiece(int w, int h, int x0, int x1, int y0, int y1, const Falloff &horizontal,
                   const Falloff &above, const Falloff &below)
{
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int dx = x < x0 ? x0 - x : (x >= x1 ? x - x1 + 1 : 0);
            const int dy = y < y0 ? y0 - y : (y >= y1 ? y - y1 + 1 : 0);
            const Falloff &vertical = y < y0 ? above : below;
            double alpha;
            if (dx == 0 && dy == 0) {
                alpha = kUnderDialogAlpha;
            } else if (dy == 0) {
                alpha = horizontal.peak * fade((dx - 1) / double(horizontal.reach));
            } else if (dx == 0) {
                alpha = vertical.peak * fade((dy - 1) / double(vertical.reach));
            } else {
                const double u = (dx - 1) / double(horizontal.reach);
                const double v = (dy - 1) / double(vertical.reach);
                const double t = std::atan2(v, u) / (kPi / 2); // 0 beside, 1 above/below
                const double peak = horizontal.peak * (1.0 - t) + vertical.peak * t;
                alpha = peak * fade(std::sqrt(u * u + v * v));
            }
            image.setPixel(x, y, qRgba(0, 0, 0, int(std::lround(alpha))));
        }
    }
    return image;
}

QList<QPair<QString, QImage>> shadowImages(const ShadowSet &s)
{
    const QString p = QString::fromLatin1(s.prefix);
    const int cw = s.left + s.cornerInside; // corner width (left and right margins are equal)
    const int topH = s.top + s.cornerInside;
    const int bottomH = s.bottom + s.cornerInside;
    const Falloff &side = s.sideFalloff;
    return {
        {p + "top", shadowPiece(kEdgeLength, s.top, -kFar, kFar, s.top, kFar, side, s.topFalloff, s.bottomFalloff)},
        {p + "right", shadowPiece(s.right, kEdgeLength, -kFar, 0, -kFar, kFar, side, s.topFalloff, s.bottomFalloff)},
        {p + "bottom", shadowPiece(kEdgeLength, s.bottom, -kFar, kFar, -kFar, 0, side, s.topFalloff, s.bottomFalloff)},
        {p + "left", shadowPiece(s.left, kEdgeLength, s.left, kFar, -kFar, kFar, side, s.topFalloff, s.bottomFalloff)},
        {p + "top_right", shadowPiece(cw, topH, -kFar, s.cornerInside, s.top, kFar, side, s.topFalloff, s.bottomFalloff)},
        {p + "top_left", shadowPiece(cw, topH, s.left, kFar, s.top, kFar, side, s.topFalloff, s.bottomFalloff)},
        {p + "bottom_right", shadowPiece(cw, bottomH, -kFar, s.cornerInside, -kFar, s.cornerInside, side, s.topFalloff, s.bottomFalloff)},
        {p + "bottom_left", shadowPiece(cw, bottomH, s.left, kFar, -kFar, s.cornerInside, side, s.topFalloff, s.bottomFalloff)},
    };
}

// ---------------------------------------------------------------------------------------------
// Skin images

struct SkinPalette {
    const char *name;
    QColor box, border, hoverBorder;            // unticked indicator
    QColor disabledBox, disabledBorder;         // unticked, disabled
    QColor accent, accentHover, accentDisabled; // ticked and partly ticked
    QColor mark;                                // tick drawn on the accent
};

const SkinPalette kSkins[] = {
    {"white", QColor("#ffffff"), QColor("#c2c2c2"), QColor("#00aeff"), QColor("#f0f0f0"),
     QColor("#dcdcdc"), QColor("#00aeff"), QColor("#3ac0ff"), QColor("#b3e1f7"), QColor("#ffffff")},
    {"dark", QColor("#171513"), QColor("#5c5852"), QColor("#00aeff"), QColor("#24211e"),
     QColor("#3b3834"), QColor("#0093ff"), QColor("#33a9ff"), QColor("#2b4560"), QColor("#ffffff")},
    {"blue", QColor("#0f0e1c"), QColor("#4e5472"), QColor("#00aeff"), QColor("#171628"),
     QColor("#2f3248"), QColor("#0093ff"), QColor("#33a9ff"), QColor("#243c5e"), QColor("#ffffff")},
    {"vip", QColor("#171513"), QColor("#5c5852"), QColor("#ebab16"), QColor("#24211e"),
     QColor("#3b3834"), QColor("#cb920d"), QColor("#ebab16"), QColor("#5a4720"), QColor("#ffffff")},
};

QImage blank(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

enum class Tick { None, Checked, Partial };

// The skins' indicator box is 14 px, scaled with the screen's density. A style sheet draws an
// indicator image smaller than its box at its own size and one larger scaled down smoothly to
// the box: drawn at twice the box, the indicator fills it up to a scale of 200 %.
constexpr int kIndicatorBox = 14;
constexpr int kIndicatorPixels = 2 * kIndicatorBox;

QImage checkBox(const QColor &fill, const QColor &border, Tick tick, const QColor &mark)
{
    QImage image = blank(kIndicatorPixels, kIndicatorPixels);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Drawn in the box's own 14 px units.
    p.scale(double(kIndicatorPixels) / kIndicatorBox, double(kIndicatorPixels) / kIndicatorBox);
    p.setPen(QPen(border, 1.0));
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(0.5, 0.5, 13.0, 13.0), 2.5, 2.5);
    if (tick == Tick::Checked) {
        p.setPen(QPen(mark, 1.7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        QPainterPath path;
        path.moveTo(3.4, 7.2);
        path.lineTo(5.9, 9.7);
        path.lineTo(10.7, 4.6);
        p.drawPath(path);
    } else if (tick == Tick::Partial) {
        p.setPen(Qt::NoPen);
        p.setBrush(mark);
        p.drawRoundedRect(QRectF(4.0, 4.0, 6.0, 6.0), 1.0, 1.0);
    }
    return image;
}

// Circular arrow: the "try again" icon shown after a failed update.
QImage retryIcon(const QColor &color)
{
    QImage image = blank(32, 26);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(16.0, 13.0);
    const double radius = 7.5;
    p.setPen(QPen(color, 2.0, Qt::SolidLine, Qt::RoundCap));
    // Qt angles: 1/16 degree, counter-clockwise from three o'clock; leave a gap at the top right.
    p.drawArc(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius), 70 * 16, 280 * 16);
    // Arrow head at the arc's end (70 degrees), pointing along the clockwise direction of travel.
    const double a = 70.0 * kPi / 180.0;
    const QPointF tip(centre.x() + radius * std::cos(a), centre.y() - radius * std::sin(a));
    QPainterPath head;
    head.moveTo(tip + QPointF(4.2, 0.6));
    head.lineTo(tip + QPointF(-1.6, -3.6));
    head.lineTo(tip + QPointF(-1.2, 3.6));
    head.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(head);
    return image;
}

QImage closeCross(int w, int h, const QColor &color, const QColor &circle)
{
    QImage image = blank(w, h);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c(w / 2.0, h / 2.0);
    if (circle.isValid()) {
        p.setPen(Qt::NoPen);
        p.setBrush(circle);
        p.drawEllipse(c, w / 2.0 - 0.5, h / 2.0 - 0.5);
    }
    p.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap));
    const double d = 4.0;
    p.drawLine(c + QPointF(-d, -d), c + QPointF(d, d));
    p.drawLine(c + QPointF(-d, d), c + QPointF(d, -d));
    return image;
}

// Tip-area icon: a blue disc with an upward arrow.
QImage updateIcon()
{
    QImage image = blank(68, 63);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c(34.0, 31.5);
    const double r = 28.0;
    QLinearGradient fill(0, c.y() - r, 0, c.y() + r);
    fill.setColorAt(0.0, QColor("#45cdff"));
    fill.setColorAt(1.0, QColor("#0068e8"));
    p.setPen(QPen(QColor(255, 255, 255, 90), 1.0));
    p.setBrush(fill);
    p.drawEllipse(c, r, r);

    QPainterPath arrow;
    arrow.moveTo(c.x(), c.y() - 17.0);
    arrow.lineTo(c.x() + 13.0, c.y() - 3.0);
    arrow.lineTo(c.x() + 5.5, c.y() - 3.0);
    arrow.lineTo(c.x() + 5.5, c.y() + 14.0);
    arrow.lineTo(c.x() - 5.5, c.y() + 14.0);
    arrow.lineTo(c.x() - 5.5, c.y() - 3.0);
    arrow.lineTo(c.x() - 13.0, c.y() - 3.0);
    arrow.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPath(arrow);
    return image;
}

bool save(const QImage &image, const QString &path)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath())
        || !image.convertToFormat(QImage::Format_ARGB32).save(path, "PNG")) {
        QTextStream(stderr) << "cannot write " << path << "\n";
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 2) {
        QTextStream(stderr) << "usage: skin-images <source root>\n";
        return 1;
    }
    const QDir root(QString::fromLocal8Bit(argv[1]));
    const QString framework = root.filePath(QStringLiteral("src/tavmfc/resources/"));
    const QString updater = root.filePath(QStringLiteral("src/liveUpdate/resources/"));
    bool ok = true;

    // Sub set: the frame's shadow; the bottom fades out two thirds of the way down.
    const ShadowSet sub{"shadow_sub_", 36, 21, 36, 51, {37, 35}, {26, 20}, {49, 33}, 60};
    const ShadowSet mainSet{"shadow_", 26, 16, 26, 36, {37, 25}, {26, 15}, {49, 23}, 60};
    for (const ShadowSet &set : {sub, mainSet})
        for (const auto &piece : shadowImages(set))
            ok &= save(piece.second, framework + piece.first + ".png");

    ok &= save(closeCross(18, 18, QColor("#8c8c8c"), QColor()), updater + "close_normal.png");
    ok &= save(closeCross(18, 18, Qt::white, QColor("#e8473b")), updater + "close_hover.png");
    ok &= save(closeCross(18, 17, QColor("#bac3cc"), QColor()), updater + "close_normal_dark.png");
    ok &= save(updateIcon(), updater + "update.png");

    for (const SkinPalette &skin : kSkins) {
        const QString dir = updater + skin.name + "/";
        ok &= save(checkBox(skin.box, skin.border, Tick::None, skin.mark), dir + "checkbox_uc_n.png");
        ok &= save(checkBox(skin.box, skin.hoverBorder, Tick::None, skin.mark), dir + "checkbox_uc_h.png");
        ok &= save(checkBox(skin.disabledBox, skin.disabledBorder, Tick::None, skin.mark), dir + "checkbox_uc_d.png");
        ok &= save(checkBox(skin.accent, skin.accent, Tick::Checked, skin.mark), dir + "checkbox_c_n.png");
        ok &= save(checkBox(skin.accentHover, skin.accentHover, Tick::Checked, skin.mark), dir + "checkbox_c_h.png");
        ok &= save(checkBox(skin.accentDisabled, skin.accentDisabled, Tick::Checked, skin.mark), dir + "checkbox_c_d.png");
        ok &= save(checkBox(skin.box, skin.accent, Tick::Partial, skin.accent), dir + "checkbox_p_normal.png");
        ok &= save(checkBox(skin.box, skin.accentHover, Tick::Partial, skin.accentHover), dir + "checkbox_p_hover.png");
        ok &= save(retryIcon(skin.name == QLatin1String("vip") ? QColor("#cb920d") : QColor("#00aeff")),
                   dir + "saveRefresh_n.png");
    }
    return ok ? 0 : 1;
}
