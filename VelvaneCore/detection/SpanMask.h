#pragma once
// One mask over one span of a region's text: the union of the span's character boxes, refused
// when a character cannot be located, the box is unusable or it would cover a neighbour.
#include <string>

#include "VelvaneCore/detection/TextGeometryError.h"
#include "VelvaneCore/foundation/Mask.h"
#include "VelvaneCore/foundation/TextRegion.h"

namespace velvane::core::SpanMask {

// Throws RedactError "個資文字範圍無效。" for an empty or misplaced range, else TextGeometryError.
Mask masks(const TextRegion& region, TextRange span, PIIKind kind, const std::string& reason);
// The readable masked form of a name: the surname and "○" for every further character.
std::string maskedName(const std::string& name);

}  // namespace velvane::core::SpanMask
