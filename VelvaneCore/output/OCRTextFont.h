#pragma once
// The embedded font of the invisible text layer: a TrueType program derived from the glyph-less
// template, with one invisible glyph per character (glyph id = CID), a format-12 Unicode cmap,
// equal advances and a name table carrying the template's notice and licence.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace velvane::core {

struct OCRTextFontResources {
    std::filesystem::path fontTemplate;  // GlyphLessFont.ttf
    std::filesystem::path licence;       // GlyphLessFont-LICENSE.txt
    // The bundle's copies.
    static OCRTextFontResources bundled();
};

constexpr size_t glyphLessTemplateSize = 572;

// characters: scalar value → CID, the CIDs 1 … N. Throws RedactError ("搜尋字型無法建立。",
// "搜尋字型模板損壞。", "搜尋字型授權缺失。"); read errors pass on.
std::string buildOCRTextFont(const std::map<uint32_t, uint32_t>& characters,
                             const OCRTextFontResources& resources = OCRTextFontResources::bundled());

// Sum of the bytes read as big-endian 32-bit words, the last one padded with zeros.
uint32_t trueTypeChecksum(std::string_view bytes);

}  // namespace velvane::core
