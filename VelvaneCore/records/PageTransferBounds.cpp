#include "VelvaneCore/records/PageTransferBounds.h"

#include <cmath>

namespace velvane::core {

using nlohmann::json;
using namespace jsonfields;

PageTransferBounds PageTransferBounds::from(const Rect& r) {
    PageTransferBounds b{r.x, r.y, r.width, r.height};
    if (b.width < 0) {
        b.x += b.width;
        b.width = -b.width;
    }
    if (b.height < 0) {
        b.y += b.height;
        b.height = -b.height;
    }
    return b;
}

bool PageTransferBounds::isUnitRectangle() const {
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height)) return false;
    return x >= 0 && y >= 0 && width > 0 && height > 0 && x + width <= 1.00001 && y + height <= 1.00001;
}

json PageTransferBounds::toJSON() const { return json{{"x", x}, {"y", y}, {"width", width}, {"height", height}}; }

PageTransferBounds PageTransferBounds::fromJSON(const json& value) {
    return PageTransferBounds{requireDouble(value, "x"), requireDouble(value, "y"), requireDouble(value, "width"),
                              requireDouble(value, "height")};
}

}  // namespace velvane::core
