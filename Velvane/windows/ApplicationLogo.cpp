#include "Velvane/windows/ApplicationLogo.h"

#include <QIcon>
#include <QPainter>
#include <QPixmap>

#include "VelvaneCore/foundation/ProductSupport.h"

namespace velvane::desktop {

namespace {

// A plain sheet with a folded corner and two lines, when neither the logo nor a theme icon exists.
QPixmap documentSymbol(int size) {
    QPixmap picture(size, size);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(90, 90, 90), std::max(1, size / 24)));
    const qreal w = size * 0.62, h = size * 0.8, x = (size - w) / 2, y = (size - h) / 2, fold = size * 0.18;
    QPolygonF sheet({{x, y}, {x + w - fold, y}, {x + w, y + fold}, {x + w, y + h}, {x, y + h}});
    painter.setBrush(Qt::white);
    painter.drawPolygon(sheet);
    for (int line = 1; line <= 3; ++line)
        painter.drawLine(QPointF(x + w * 0.18, y + h * (0.3 + 0.18 * line)), QPointF(x + w * 0.82, y + h * (0.3 + 0.18 * line)));
    return picture;
}

}  // namespace

ApplicationLogo::ApplicationLogo(int size, QWidget* parent) : QLabel(parent) {
    setFixedSize(size, size);
    setAlignment(Qt::AlignCenter);
    QPixmap picture;
    if (auto bytes = core::Branding::logoImage())
        logo_ = picture.loadFromData(reinterpret_cast<const uchar*>(bytes->data()), static_cast<uint>(bytes->size()), "PNG");
    if (!logo_) {
        QIcon themed = QIcon::fromTheme("text-x-generic");
        picture = themed.isNull() ? documentSymbol(size) : themed.pixmap(size, size);
    }
    setPixmap(picture.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    setAccessibleName(QString::fromStdString(core::Branding::productName()) + "：文件遮蔽貼紙圖示");
}

}  // namespace velvane::desktop
