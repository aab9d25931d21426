/*
 * Decides on a mouse choice once, at the release, while keyboard changes emit Click straight from
 * the row-change signal. The press handler leaves a flag and the old row for the other two
 * handlers to read. Heights come from a delegate that asks the list at each measurement.
 */
#include "app/ListBox.h"

#include <QMouseEvent>
#include <QStyledItemDelegate>

#include <algorithm>

namespace traqueta {

namespace {

class FixedHeightDelegate : public QStyledItemDelegate {
public:
    explicit FixedHeightDelegate(ListBox* list) : QStyledItemDelegate(list), list_(list) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // No wider than the list: the text is then elided as the list says (in the middle).
        return {std::min(QStyledItemDelegate::sizeHint(option, index).width(),
                         list_->viewport()->width()),
                list_->ItemHeight()};
    }

private:
    ListBox* list_;
};

}  // namespace

ListBox::ListBox(QWidget* parent) : QListWidget(parent) {
    setItemDelegate(new FixedHeightDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    setTextElideMode(Qt::ElideMiddle);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(this, &QListWidget::currentRowChanged, this, [this](int) {
        if (!quiet_ && !pressed_) emit Click();
    });
}

void ListBox::mousePressEvent(QMouseEvent* event) {
    pressed_ = true;
    // Taken before the base call, which may move the current row and fire currentRowChanged.
    pressRow_ = currentRow();
    QListWidget::mousePressEvent(event);
}

void ListBox::mouseReleaseEvent(QMouseEvent* event) {
    QListWidget::mouseReleaseEvent(event);
    if (!pressed_) return;
    pressed_ = false;
    const QListWidgetItem* under = itemAt(event->position().toPoint());
    if (quiet_ || currentRow() < 0) return;
    // With row 5 current, pressing row 2 reports since 2 differs from 5; pressing row 5 reports
    // only if released over it.
    if (currentRow() != pressRow_ || (under && row(under) == currentRow())) emit Click();
}

void ListBox::SetItemHeight(int height) {
    itemHeight_ = height;
    // Nothing else tells the view that its delegate's size hints changed.
    doItemsLayout();
}

}  // namespace traqueta
