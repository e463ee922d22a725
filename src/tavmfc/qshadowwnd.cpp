#include "tavmfc/qshadowwnd.h"

#include "tavmfc/desktop.h"
#include "tavmfc/dpiscale.h"

#include <QKeyEvent>
#include <QPainter>

namespace {

QMargins scaledMargins(int left, int top, int right, int bottom)
{
    return QMargins(DpiScale::scaled(left), DpiScale::scaled(top), DpiScale::scaled(right),
                    DpiScale::scaled(bottom));
}

QMap<int, QString> imageSet(const QString &prefix)
{
    // The prefix completes the path while %1 stays open for the position name. The map is keyed by
    // position, so iterating over it gives the painting order.
    const QString path = QStringLiteral(":/tavmfc/resources/") + prefix + QStringLiteral("%1.png");
    return {
        {QShadowPainter::Top, path.arg(QLatin1String("top"))},
        {QShadowPainter::Right, path.arg(QLatin1String("right"))},
        {QShadowPainter::Bottom, path.arg(QLatin1String("bottom"))},
        {QShadowPainter::Left, path.arg(QLatin1String("left"))},
        {QShadowPainter::TopRight, path.arg(QLatin1String("top_right"))},
        {QShadowPainter::TopLeft, path.arg(QLatin1String("top_left"))},
        {QShadowPainter::BottomRight, path.arg(QLatin1String("bottom_right"))},
        {QShadowPainter::BottomLeft, path.arg(QLatin1String("bottom_left"))},
    };
}

bool isMaximisedOrFullScreen(const QWidget *w)
{
    // The comparison is exact: a window that is maximised and minimised at once counts as neither.
    const Qt::WindowStates state = w->windowState();
    return state == Qt::WindowMaximized || state == Qt::WindowFullScreen;
}

} // namespace

QShadowPainter::QShadowPainter()
    : m_mapMainImages(imageSet(QStringLiteral("shadow_"))),
      m_mapSubImages(imageSet(QStringLiteral("shadow_sub_"))),
      m_listPaintPositions({Top, Right, Bottom, Left, TopRight, TopLeft, BottomRight, BottomLeft})
{
}

QMargins QShadowPainter::subMargins() const
{
    // Each side is truncated on its own: at 120 dpi these become 45, 26, 45 and 63.
    return scaledMargins(36, 21, 36, 51);
}

QMargins QShadowPainter::mainMargins() const
{
    return scaledMargins(26, 16, 26, 36);
}

// Edges take their thickness from the margins and are stretched between them, while corners keep
// their image's size times the scale. For a 400 x 300 rectangle at 96 dpi with the sub set, the
// right edge is 36 wide and 228 high at (364, 21), since 300 - 21 - 51 = 228, and the bottom edge
// is 328 wide and 51 high at (36, 249).
QVector<QShadowPainter::Tile> QShadowPainter::tiles(const QRect &rect, bool useMainSet) const
{
    const QMargins m = useMainSet ? mainMargins() : subMargins();
    const QMap<int, QString> &images = useMainSet ? m_mapMainImages : m_mapSubImages;
    const float s = DpiScale::scaleFactor();
    const int w = rect.width();
    const int h = rect.height();

    QVector<Tile> result;
    result.reserve(images.size());
    for (auto it = images.cbegin(); it != images.cend(); ++it) {
        const QPixmap pixmap(it.value());
        const int pw = static_cast<int>(static_cast<float>(pixmap.width()) * s);
        const int ph = static_cast<int>(static_cast<float>(pixmap.height()) * s);
        const int right = static_cast<int>(static_cast<float>(w) - static_cast<float>(pixmap.width()) * s);
        const int bottom = static_cast<int>(static_cast<float>(h) - static_cast<float>(pixmap.height()) * s);
        QRect r;
        switch (it.key()) {
        case Top: // runs past the right end, where the top-right corner replaces it
            r = QRect(m.left(), 0, w, m.top());
            break;
        case Right:
            r = QRect(w - m.right(), m.top(), m.right(), h - m.top() - m.bottom());
            break;
        case Bottom:
            r = QRect(m.left(), h - m.bottom(), w - m.left() - m.right(), m.bottom());
            break;
        case Left:
            r = QRect(0, m.top(), m.left(), h - m.top() - m.bottom());
            break;
        case TopRight:
            r = QRect(right, 0, pw, ph);
            break;
        case TopLeft:
            r = QRect(0, 0, pw, ph);
            break;
        case BottomRight:
            r = QRect(right, bottom, pw, ph);
            break;
        case BottomLeft:
            r = QRect(0, bottom, pw, ph);
            break;
        }
        // The rectangles above are computed from a zero origin and moved to the caller's rectangle
        // here. The comparison marks corners and relies on all four following the edges in
        // Position; reordering the enum would clear the wrong pieces.
        result.append({it.key(), r.translated(rect.topLeft()), pixmap, it.key() >= TopRight});
    }
    return result;
}

