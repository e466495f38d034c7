#include "VelvaneCore/foundation/TextRegion.h"

#include <algorithm>
#include <stdexcept>

#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core {

using nlohmann::json;
using namespace jsonfields;

json TextGlyph::toJSON() const { return json{{"range", rangeJSON(range)}, {"bounds", rectJSON(bounds)}}; }

TextGlyph TextGlyph::fromJSON(const json& value) {
    return TextGlyph{requireRange(value, "range"), requireRect(value, "bounds")};
}

TextRegion TextRegion::subregion(const std::string& newID, TextRange range) const {
    auto sub = unicode::substringUTF16(text, range);
    if (!sub) throw std::out_of_range("subregion range lies outside the region's text");
    TextRegion result{newID, page, *sub, bounds, confidence, {}, estimated, fieldLabel};
    for (const auto& glyph : glyphs) {
        int64_t start = std::max(glyph.range.location, range.location);
        int64_t end = std::min(glyph.range.end(), range.end());
        if (end - start != glyph.range.length) continue;
        result.glyphs.push_back({{glyph.range.location - range.location, glyph.range.length}, glyph.bounds});
    }
    return result;
}

json TextRegion::toJSON() const {
    json glyphArray = json::array();
    for (const auto& g : glyphs) glyphArray.push_back(g.toJSON());
    json object{{"id", id},
                {"page", page},
                {"text", text},
                {"bounds", rectJSON(bounds)},
                {"confidence", double(confidence)},
                {"glyphs", std::move(glyphArray)},
                {"estimated", estimated}};
    putOptional(object, "fieldLabel", fieldLabel);
    return object;
}

TextRegion TextRegion::fromJSON(const json& value) {
    TextRegion region;
    region.id = requireString(value, "id");
    region.page = requireInt(value, "page");
    region.text = requireString(value, "text");
    region.bounds = requireRect(value, "bounds");
    region.confidence = float(requireDouble(value, "confidence"));
    const json& glyphs = require(value, "glyphs");
    if (!glyphs.is_array()) throw JSONFieldError("key \"glyphs\": expected an array");
    for (const auto& g : glyphs) region.glyphs.push_back(TextGlyph::fromJSON(g));
    region.estimated = requireBool(value, "estimated");
    region.fieldLabel = optionalString(value, "fieldLabel");
    return region;
}

}  // namespace velvane::core
