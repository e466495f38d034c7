#include "VelvaneCore/pdf/PDFPageText.h"

#include <poppler.h>

#include <algorithm>
#include <cmath>

#include "VelvaneCore/foundation/Geometry.h"
#include "VelvaneCore/pdf/PDFDocument.h"

namespace velvane::core {

namespace {

// Decodes UTF-8 one code point at a time, never merging or dropping one: an ill-formed
// sequence or a surrogate becomes U+FFFD, so the count stays aligned with Poppler's boxes.
std::u32string lenientCodePoints(const std::string& text) {
    std::u32string out;
    size_t i = 0;
    while (i < text.size()) {
        auto lead = static_cast<unsigned char>(text[i]);
        int length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        char32_t value = lead < 0x80 ? lead : length == 4 ? lead & 0x07 : length == 3 ? lead & 0x0F : lead & 0x1F;
        bool valid = lead < 0x80 || lead >= 0xC2;
        size_t j = 1;
        for (; j < size_t(length); ++j) {
            if (i + j >= text.size()) break;
            auto next = static_cast<unsigned char>(text[i + j]);
            if ((next & 0xC0) != 0x80) break;
            value = (value << 6) | (next & 0x3F);
        }
        if (j < size_t(length)) valid = false;
        if (valid && (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))) valid = false;
        out.push_back(valid ? value : U'\uFFFD');
        i += j;
    }
    return out;
}

std::string encodeUTF8(const std::u32string& codePoints) {
    std::string out;
    out.reserve(codePoints.size());
    for (char32_t c : codePoints) {
        if (c < 0x80) {
            out.push_back(char(c));
        } else if (c < 0x800) {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(char(0xE0 | (c >> 12)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (c >> 18)));
            out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

}  // namespace

PDFPageText PDFPageText::read(const PDFPage& page) {
    PDFPageText result;
    PopplerPage* poppler = page.poppler();
    poppler_page_get_size(poppler, &result.pageWidth, &result.pageHeight);

    gchar* raw = poppler_page_get_text(poppler);
    std::u32string codePoints = lenientCodePoints(raw ? raw : "");
    g_free(raw);
    result.text = encodeUTF8(codePoints);

    result.utf16Starts_.reserve(codePoints.size());
    int64_t offset = 0;
    for (char32_t c : codePoints) {
        result.utf16Starts_.push_back(offset);
        offset += c >= 0x10000 ? 2 : 1;
    }

    PopplerRectangle* rectangles = nullptr;
    guint count = 0;
    if (!codePoints.empty() && poppler_page_get_text_layout(poppler, &rectangles, &count) &&
        count == codePoints.size()) {
        result.characterBoxes.reserve(count);
        for (guint i = 0; i < count; ++i) {
            const PopplerRectangle& r = rectangles[i];
            double x0 = std::min(r.x1, r.x2), x1 = std::max(r.x1, r.x2);
            double y0 = std::min(r.y1, r.y2), y1 = std::max(r.y1, r.y2);
            result.characterBoxes.push_back(Rect{x0, y0, x1 - x0, y1 - y0});
        }
    }
    g_free(rectangles);
    return result;
}

std::optional<Rect> PDFPageText::normalizedBounds(TextRange range) const {
    if (!hasPositions() || range.length <= 0 || range.location < 0) return std::nullopt;
    auto first = std::lower_bound(utf16Starts_.begin(), utf16Starts_.end(), range.location);
    auto last = std::lower_bound(utf16Starts_.begin(), utf16Starts_.end(), range.end());
    if (first == last) return std::nullopt;
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (auto it = first; it != last; ++it) {
        const Rect& box = characterBoxes[size_t(it - utf16Starts_.begin())];
        x0 = std::min(x0, box.x);
        y0 = std::min(y0, box.y);
        x1 = std::max(x1, box.maxX());
        y1 = std::max(y1, box.maxY());
    }
    if (!(pageWidth > 0) || !(pageHeight > 0)) return Rect{};
    Rect normalized{x0 / pageWidth, y0 / pageHeight, (x1 - x0) / pageWidth, (y1 - y0) / pageHeight};
    if (normalized.width <= 0 || normalized.height <= 0) return Rect{normalized.x, normalized.y, 0, 0};
    return geometry::intersection(normalized, geometry::unit);
}

}  // namespace velvane::core
