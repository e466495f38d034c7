#include "VelvaneCore/review/MaskSelection.h"

#include <algorithm>
#include <cmath>

#include "VelvaneCore/foundation/Geometry.h"

namespace velvane::core::MaskSelection {

std::set<UUID> masksInside(const std::vector<Mask>& masks, const Rect& selection) {
    if (!geometry::isValidRect(selection)) return {};
    std::set<UUID> taken;
    for (const auto& mask : masks) {
        if (!mask.enabled || !geometry::isValidRect(mask.bounds)) continue;
        const Rect& b = mask.bounds;
        if (b.x >= selection.x && b.y >= selection.y && b.maxX() <= selection.maxX() && b.maxY() <= selection.maxY())
            taken.insert(mask.id);
    }
    return taken;
}

std::optional<UUID> maskAt(double x, double y, const std::vector<Mask>& masks, const std::optional<UUID>& current,
                           double width, double height) {
    if (!std::isfinite(x) || !std::isfinite(y) || x < 0 || x >= 1 || y < 0 || y >= 1) return std::nullopt;
    if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0) return std::nullopt;
    struct Hit {
        size_t position;
        double area;
        UUID id;
    };
    std::vector<Hit> hits;
    for (size_t i = 0; i < masks.size(); ++i) {
        const Mask& mask = masks[i];
        if (!mask.enabled || !geometry::isValidRect(mask.bounds)) continue;
        const double tolerance = mask.kind ? std::max(mask.padding, 3.0) : mask.padding;
        const double dx = tolerance / width, dy = tolerance / height;
        const double left = std::max(0.0, mask.bounds.x - dx), right = std::min(1.0, mask.bounds.maxX() + dx);
        const double top = std::max(0.0, mask.bounds.y - dy), bottom = std::min(1.0, mask.bounds.maxY() + dy);
        if (x >= left && x < right && y >= top && y < bottom)
            hits.push_back(Hit{i, mask.bounds.width * mask.bounds.height, mask.id});
    }
    if (hits.empty()) return std::nullopt;
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.area < b.area; });
    if (current) {
        for (size_t i = 0; i < hits.size(); ++i)
            if (hits[i].id == *current) return hits[(i + 1) % hits.size()].id;
    }
    return hits.front().id;
}

}  // namespace velvane::core::MaskSelection
