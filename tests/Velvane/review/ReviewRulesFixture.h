#pragma once
// Small groups and masks for the review rule tables.
#include <optional>
#include <string>

#include "VelvaneCore/foundation/Mask.h"
#include "VelvaneCore/records/ReviewGroup.h"

namespace velvane::testsupport {

inline core::Mask occurrence(int64_t page, std::optional<core::PIIKind> kind, std::optional<std::string> original,
                             bool enabled = true, std::optional<std::string> replacement = std::nullopt) {
    core::Mask mask;
    mask.id = core::UUID::random();
    mask.page = page;
    mask.bounds = {0.1, 0.1, 0.2, 0.05};
    mask.kind = kind;
    mask.enabled = enabled;
    mask.originalText = std::move(original);
    mask.replacement = std::move(replacement);
    return mask;
}

inline core::ReviewGroup group(std::optional<core::PIIKind> kind, std::string canonical,
                               std::optional<std::string> replacement, std::vector<int64_t> pages) {
    core::ReviewGroup g;
    g.id = core::UUID::random();
    g.kind = kind;
    g.canonical = canonical;
    g.replacement = replacement;
    for (int64_t page : pages) g.occurrences.push_back(occurrence(page, kind, canonical, true, replacement));
    return g;
}

}  // namespace velvane::testsupport
