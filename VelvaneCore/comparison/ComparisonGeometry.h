#pragma once
// Character boxes of one page and the highlight boxes of a difference's changed stretches.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "VelvaneCore/comparison/ComparisonInline.h"
#include "VelvaneCore/comparison/ComparisonRecords.h"

namespace velvane::core {

struct ComparisonGlyph {
    int64_t start = 0;
    int64_t length = 0;
    NormalizedRect rect;
    bool operator==(const ComparisonGlyph&) const = default;
    nlohmann::json toJSON() const;
    static ComparisonGlyph fromJSON(const nlohmann::json& value);
};

struct ComparisonLineGeometry {
    int64_t line = 0;
    std::string text;
    std::vector<ComparisonGlyph> glyphs;
    bool estimated = false;
    bool operator==(const ComparisonLineGeometry&) const = default;
    nlohmann::json toJSON() const;
    static ComparisonLineGeometry fromJSON(const nlohmann::json& value);
};

struct ComparisonPageGeometry {
    std::string fingerprint;
    int64_t page = 0;
    std::vector<ComparisonLineGeometry> lines;
    bool operator==(const ComparisonPageGeometry&) const = default;
    nlohmann::json toJSON() const;
    static ComparisonPageGeometry fromJSON(const nlohmann::json& value);
};

struct ComparisonHighlights {
    std::vector<NormalizedRect> rects;
    bool approximate = false;
    int64_t unlocated = 0;
    bool operator==(const ComparisonHighlights&) const = default;
    nlohmann::json toJSON() const;
    static ComparisonHighlights fromJSON(const nlohmann::json& value);
};

struct ComparisonGeometry {
    static constexpr size_t maximumBoxes = 4096;

    static bool isNormalizedRect(const NormalizedRect& rect) { return velvane::core::isNormalizedRect(rect); }

    // Boxes for the ranges (offsets into the units' texts joined by line feeds) that lie on
    // `page`; whole-line boxes where characters cannot be placed reliably. Throws RedactError
    // when the geometry does not belong to the compared text.
    static ComparisonHighlights highlights(const ComparisonPageGeometry& geometry, const std::string& fingerprint,
                                           int64_t page, const std::vector<ComparisonUnit>& units,
                                           const std::vector<ComparisonInlineRange>& ranges, bool coarse,
                                           const ComparisonCheckpoint& checkpoint = {});
};

}  // namespace velvane::core
