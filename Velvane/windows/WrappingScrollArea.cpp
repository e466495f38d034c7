#include "Velvane/windows/WrappingScrollArea.h"

#include <QEvent>
#include <QLayout>
#include <QScrollBar>

namespace velvane::desktop {

WrappingScrollArea::WrappingScrollArea(QWidget* content, QWidget* parent) : QScrollArea(parent) {
    setWidgetResizable(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidget(content);
    content->installEventFilter(this);
}

void WrappingScrollArea::relayout() {
    QWidget* content = widget();
    if (!content || !content->layout()) return;
    const int width = viewport()->width();
    content->layout()->activate();
    const int needed = content->layout()->hasHeightForWidth() ? content->layout()->heightForWidth(width)
                                                                : content->layout()->sizeHint().height();
    content->setFixedSize(width, std::max(needed, viewport()->height()));
}

void WrappingScrollArea::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    relayout();
}

bool WrappingScrollArea::eventFilter(QObject* watched, QEvent* event) {
    if (watched == widget() && event->type() == QEvent::LayoutRequest) relayout();
    return QScrollArea::eventFilter(watched, event);
}

}  // namespace velvane::desktop
