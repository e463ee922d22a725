/*
 * Builds the preview dialog out of fixed sample data and fits its size to the screen. Small
 * helpers create the widgets with the object names that the skins address, one function puts
 * together each area of the dialog, and the constructor stacks those areas from top to bottom.
 * Named empty widgets stand between many of them as spacers, while margins and spacings set here
 * go through DpiScale. Fitting is a separate second step: it looks up the product table by name,
 * gives it the height of its rows and takes rows away when the screen is too low. It has to run
 * after the style sheet is set, since it measures styled widgets.
 */
#include "previewdialog.h"

#include "tavmfc/desktop.h"
#include "tavmfc/dpiscale.h"
#include "tavmfc/qshadowwnd.h"
#include "tavmfc/widgetutils.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTextBrowser>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Creates a widget as a child of parent, which then owns it, and gives it the object name. T needs
// a constructor that takes just the parent.
template <typename T>
T *named(const char *objectName, QWidget *parent)
{
    T *w = new T(parent);
    w->setObjectName(QLatin1String(objectName));
    return w;
}

QLabel *label(const char *objectName, const QString &text, QWidget *parent)
{
    QLabel *l = named<QLabel>(objectName, parent);
    l->setText(text);
    return l;
}

QPushButton *button(const char *objectName, const QString &text, QWidget *parent)
{
    QPushButton *b = named<QPushButton>(objectName, parent);
    b->setText(text);
    // Inside a QDialog a push button is auto-default unless told otherwise: Enter could then
    // trigger it, and its size hint may include room for the default frame.
    b->setAutoDefault(false);
    return b;
}

// Installs a new layout on w. The margins are unscaled values and are scaled here, so a caller
// must not pass them through DpiScale first. The spacing is zero because the gaps come from the
// spacer widgets or are set by the caller.
template <typename Layout>
Layout *layoutOn(QWidget *w, int left = 0, int top = 0, int right = 0, int bottom = 0)
{
    Layout *l = new Layout(w);
    l->setContentsMargins(DpiScale::scaled(left), DpiScale::scaled(top), DpiScale::scaled(right),
                          DpiScale::scaled(bottom));
    l->setSpacing(0);
    return l;
}

// Builds the title row and hands the close button back through close, which must not be null,
// because the constructor has to register that button with the window. The stretch pushes the
// button to the right edge.
QWidget *titleBar(QMoveableNoBordersWnd *dialog, QPushButton **close)
{
    QWidget *title = named<QWidget>("titleWidget", dialog);
    QHBoxLayout *l = layoutOn<QHBoxLayout>(title, 20, 0, 20, 0);
    l->addWidget(label("label_title", QStringLiteral("Quarlo Updater"), title));
    l->addStretch();
    *close = button("pushButton_close", QString(), title);
    l->addWidget(*close);
    return title;
}

// Lays out one row: spacer, icon, a column of texts with the progress bar, then the buttons and a
// closing spacer. The stretches at both ends of the column keep the texts centred vertically.
QWidget *tipArea(QWidget *parent)
{
    QWidget *tip = named<QWidget>("widget_tip", parent);
    QHBoxLayout *l = layoutOn<QHBoxLayout>(tip);
    l->addWidget(named<QWidget>("widget_spacing", tip));
    l->addWidget(label("label_iconOK", QString(), tip));
    QVBoxLayout *texts = new QVBoxLayout;
    texts->setSpacing(DpiScale::scaled(4));
    texts->addStretch();
    texts->addWidget(label("label_topTips", QStringLiteral("New versions of product(s) detected."), tip));
    texts->addWidget(label("label_bottomTips", QStringLiteral("Would you like to update now?"), tip));
    QProgressBar *busy = named<QProgressBar>("progressBar", tip);
    // A real range with a fixed value shows the filled and the empty part of the bar side by side.
    // A range of 0 to 0 would turn it into a moving busy indicator, and two screenshots could
    // differ.
    busy->setRange(0, 100);
    busy->setValue(40);
    busy->setTextVisible(false);
    texts->addWidget(busy);
    texts->addStretch();
    // The factor 1 gives the texts all the spare width, which keeps the buttons at the right.
    l->addLayout(texts, 1);
    // The updater keeps a long message this far from the buttons beside it.
    l->addSpacing(DpiScale::scaled(15));
    l->addWidget(button("pushButton_tipRetry", QStringLiteral("Retry"), tip));
    l->addWidget(button("pushButton_tipCancel", QStringLiteral("Cancel"), tip));
    // The dialog never shows all three tip buttons at once; "OK" looks as the other two.
    button("pushButton_tipOK", QStringLiteral("OK"), tip)->hide();
    l->addWidget(named<QWidget>("widget_spacing_2", tip));
    return tip;
}

