#include "liveUpdate/update_table_view.h"

#include "liveUpdate/app_globals.h"
#include "liveUpdate/update_item_info.h"
#include "tavmfc/dpiscale.h"

#include <QApplication>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QStandardItemModel>
#include <QTimer>
#include <QVector>

#include <algorithm>
#include <cmath>

namespace {

// The order is shared with kHeaderTexts and with the item list in appendRows; a new column has to
// be added to all three and to the width rules in adjustColumnWidths.
enum Column { ColumnName = 0, ColumnCurVersion, ColumnNewVersion, ColumnSize, ColumnStatus, ColumnCount };

const char kNoSize[] = "------";
const char kNoVersion[] = "----";
const char kTableName[] = QT_TRANSLATE_NOOP("QApplication", "Products");
// What a screen reader says for a cell that shows only dashes (no size or version known yet).
const char kUnknown[] = QT_TRANSLATE_NOOP("QApplication", "Unknown");
const char kTranslationContext[] = "QApplication";
const char *const kHeaderTexts[ColumnCount] = {
    QT_TRANSLATE_NOOP("QApplication", "Name"),
    QT_TRANSLATE_NOOP("QApplication", "Current Version"),
    QT_TRANSLATE_NOOP("QApplication", "New Version"),
    QT_TRANSLATE_NOOP("QApplication", "Size"),
    QT_TRANSLATE_NOOP("QApplication", "Status"),
};
const char kVersionHeader[] = QT_TRANSLATE_NOOP("QApplication", "Version");

QString translateText(const char *sourceText)
{
    return QApplication::translate(kTranslationContext, sourceText);
}

// The refresh icon after "Failed", loaded on first need (and again while it stays null).
const QPixmap &refreshPixmap()
{
    // Local to the function because a QPixmap may only be created once the application object
    // exists.
    static QPixmap pixmap;
    if (pixmap.isNull())
        pixmap.load(QStringLiteral(":/skin_%1/resources/%1/saveRefresh_n.png").arg(g_skinName));
    return pixmap;
}

// Uses the painter's current font and pen, so a caller sets the colour first. Text wider than the
// rectangle ends in an ellipsis.
void drawElided(QPainter *painter, const QRect &rect, const QString &text)
{
    const QString elided = painter->fontMetrics().elidedText(text, Qt::ElideRight, rect.width());
    painter->drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, elided);
}

// What the Status column says for a row in this state, in the current language.
QString statusText(int status, double fraction, bool recommended)
{
    switch (status) {
    case StatusAvailable:
        return translateText("Update");
    case StatusWaiting:
        return translateText("Waiting");
    case StatusDownloading:
        return translateText("Downloading %1%...").arg(static_cast<int>(std::floor(fraction * 100 + 0.5)));
    case StatusInstalling:
        return translateText("Installing...");
    case StatusFailed:
        return translateText("Failed");
    default:
        return recommended ? translateText("Installed") : translateText("Up to date");
    }
}

// The rows' model. The Status cells' text follows from their state and progress, so that
// whatever reads the model (the delegate, a screen reader) reads what is painted.
class UpdateTableModel : public QStandardItemModel
{
public:
    using QStandardItemModel::QStandardItemModel;

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (index.column() == ColumnStatus && role == Qt::DisplayRole)
            return statusText(QStandardItemModel::data(index, StatusRole).toInt(),
                              QStandardItemModel::data(index, FractionRole).toDouble(),
                              QStandardItemModel::data(index, RecommendRole).toBool());
        if (role == Qt::AccessibleTextRole) {
            const QString shown = data(index, Qt::DisplayRole).toString();
            if (shown == QLatin1String(kNoSize) || shown == QLatin1String(kNoVersion))
                return translateText(kUnknown);
        }
        return QStandardItemModel::data(index, role);
    }
};

} // namespace

// ---------------------------------------------------------------------------------------------

UpdateHeaderView::UpdateHeaderView(Qt::Orientation orientation, QWidget *parent)
    : QHeaderView(orientation, parent)
{
    setMouseTracking(true);
    setSectionsMovable(false);
    setFixedHeight(DpiScale::scaled(48));
}

