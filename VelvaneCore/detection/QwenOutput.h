#pragma once
// The strict parser of the language model's answer: it is taken whole only when it is findings
// JSON of the agreed shape and every finding lies, character for character, in the line it names.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "VelvaneCore/detection/QwenValidationError.h"
#include "VelvaneCore/foundation/Mask.h"
#include "VelvaneCore/foundation/TextRegion.h"

namespace velvane::core::QwenOutput {

struct Finding {
    std::string lineID;
    PIIKind category = PIIKind::name;
    std::string text;
    bool operator==(const Finding&) const = default;
};

// The findings of an answer; throws QwenValidationError(invalidJSON) for anything else.
std::vector<Finding> decode(std::string_view answer);
// The masks of every finding, in finding order; throws QwenValidationError, TextGeometryError or
// RedactError and then returns nothing.
std::vector<Mask> parse(std::string_view answer, const std::vector<TextRegion>& lines, const std::set<PIIKind>& kinds);
std::vector<Mask> resolve(const Finding& finding, const std::set<PIIKind>& kinds, const std::vector<TextRegion>& lines);

}  // namespace velvane::core::QwenOutput
