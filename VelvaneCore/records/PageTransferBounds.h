#pragma once
// A page-relative rectangle as copied pages store it: {"x", "y", "width", "height"}.
#include <nlohmann/json.hpp>

#include "VelvaneCore/platform/JSONFields.h"

namespace velvane::core {

struct PageTransferBounds {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const PageTransferBounds&) const = default;

    // Any rectangle, with negative sizes turned positive.
    static PageTransferBounds from(const Rect& rect);
    Rect rect() const { return Rect{x, y, width, height}; }
    // Finite, x, y ≥ 0, sizes > 0, and inside the page with a tolerance of 0.00001.
    bool isUnitRectangle() const;
    nlohmann::json toJSON() const;
    static PageTransferBounds fromJSON(const nlohmann::json& value);  // throws JSONFieldError
};

}  // namespace velvane::core