void UpdateHeaderView::paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const
{
    const QString text = model()->headerData(logicalIndex, Qt::Horizontal, Qt::DisplayRole).toString();

    painter->save();
    QRect textRect = rect.adjusted(DpiScale::scaled(15), 0, 0, 0);
    textRect.setWidth(painter->fontMetrics().horizontalAdvance(text));
    if (textRect.right() > rect.right())
        textRect.setRight(rect.right());
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, text);

    if (logicalIndex != 0) {
        QPen pen = painter->pen();
        pen.setWidth(DpiScale::scaled(1));
        pen.setColor(QColor(g_skinLineColor));
        painter->setPen(pen);
        const int x = rect.left() + DpiScale::scaled(1);
        painter->drawLine(x, rect.top() + DpiScale::scaled(15), x, rect.bottom() - DpiScale::scaled(15));
    }
    painter->restore();
}

// ---------------------------------------------------------------------------------------------

UpdateTableViewDelegate::UpdateTableViewDelegate(QObject *parent) : QStyledItemDelegate(parent)
{
}

void UpdateTableViewDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                    const QModelIndex &index) const
{
    const QRect &cell = option.rect;
    if (index.row() == m_lastReleased.row())
        painter->fillRect(cell, QColor(g_skinBackColor));

    const QRect textRect = cell.adjusted(DpiScale::scaled(15), 0, 0, 0);
    const double fraction = index.data(FractionRole).toDouble();
    if (index.column() == ColumnStatus)
        paintStatus(painter, textRect, index);
    else
        drawElided(painter, textRect, index.data(Qt::DisplayRole).toString());

    // Every cell draws the same line from the row's left edge: one line per row, as long as its
    // share of the table's width.
    // A line of no length would still leave a dot: nothing is drawn then.
    const QWidget *view = qobject_cast<const QWidget *>(parent());
    const int lineEnd = view ? static_cast<int>(view->width() * fraction) : 0;
    if (lineEnd <= 0)
        return;
    painter->save();
    const int y = static_cast<int>(cell.bottom() - DpiScale::scaleFactor() * 1.0);
    QPen pen = painter->pen();
    pen.setWidth(DpiScale::scaled(1));
    pen.setColor(QColor(QStringLiteral("#005bfd")));
    painter->setPen(pen);
    painter->drawLine(0, y, lineEnd, y);
    painter->restore();
}

void UpdateTableViewDelegate::paintStatus(QPainter *painter, const QRect &textRect, const QModelIndex &index) const
{
    painter->save();
    const int status = index.data(StatusRole).toInt();
    const QString text = index.data(Qt::DisplayRole).toString();
    QString color;
    if (status == StatusFailed)
        color = QStringLiteral("#f97d7d");
    else if (status != StatusWaiting && status != StatusDownloading && status != StatusInstalling)
        color = g_skinAccentColor;
    if (!color.isEmpty())
        painter->setPen(QColor(color));
    const QString elided = painter->fontMetrics().elidedText(text, Qt::ElideRight, textRect.width());
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, elided);

    if (status == StatusFailed) {
        const QRect bounds =
            painter->fontMetrics().boundingRect(textRect, Qt::AlignLeft | Qt::AlignVCenter, elided);
        QRect iconArea = textRect;
        iconArea.setTop(static_cast<int>(textRect.top() + 0.1 * textRect.height()));
        iconArea.setBottom(static_cast<int>(textRect.bottom() - 0.1 * textRect.height()));
        iconArea.setLeft(static_cast<int>(bounds.right() + 0.1 * textRect.width()));
        const QPixmap &icon = refreshPixmap();
        if (!icon.isNull()) {
            QRect iconRect = icon.rect();
            iconRect.moveCenter(iconArea.center());
            painter->drawPixmap(iconArea.left(), iconRect.top(), icon);
        }
    }
    painter->restore();
}

