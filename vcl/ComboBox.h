// A drop-down list whose items can take a fixed height.
#pragma once

#include <QComboBox>

namespace vcl {

class TComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit TComboBox(QWidget* parent = nullptr);

    // The height of each item in the dropped-down list, in pixels, from the
    // next time the list is dropped down on.
    void setItemHeight(int height);

    void showPopup() override;

private:
    int itemHeight_ = 0;  // 0: the style's
    bool itemHeightApplied_ = true;
};

}  // namespace vcl
