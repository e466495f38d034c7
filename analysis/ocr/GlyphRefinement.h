#pragma once
// Tightens the horizontal extent of a recognised line's glyph boxes to the ink of the page.
#include <vector>

#include "VelvaneCore/foundation/PageBitmap.h"
#include "VelvaneCore/foundation/TextRegion.h"

namespace velvane::ai {

// Glyphs with the same ranges, tops and heights, their left and right edges moved onto the ink
// between cut points found in the gaps; unchanged when they do not form one left-to-right line
// or anything along the way fails. Never throws.
std::vector<core::TextGlyph> refineGlyphBoxes(const std::vector<core::TextGlyph>& glyphs, const core::PageBitmap& image);

}  // namespace velvane::ai
