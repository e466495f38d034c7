#pragma once
// Whether a PDF page's own text layer may be trusted for redaction, and its text as regions
// when it may. OCR layers (character positions are estimates) and pages that draw images or
// other content outside the layer go to recognition instead.
#include <cstdint>
#include <optional>
#include <set>
#include <stop_token>
#include <vector>

#include "VelvaneCore/foundation/TextRegion.h"
#include "VelvaneCore/pdf/PDFDocument.h"

namespace velvane::core {

struct NativePDFText {
    static constexpr const char* searchableLayerProducer = "Ostrell searchable OCR v1";
    static constexpr int walkBudget = 1024;
    static constexpr int walkDepthLimit = 32;

    // True when the page carries an OCR text layer or the walk cannot rule one out.
    static bool hasOCRTextLayer(const PDFPage& page);
    // True when every listed page (all pages when none are given) may be read from its text
    // layer. Never fails; cancellation makes it false.
    static bool hasUsableTextLayer(const PDFDocument& document, const std::optional<std::set<int64_t>>& pages,
                                   std::stop_token stop = {});
    // One region per text line with a glyph per visible character; throws RedactError.
    static std::vector<TextRegion> regions(const PDFPage& page, int64_t pageIndex);
    // Word-sized regions of a page rendered from an Office document, for the searchable-PDF
    // writer: neighbouring glyphs of a line joined while they touch ("office-<page>-<n>").
    static std::vector<TextRegion> officeWordRegions(const PDFPage& page, int64_t pageIndex);
    // The same over line regions already read, on a displayed page of the given size in points.
    static std::vector<TextRegion> officeWordRegions(const std::vector<TextRegion>& lines, int64_t pageIndex,
                                                     double pageWidth, double pageHeight);
};

}  // namespace velvane::core
