#include "VelvaneCore/pdf/NativePDFText.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <cmath>
#include <set>

#include "VelvaneCore/foundation/Geometry.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/pdf/PDFPageText.h"
#include "VelvaneCore/pdf/RasterContentScanner.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core {

namespace {

// The bounded walk over a page's resources, looking for the base fonts of invisible OCR layers.
// A stream's dictionary has no identity of its own; the stream's object number stands for it.
class OCRFontWalk {
public:
    bool walkDictionary(QPDFObjectHandle dictionary, int level) {
        return visit(dictionary, dictionary.isIndirect() ? std::optional(dictionary.getObjGen()) : std::nullopt, level);
    }

private:
    bool visit(QPDFObjectHandle dictionary, std::optional<QPDFObjGen> identity, int level) {
        if (identity && !visited_.insert(*identity).second) return false;
        if (level > NativePDFText::walkDepthLimit || budget_ <= 0) return true;
        --budget_;

        QPDFObjectHandle fonts = dictionary.getKey("/Font");
        if (fonts.isDictionary()) {
            for (const auto& key : fonts.getKeys()) {
                if (--budget_ <= 0) return true;
                if (isOCRFont(fonts.getKey(key))) return true;
            }
        }
        QPDFObjectHandle resources = dictionary.getKey("/Resources");
        if (resources.isDictionary() && walkDictionary(resources, level + 1)) return true;
        QPDFObjectHandle parent = dictionary.getKey("/Parent");
        if (parent.isDictionary() && walkDictionary(parent, level + 1)) return true;
        QPDFObjectHandle objects = dictionary.getKey("/XObject");
        if (objects.isDictionary()) {
            for (const auto& key : objects.getKeys()) {
                if (--budget_ <= 0) return true;
                QPDFObjectHandle object = objects.getKey(key);
                if (!object.isStream()) continue;
                auto id = object.isIndirect() ? std::optional(object.getObjGen()) : std::nullopt;
                if (visit(object.getDict(), id, level + 1)) return true;
            }
        }
        return false;
    }

    static bool isOCRFont(QPDFObjectHandle font) {
        if (!font.isDictionary()) return false;
        QPDFObjectHandle base = font.getKey("/BaseFont");
        if (!base.isName()) return false;
        std::string name = unicode::lowercased(base.getName().substr(1));
        return name.find("glyphlessfont") != std::string::npos || name.find("ostrellocr") != std::string::npos;
    }

    int budget_ = NativePDFText::walkBudget;
    std::set<QPDFObjGen> visited_;
};

// Line ranges in UTF-16 units, each with its terminator (LF, CR, CRLF, NEL, LS or PS).
std::vector<TextRange> lineRanges(const std::u16string& text) {
    std::vector<TextRange> lines;
    size_t start = 0, i = 0;
    while (i < text.size()) {
        char16_t c = text[i];
        size_t terminator = 0;
        if (c == u'\r') {
            terminator = (i + 1 < text.size() && text[i + 1] == u'\n') ? 2 : 1;
        } else if (c == u'\n' || c == u'\u0085' || c == u'\u2028' || c == u'\u2029') {
            terminator = 1;
        }
        if (terminator) {
            i += terminator;
            lines.push_back(TextRange{int64_t(start), int64_t(i - start)});
            start = i;
        } else {
            ++i;
        }
    }
    if (start < text.size()) lines.push_back(TextRange{int64_t(start), int64_t(text.size() - start)});
    return lines;
}

bool isBlankCharacter(const std::string& grapheme) {
    for (char32_t c : unicode::toUTF32(grapheme))
        if (!unicode::isWhiteSpace(c)) return false;
    return true;
}

Rect unionOf(const Rect& a, const Rect& b) {
    double x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    double x1 = std::max(a.maxX(), b.maxX()), y1 = std::max(a.maxY(), b.maxY());
    return Rect{x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

bool NativePDFText::hasOCRTextLayer(const PDFPage& page) {
    if (page.document().producer().find(searchableLayerProducer) != std::string::npos) return true;
    if (!page.hasPageObject()) return false;
    try {
        OCRFontWalk walk;
        return walk.walkDictionary(page.pageObject(), 0);
    } catch (const std::exception&) {
        return true;  // what cannot be read cannot rule an OCR layer out
    }
}

bool NativePDFText::hasUsableTextLayer(const PDFDocument& document, const std::optional<std::set<int64_t>>& pages,
                                       std::stop_token stop) {
    std::vector<int64_t> indices;
    if (pages) {
        indices.assign(pages->begin(), pages->end());
    } else {
        for (int i = 0; i < document.pageCount(); ++i) indices.push_back(i);
    }
    if (indices.empty()) return false;
    try {
        for (int64_t index : indices) {
            if (index < 0 || index > INT32_MAX) return false;
            auto page = document.page(int(index));
            if (!page) return false;
            if (hasOCRTextLayer(*page)) return false;
            if (stop.stop_requested()) return false;
            if (!page->hasPageObject()) return false;
            if (RasterContentScanner::pageMayHaveRasterContent(*page, stop)) return false;
            if (unicode::trimmed(PDFPageText::read(*page).text).empty()) return false;
        }
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

std::vector<TextRegion> NativePDFText::regions(const PDFPage& page, int64_t pageIndex) {
    if (hasOCRTextLayer(page))
        throw RedactError("此 PDF 的搜尋文字位置為 OCR 估計，請切換 Tesseract 或 PaddleOCR 重新辨識遮蔽範圍。");
    PDFPageText pageText = PDFPageText::read(page);
    if (unicode::trimmed(pageText.text).empty())
        throw RedactError("第 " + std::to_string(pageIndex + 1) + " 頁沒有可擷取的文字層。請切換 PaddleOCR 或 Tesseract。");

    std::u16string text16 = unicode::toUTF16(pageText.text);
    std::vector<TextRegion> regions;
    for (const TextRange& line : lineRanges(text16)) {
        std::string lineText = unicode::fromUTF16(text16.substr(size_t(line.location), size_t(line.length)));
        std::vector<TextGlyph> glyphs;
        Rect bounds;
        auto graphemes = unicode::graphemes(lineText);
        auto ranges = unicode::graphemeRanges(lineText);
        for (size_t g = 0; g < ranges.size() && g < graphemes.size(); ++g) {
            if (isBlankCharacter(graphemes[g])) continue;
            TextRange onPage{line.location + ranges[g].location, ranges[g].length};
            auto box = pageText.normalizedBounds(onPage);
            if (!box) throw RedactError("PDF 文字層缺少字元位置，請切換 OCR。");
            if (!geometry::isValidRect(*box)) throw RedactError("PDF 文字座標超出頁面，請切換 OCR。");
            bounds = glyphs.empty() ? *box : unionOf(bounds, *box);
            glyphs.push_back(TextGlyph{ranges[g], *box});
        }
        if (glyphs.empty()) continue;
        TextRegion region;
        region.id = "p" + std::to_string(pageIndex) + "n" + std::to_string(regions.size());
        region.page = pageIndex;
        region.text = lineText;
        region.bounds = bounds;
        region.confidence = 1.0f;
        region.glyphs = std::move(glyphs);
        region.estimated = false;
        regions.push_back(std::move(region));
    }
    return regions;
}

}  // namespace velvane::core
