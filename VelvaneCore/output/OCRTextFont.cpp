#include "VelvaneCore/output/OCRTextFont.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "VelvaneCore/foundation/BundleResources.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/SafeFiles.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core {

namespace {

constexpr uint32_t maximumCharacters = 65534;
const char* const unbuildable = "搜尋字型無法建立。";
const char* const damaged = "搜尋字型模板損壞。";

// Name ID 0: what the font was made from and that it was changed.
const char* const notice =
    "Glyph-less font pdf.ttf of the Tesseract OCR engine 5.3.0 (Debian libtesseract5), "
    "Apache License 2.0; Unicode mapping, glyphs and the post and name tables changed at run time by Ostrell.";
const char* const licenceURL = "https://www.apache.org/licenses/LICENSE-2.0";

uint32_t be32(std::string_view b, size_t at) {
    return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
           uint32_t(uint8_t(b[at + 3]));
}
uint16_t be16(std::string_view b, size_t at) { return uint16_t(uint8_t(b[at]) << 8 | uint8_t(b[at + 1])); }
void put16(std::string& b, uint32_t v) {
    b.push_back(char(v >> 8 & 0xFF));
    b.push_back(char(v & 0xFF));
}
void put32(std::string& b, uint32_t v) {
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
}
void set16(std::string& b, size_t at, uint32_t v) {
    b[at] = char(v >> 8 & 0xFF);
    b[at + 1] = char(v & 0xFF);
}
void set32(std::string& b, size_t at, uint32_t v) {
    set16(b, at, v >> 16);
    set16(b, at + 2, v & 0xFFFF);
}

std::string readResource(const std::filesystem::path& path, const char* missing) {
    std::error_code ec;
    if (path.empty() || !std::filesystem::exists(path, ec)) throw RedactError(missing);
    return files::readFile(path);
}

std::map<std::string, std::string> readTables(const std::string& font) {
    std::map<std::string, std::string> tables;
    size_t count = be16(font, 4);
    if (12 + 16 * count > font.size()) throw RedactError(damaged);
    for (size_t i = 0; i < count; ++i) {
        size_t entry = 12 + 16 * i;
        uint64_t offset = be32(font, entry + 8), length = be32(font, entry + 12);
        if (offset + length > font.size()) throw RedactError(damaged);
        tables[font.substr(entry, 4)] = font.substr(offset, length);
    }
    const std::pair<const char*, size_t> required[] = {{"glyf", 0}, {"maxp", 6}, {"hhea", 36}, {"post", 4}, {"head", 52}};
    for (const auto& [tag, minimum] : required) {
        auto found = tables.find(tag);
        if (found == tables.end() || found->second.size() < minimum) throw RedactError(damaged);
    }
    return tables;
}

std::string cmapTable(const std::map<uint32_t, uint32_t>& characters) {
    std::string t;
    put16(t, 0);
    put16(t, 2);
    for (uint32_t platform : {0u, 3u}) {
        put16(t, platform);
        put16(t, platform == 0 ? 4 : 10);
        put32(t, 20);
    }
    put16(t, 12);
    put16(t, 0);
    put32(t, uint32_t(16 + 12 * characters.size()));
    put32(t, 0);
    put32(t, uint32_t(characters.size()));
    for (const auto& [scalar, cid] : characters) {  // std::map: ascending scalar values
        put32(t, scalar);
        put32(t, scalar);
        put32(t, cid);
    }
    return t;
}

std::string nameTable(const std::string& licence) {
    const std::pair<uint16_t, std::string> names[] = {
        {0, notice},       {1, "OstrellOCR"}, {2, "Regular"}, {3, "OstrellOCR1"},
        {4, "OstrellOCR"}, {6, "OstrellOCR"}, {13, licence},  {14, licenceURL}};
    std::string records, storage;
    for (const auto& [id, text] : names) {
        std::u16string units = unicode::toUTF16(text);
        put16(records, 3);
        put16(records, 1);
        put16(records, 0x0409);
        put16(records, id);
        put16(records, uint32_t(units.size() * 2));
        put16(records, uint32_t(storage.size()));
        for (char16_t u : units) put16(storage, u);
    }
    // Lengths and offsets are 16-bit: a text that does not fit cannot be named.
    if (storage.size() > 0xFFFF) throw RedactError("搜尋字型授權缺失。");
    std::string t;
    put16(t, 0);
    put16(t, 8);
    put16(t, 6 + 12 * 8);
    return t + records + storage;
}

}  // namespace

OCRTextFontResources OCRTextFontResources::bundled() {
    return {BundleResources::path("GlyphLessFont", "ttf"), BundleResources::path("GlyphLessFont-LICENSE", "txt")};
}

uint32_t trueTypeChecksum(std::string_view bytes) {
    uint32_t sum = 0;
    size_t whole = bytes.size() / 4 * 4;
    for (size_t i = 0; i < whole; i += 4) sum += be32(bytes, i);
    if (whole < bytes.size()) {
        char last[4] = {0, 0, 0, 0};
        std::copy(bytes.begin() + whole, bytes.end(), last);
        sum += be32(std::string_view(last, 4), 0);
    }
    return sum;
}

std::string buildOCRTextFont(const std::map<uint32_t, uint32_t>& characters, const OCRTextFontResources& resources) {
    if (characters.size() > maximumCharacters) throw RedactError(unbuildable);
    std::string font = readResource(resources.fontTemplate, unbuildable);
    if (font.size() != glyphLessTemplateSize) throw RedactError(damaged);
    auto tables = readTables(font);

    const uint32_t glyphs = uint32_t(std::max<size_t>(characters.size(), 1) + 1);
    const std::string glyph = tables["glyf"];
    set16(tables["maxp"], 4, glyphs);
    set16(tables["hhea"], 34, glyphs);
    set32(tables["post"], 0, 0x00030000);
    set32(tables["head"], 8, 0);
    set16(tables["head"], 50, 1);

    std::string hmtx(4, '\0'), loca, glyf;
    for (uint32_t g = 1; g < glyphs; ++g) hmtx.append("\x04\x00\x00\x00", 4);
    for (uint32_t i = 0; i <= glyphs; ++i) put32(loca, (i == 0 ? 0 : i - 1) * uint32_t(glyph.size()));
    for (uint32_t g = 1; g < glyphs; ++g) glyf += glyph;
    tables["hmtx"] = hmtx;
    tables["loca"] = loca;
    tables["glyf"] = glyf;
    tables["cmap"] = cmapTable(characters);
    std::string licence = readResource(resources.licence, "搜尋字型授權缺失。");
    if (!unicode::isValidUTF8(licence)) throw std::system_error(std::make_error_code(std::errc::illegal_byte_sequence));
    tables["name"] = nameTable(licence);

    std::string result = font.substr(0, 12) + std::string(16 * tables.size(), '\0');
    size_t index = 0, headOffset = 0;
    for (const auto& [tag, bytes] : tables) {  // std::map: tags in ascending byte order
        size_t entry = 12 + 16 * index++;
        result.replace(entry, 4, tag);
        set32(result, entry + 4, trueTypeChecksum(bytes));
        set32(result, entry + 8, uint32_t(result.size()));
        set32(result, entry + 12, uint32_t(bytes.size()));
        if (tag == "head") headOffset = result.size();
        result += bytes;
        result.append((4 - result.size() % 4) % 4, '\0');
    }
    set32(result, headOffset + 8, 0xB1B0AFBAu - trueTypeChecksum(result));
    return result;
}

}  // namespace velvane::core
