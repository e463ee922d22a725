/*
 * Makes a dialog and the frame around it behave as one window. The constructor puts the dialog
 * inside the frame, and from then on dragging, minimising, maximising, restoring and closing are
 * applied to the frame, while a new size of the dialog travels outwards through adjustToContent().
 * The state slots for minimise, maximise and restore change the frame first, then clear the hover
 * look, and leave the final layout and button update to the event loop.
 */
#include "tavmfc/qmoveablenoborderswnd.h"

#include "tavmfc/dpiscale.h"
#include "tavmfc/qshadowwnd.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>

namespace {

// Drops a button's hover look after the window under it changed state.
void clearHover(QWidget *button)
{
    if (!button)
        return;
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(button, &leave);
    button->repaint();
}

} // namespace

QMoveableNoBordersWnd::QMoveableNoBordersWnd(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint),
      m_nDragStripHeight(DpiScale::scaled(38))
{
    m_pShadowWnd = new QShadowWnd(parent);
    m_pShadowWnd->setWindowFlags(Qt::FramelessWindowHint);
    // This reparents the dialog: it stops being a top-level window and becomes a child that the
    // frame owns.
    m_pShadowWnd->setContentWidget(this);
    m_pShadowWnd->installEventFilter(this);
}

QMoveableNoBordersWnd::~QMoveableNoBordersWnd()
{
    // The frame is this dialog's parent, and deleting it here would delete the dialog a second
    // time. By the time the deferred deletion runs, the dialog has left the frame's list of
    // children.
    m_pShadowWnd->deleteLater();
}

QShadowWnd *QMoveableNoBordersWnd::shadowWindow()
{
    // A hidden dialog gets no resize events, so bring the frame up to date before anyone
    // measures it (for example to centre it).
    ensurePolished();
    m_pShadowWnd->adjustToContent();
    return m_pShadowWnd;
}

void QMoveableNoBordersWnd::setSystemButtons(QAbstractButton *max, QAbstractButton *min,
                                             QAbstractButton *close, QAbstractButton *restore)
{
    // A null argument leaves the earlier button in place. Connections add up, so registering the
    // same button twice would run its slot twice per click.
    if (max) {
        m_pMaxButton = max;
        connect(max, &QAbstractButton::clicked, this, &QMoveableNoBordersWnd::slotMaxWindowClicked);
    }
    if (min) {
        m_pMinButton = min;
        connect(min, &QAbstractButton::clicked, this, &QMoveableNoBordersWnd::slotMinWindowClicked);
    }
    if (close) {
        m_pCloseButton = close;
        connect(close, &QAbstractButton::clicked, this, &QMoveableNoBordersWnd::slotCloseWindowClicked);
    }
    if (restore) {
        m_pRestoreButton = restore;
        connect(restore, &QAbstractButton::clicked, this, &QMoveableNoBordersWnd::slotRestoreWindowClicked);
    }
}

void QMoveableNoBordersWnd::updateSystemButtons()
{
    // While the frame is hidden or minimised the buttons keep their last state; the next call on a
    // visible frame corrects them.
    if (!m_pShadowWnd->isVisible() || m_pShadowWnd->isMinimized())
        return;
    if (!m_pMaxButton || !m_pRestoreButton)
        return;
    const bool enlarged = m_pShadowWnd->isMaximized() || m_pShadowWnd->isFullScreen();
    m_pMaxButton->setVisible(!enlarged);
    m_pRestoreButton->setVisible(enlarged);
}

void QMoveableNoBordersWnd::postRelayout()
{
    // A zero timer fires only after control returns to the event loop. With this as the context
    // object, a pending call is dropped if the dialog is destroyed first.
    QTimer::singleShot(0, this, [this] { m_pShadowWnd->adjustToContent(); });
    QTimer::singleShot(0, this, [this] { updateSystemButtons(); });
}

void QMoveableNoBordersWnd::slotMinWindowClicked()
{
    m_pShadowWnd->showMinimized();
    clearHover(m_pMinButton);
    postRelayout();
}

void QMoveableNoBordersWnd::slotMaxWindowClicked()
{
    // Position and size must be saved before showMaximized(), which replaces them;
    // slotRestoreWindowClicked() reads them back.
    m_ptNormalPos = m_pShadowWnd->mapToGlobal(QPoint(0, 0));
    m_sizeNormal = size();
    m_pShadowWnd->showMaximized();
    clearHover(m_pMaxButton);
    clearHover(m_pRestoreButton);
    postRelayout();
}

void QMoveableNoBordersWnd::slotRestoreWindowClicked()
{
    // The frame must leave the maximised state before the resize below. While that state holds,
    // adjustToContent() fits the dialog to the frame instead of the frame to the dialog.
    m_pShadowWnd->showNormal();
    m_pShadowWnd->move(m_ptNormalPos);
    resize(m_sizeNormal);
    clearHover(m_pMaxButton);
    clearHover(m_pRestoreButton);
    postRelayout();
}

void QMoveableNoBordersWnd::slotCloseWindowClicked()
{
    m_pShadowWnd->close();
    clearHover(m_pCloseButton);
}

void QMoveableNoBordersWnd::mousePressEvent(QMouseEvent *event)
{
    m_bDragging = !(event->pos().y() > m_nDragStripHeight || isMaximized());
    // Keeping this distance constant makes the frame follow the cursor without a jump. With the
    // frame at (400, 260), a press at (500, 300) stores (100, 40); moving the cursor to (510, 305)
    // puts the frame at (410, 265).
    m_ptDragOffset = event->globalPos() - m_pShadowWnd->pos();
    QDialog::mousePressEvent(event);
}

void QMoveableNoBordersWnd::mouseReleaseEvent(QMouseEvent *event)
{
    m_bDragging = false;
    QDialog::mouseReleaseEvent(event);
}

void QMoveableNoBordersWnd::mouseMoveEvent(QMouseEvent *event)
{
    const Qt::WindowStates frameState = m_pShadowWnd->windowState();
    if (!m_bDragging || frameState == Qt::WindowMaximized || frameState == Qt::WindowFullScreen)
        return;
    // The dialog stays where it is inside the frame; the whole frame follows the cursor.
    if (m_bMovable && (event->buttons() & Qt::LeftButton))
        m_pShadowWnd->move(event->globalPos() - m_ptDragOffset);
    QDialog::mouseMoveEvent(event);
}

void QMoveableNoBordersWnd::keyPressEvent(QKeyEvent *event)
{
    // The dialog cannot be closed or rejected with Escape.
    if (event->key() == Qt::Key_Escape)
        return;
    QDialog::keyPressEvent(event);
}

void QMoveableNoBordersWnd::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    // This does not loop: a normal frame only resizes itself, and a maximised one gives the dialog
    // a geometry it already has by the second round.
    m_pShadowWnd->adjustToContent();
}

void QMoveableNoBordersWnd::setVisible(bool visible)
{
    QDialog::setVisible(visible);
    if (visible)
        m_pShadowWnd->show();
}

void QMoveableNoBordersWnd::hideEvent(QHideEvent *event)
{
    QDialog::hideEvent(event);
    m_pShadowWnd->hide();
}
