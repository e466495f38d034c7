#pragma once
// Regions with one glyph per visible character, laid out left to right on one line.
#include <algorithm>
#include <optional>
#include <string>

#include "VelvaneCore/foundation/TextRegion.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core::testing {

inline TextRegion lineRegion(const std::string& id, const std::string& text,
                             std::optional<std::string> fieldLabel = std::nullopt, double y = 0.1) {
    TextRegion region;
    region.id = id;
    region.page = 3;
    region.text = text;
    region.confidence = 1;
    region.fieldLabel = std::move(fieldLabel);
    const auto ranges = unicode::graphemeRanges(text);
    const double width = 0.9 / double(std::max<size_t>(ranges.size(), 1));
    for (size_t i = 0; i < ranges.size(); ++i) {
        if (unicode::trimmed(*unicode::substringUTF16(text, ranges[i])).empty()) continue;
        region.glyphs.push_back(TextGlyph{ranges[i], Rect{0.05 + width * double(i), y, width * 0.98, 0.02}});
    }
    region.bounds = Rect{0.05, y, 0.9, 0.02};
    return region;
}

}  // namespace velvane::core::testing
