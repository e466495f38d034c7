#pragma once
// A vertical scroll area whose content takes the viewport's width and the height its wrapped
// text needs at that width (a plain resizable scroll area squeezes wrapped labels).
#include <QScrollArea>

namespace velvane::desktop {

class WrappingScrollArea : public QScrollArea {
    Q_OBJECT
public:
    explicit WrappingScrollArea(QWidget* content, QWidget* parent = nullptr);
    // Lays the content out again after its text changed.
    void relayout();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace velvane::desktop