// The view passes mouse events here although editing is switched off. Moves only choose the
// cursor; a release remembers the row and posts the signals.
bool UpdateTableViewDelegate::editorEvent(QEvent *event, QAbstractItemModel *model,
                                          const QStyleOptionViewItem &option, const QModelIndex &index)
{
    const bool statusCell = index.column() == ColumnStatus;
    const int status = index.data(StatusRole).toInt();
    if (event->type() == QEvent::MouseMove) {
        emit sig_changeCursor(statusCell && status == StatusAvailable ? Qt::PointingHandCursor
                                                                      : Qt::ArrowCursor);
    } else if (event->type() == QEvent::MouseButtonRelease) {
        // Set before the signals are posted, because slot_rowClicked repaints the viewport and the
        // new highlight must be known by then.
        m_lastReleased = index;
        const int row = index.row();
        // Posted so that receivers run after this event has been handled and may change the model
        // freely. The row number is captured in place of the index, and the call is dropped if the
        // delegate is destroyed first.
        QTimer::singleShot(0, this, [this, row] { emit sig_rowClicked(row); });
        // Only an available or failed row can ask for an update. A click on a product that is
        // waiting, downloading or installing merely selects its history.
        if (statusCell && (status == StatusAvailable || status == StatusFailed))
            QTimer::singleShot(0, this, [this, row] { emit sig_updateClicked(row); });
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

// ---------------------------------------------------------------------------------------------

UpdateTableView::UpdateTableView(QWidget *parent)
    : QTableView(parent), m_pModel(new UpdateTableModel(this)), m_pDelegate(new UpdateTableViewDelegate(this))
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setItemDelegate(m_pDelegate);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The highlighted row is the delegate's, in the skin's colours: the toolkit's selection
    // would paint its own under it.
    setSelectionMode(QAbstractItemView::NoSelection);
    setTabKeyNavigation(false);

    setHorizontalHeader(new UpdateHeaderView(Qt::Horizontal, this));
    verticalHeader()->hide();
    setShowGrid(false);
    setMouseTracking(true);
    setSortingEnabled(true);
    horizontalHeader()->setStretchLastSection(true);
    verticalHeader()->setDefaultSectionSize(DpiScale::scaled(48));

    connect(m_pDelegate, SIGNAL(sig_rowClicked(int)), this, SLOT(slot_rowClicked(int)));
    connect(m_pDelegate, SIGNAL(sig_updateClicked(int)), this, SLOT(slot_updateClicked(int)));
    connect(m_pDelegate, SIGNAL(sig_changeCursor(Qt::CursorShape)), this,
            SLOT(slot_changeCursorShape(Qt::CursorShape)));
}

void UpdateTableView::setHeaderItem(int column, const char *sourceText)
{
    QStandardItem *item = m_pModel->horizontalHeaderItem(column);
    if (!item) {
        item = new QStandardItem;
        m_pModel->setHorizontalHeaderItem(column, item);
    }
    item->setData(translateText(sourceText), Qt::DisplayRole);
}

void UpdateTableView::setProducts(const UpdateItemMap &products)
{
    m_pModel->clear();
    for (int column = 0; column < ColumnCount; ++column)
        setHeaderItem(column, kHeaderTexts[column]);
    setAccessibleName(translateText(kTableName));
    appendRows(products);
    if (model() != m_pModel)
        setModel(m_pModel);
    postAdjustColumnWidths();
    setColumnHidden(ColumnStatus, true);
    // At least the header and one whole row; the dialog gives the table the height of all its
    // rows when there is room.
    setMinimumHeight(heightForRows(1));
    slot_rowClicked(0);
    emit sig_rowsChanged();
}

// Existing rows stay and the new ones follow them. Name, Version, Size and Status remain visible,
// so this layout has four columns just like the check layout, which shows both versions but no
// status.
void UpdateTableView::addProducts(const UpdateItemMap &products)
{
    appendRows(products);
    setHeaderItem(ColumnNewVersion, kVersionHeader);
    setColumnHidden(ColumnCurVersion, true);
    setColumnHidden(ColumnStatus, false);
    postAdjustColumnWidths();
    emit sig_rowsChanged();
}

void UpdateTableView::appendRows(const UpdateItemMap &products)
{
    for (const auto &[id, item] : products) {
        if (!item.bHasNewVersion)
            continue;
        auto *name = new QStandardItem(item.strName);
        name->setData(id, ClientIdRole);
        auto *status = new QStandardItem(QString());
        status->setData(StatusAvailable, StatusRole);
        status->setData(0.0, FractionRole);
        status->setData(item.bRecommend, RecommendRole);
        // Each row gets an item in all five columns. setItemProgress and setItemStatus rely on
        // this when they use the items without testing for null. The model takes ownership.
        m_pModel->appendRow({name, new QStandardItem(item.strCurVersion),
                             new QStandardItem(item.strNewVersion),
                             new QStandardItem(QLatin1String(kNoSize)), status});
    }
}

// The search starts at the top row and stops at the first hit, so the topmost matching row wins.
int UpdateTableView::rowOf(const QString &strCID) const
{
    const QModelIndexList hits =
        m_pModel->match(m_pModel->index(0, ColumnName), ClientIdRole, strCID, 1,
                        Qt::MatchStartsWith | Qt::MatchWrap);
    return hits.isEmpty() ? -1 : hits.first().row();
}

// A row outside the table gives an invalid index and therefore an empty string. The click slots
// use this as their range check.
QString UpdateTableView::clientIdOf(int nRow) const
{
    return m_pModel->index(nRow, ColumnName).data(ClientIdRole).toString();
}

void UpdateTableView::setItemProgress(QString strCID, double done, double total)
{
    const int row = rowOf(strCID);
    if (row < 0)
        return;
    // A total of 0 would make the fraction meaningless: such a report shows no progress. Before
    // the download has started the engine knows no size at all: the cell keeps its placeholder.
    const double fraction = total > 0 ? done / total : 0.0;
    // For 1572864 of 3145728 bytes the cell reads "1.5 MB / 3.0 MB" and the fraction is 0.5. If
    // the total is 0 but bytes have arrived, the sizes are still shown while the fraction stays 0.
    const quint64 totalBytes = static_cast<quint64>(total);
    const QString size = totalBytes == 0 && done <= 0
                             ? QLatin1String(kNoSize)
                             : formatSize(static_cast<quint64>(done)) + QStringLiteral(" / ") + formatSize(totalBytes);
    m_pModel->item(row, ColumnSize)->setText(size);
    // All columns get the fraction: each cell draws the progress line, and the status cell also
    // derives its percentage from it.
    for (int column = 0; column < ColumnCount; ++column)
        m_pModel->item(row, column)->setData(fraction, FractionRole);
}

// An unknown id changes no row. The repaint is posted for the whole viewport either way, and is
// dropped if the viewport is gone by then.
void UpdateTableView::setItemStatus(QString strCID, int status)
{
    const int row = rowOf(strCID);
    if (row >= 0)
        m_pModel->item(row, ColumnStatus)->setData(status, StatusRole);
    QTimer::singleShot(0, viewport(), [this] { viewport()->update(); });
}

// The integer division chooses the unit before rounding, so 1536 gives "1.5 KB" while 1048575, one
// byte short of a megabyte, gives "1024.0 KB".
QString UpdateTableView::formatSize(quint64 bytes)
{
    constexpr quint64 kKiB = 1024;
    constexpr quint64 kMiB = kKiB * 1024;
    constexpr quint64 kGiB = kMiB * 1024;
    if (bytes / kGiB >= 1)
        return QString::number(bytes / 1073741824.0, 'f', 1) + QStringLiteral(" GB");
    if (bytes / kMiB >= 1)
        return QString::number(bytes / 1048576.0, 'f', 1) + QStringLiteral(" MB");
    if (bytes / kKiB >= 1)
        return QString::number(bytes / 1024.0, 'f', 1) + QStringLiteral(" KB");
    return QString::number(static_cast<double>(bytes), 'f', 1) + QStringLiteral(" Byte");
}

void UpdateTableView::slot_rowClicked(int nRow)
{
    const QString id = clientIdOf(nRow);
    if (!id.isEmpty())
        emit sig_itemClicked(id);
    // Needed even without an id: the highlighted row may have changed in the delegate, which does
    // not repaint by itself.
    viewport()->update();
}

// Clears the old figures before passing the request on, so that the retry of a failed download
// does not begin with its last percentage. The test for an empty id also protects the item
// accesses below.
void UpdateTableView::slot_updateClicked(int nRow)
{
    const QString id = clientIdOf(nRow);
    if (id.isEmpty())
        return;
    m_pModel->item(nRow, ColumnSize)->setText(QLatin1String(kNoSize));
    m_pModel->item(nRow, ColumnStatus)->setData(QStringLiteral("0.0"), FractionRole);
    emit sig_updateClicked(id);
}

void UpdateTableView::slot_changeCursorShape(Qt::CursorShape shape)
{
    setCursor(QCursor(shape));
}

void UpdateTableView::resizeEvent(QResizeEvent *event)
{
    QTableView::resizeEvent(event);
    adjustColumnWidths();
}

void UpdateTableView::showEvent(QShowEvent *event)
{
    QTableView::showEvent(event);
    postAdjustColumnWidths();
}

void UpdateTableView::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    const int row = currentIndex().row();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) && row >= 0 &&
        !isColumnHidden(ColumnStatus)) {
        const int status = m_pModel->index(row, ColumnStatus).data(StatusRole).toInt();
        if (status == StatusAvailable || status == StatusFailed) {
            slot_updateClicked(row);
            return;
        }
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        event->ignore();
        return;
    }
    QTableView::keyPressEvent(event);
    followCurrentRow();
    viewport()->update();
}

