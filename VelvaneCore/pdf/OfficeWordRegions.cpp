// Words from the own text of an Office layout page: glyph entries of a line are joined while
// their text is contiguous, they sit on one baseline band and the gap stays under a fraction
// of the glyph height (measured in points on the displayed page).
#include <algorithm>
#include <cmath>

#include "VelvaneCore/pdf/NativePDFText.h"
#include "VelvaneCore/pdf/PDFService.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core {

namespace {

Rect unionOf(const Rect& a, const Rect& b) {
    const double x = std::min(a.x, b.x), y = std::min(a.y, b.y);
    return Rect{x, y, std::max(a.maxX(), b.maxX()) - x, std::max(a.maxY(), b.maxY()) - y};
}

bool joins(const TextGlyph& previous, const TextGlyph& next, double width, double height) {
    const Rect& a = previous.bounds;
    const Rect& b = next.bounds;
    const double smallerHeight = std::min(a.height, b.height);
    const double centreDistance = std::abs((a.y + a.height / 2) - (b.y + b.height / 2));
    const double gap = b.x - a.maxX();
    return next.range.location == previous.range.end() && centreDistance <= 0.3 * smallerHeight && b.x >= a.x &&
           gap * width <= 0.45 * smallerHeight * height;
}

}  // namespace

std::vector<TextRegion> NativePDFText::officeWordRegions(const PDFPage& page, int64_t pageIndex) {
    const PageSize size = PDFService::pageSize(page);  // crop box, sides exchanged when turned
    return officeWordRegions(regions(page, pageIndex), pageIndex, size.width, size.height);
}

std::vector<TextRegion> NativePDFText::officeWordRegions(const std::vector<TextRegion>& lines, int64_t pageIndex,
                                                         double pageWidth, double pageHeight) {
    std::vector<TextRegion> words;
    auto close = [&](const TextRegion& line, TextRange range, const Rect& bounds) {
        TextRegion word;
        word.id = "office-" + std::to_string(pageIndex) + "-" + std::to_string(words.size());
        word.page = pageIndex;
        word.text = unicode::substringUTF16(line.text, range).value_or("");
        word.bounds = bounds;
        word.confidence = 1.0f;
        words.push_back(std::move(word));
    };
    for (const TextRegion& line : lines) {
        if (line.glyphs.empty()) continue;
        TextRange range = line.glyphs.front().range;
        Rect bounds = line.glyphs.front().bounds;
        for (size_t i = 1; i < line.glyphs.size(); ++i) {
            const TextGlyph& glyph = line.glyphs[i];
            if (joins(line.glyphs[i - 1], glyph, pageWidth, pageHeight)) {
                const int64_t start = std::min(range.location, glyph.range.location);
                range = TextRange{start, std::max(range.end(), glyph.range.end()) - start};
                bounds = unionOf(bounds, glyph.bounds);
            } else {
                close(line, range, bounds);
                range = glyph.range;
                bounds = glyph.bounds;
            }
        }
        close(line, range, bounds);
    }
    return words;
}

}  // namespace velvane::core
