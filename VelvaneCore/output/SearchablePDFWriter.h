#pragma once
// Writes a searchable PDF object by object: each page one full-page RGB picture with an
// invisible text layer (render mode 3) in the OCR text font, built once at the end for exactly
// the characters used. The layout of every object is fixed, so equal input gives equal bytes.
#include <cstdint>
#include <map>
#include <stop_token>
#include <string>
#include <vector>

#include "VelvaneCore/foundation/PageBitmap.h"
#include "VelvaneCore/foundation/TextRegion.h"
#include "VelvaneCore/output/OCRTextFont.h"
#include "VelvaneCore/output/PDFObjectWriter.h"

namespace velvane::core {

class SearchablePDFWriter {
public:
    static constexpr size_t maximumCharacters = 65534;
    static constexpr int imageCompressionLevel = 1;

    // The sink must be at the start of a new, empty file.
    explicit SearchablePDFWriter(PDFByteSink& sink, OCRTextFontResources font = OCRTextFontResources::bundled());

    void write(std::string_view text) { out_.write(text); }
    // The two header lines.
    void writeHeader() { write("%PDF-1.7\n%Ostrell\n"); }
    // One page: the image stretched over width × height points, turned by rotation (0, 90, 180,
    // 270) through /Rotate, with each region's text over its bounds (fractions of the page,
    // origin top left). Regions without text or without area are skipped.
    void addPage(const PageBitmap& image, const std::vector<TextRegion>& regions, int rotation, double width,
                 double height, std::stop_token stop = {});
    void finish();

    const std::map<uint32_t, uint32_t>& characters() const { return characters_; }
    const std::vector<int64_t>& pages() const { return pages_; }

    static std::vector<uint32_t> unicodeScalarValues(std::string_view utf8);
    static std::vector<std::string> utf16HexUnits(std::string_view utf8);

private:
    std::string regionText(const TextRegion& region, double width, double height);
    PDFObjectWriter out_;
    OCRTextFontResources font_;
    std::vector<int64_t> pages_;
    std::map<uint32_t, uint32_t> characters_;
    std::vector<uint32_t> order_;  // scalar of each CID − 1
};

}  // namespace velvane::core
