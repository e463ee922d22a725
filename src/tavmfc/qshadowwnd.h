#pragma once

#include <QColor>
#include <QDialog>
#include <QMap>
#include <QMargins>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QVector>

class QPainter;

// Paints a soft drop shadow into the margin of a rectangle from nine-patch images (four edges,
// four corners). Two image sets exist; frames paint the sub set.
class QShadowPainter : public QObject
{
    Q_OBJECT

public:
    // Piece positions; also the painting order.
    enum Position {
        Top = 0,
        Right,
        Bottom,
        Left,
        TopRight,
        TopLeft,
        BottomRight,
        BottomLeft,
    };

    // One piece ready for painting. Corners are cleared before they are drawn, because they
    // overlap the ends of the edges.
    struct Tile {
        int position;
        QRect rect;
        QPixmap pixmap;
        bool clearFirst;
    };

    QShadowPainter();

    // Paints the pieces into rect; does nothing without a painter.
    void paint(QPainter *painter, const QRect &rect, bool useMainSet) const;

    // The pieces for rect, in position order; the images are loaded afresh.
    QVector<Tile> tiles(const QRect &rect, bool useMainSet) const;

    // Shadow thickness around the content (left, top, right, bottom), scaled for the screen.
    QMargins subMargins() const;
    QMargins mainMargins() const;

private:
    QMap<int, QString> m_mapMainImages;
    QMap<int, QString> m_mapSubImages;
    QList<int> m_listPaintPositions;
};

// The top-level window that holds a frameless dialog as its child. Where a compositing manager
// blends translucent windows, the window is translucent and paints a soft shadow around the
// dialog. Without one, translucent pixels would show as solid black: the window is opaque
// instead, one scaled pixel larger than the dialog on each side, filled with the dialog's own
// background colour and edged with a plain border. Which of the two it is, is decided when the
// window is made.
class QShadowWnd : public QDialog
{
    Q_OBJECT

public:
    explicit QShadowWnd(QWidget *parent = nullptr);

    // Makes w the framed content: this window becomes w's parent.
    void setContentWidget(QWidget *w);
    QWidget *contentWidget() const { return m_pContent; }

    // Sizes the frame around the content (or gives the content the whole frame when maximised
    // or full screen).
    void adjustToContent();

    // Whether the frame paints the translucent shadow (else the plain border).
    bool hasShadow() const { return m_bComposited; }
    // The frame's thickness around the content: the shadow's margins, or the plain border's.
    QMargins frameMargins() const;
    // Colour of the plain border; the frame's own mid-tone until set.
    void setBorderColor(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool contentIsModalWindow() const;

    // Cleared when the content goes first: the dialog deletes its frame only later, and the
    // frame may still be painted meanwhile.
    QPointer<QWidget> m_pContent;
    QShadowPainter m_shadowPainter;
    bool m_bShowShadow = true;
    bool m_bComposited;
    QColor m_borderColor;
};