// Builds the table of products with the "What's New?" button under it. The height set by the rows
// here is provisional: fitToScreen() finds the table by its object name and fixes its height
// later.
QWidget *productTable(QWidget *parent)
{
    QWidget *infos = named<QWidget>("widget_infos", parent);
    QHBoxLayout *l = layoutOn<QHBoxLayout>(infos);
    l->addWidget(named<QWidget>("widget_spacing_4", infos));
    QVBoxLayout *column = new QVBoxLayout;
    column->setSpacing(0);

    UpdateTableView *table = named<UpdateTableView>("tableView_update", infos);
    // The table is the model's parent, so both go away together. The model starts without rows,
    // and its five columns match the five headers and the five texts of each sample row.
    auto *model = new QStandardItemModel(0, 5, table);
    model->setHorizontalHeaderLabels({QStringLiteral("Product"), QStringLiteral("Current Version"),
                                      QStringLiteral("New Version"), QStringLiteral("Size"),
                                      QStringLiteral("Status")});
    // Each row carries a different status, so the column shows short and long texts.
    const QStringList rows[] = {
        {"Quarlo Video Converter", "12.0.3.4", "12.0.4.0", "48.2 MB", "Update"},
        {"Quarlo Screen Recorder", "3.1.0.2", "3.2.0.0", "31.7 MB", "Downloading 42%"},
        {"Quarlo PDF Editor", "7.4.1.0", "7.5.0.1", "22.9 MB", "Installing"},
        {"Quarlo Photo Studio", "2.0.0.9", "2.1.0.0", "64.0 MB", "Failed"},
        {"Quarlo Data Recovery", "5.0.2.1", "5.0.3.0", "12.4 MB", "Installed"},
    };
    for (const QStringList &row : rows) {
        QList<QStandardItem *> items;
        for (const QString &text : row)
            items.append(new QStandardItem(text));
        // appendRow() passes ownership of the items to the model.
        model->appendRow(items);
    }
    table->setModel(model);
    table->verticalHeader()->hide();
    // Rows and header as high as the updater's, texts on one line, and the table as tall as
    // its rows, as the updater shows it when the screen has room.
    const int rowHeight = DpiScale::scaled(48);
    // fitToScreen() reads this default section size back as the height of one row, so rows of
    // differing heights would break its sums.
    table->verticalHeader()->setDefaultSectionSize(rowHeight);
    table->horizontalHeader()->setFixedHeight(rowHeight);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Column 0 exists only once the model is set, and the call for all columns above would
    // overwrite this mode if it came later. The product names thus take the width that the other
    // four columns leave.
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    table->setWordWrap(false);
    table->setShowGrid(false);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setFocusPolicy(Qt::NoFocus);
    // A horizontal scroll bar would cover part of the last row, as the height computed in
    // fitToScreen() has no room for one.
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(table);

    QWidget *whatsNew = named<QWidget>("widget_whatIsNewNew", infos);
    QHBoxLayout *wl = layoutOn<QHBoxLayout>(whatsNew, 15, 0, 15, 0);
    QPushButton *whatNew = button("pushButtonWhatNew", QStringLiteral("What's New?"), whatsNew);
    setWidgetProperty(whatNew, QStringLiteral("btn_style_type_outline"), "btn_style");
    wl->addWidget(whatNew);
    wl->addStretch();
    column->addWidget(whatsNew);

    l->addLayout(column, 1);
    l->addWidget(named<QWidget>("widget_spacing_5", infos));
    return infos;
}

