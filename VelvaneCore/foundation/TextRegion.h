#pragma once
// Recognised text: glyphs and regions in normalised page coordinates (origin top-left, y down).
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "VelvaneCore/platform/JSONFields.h"

namespace velvane::core {

struct TextGlyph {
    TextRange range;  // UTF-16 range in the region's text
    Rect bounds;
    bool operator==(const TextGlyph&) const = default;
    nlohmann::json toJSON() const;
    static TextGlyph fromJSON(const nlohmann::json& value);  // throws JSONFieldError
};

struct TextRegion {
    std::string id;
    int64_t page = 0;
    std::string text;
    Rect bounds;
    float confidence = 0;
    std::vector<TextGlyph> glyphs;
    bool estimated = false;
    std::optional<std::string> fieldLabel;

    bool operator==(const TextRegion&) const = default;
    // A region for part of the text (UTF-16 range): glyphs wholly inside, re-based; same bounds.
    TextRegion subregion(const std::string& newID, TextRange range) const;
    nlohmann::json toJSON() const;
    static TextRegion fromJSON(const nlohmann::json& value);  // throws JSONFieldError
};

}  // namespace velvane::core