void QShadowPainter::paint(QPainter *painter, const QRect &rect, bool useMainSet) const
{
    if (!painter)
        return;
    for (const Tile &tile : tiles(rect, useMainSet)) {
        if (!m_listPaintPositions.contains(tile.position))
            continue;
        // Drawn straight over an edge's end, a translucent corner would blend with it and look too
        // dark. The first draw therefore erases the area, and the old mode is restored so that the
        // second one blends normally.
        if (tile.clearFirst) {
            const QPainter::CompositionMode mode = painter->compositionMode();
            painter->setCompositionMode(QPainter::CompositionMode_Clear);
            painter->drawPixmap(tile.rect, tile.pixmap);
            painter->setCompositionMode(mode);
        }
        painter->drawPixmap(tile.rect, tile.pixmap);
    }
}

QShadowWnd::QShadowWnd(QWidget *parent) : QDialog(parent, Qt::WindowFlags()), m_bComposited(Desktop::isComposited())
{
    setWindowFlags(Qt::FramelessWindowHint);
    // The attribute chooses the window's visual when it is created, so it is set only where
    // the translucency will be blended.
    if (m_bComposited)
        setAttribute(Qt::WA_TranslucentBackground);
}

QMargins QShadowWnd::frameMargins() const
{
    if (m_bComposited)
        return m_shadowPainter.subMargins();
    // Truncation keeps the border at one pixel at 144 dpi; it becomes two at 192 dpi.
    const int border = DpiScale::scaled(1);
    return QMargins(border, border, border, border);
}

void QShadowWnd::setBorderColor(const QColor &color)
{
    m_borderColor = color;
    update();
}

void QShadowWnd::setContentWidget(QWidget *w)
{
    m_pContent = w;
    // Reparenting hides w and turns it into a child widget, so it has to be shown again
    // afterwards. The frame now deletes it along with itself.
    if (w)
        w->setParent(this);
}

bool QShadowWnd::contentIsModalWindow() const
{
    // Dereferences the content without a check, so callers must first make sure that there is one.
    return m_pContent->isWindow() && m_pContent->isModal();
}

void QShadowWnd::adjustToContent()
{
    if (!m_pContent)
        return;
    if (isMaximisedOrFullScreen(this)) {
        // A maximised frame has its size dictated from outside, so the content covers all of it
        // and no margin is left.
        m_pContent->setGeometry(0, 0, width(), height());
        return;
    }
    const QMargins m = frameMargins();
    // With the shadow at 96 dpi, a 400 x 300 dialog gives a 472 x 372 frame and sits at (36, 21)
    // inside it.
    resize(m_pContent->width() + m.left() + m.right(), m_pContent->height() + m.top() + m.bottom());
    const QPoint offset(m.left(), m.top());
    // A child is positioned relative to the frame, but content that is a window of its own needs
    // screen coordinates.
    m_pContent->move(contentIsModalWindow() ? geometry().topLeft() + offset : offset);
}

void QShadowWnd::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (!m_bComposited) {
        // The dialog's rounded corners leave the frame visible behind them: it carries the
        // dialog's background, made opaque, so the window reads as one plain rectangle.
        QColor fill = (m_pContent ? m_pContent->palette() : palette()).color(QPalette::Window);
        fill.setAlpha(255);
        painter.fillRect(rect(), fill);
        const QMargins m = frameMargins();
        const QColor border = m_borderColor.isValid() ? m_borderColor : palette().color(QPalette::Mid);
        painter.fillRect(QRect(0, 0, width(), m.top()), border);
        painter.fillRect(QRect(0, height() - m.bottom(), width(), m.bottom()), border);
        painter.fillRect(QRect(0, 0, m.left(), height()), border);
        painter.fillRect(QRect(width() - m.right(), 0, m.right(), height()), border);
        return;
    }
    if (!m_bShowShadow)
        return;
    painter.setRenderHint(QPainter::Antialiasing);
    m_shadowPainter.paint(&painter, rect(), false);
    // The corner pieces reach under the dialog. Where its rounded corners leave the frame
    // visible, nothing of them may show (a dark square on the desktop): the dialog's area is
    // left fully transparent, for the dialog to paint.
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.fillRect(rect().marginsRemoved(frameMargins()), Qt::transparent);
}

void QShadowWnd::moveEvent(QMoveEvent *event)
{
    QDialog::moveEvent(event);
    // A child moves along with the frame by itself; a separate modal window has to be placed again
    // after every move.
    if (m_pContent && contentIsModalWindow())
        adjustToContent();
}

void QShadowWnd::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    // The window system applies a maximised or full-screen size when it likes, often after the
    // re-layout that follows the state change: the content follows the frame's size then.
    if (isMaximisedOrFullScreen(this))
        adjustToContent();
}

void QShadowWnd::wheelEvent(QWheelEvent *event)
{
    // The transparent margin does not react to the wheel.
    event->accept();
}

void QShadowWnd::keyPressEvent(QKeyEvent *event)
{
    // The frame is only the dialog's outer window: Escape must not reject it either.
    if (event->key() == Qt::Key_Escape)
        return;
    QDialog::keyPressEvent(event);
}
