#pragma once
// Recognised text placed on a PDF page's own characters: the exact character boxes of the
// page's text layer, attached to the regions that recognition produced, where the recognised
// text can be found on the page unambiguously enough.
#include <vector>

#include "VelvaneCore/detection/TextMatching.h"
#include "VelvaneCore/foundation/TextRegion.h"
#include "VelvaneCore/pdf/PDFPageText.h"

namespace velvane::core {

class PDFPage;

namespace TextGeometry {

// The same regions in the same order; a region is either unchanged or carries glyphs of the
// page's text layer (then not estimated and without field label). A page whose text layer is
// itself a recognition layer, or that has no text, leaves every region unchanged. Never fails.
std::vector<TextRegion> attachingPageGlyphs(const std::vector<TextRegion>& regions, const PDFPage& page);

// The per-region step over the page's text and its matching characters.
TextRegion pageGlyphs(const TextRegion& region, const std::vector<textmatching::CharacterEntry>& pageCharacters,
                      const PDFPageText& pageText);

}  // namespace TextGeometry
}  // namespace velvane::core
