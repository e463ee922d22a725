/*
 * Turns a list of products into rows with tick boxes and keeps the subset the user has ticked.
 * Each row's box reports its toggles to one handler, which edits that subset; callers read it back
 * as a map. Product names and links pass through a markup helper before they reach a label.
 */
#include "liveUpdate/recommend_widget.h"

#include "ui_recommend_widget.h"
#include "ui_recommend_widget_item.h"

#include "liveUpdate/app_globals.h"
#include "liveUpdate/web_link.h"
#include "tavmfc/dpiscale.h"
#include "tavmfc/widgetutils.h"

#include <QPainter>
#include <QStyleOption>

namespace {

constexpr int kRowSpacing = 14;

} // namespace

QString RecommendedNameMarkup(const UpdateItemInfo &product, const QString &color)
{
    // Escaped before the branch, so that both the linked and the plain result carry the name as
    // text.
    const QString name = product.strName.toHtmlEscaped();
    if (!IsWebLink(product.strPageLink))
        return name;
    return linkMarkup(name, product.strPageLink.toHtmlEscaped(), color, false);
}

RecommendWidget::RecommendWidget(QWidget *parent) : QWidget(parent), ui(new Ui::RecommendWidget)
{
    ui->setupUi(this);
    ui->mainLayout->setSpacing(DpiScale::scaled(kRowSpacing));
}

RecommendWidget::~RecommendWidget()
{
    delete ui;
}

void RecommendWidget::setRecommendations(const UpdateItemMap &products)
{
    m_offeredProducts = products;
    int position = 1;  // after the top spacer
    for (const UpdateItemMap::Entry &product : m_offeredProducts) {
        // Created without a parent; inserting it into the layout hands it to this widget, which
        // then deletes it.
        auto *row = new QWidget;
        Ui::RecommendWidgetItem item;
        item.setupUi(row);
        // The lambda holds its own copy of the entry, so a later toggle doesn't depend on the
        // loop's reference.
        connect(item.checkBox, &QCheckBox::toggled, this,
                [this, product](bool ticked) { setTicked(product, ticked); });
        item.labelName->setText(RecommendedNameMarkup(product.second, g_skinAccentColor));
        item.labelDesp->setText(product.second.strDescription);
        ui->mainLayout->insertWidget(position++, row, 0, Qt::Alignment());
    }
}

void RecommendWidget::setTicked(const UpdateItemMap::Entry &product, bool ticked)
{
    if (ticked) {
        m_tickedProducts.insert(product.first, product.second);
        return;
    }
    // Unticking rebuilds the map without that id, keeping the others' order: A, B, C less B gives
    // A, C.
    UpdateItemMap remaining;
    for (const UpdateItemMap::Entry &entry : m_tickedProducts) {
        if (entry.first != product.first)
            remaining.insert(entry.first, entry.second);
    }
    m_tickedProducts = remaining;
}

void RecommendWidget::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    QStyleOption option;
    // A plain QWidget subclass shows its style sheet background only when it draws PE_Widget
    // itself.
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
