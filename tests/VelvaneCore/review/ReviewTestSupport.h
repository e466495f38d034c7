#pragma once
// Small builders shared by the review tests.
#include <optional>
#include <string>

#include "VelvaneCore/foundation/Mask.h"
#include "VelvaneCore/foundation/TextRegion.h"
#include "VelvaneCore/records/CopiedIdentityDecision.h"
#include "VelvaneCore/platform/UUID.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core::testing {

inline UUID uuid(const char* text) { return *UUID::parse(text); }

// A pasted page's identity decision that names no case person.
inline CopiedIdentityDecision copiedDecision(std::string groupKey, std::string state, std::string role) {
    CopiedIdentityDecision decision;
    decision.groupKey = std::move(groupKey);
    decision.state = std::move(state);
    decision.role = std::move(role);
    return decision;
}

inline Mask makeMask(int64_t page, Rect bounds, std::optional<PIIKind> kind, std::optional<std::string> text,
                     bool enabled = true) {
    Mask mask;
    mask.id = UUID::random();
    mask.page = page;
    mask.bounds = bounds;
    mask.kind = kind;
    mask.reason = "規則：測試";
    mask.enabled = enabled;
    mask.padding = 1;
    mask.originalText = std::move(text);
    return mask;
}

inline Mask nameMask(const std::string& text, int64_t page = 0, double y = 0.1) {
    return makeMask(page, Rect{0.1, y, 0.2, 0.05}, PIIKind::name, text);
}

// A region with one glyph per character, laid out left to right on one line.
inline TextRegion lineRegion(const std::string& id, int64_t page, const std::string& text, double y = 0.1,
                             bool estimated = false) {
    TextRegion region;
    region.id = id;
    region.page = page;
    region.text = text;
    region.confidence = 1;
    region.estimated = estimated;
    const auto ranges = unicode::graphemeRanges(text);
    const double width = 0.9 / double(std::max<size_t>(ranges.size(), 1));
    for (size_t i = 0; i < ranges.size(); ++i) {
        if (unicode::trimmed(*unicode::substringUTF16(text, ranges[i])).empty()) continue;
        region.glyphs.push_back(TextGlyph{ranges[i], Rect{0.05 + width * double(i), y, width, 0.02}});
    }
    region.bounds = Rect{0.05, y, 0.9, 0.02};
    return region;
}

}  // namespace velvane::core::testing
