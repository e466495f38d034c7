#include "VelvaneCore/text-documents/TextGeometry.h"

#include <algorithm>

#include "VelvaneCore/foundation/Geometry.h"
#include "VelvaneCore/pdf/NativePDFText.h"
#include "VelvaneCore/pdf/PDFDocument.h"

namespace velvane::core::TextGeometry {

namespace {

constexpr double minimumScore = 0.35;

Rect unionOf(const Rect& a, const Rect& b) {
    double x = std::min(a.x, b.x), y = std::min(a.y, b.y);
    return Rect{x, y, std::max(a.maxX(), b.maxX()) - x, std::max(a.maxY(), b.maxY()) - y};
}

double area(const Rect& r) { return r.width > 0 && r.height > 0 ? r.width * r.height : 0; }

bool centreInside(const Rect& glyph, const Rect& region) {
    const double cx = glyph.x + glyph.width / 2, cy = glyph.y + glyph.height / 2;
    const double insetX = 0.005, insetY = 0.3 * region.height;
    return cx >= region.x + insetX && cx <= region.maxX() - insetX && cy >= region.y + insetY &&
           cy <= region.maxY() - insetY;
}

}  // namespace

TextRegion pageGlyphs(const TextRegion& region, const std::vector<textmatching::CharacterEntry>& pageCharacters,
                      const PDFPageText& pageText) {
    const auto own = textmatching::matchingCharacters(region.text);
    const size_t n = own.size(), p = pageCharacters.size();
    if (n == 0 || p < n) return region;
    double bestScore = minimumScore;
    std::optional<std::vector<TextGlyph>> best;
    for (size_t start = 0; start + n <= p; ++start) {
        size_t i = 0;
        while (i < n && pageCharacters[start + i].value == own[i].value) ++i;
        if (i < n) continue;
        std::vector<TextGlyph> glyphs;
        Rect all{};
        for (i = 0; i < n; ++i) {
            std::optional<Rect> box = pageText.normalizedBounds(pageCharacters[start + i].range);
            if (!box || !geometry::isValidRect(*box) || !centreInside(*box, region.bounds)) break;
            all = glyphs.empty() ? *box : unionOf(all, *box);
            glyphs.push_back(TextGlyph{own[i].range, *box});
        }
        if (glyphs.size() != n) continue;
        const double overlap = area(geometry::intersection(all, region.bounds));
        const double score = overlap / std::max(std::min(area(region.bounds), area(all)), 0.000001);
        if (score > bestScore) {
            bestScore = score;
            best = std::move(glyphs);
        }
    }
    if (!best) return region;
    TextRegion placed = region;
    placed.glyphs = std::move(*best);
    placed.estimated = false;
    placed.fieldLabel.reset();
    return placed;
}

std::vector<TextRegion> attachingPageGlyphs(const std::vector<TextRegion>& regions, const PDFPage& page) {
    if (regions.empty() || NativePDFText::hasOCRTextLayer(page)) return regions;
    const PDFPageText pageText = PDFPageText::read(page);
    if (pageText.text.empty() || !pageText.hasPositions()) return regions;
    const auto pageCharacters = textmatching::matchingCharacters(pageText.text);
    if (pageCharacters.empty()) return regions;
    std::vector<TextRegion> placed;
    placed.reserve(regions.size());
    for (const TextRegion& region : regions) placed.push_back(pageGlyphs(region, pageCharacters, pageText));
    return placed;
}

}  // namespace velvane::core::TextGeometry
