#pragma once
// Same-value propagation: every mask that records its value adds a supplementary mark over each
// other occurrence of that value in the recognised text, on every page.
#include <stop_token>
#include <vector>

#include "VelvaneCore/records/AnalysisIssue.h"
#include "VelvaneCore/foundation/Mask.h"
#include "VelvaneCore/foundation/TextRegion.h"

namespace velvane::core::CandidateExpansion {

struct Result {
    std::vector<Mask> masks;  // the input masks, unchanged, then the new marks in the order found
    std::vector<AnalysisIssue> issues;
};

// Tolerant when collectingIssues: an occurrence that cannot be placed becomes one issue per
// region. Strict otherwise: the first TextGeometryError ends the run. Other errors (an invalid
// range, cancellation) end both forms.
Result expand(const std::vector<Mask>& masks, const std::vector<TextRegion>& regions, bool collectingIssues,
              std::stop_token stop = {});
// The strict form.
std::vector<Mask> expand(const std::vector<Mask>& masks, const std::vector<TextRegion>& regions,
                         std::stop_token stop = {});

}  // namespace velvane::core::CandidateExpansion
