#pragma once
// Reply objects of a document's review state: the twelve-key status object that every review
// command prints, and the group, issue and mask objects that "review" lists.
#include <set>

#include <nlohmann/json.hpp>

#include "VelvaneCore/records/AnalysisIssue.h"
#include "VelvaneCore/records/SavedDocumentReview.h"
#include "VelvaneCore/foundation/Mask.h"
#include "VelvaneCore/records/DocumentJob.h"
#include "VelvaneCore/records/ReviewGroup.h"
#include "command-line/dispatcher/CommandInvocation.h"

namespace velvane::cli {

nlohmann::json reviewStatusJSON(const core::DocumentJob& job, const core::SavedDocumentReview& review);
nlohmann::json reviewGroupJSON(const core::ReviewGroup& group, const core::DocumentReview& review, bool includeText);
nlohmann::json analysisIssueJSON(const core::AnalysisIssue& issue, const std::set<int64_t>& removedPages,
                                 bool includeText);
nlohmann::json maskJSON(const core::Mask& mask, const std::set<int64_t>& removedPages, bool includeText);
// [x, y, width, height] of the bounds as stored.
nlohmann::json rectJSON(const core::Rect& rect);
// The unit index named by --page (counted from 1); "頁碼／區段超出範圍。" outside 1…pageCount.
int64_t requiredPageIndex(const std::map<std::string, std::string>& options, const core::DocumentJob& job);

}  // namespace velvane::cli
