#include "VelvaneCore/foundation/Geometry.h"

#include <algorithm>
#include <cmath>

namespace velvane::core::geometry {

bool isValidRect(const Rect& r) {
    if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.width) || !std::isfinite(r.height))
        return false;
    if (r.width <= 0 || r.height <= 0) return false;
    return r.x >= 0 && r.y >= 0 && r.maxX() <= 1 && r.maxY() <= 1;
}

Rect standardized(const Rect& r) {
    Rect s = r;
    if (s.width < 0) {
        s.x += s.width;
        s.width = -s.width;
    }
    if (s.height < 0) {
        s.y += s.height;
        s.height = -s.height;
    }
    return s;
}

Rect flippedVertically(const Rect& r) { return Rect{r.x, 1 - r.maxY(), r.width, r.height}; }

Rect intersection(const Rect& a, const Rect& b) {
    double x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    double x1 = std::min(a.maxX(), b.maxX()), y1 = std::min(a.maxY(), b.maxY());
    if (x1 <= x0 || y1 <= y0) return Rect{};
    // Keep an unclipped side's own extent: recomputing it from the edges loses the last bit.
    double w = (x0 == a.x && x1 == a.maxX()) ? a.width : (x0 == b.x && x1 == b.maxX()) ? b.width : x1 - x0;
    double h = (y0 == a.y && y1 == a.maxY()) ? a.height : (y0 == b.y && y1 == b.maxY()) ? b.height : y1 - y0;
    return Rect{x0, y0, w, h};
}

Rect paddedRect(const Rect& r, double imageWidth, double imageHeight, double padding) {
    double dx = imageWidth > 0 ? padding / imageWidth : 0;
    double dy = imageHeight > 0 ? padding / imageHeight : 0;
    Rect grown{r.x - dx, r.y - dy, r.width + 2 * dx, r.height + 2 * dy};
    return intersection(grown, unit);
}

}  // namespace velvane::core::geometry