void UpdateTableView::focusInEvent(QFocusEvent *event)
{
    QTableView::focusInEvent(event);
    if (event->reason() != Qt::TabFocusReason && event->reason() != Qt::BacktabFocusReason)
        return;
    // Reached with Tab, the table has a current row to show: the first one unless it had one.
    if (!currentIndex().isValid() && m_pModel->rowCount() > 0)
        setCurrentIndex(m_pModel->index(0, ColumnName));
    followCurrentRow();
}

void UpdateTableView::paintEvent(QPaintEvent *event)
{
    QTableView::paintEvent(event);
    const int row = currentIndex().row();
    if (!hasFocus() || row < 0)
        return;
    const int width = DpiScale::scaled(2);
    const QRect frame(0, rowViewportPosition(row), viewport()->width(), rowHeight(row));
    QPainter painter(viewport());
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(QPalette::Text));
    // Four bars rather than an outline: the same width on every side at every scale.
    painter.drawRect(frame.left(), frame.top(), frame.width(), width);
    painter.drawRect(frame.left(), frame.bottom() + 1 - width, frame.width(), width);
    painter.drawRect(frame.left(), frame.top(), width, frame.height());
    painter.drawRect(frame.right() + 1 - width, frame.top(), width, frame.height());
}

void UpdateTableView::followCurrentRow()
{
    const QModelIndex current = currentIndex();
    if (!current.isValid() || current.row() == m_pDelegate->highlightedRow())
        return;
    m_pDelegate->highlightRow(current);
    slot_rowClicked(current.row());
}

