#include "vcl/ComboBox.h"

#include <QStyledItemDelegate>

namespace vcl {

namespace {

class FixedHeightDelegate : public QStyledItemDelegate {
public:
    FixedHeightDelegate(int height, QObject* parent) : QStyledItemDelegate(parent), height_(height) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {QStyledItemDelegate::sizeHint(option, index).width(), height_};
    }

private:
    int height_;
};

}  // namespace

TComboBox::TComboBox(QWidget* parent) : QComboBox(parent) {}

void TComboBox::setItemHeight(int height) {
    itemHeight_ = height;
    itemHeightApplied_ = false;
}

void TComboBox::showPopup() {
    // Setting a delegate makes the popup (its frame, list view and selection
    // model), which a window whose lists are never dropped down does without:
    // it waits until the list is first dropped down.
    if (!itemHeightApplied_) {
        setItemDelegate(new FixedHeightDelegate(itemHeight_, this));
        itemHeightApplied_ = true;
    }
    QComboBox::showPopup();
}

}  // namespace vcl