// Widget states the dialog shows only at times: the check-box forms, a disabled box, a text
// browser with both scroll bars.
QWidget *stateSamples(QWidget *parent)
{
    QWidget *samples = named<QWidget>("widget_previewSamples", parent);
    QHBoxLayout *l = layoutOn<QHBoxLayout>(samples);
    l->addWidget(named<QWidget>("widget_spacing_6", samples));
    QVBoxLayout *boxes = new QVBoxLayout;
    boxes->setSpacing(DpiScale::scaled(6));
    // One entry per check box: its text, its state and whether it is enabled.
    const struct {
        const char *text;
        Qt::CheckState state;
        bool enabled;
    } forms[] = {
        {"Unticked", Qt::Unchecked, true},      {"Ticked", Qt::Checked, true},
        {"Partly ticked", Qt::PartiallyChecked, true}, {"Disabled", Qt::Unchecked, false},
        {"Disabled, ticked", Qt::Checked, false},
    };
    QHBoxLayout *row = nullptr;
    int n = 0;
    for (const auto &form : forms) {
        // A new line starts at every third box, so the five forms make one line of three and one
        // of two. The test also holds for the first box, which is what gives row a value before it
        // is used.
        if (n++ % 3 == 0) {
            row = new QHBoxLayout;
            row->setSpacing(DpiScale::scaled(20));
            boxes->addLayout(row);
        }
        QCheckBox *box = new QCheckBox(QString::fromLatin1(form.text), samples);
        // The third state is allowed for the partly ticked box alone, so a click on another
        // enabled box switches between ticked and unticked.
        box->setTristate(form.state == Qt::PartiallyChecked);
        box->setCheckState(form.state);
        box->setEnabled(form.enabled);
        row->addWidget(box);
    }
    // At this point row is the last line, and the stretch keeps its two boxes to the left.
    row->addStretch();
    l->addLayout(boxes, 1);

    QTextBrowser *browser = named<QTextBrowser>("textBrowser", samples);
    // Without wrapping, the long first list item stays on one line and can outgrow the fixed width
    // below, which calls for a horizontal scroll bar. The fixed height of the whole sample row
    // limits the text vertically in the same way.
    browser->setLineWrapMode(QTextEdit::NoWrap);
    browser->setHtml(QStringLiteral(
        "<b>Version 12.0.4.0</b><ul><li>Faster conversion of long recordings with hardware encoding enabled</li>"
        "<li>New presets</li><li>Fixed a crash on start</li><li>Smaller installer</li></ul>"));
    browser->setFixedWidth(DpiScale::scaled(300));
    l->addWidget(browser);
    l->addWidget(named<QWidget>("widget_spacing_7", samples));
    samples->setFixedHeight(DpiScale::scaled(130));
    return samples;
}

// Builds one product entry: check box, linked name and description. Each entry uses the same
// object names, and "widget_spacing_2" occurs in the tip area too, so a lookup by name has to
// start from the entry and not from the dialog.
QWidget *recommendRow(const QString &name, const QString &description, bool ticked, QWidget *parent)
{
    QWidget *row = named<QWidget>("RecommendWidgetItem", parent);
    QHBoxLayout *l = layoutOn<QHBoxLayout>(row);
    l->addWidget(named<QWidget>("widget_spacing_1", row));
    QCheckBox *box = named<QCheckBox>("checkBox", row);
    box->setChecked(ticked);
    l->addWidget(box);
    l->addWidget(named<QWidget>("widget_spacing_2", row));
    QVBoxLayout *texts = new QVBoxLayout;
    texts->setSpacing(0);
    texts->addStretch();
    // The colour given here is a placeholder that recommendations() searches for as text. Change
    // it in both places or the link keeps the wrong colour.
    QLabel *link = label("labelName",
                         linkMarkup(name, QStringLiteral("https://example.invalid/"),
                                    QStringLiteral("#00aeff"), false),
                         row);
    texts->addWidget(link);
    texts->addWidget(named<QWidget>("widget_spacing_3", row));
    QLabel *desc = label("labelDesp", description, row);
    // Wrapping lets a long description grow downwards instead of widening the whole dialog.
    desc->setWordWrap(true);
    texts->addWidget(desc);
    texts->addStretch();
    l->addLayout(texts, 1);
    return row;
}

// Builds the heading with its "More..." link and the two sample entries below it. The accent
// colour is written into the link markup of both.
QWidget *recommendations(const QString &accent, QWidget *parent)
{
    QWidget *area = named<QWidget>("widget_productsRecommend", parent);
    QVBoxLayout *l = layoutOn<QVBoxLayout>(area, 20, 0, 20, 0);
    QHBoxLayout *heading = new QHBoxLayout;
    heading->addWidget(label("label_productsRecommend", QStringLiteral("Recommended Products"), area));
    heading->addStretch();
    QLabel *more = label("label_more_2", linkMarkup(QStringLiteral("More..."),
                                                    QStringLiteral("https://example.invalid/"), accent, true),
                         area);
    heading->addWidget(more);
    l->addLayout(heading);
    l->addWidget(named<QWidget>("widget_spacing_11", area));

    QWidget *list = named<QWidget>("widgetRecommend", area);
    QVBoxLayout *rows = layoutOn<QVBoxLayout>(list);
    // Replaces the zero spacing from layoutOn(), so the entries stand apart without a spacer
    // widget.
    rows->setSpacing(DpiScale::scaled(14));
    rows->addStretch();
    QWidget *first = recommendRow(QStringLiteral("Quarlo Backup"),
                                  QStringLiteral("Back up files, folders and whole disks on a schedule."),
                                  true, list);
    QWidget *second = recommendRow(QStringLiteral("Quarlo Partition Manager"),
                                   QStringLiteral("Resize, merge and copy partitions without losing data."),
                                   false, list);
    // Link colours come from the skin, not from the style sheet.
    for (QWidget *row : {first, second}) {
        // The search covers this entry alone, and recommendRow() always creates the label, so the
        // result isn't null. With an accent of #00aeff the replacement leaves the text as it is.
        QLabel *name = row->findChild<QLabel *>(QStringLiteral("labelName"));
        name->setText(name->text().replace(QStringLiteral("#00aeff"), accent));
        rows->addWidget(row);
    }
    rows->addStretch();
    l->addWidget(list);
    return area;
}

