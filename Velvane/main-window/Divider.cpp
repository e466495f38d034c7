#include "Velvane/main-window/Divider.h"

#include <QFrame>

namespace velvane::desktop {

QFrame* divider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet("color: #d0d0d0;");
    return line;
}

}  // namespace velvane::desktop
