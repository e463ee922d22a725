#pragma once

#include "tavmfc/qmoveablenoborderswnd.h"

#include <QTableView>

// Stand-ins named like the updater's classes, because the skins select on these class names.

class UpdateTableView : public QTableView
{
    Q_OBJECT

public:
    using QTableView::QTableView;
};

// The updater dialog's form (object names as the skins address them), filled with sample data,
// plus a row of widget states that the dialog shows only at times.
class LiveUpdateDlg : public QMoveableNoBordersWnd
{
    Q_OBJECT

public:
    explicit LiveUpdateDlg(const QString &skinName);

    // Sizes the dialog for its contents and the screen; call it after the style sheet is set.
    void fitToScreen();
};
