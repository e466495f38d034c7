#include "Velvane/main-window/Drops.h"

#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>

namespace velvane::desktop {

QColor accentColor() { return QColor::fromRgbF(0.04, 0.48, 0.44); }

std::vector<std::filesystem::path> droppedPaths(const QMimeData& data) {
    std::vector<std::filesystem::path> paths;
    for (const QUrl& url : data.urls())
        paths.emplace_back(url.isLocalFile() ? url.toLocalFile().toStdString() : url.toString().toStdString());
    return paths;
}

void drawDropOutline(QPainter& painter, const QRectF& rect, double radius, double width) {
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    outline.addRoundedRect(rect, radius, radius);
    painter.setPen(QPen(accentColor(), width));
    painter.drawPath(outline);
}

}  // namespace velvane::desktop
