#include "VelvaneCore/output/SearchablePDFWriter.h"

#include <zlib.h>

#include <cmath>
#include <cstdio>

#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/pdf/NativePDFText.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core {

namespace {

using R = PDFObjectWriter;

std::string hex4(uint32_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value & 0xFFFF);
    return text;
}

}  // namespace

SearchablePDFWriter::SearchablePDFWriter(PDFByteSink& sink, OCRTextFontResources font)
    : out_(sink), font_(std::move(font)) {}

std::vector<uint32_t> SearchablePDFWriter::unicodeScalarValues(std::string_view utf8) {
    std::u32string scalars = unicode::toUTF32(utf8);
    return std::vector<uint32_t>(scalars.begin(), scalars.end());
}

std::vector<std::string> SearchablePDFWriter::utf16HexUnits(std::string_view utf8) {
    std::vector<std::string> out;
    for (char16_t unit : unicode::toUTF16(utf8)) out.push_back(hex4(unit));
    return out;
}

std::string SearchablePDFWriter::regionText(const TextRegion& region, double width, double height) {
    const Rect& b = region.bounds;
    // No area, no size to give the text: such a region cannot be placed.
    if (!(std::isfinite(b.x) && std::isfinite(b.y) && std::isfinite(b.width) && std::isfinite(b.height)) ||
        b.width <= 0 || b.height <= 0)
        return {};
    auto scalars = unicodeScalarValues(unicode::nfc(region.text));
    if (scalars.empty()) return {};
    std::string hex;
    for (uint32_t scalar : scalars) {
        auto found = characters_.find(scalar);
        uint32_t cid;
        if (found != characters_.end()) {
            cid = found->second;
        } else {
            if (characters_.size() >= maximumCharacters) throw RedactError("不同搜尋字元過多，請拆分 PDF。");
            cid = uint32_t(characters_.size() + 1);
            characters_.emplace(scalar, cid);
            order_.push_back(scalar);
        }
        hex += hex4(cid);
    }
    double s = height * b.height;
    double boxWidth = width * b.width;
    double z = boxWidth / (s * 0.5 * double(scalars.size())) * 100.0;
    double x = width * b.x;
    double y = height * (1 - (b.y + b.height));
    return "q BT /OCR " + R::real(s) + " Tf 3 Tr " + R::real(z) + " Tz 1 0 0 1 " + R::real(x) + " " + R::real(y) +
           " Tm <" + hex + "> Tj ET Q\n";
}

void SearchablePDFWriter::addPage(const PageBitmap& image, const std::vector<TextRegion>& regions, int rotation,
                                  double width, double height, std::stop_token stop) {
    if (rotation != 0 && rotation != 90 && rotation != 180 && rotation != 270) throw RedactError("PDF 旋轉角度無效。");
    const int64_t page = 10 + 3 * int64_t(pages_.size()), contents = page + 1, picture = page + 2;
    const std::string W = R::real(width), H = R::real(height);
    std::string content = "q " + W + " 0 0 " + H + " 0 0 cm /Im Do Q\n";
    for (const auto& region : regions) content += regionText(region, width, height);
    pages_.push_back(page);

    out_.beginObject(page);
    out_.write("<< /Type /Page /Parent 2 0 R /Rotate " + std::to_string(rotation) + " /MediaBox [0 0 " + W + " " + H +
               "] /Resources << /Font << /OCR 3 0 R >> /XObject << /Im " + std::to_string(picture) +
               " 0 R >> >> /Contents " + std::to_string(contents) + " 0 R >>\nendobj\n");
    out_.writeStream(contents, "", content);

    if (image.empty() || image.rgba.size() < size_t(image.width) * size_t(image.height) * 4)
        throw RedactError("可搜尋 PDF 的頁面影像格式無效。");
    std::string packed(size_t(image.width) * size_t(image.height) * 3, '\0');
    char* to = packed.data();
    for (int y = 0; y < image.height; ++y) {
        if (stop.stop_requested()) throw OperationCancelled();
        const uint8_t* from = image.row(y);
        for (int x = 0; x < image.width; ++x, from += 4, to += 3) {
            to[0] = char(from[0]);
            to[1] = char(from[1]);
            to[2] = char(from[2]);
        }
    }
    uLongf length = compressBound(uLong(packed.size()));
    std::string compressed(length, '\0');
    if (compress2(reinterpret_cast<Bytef*>(compressed.data()), &length,
                  reinterpret_cast<const Bytef*>(packed.data()), uLong(packed.size()), imageCompressionLevel) != Z_OK)
        throw RedactError("PDF 頁面壓縮失敗。");
    compressed.resize(length);
    packed = std::string();
    out_.writeStream(picture,
                     "/Type /XObject /Subtype /Image /Width " + std::to_string(image.width) + " /Height " +
                         std::to_string(image.height) +
                         " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode",
                     compressed);
}

void SearchablePDFWriter::finish() {
    if (pages_.empty()) throw RedactError("沒有保留任何頁面。");
    out_.beginObject(3);
    out_.write(
        "<< /Type /Font /Subtype /Type0 /BaseFont /OstrellOCR /Encoding /Identity-H /DescendantFonts [4 0 R] "
        "/ToUnicode 6 0 R >>\nendobj\n");
    out_.beginObject(4);
    out_.write(
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /OstrellOCR /CIDSystemInfo << /Registry (Adobe) /Ordering "
        "(Identity) /Supplement 0 >> /CIDToGIDMap 5 0 R /FontDescriptor 7 0 R /DW 500 >>\nendobj\n");

    std::string map(2 * characters_.size() + 2, '\0');
    for (const auto& [scalar, cid] : characters_) {
        map[2 * cid] = char(cid >> 8);
        map[2 * cid + 1] = char(cid & 0xFF);
    }
    out_.writeStream(5, "", map);

    std::string cmap =
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n/CIDSystemInfo << /Registry (Adobe) /Ordering "
        "(UCS) /Supplement 0 >> def\n/CMapName /OstrellOCR def /CMapType 2 def\n1 begincodespacerange\n<0000> "
        "<FFFF>\nendcodespacerange\n";
    for (size_t start = 0; start < order_.size(); start += 100) {
        size_t end = std::min(order_.size(), start + 100);
        cmap += std::to_string(end - start) + " beginbfchar\n";
        for (size_t i = start; i < end; ++i) {
            cmap += "<" + hex4(uint32_t(i + 1)) + "> <";
            for (const auto& unit : utf16HexUnits(unicode::fromUTF32(std::u32string(1, char32_t(order_[i]))))) cmap += unit;
            cmap += ">\n";
        }
        cmap += "endbfchar\n";
    }
    cmap += "endcmap CMapName currentdict /CMap defineresource pop end end\n";
    out_.writeStream(6, "", cmap);

    out_.beginObject(7);
    out_.write(
        "<< /Type /FontDescriptor /FontName /OstrellOCR /Flags 5 /FontBBox [0 0 500 1000] /ItalicAngle 0 /Ascent "
        "1000 /Descent -1 /CapHeight 1000 /StemV 80 /FontFile2 8 0 R >>\nendobj\n");
    std::string program = buildOCRTextFont(characters_, font_);
    out_.writeStream(8, "/Length1 " + std::to_string(program.size()), program);
    out_.beginObject(9);
    out_.write(std::string("<< /Producer (") + NativePDFText::searchableLayerProducer + ") >>\nendobj\n");
    out_.writeCatalogAndPages(pages_);
    out_.finish("/Root 1 0 R /Info 9 0 R");
}

}  // namespace velvane::core
