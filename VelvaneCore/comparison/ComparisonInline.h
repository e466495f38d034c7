#pragma once
// Character-level refinement of one difference: the changed stretches of each side as UTF-16
// ranges, and one page's lines of a side cut out with those ranges moved into them.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "VelvaneCore/comparison/ComparisonRecords.h"

namespace velvane::core {

struct ComparisonInlineRange {
    int64_t location = 0;
    int64_t length = 0;
    int64_t end() const { return location + length; }
    bool operator==(const ComparisonInlineRange&) const = default;
    nlohmann::json toJSON() const;
    static ComparisonInlineRange fromJSON(const nlohmann::json& value);
};

struct ComparisonInlineResult {
    std::vector<ComparisonInlineRange> before;
    std::vector<ComparisonInlineRange> after;
    bool coarse = false;
    bool lineBreakChanged = false;
    bool operator==(const ComparisonInlineResult&) const = default;
    nlohmann::json toJSON() const;
    static ComparisonInlineResult fromJSON(const nlohmann::json& value);
};

struct ComparisonInlinePage {
    std::string text;
    std::vector<ComparisonInlineRange> ranges;
    bool truncated = false;
    bool operator==(const ComparisonInlinePage&) const = default;
};

struct ComparisonInline {
    static constexpr int64_t maximumLimit = 2000000;
    static constexpr int64_t maximumAlignedText = 50000;

    // Throws RedactError for a limit outside 0...2,000,000; rethrows whatever the checkpoint throws.
    static ComparisonInlineResult compare(const std::string& before, const std::string& after, int64_t limit,
                                          const ComparisonCheckpoint& checkpoint);
    // The units of `page` joined by line feeds, at most `limit` UTF-16 code units, never
    // splitting a character; ranges refer to all units joined the same way. Never fails.
    static ComparisonInlinePage page(const std::vector<ComparisonUnit>& units, int64_t page,
                                     const std::vector<ComparisonInlineRange>& ranges, int64_t limit);
    // The side's text: unit texts joined with one line feed.
    static std::string joinedText(const std::vector<ComparisonUnit>& units);
    static bool containsLineBreak(const std::string& text);
};

}  // namespace velvane::core
