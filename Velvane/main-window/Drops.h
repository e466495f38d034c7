#pragma once
// What the main window's drop targets share: the accent colour of their outlines and the dropped
// items as paths (an item that is no local file keeps its address, so the session can refuse it).
#include <QColor>
#include <QRectF>
#include <filesystem>
#include <vector>

class QMimeData;
class QPainter;

namespace velvane::desktop {

// The main window's accent and tint: sRGB 0.04, 0.48, 0.44.
QColor accentColor();
std::vector<std::filesystem::path> droppedPaths(const QMimeData& data);
// A rounded outline in the accent colour, inside the rectangle.
void drawDropOutline(QPainter& painter, const QRectF& rect, double radius, double width);

}  // namespace velvane::desktop
