#pragma once
// A place that analysis could not settle by itself, waiting for a human decision.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "VelvaneCore/foundation/Mask.h"
#include "VelvaneCore/foundation/TextRegion.h"
#include "VelvaneCore/platform/JSONFields.h"
#include "VelvaneCore/platform/UUID.h"

namespace velvane::core {

struct AnalysisIssue {
    enum class Kind { pageSuggestion, processingFailure };
    // Only pending counts as open; every other resolution is settled.
    enum class Resolution { pending, noRedaction, manuallyRedacted, regionRedacted, reanalyzed };

    std::optional<Kind> kind;
    UUID id;
    int64_t page = 0;
    Rect bounds;
    std::string text;
    std::string reason;
    Resolution resolution = Resolution::pending;

    // A pending issue over a region: the union of its glyph boxes when valid, else the region's
    // box when valid, else the whole page.
    static AnalysisIssue fromRegion(std::optional<Kind> kind, const TextRegion& region, std::string reason);

    bool operator==(const AnalysisIssue&) const = default;
    nlohmann::json toJSON() const;
    static AnalysisIssue fromJSON(const nlohmann::json& value);  // throws JSONFieldError

    static const std::string& rawValue(Kind kind);
    static const std::string& rawValue(Resolution resolution);
    static std::optional<Kind> kindFromRawValue(const std::string& raw);
    static std::optional<Resolution> resolutionFromRawValue(const std::string& raw);
};

// What one detection step hands back for merging.
struct DetectionReviewResult {
    std::vector<Mask> masks;
    std::vector<AnalysisIssue> issues;

    // One processingFailure issue per region, in region order; no masks.
    static DetectionReviewResult processingFailures(const std::vector<TextRegion>& regions,
                                                    const std::string& reason);
};

}  // namespace velvane::core