// Runs once control is back in the event loop, after the caller has finished hiding columns or the
// view has been laid out.
void UpdateTableView::postAdjustColumnWidths()
{
    QTimer::singleShot(0, this, [this] { adjustColumnWidths(); });
}

int UpdateTableView::rowCount() const
{
    return m_pModel->rowCount();
}

int UpdateTableView::heightForRows(int rows)
{
    // The style sheet's borders decide the frame, so the view must have its style first.
    ensurePolished();
    horizontalHeader()->ensurePolished();
    // The frame is the same at any height, so the current size is good enough to measure it. With
    // a frame of 2 and a scale of 1, three rows need 2 + 48 + 3 * 48 = 194.
    const int frame = height() - contentsRect().height();
    return frame + horizontalHeader()->height() + rows * verticalHeader()->defaultSectionSize();
}

int UpdateTableView::neededWidth(int column) const
{
    // Cell texts start this far into the cell (see the delegate), and a few pixels keep the
    // last letter off the next column's separator.
    const int inset = DpiScale::scaled(15) + DpiScale::scaled(6);
    const QFontMetrics cells = fontMetrics();
    const QFontMetrics header = horizontalHeader()->fontMetrics();
    int text = header.horizontalAdvance(m_pModel->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString());
    if (column == ColumnSize) {
        // The widest texts formatSize can give: four digits before the point in every unit.
        for (const char *unit : {" Byte", " KB", " MB", " GB"}) {
            const QString value = QStringLiteral("1023.9") + QLatin1String(unit);
            text = std::max(text, cells.horizontalAdvance(value + QStringLiteral(" / ") + value));
        }
        text = std::max(text, cells.horizontalAdvance(QLatin1String(kNoSize)));
    } else if (column == ColumnStatus) {
        for (const int status : {StatusAvailable, StatusWaiting, StatusInstalling})
            text = std::max(text, cells.horizontalAdvance(statusText(status, 0, false)));
        for (const bool recommended : {false, true})
            text = std::max(text, cells.horizontalAdvance(statusText(StatusFinished, 0, recommended)));
        text = std::max(text, cells.horizontalAdvance(statusText(StatusDownloading, 1.0, false)));
        // "Failed" is followed by the refresh icon, a tenth of the text area away from it.
        const int icon = refreshPixmap().isNull() ? 0 : refreshPixmap().width();
        const int failed = cells.horizontalAdvance(statusText(StatusFailed, 0, false)) + icon;
        text = std::max(text, static_cast<int>(std::ceil(failed / 0.9)));
    }
    return inset + text;
}

