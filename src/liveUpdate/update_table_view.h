#pragma once
// The table of products that can be updated: name, installed version, new version, size or
// download progress, and status. A click on "Update" (or on "Failed") in the Status column asks
// for that product's update; a click on any row names the product whose history to show.

#include <QHeaderView>
#include <QModelIndex>
#include <QStyledItemDelegate>
#include <QTableView>

class QStandardItemModel;
class UpdateItemMap;

// Status of a table row.
enum UpdateItemStatus {
    StatusWaiting = 0,
    StatusAvailable = 1,
    StatusDownloading = 2,
    StatusInstalling = 3,
    StatusFinished = 4,
    StatusFailed = 5,
};

// Item data roles of the rows. Header items hold their text translated; a Status cell's display
// text follows from its StatusRole, FractionRole and RecommendRole.
enum UpdateTableRole {
    ClientIdRole = Qt::UserRole,
    StatusRole = Qt::UserRole + 2,
    FractionRole = Qt::UserRole + 3,
    RecommendRole = Qt::UserRole + 4,
};

class UpdateHeaderView : public QHeaderView
{
    Q_OBJECT

public:
    UpdateHeaderView(Qt::Orientation orientation, QWidget *parent);

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override;
};

class UpdateTableViewDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit UpdateTableViewDelegate(QObject *parent);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

    // The keyboard's current row is highlighted as a clicked one is.
    void highlightRow(const QModelIndex &index) { m_lastReleased = index; }
    int highlightedRow() const { return m_lastReleased.row(); }

signals:
    void sig_rowClicked(int nRow);
    void sig_updateClicked(int nRow);
    void sig_changeCursor(Qt::CursorShape shape);

private:
    void paintStatus(QPainter *painter, const QRect &textRect, const QModelIndex &index) const;

    QModelIndex m_lastReleased;  // decides the highlighted row
};

class UpdateTableView : public QTableView
{
    Q_OBJECT

public:
    explicit UpdateTableView(QWidget *parent = nullptr);

    // Clears the table and lists the products that have a new version (check layout).
    void setProducts(const UpdateItemMap &products);
    // Appends the products that have a new version and switches to the update layout.
    void addProducts(const UpdateItemMap &products);
    void setItemProgress(QString strCID, double done, double total);
    void setItemStatus(QString strCID, int status);

    // "1.5 MB": one decimal and the largest unit that is at least 1.
    static QString formatSize(quint64 bytes);

    // The height that shows the header and `rows` whole rows, frame included.
    int heightForRows(int rows);
    int rowCount() const;

signals:
    void sig_itemClicked(QString strCID);
    void sig_updateClicked(QString strCID);
    // Rows were added or the table was refilled: the room it needs has changed.
    void sig_rowsChanged();

public slots:
    void slot_rowClicked(int nRow);
    void slot_updateClicked(int nRow);
    void slot_changeCursorShape(Qt::CursorShape shape);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    // The keyboard: the arrow keys move the highlighted row (one Tab stop for the whole table),
    // and Enter or Space on a row that offers "Update" or "Failed" asks for its update as a
    // click on that cell does. Enter elsewhere goes on to the dialog.
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    // With the focus in the table, its current row is framed in the text's colour, which the
    // skins keep clear of the table's background; the highlight alone is too faint in some.
    void paintEvent(QPaintEvent *event) override;

private:
    void appendRows(const UpdateItemMap &products);
    void setHeaderItem(int column, const char *sourceText);
    // The row whose client id begins with strCID; -1 when none.
    int rowOf(const QString &strCID) const;
    QString clientIdOf(int nRow) const;
    void postAdjustColumnWidths();
    // Highlights the current row when the keyboard has moved it, and names its product.
    void followCurrentRow();
    void adjustColumnWidths();
    // The width a visible column needs to show its header and the texts that must never be
    // cut: every possible size text, every status. Product names and versions may be elided.
    int neededWidth(int column) const;

    QStandardItemModel *m_pModel;
    UpdateTableViewDelegate *m_pDelegate;
};
