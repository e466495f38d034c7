#pragma once
// The saved review a document gets when its first analysis is recorded: the masks in a new
// review record, the issues, nothing reviewed or removed and an empty undo history.
#include <vector>

#include "VelvaneCore/records/SavedDocumentReview.h"
#include "VelvaneCore/foundation/AppSettings.h"

namespace velvane::ai {

inline core::SavedDocumentReview firstSavedReview(const core::AnalysisCheckpointKey& key,
                                                  const std::vector<core::Mask>& masks,
                                                  const std::vector<core::AnalysisIssue>& issues,
                                                  const core::AppSettings& settings) {
    core::DocumentReview review(masks, {}, settings.retainNameEnding.value_or(true));
    core::MaskEditHistory history = core::MaskEditHistory::capture(key, review, {}, {}, {});
    return core::SavedDocumentReview(key, std::move(review), issues, {}, {}, std::move(history));
}

}  // namespace velvane::ai
