#pragma once
// Picking masks on the page canvas: the masks wholly inside a dragged rectangle, and the mask
// under a click, stepping through overlapping masks from the smallest to the largest.
#include <optional>
#include <set>
#include <vector>

#include "VelvaneCore/foundation/Mask.h"

namespace velvane::core::MaskSelection {

std::set<UUID> masksInside(const std::vector<Mask>& masks, const Rect& selection);
// width and height are the displayed page size, the unit of padding and of the click tolerance.
std::optional<UUID> maskAt(double x, double y, const std::vector<Mask>& masks, const std::optional<UUID>& current,
                           double width, double height);

}  // namespace velvane::core::MaskSelection
