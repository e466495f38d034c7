#pragma once
// Rule-based detection without the language model: a field-label rule that masks a whole region
// whose label names a kind, and twelve fixed pattern rules for values with a recognisable shape.
#include <set>
#include <string>
#include <vector>

#include "VelvaneCore/foundation/Mask.h"
#include "VelvaneCore/foundation/TextRegion.h"

namespace velvane::core::Rules {

struct PatternRule {
    PIIKind kind;
    std::string pattern;  // ICU syntax, compiled without options
    int group;            // the capture group that is the value
};

// The twelve rows, in the order they are applied.
const std::vector<PatternRule>& patternRules();

// A proposed span of a region, before it is placed on the region's characters.
struct Finding {
    PIIKind kind;
    TextRange range;     // UTF-16 range in the region text
    std::string reason;  // "欄位規則" or "規則"
    bool operator==(const Finding&) const = default;
};

// The spans the rules propose for one region: the field-label span first, then the pattern
// spans in row order, each row's in match order.
std::vector<Finding> findings(const TextRegion& region, const std::set<PIIKind>& kinds);
// The masks of those spans; the span-mask builder's first error ends the call.
std::vector<Mask> masks(const TextRegion& region, const std::set<PIIKind>& kinds);
std::vector<Mask> masks(const std::vector<TextRegion>& regions, const std::set<PIIKind>& kinds);

}  // namespace velvane::core::Rules
