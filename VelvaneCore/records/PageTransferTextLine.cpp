#include "VelvaneCore/records/PageTransferTextLine.h"

#include <cmath>
#include <unordered_set>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/JSONFields.h"
#include "VelvaneCore/platform/Unicode.h"
#include "VelvaneCore/records/PageTransferSnapshot.h"

namespace velvane::core {

using nlohmann::json;
using namespace jsonfields;

PageTransferTextLine::PageTransferTextLine(const TextRegion& region)
    : id(region.id),
      text(region.text),
      bounds(PageTransferBounds::from(region.bounds)),
      estimated(region.estimated),
      offset(0),
      fieldLabel(region.fieldLabel),
      confidence(double(region.confidence)) {
    for (const auto& glyph : region.glyphs)
        glyphs.push_back(Glyph{glyph.range.location, glyph.range.length, PageTransferBounds::from(glyph.bounds)});
}

TextRegion PageTransferTextLine::region(const std::string& regionID, int64_t page) const {
    TextRegion region;
    region.id = regionID;
    region.page = page;
    region.text = text;
    region.bounds = bounds.rect();
    region.confidence = float(confidence.value_or(0));
    for (const auto& glyph : glyphs) region.glyphs.push_back(TextGlyph{TextRange{glyph.start, glyph.length}, glyph.bounds.rect()});
    region.estimated = estimated;
    region.fieldLabel = fieldLabel;
    return region;
}

json PageTransferTextLine::toJSON() const {
    json glyphArray = json::array();
    for (const auto& glyph : glyphs)
        glyphArray.push_back(json{{"start", glyph.start}, {"length", glyph.length}, {"bounds", glyph.bounds.toJSON()}});
    json object{{"id", id},           {"text", text},         {"bounds", bounds.toJSON()},
                {"glyphs", glyphArray}, {"estimated", estimated}, {"offset", offset}};
    putOptional(object, "fieldLabel", fieldLabel);
    putOptional(object, "confidence", confidence);
    return object;
}

PageTransferTextLine PageTransferTextLine::fromJSON(const json& value) {
    PageTransferTextLine line;
    line.id = requireString(value, "id");
    line.text = requireString(value, "text");
    line.bounds = PageTransferBounds::fromJSON(require(value, "bounds"));
    const json& glyphArray = require(value, "glyphs");
    if (!glyphArray.is_array()) throw JSONFieldError("key \"glyphs\": expected an array");
    for (const json& glyph : glyphArray)
        line.glyphs.push_back(Glyph{requireInt(glyph, "start"), requireInt(glyph, "length"),
                                    PageTransferBounds::fromJSON(require(glyph, "bounds"))});
    line.estimated = requireBool(value, "estimated");
    line.offset = requireInt(value, "offset");
    line.fieldLabel = optionalString(value, "fieldLabel");
    line.confidence = optionalDouble(value, "confidence");
    return line;
}

namespace {
bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

bool splitsPair(const std::u16string& text, int64_t position) {
    const int64_t n = int64_t(text.size());
    return position > 0 && position < n && isLowSurrogate(text[size_t(position)]) &&
           isHighSurrogate(text[size_t(position - 1)]);
}
}  // namespace

void PageTransferTextLine::validate(const std::optional<std::vector<PageTransferTextLine>>& lines) {
    if (!lines) return;
    const RedactError countError("頁面文字行數過多或識別重複。");
    const RedactError rangeError("頁面文字或定位資料超過支援範圍。");
    const RedactError glyphError("頁面字元範圍或座標無效。");
    if (lines->size() > 20000) throw countError;
    std::unordered_set<std::string> ids;
    for (const auto& line : *lines)
        if (!ids.insert(unicode::nfc(line.id)).second) throw countError;

    int64_t textBytes = 0;
    int64_t glyphTotal = 0;
    for (const auto& line : *lines) {
        textBytes += int64_t(line.id.size() + line.text.size() + (line.fieldLabel ? line.fieldLabel->size() : 0));
        glyphTotal += int64_t(line.glyphs.size());
        const std::u16string text16 = unicode::toUTF16(line.text);
        const int64_t n = int64_t(text16.size());
        if (line.id.empty() || line.id.size() > 128 || snapshottext::hasControlCharacter(line.id) ||
            !line.bounds.isUnitRectangle() || line.offset < 0 || line.offset > 2147483647 - n ||
            line.text.size() > 65536 || (line.fieldLabel && line.fieldLabel->size() > 4096) ||
            (line.confidence && (!std::isfinite(*line.confidence) || *line.confidence < 0 || *line.confidence > 1)) ||
            textBytes > 4194304 || glyphTotal > 300000)
            throw rangeError;
        for (const auto& glyph : line.glyphs) {
            if (!glyph.bounds.isUnitRectangle() || glyph.start < 0 || glyph.start > n || glyph.length < 1 ||
                glyph.start + glyph.length > n || splitsPair(text16, glyph.start) ||
                splitsPair(text16, glyph.start + glyph.length))
                throw glyphError;
        }
    }
}

}  // namespace velvane::core
