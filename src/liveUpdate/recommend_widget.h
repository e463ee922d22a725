#pragma once
// The "Recommended Products" list of the dialog: one row per product the vendor offers, with a
// check box, the product's name linking to its web page, and a short description.

#include "liveUpdate/update_item_info.h"

#include <QWidget>

namespace Ui {
class RecommendWidget;
}

class RecommendWidget : public QWidget
{
    Q_OBJECT

public:
    explicit RecommendWidget(QWidget *parent = nullptr);
    ~RecommendWidget() override;

    // Shows one row per product, in the list's order. Called once, with the recommendation
    // feed's products.
    void setRecommendations(const UpdateItemMap &products);
    // The products whose box is ticked, in the order they were ticked.
    UpdateItemMap tickedRecommendations() const { return m_tickedProducts; }
    // The controls of the rows in reading order, for the dialog's Tab order: each row's check
    // box, then its name when that is a link.
    QList<QWidget *> focusChain() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    // Enter or Space on a product's name opens its page.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setTicked(const UpdateItemMap::Entry &product, bool ticked);

    Ui::RecommendWidget *ui;
    UpdateItemMap m_offeredProducts;
    UpdateItemMap m_tickedProducts;
};

// The row's name text: a link to the product page without underline in `color`, or the plain
// name when the page is not a web address.
QString RecommendedNameMarkup(const UpdateItemInfo &product, const QString &color);