QWidget *bottomBar(QWidget *parent)
{
    QWidget *bottom = named<QWidget>("widgetBottom", parent);
    QHBoxLayout *l = layoutOn<QHBoxLayout>(bottom, 0, 0, 20, 0);
    l->addStretch();
    QPushButton *restart = button("pushButton_restart", QStringLiteral("Restart Quarlo"), bottom);
    // A hidden widget takes no room in a layout, and showing the dialog doesn't bring back a child
    // that was hidden explicitly. The other two buttons therefore sit as if this one weren't
    // there.
    restart->hide();
    l->addWidget(restart);
    l->addWidget(button("pushButton_updateNow", QStringLiteral("Update Now"), bottom));
    l->addWidget(button("pushButton_cancel", QStringLiteral("Cancel"), bottom));
    return bottom;
}

} // namespace

// Builds the whole form but leaves its size open until fitToScreen() is called. The skin name
// serves just to choose the accent colour: "vip" gets its own, and any other name gets the blue
// one.
LiveUpdateDlg::LiveUpdateDlg(const QString &skinName)
{
    const QString accent = skinName == QLatin1String("vip") ? QStringLiteral("#cb920d")
                                                            : QStringLiteral("#00aeff");
    QVBoxLayout *l = layoutOn<QVBoxLayout>(this);
    QPushButton *close = nullptr;
    l->addWidget(titleBar(this, &close));
    // Needs the button that titleBar() has just stored in close. The other three places stay empty
    // because the title row has no further buttons.
    setSystemButtons(nullptr, nullptr, close, nullptr);

    QWidget *body = named<QWidget>("widgetBody", this);
    QVBoxLayout *bl = layoutOn<QVBoxLayout>(body);
    bl->addWidget(tipArea(body));
    bl->addWidget(named<QWidget>("widget_spacing_8", body));
    bl->addWidget(productTable(body));
    bl->addWidget(named<QWidget>("widget_spacing_9", body));
    bl->addWidget(stateSamples(body));
    bl->addWidget(named<QWidget>("widget_spacing_13", body));
    bl->addWidget(recommendations(accent, body));
    l->addWidget(body);
    l->addWidget(bottomBar(this));
    // Height beyond what the areas need gathers below the bottom bar instead of spreading between
    // them.
    l->addStretch(1);

    // The plain frame drawn without a compositing manager takes the skin's colour.
    shadowWindow()->setBorderColor(QColor(accent));
}

void LiveUpdateDlg::fitToScreen()
{
    // As tall as its contents, and never past the screen: short of room, the table shows as
    // many whole rows as fit and scrolls, as the updater's does.
    ensurePolished();
    auto *table = findChild<UpdateTableView *>(QStringLiteral("tableView_update"));
    // Polishing applies the style sheet before the first show, so the border and header measured
    // below have their styled sizes.
    table->ensurePolished();
    const int rowHeight = table->verticalHeader()->defaultSectionSize();
    const int rows = table->model()->rowCount();
    // Everything in the table's height that isn't rows: the border plus the header. With a border
    // of 1 pixel and a header of 48 this is 50, and five rows of 48 make the table 290 high.
    const int frame = table->height() - table->contentsRect().height() + table->horizontalHeader()->height();
    table->setFixedHeight(frame + rows * rowHeight);

    // The shadow lies outside the dialog, so its margins are taken off the free screen area both
    // ways.
    const QMargins margins = shadowWindow()->frameMargins();
    const QRect area = Desktop::availableGeometry(this);
    // Measured after the table got its full height, because that fixed height counts towards the
    // layout's minimum. An empty screen area skips the limits below and keeps this height.
    int height = layout()->totalMinimumSize().height();
    if (!area.isEmpty()) {
        setFixedWidth(std::min(DpiScale::scaled(800), area.width() - margins.left() - margins.right()));
        const int room = area.height() - margins.top() - margins.bottom();
        if (height > room) {
            // The missing height is rounded up to whole rows, and at least one row stays. With 900
            // needed, 800 available and rows of 48, (100 + 47) / 48 gives 3, so two of the five
            // rows remain visible.
            const int dropped = std::min(rows - 1, (height - room + rowHeight - 1) / rowHeight);
            table->setFixedHeight(frame + (rows - dropped) * rowHeight);
            // Dropping whole rows can free more than was missing, 144 instead of 100 in that
            // example; the stretch at the bottom of the dialog takes up the other 44.
            height = room;
        }
    }
    setFixedHeight(height);
}
