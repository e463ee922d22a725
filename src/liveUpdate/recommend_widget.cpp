#include "liveUpdate/recommend_widget.h"

#include "ui_recommend_widget.h"
#include "ui_recommend_widget_item.h"

#include "liveUpdate/app_globals.h"
#include "liveUpdate/web_link.h"
#include "tavmfc/dpiscale.h"
#include "tavmfc/widgetutils.h"

#include <QDesktopServices>
#include <QKeyEvent>
#include <QPainter>
#include <QUrl>
#include <QStyleOption>

namespace {

constexpr int kRowSpacing = 14;
// The product page of a name label, for the keyboard.
const char kPageLinkProperty[] = "pageLink";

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
        auto *row = new QWidget;
        Ui::RecommendWidgetItem item;
        item.setupUi(row);
        connect(item.checkBox, &QCheckBox::toggled, this,
                [this, product](bool ticked) { setTicked(product, ticked); });
        item.labelName->setText(RecommendedNameMarkup(product.second, g_skinAccentColor));
        // A link is one Tab stop, opened with Enter or Space (see eventFilter). The label's own
        // keyboard navigation between links would make it two stops, and a trap for Shift+Tab.
        if (IsWebLink(product.second.strPageLink)) {
            item.labelName->setFocusPolicy(Qt::StrongFocus);
            item.labelName->setProperty(kPageLinkProperty, product.second.strPageLink);
            item.labelName->installEventFilter(this);
        }
        item.labelDesp->setText(product.second.strDescription);
        // A screen reader names the box after its product, and knows the name beside it as
        // the box's label.
        item.checkBox->setAccessibleName(product.second.strName);
        item.checkBox->setAccessibleDescription(product.second.strDescription);
        item.labelName->setBuddy(item.checkBox);
        ui->mainLayout->insertWidget(position++, row, 0, Qt::Alignment());
    }
}

QList<QWidget *> RecommendWidget::focusChain() const
{
    QList<QWidget *> chain;
    for (int i = 0; i < ui->mainLayout->count(); ++i) {
        QWidget *row = ui->mainLayout->itemAt(i)->widget();
        if (!row)
            continue;
        chain << row->findChild<QCheckBox *>(QStringLiteral("checkBox"));
        auto *name = row->findChild<QLabel *>(QStringLiteral("labelName"));
        if (name->focusPolicy() != Qt::NoFocus)
            chain << name;
    }
    return chain;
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

bool RecommendWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        const QString link = watched->property(kPageLinkProperty).toString();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) && IsWebLink(link)) {
            QDesktopServices::openUrl(QUrl(link, QUrl::TolerantMode));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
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
