#pragma once
// The location of a mask: two masks are the same mark when page, kind and rectangle are equal.
#include <cstdint>
#include <functional>
#include <optional>

#include "VelvaneCore/foundation/Geometry.h"
#include "VelvaneCore/foundation/Mask.h"

namespace velvane::core {

struct MaskLocationKey {
    int64_t page = 0;
    std::optional<PIIKind> kind;
    double x = 0, y = 0, width = 0, height = 0;

    MaskLocationKey() = default;
    // The rectangle in normalised form: a negative extent is turned into the equal positive one.
    explicit MaskLocationKey(const Mask& mask) : page(mask.page), kind(mask.kind) {
        Rect r = geometry::standardized(mask.bounds);
        x = r.x, y = r.y, width = r.width, height = r.height;
    }
    bool operator==(const MaskLocationKey&) const = default;
};

}  // namespace velvane::core

template <>
struct std::hash<velvane::core::MaskLocationKey> {
    size_t operator()(const velvane::core::MaskLocationKey& k) const noexcept {
        size_t h = std::hash<int64_t>()(k.page);
        auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
        mix(k.kind ? size_t(*k.kind) + 1 : 0);
        // +0 + 0.0 folds -0 into +0 so that equal keys hash alike.
        for (double d : {k.x, k.y, k.width, k.height}) mix(std::hash<double>()(d + 0.0));
        return h;
    }
};
