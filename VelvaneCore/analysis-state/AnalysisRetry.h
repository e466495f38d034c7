#pragma once
// Re-running chosen pages of a document that was analysed already, and folding each page's new
// result into its saved review, its PDF analysis progress and its job record. The page runner
// is the caller's; this owns the checks, the locks and the order of writes.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "VelvaneCore/records/AnalysisIssue.h"
#include "VelvaneCore/analysis-state/AnalysisProgressStore.h"
#include "VelvaneCore/records/SavedDocumentReview.h"
#include "VelvaneCore/foundation/Mask.h"
#include "VelvaneCore/foundation/TextRegion.h"
#include "VelvaneCore/records/DocumentJob.h"
#include "VelvaneCore/jobs/DocumentWorkLease.h"

namespace velvane::core {

struct RetryPageResult {
    std::vector<Mask> masks;
    std::vector<AnalysisIssue> issues;
    // Absent: no text result for the page; empty: a text result without regions.
    std::optional<std::vector<TextRegion>> regions;
    std::optional<std::string> warning;
};

namespace AnalysisRetry {

using StageObserver = std::function<void(const std::string& stage)>;  // "job" or "review"
using PageRunner = std::function<RetryPageResult(int64_t page)>;
using RetryProgress = std::function<void(int64_t done, int64_t total)>;

// pages absent: the review's pending-failure pages. Returns the review as saved after the last
// page, or the given one when no page is left to run.
SavedDocumentReview retryPages(const DocumentJob& job, const SavedDocumentReview& review,
                               const AnalysisProgressStore& store, const std::shared_ptr<DocumentWorkLease>& lease,
                               const std::optional<std::set<int64_t>>& pages, const StageObserver& stageObserver,
                               const PageRunner& runPage, const RetryProgress& progress, std::stop_token stop = {});
inline SavedDocumentReview prepareRetry(const DocumentJob& job, const SavedDocumentReview& review,
                                        const AnalysisProgressStore& store,
                                        const std::shared_ptr<DocumentWorkLease>& lease,
                                        const std::optional<std::set<int64_t>>& pages,
                                        const StageObserver& stageObserver, const PageRunner& runPage,
                                        const RetryProgress& progress, std::stop_token stop = {}) {
    return retryPages(job, review, store, lease, pages, stageObserver, runPage, progress, stop);
}

// One page's result folded into the review. force: the page was asked for by name.
SavedDocumentReview merge(const RetryPageResult& result, int64_t page, const SavedDocumentReview& review, bool force);

}  // namespace AnalysisRetry
}  // namespace velvane::core
