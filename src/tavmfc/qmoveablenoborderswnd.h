#pragma once

#include <QDialog>
#include <QPoint>
#include <QSize>

class QAbstractButton;
class QShadowWnd;

// Base of the frameless dialogs: the dialog lives as a child inside a translucent shadow frame
// window (QShadowWnd), which it keeps in step (show, hide, size). The user drags the whole window
// by the dialog's top strip; minimise, maximise, restore and close act on the frame and can be
// bound to buttons of the dialog with setSystemButtons().
class QMoveableNoBordersWnd : public QDialog
{
    Q_OBJECT

public:
    explicit QMoveableNoBordersWnd(QWidget *parent = nullptr);
    ~QMoveableNoBordersWnd() override;

    // The outer window, which is centred and shown in place of the dialog. It is sized around
    // the dialog as it currently is.
    QShadowWnd *shadowWindow();

    // Registers the buttons that minimise, maximise, restore and close the window; any of them
    // may be null.
    void setSystemButtons(QAbstractButton *max, QAbstractButton *min, QAbstractButton *close,
                          QAbstractButton *restore);

    // Shows either the maximise or the restore button, after the frame's state.
    virtual void updateSystemButtons();

    // Showing the dialog shows its frame (a child of a hidden window gets no show event).
    void setVisible(bool visible) override;

protected slots:
    virtual void slotMinWindowClicked();
    virtual void slotMaxWindowClicked();
    virtual void slotRestoreWindowClicked();
    virtual void slotCloseWindowClicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    // Re-lays the frame out and updates the buttons once the state change has been handled.
    void postRelayout();

    QShadowWnd *m_pShadowWnd = nullptr;
    bool m_bMovable = true;
    QPoint m_ptDragOffset;
    int m_nDragStripHeight;
    bool m_bDragging = false;
    QAbstractButton *m_pMaxButton = nullptr;
    QAbstractButton *m_pMinButton = nullptr;
    QAbstractButton *m_pCloseButton = nullptr;
    QAbstractButton *m_pRestoreButton = nullptr;
    QPoint m_ptNormalPos;
    QSize m_sizeNormal{640, 480};
};