// Works in three steps: shares of the table's width, then the last visible column filling the
// rest, then a transfer of pixels to columns that are too narrow. It depends on which columns are
// hidden at the time of the call.
void UpdateTableView::adjustColumnWidths()
{
    const int tenth = width() / 10;
    QVector<int> columns;
    for (int column = 0; column < m_pModel->columnCount(); ++column) {
        if (!isColumnHidden(column))
            columns.append(column);
    }
    // Indexed by model column, so hidden ones have a place too. They are missing from `columns`
    // and their spare stays 0, so they neither count nor give pixels away.
    QVector<int> widths(m_pModel->columnCount(), 0);
    if (columns.size() == 5) {
        widths[0] = static_cast<int>(tenth * 2.5);
        for (int column = 1; column <= 4; ++column)
            widths[column] = static_cast<int>(tenth * 1.85);
    } else if (columns.size() == 4) {
        // At a width of 1000 this gives 296 and three times 231, together 989; the remaining
        // pixels go to the last column below.
        widths[0] = static_cast<int>(tenth * 2.96);
        for (int column = 1; column < m_pModel->columnCount(); ++column)
            widths[column] = static_cast<int>(tenth * 2.31);
    } else {
        // Also reached while the model has no columns yet, which keeps columns.last() below from
        // being called on an empty list.
        return;
    }
    // The last visible column is stretched over the rest of the viewport.
    int used = 0;
    for (int i = 0; i + 1 < columns.size(); ++i)
        used += widths[columns[i]];
    widths[columns.last()] = std::max(0, viewport()->width() - used);

    // A column too narrow for its texts (a long translation, a large scale) takes the missing
    // pixels from the columns with the most to spare.
    QVector<int> spare(widths.size(), 0);
    int missing = 0;
    for (int column : columns) {
        const int need = neededWidth(column);
        if (widths[column] < need) {
            missing += need - widths[column];
            widths[column] = need;
        } else {
            spare[column] = widths[column] - need;
        }
    }
    // Each pass either covers the rest or uses up one column's spare, so the loop ends. With 30
    // missing and spares of 20 and 15, the first pass takes 20 and the second 10. When nothing is
    // left to spare, the columns together stay wider than the viewport.
    while (missing > 0) {
        const auto most = std::max_element(spare.begin(), spare.end());
        if (*most <= 0)
            break;
        const int taken = std::min(*most, missing);
        widths[most - spare.begin()] -= taken;
        *most -= taken;
        missing -= taken;
    }
    for (int column : columns)
        setColumnWidth(column, widths[column]);
}
