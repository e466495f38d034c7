#pragma once
// Rectangle rules shared by page drawing and mask checks (normalised page coordinates).
#include "VelvaneCore/platform/JSONFields.h"

namespace velvane::core::geometry {

constexpr Rect unit{0, 0, 1, 1};
bool isValidRect(const Rect& r);
// The equal rectangle with non-negative width and height.
Rect standardized(const Rect& r);
Rect flippedVertically(const Rect& r);
Rect intersection(const Rect& a, const Rect& b);  // empty (0 size) when disjoint
Rect paddedRect(const Rect& r, double imageWidth, double imageHeight, double padding);

}  // namespace velvane::core::geometry
