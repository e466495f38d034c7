#pragma once
// The two ways of the processing job that work on top of saved work: recognition of chosen
// pages of a PDF, and the retry of content that failed.
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <utility>

#include "VelvaneCore/records/SavedDocumentReview.h"
#include "VelvaneCore/foundation/AppSettings.h"
#include "VelvaneCore/records/DocumentJob.h"
#include "VelvaneCore/analysis-state/DocumentSession.h"
#include "VelvaneCore/jobs/DocumentWorkLease.h"
#include "analysis/service/AnalysisSeams.h"
#include "analysis/service/JobProcessor.h"

namespace velvane::ai {

// Throws the requirements text on a machine that cannot run the analysis.
void requireSupportedMachine();

// "指定頁面辨識 3／10" with page ranges, "重試失敗內容 3／10" without.
void reportRetryProgress(int64_t done, int64_t total, const JobProcessor::Progress& progress, bool pageRanges);

struct DocumentRetry {
    const std::filesystem::path& source;
    const core::AppSettings& settings;
    std::shared_ptr<core::DocumentWorkLease> lease;
    const JobProcessor::Progress& progress;
    std::stop_token stop;
    const AnalysisSeams& seams;

    using Outcome = std::pair<core::DocumentJob, core::SavedDocumentReview>;
    // pageRanges absent: every page (a selected-pages job).
    Outcome recognizePages(const std::optional<core::DocumentSession>& session,
                           const std::optional<std::string>& pageRanges, bool includeAnalyzedPages) const;
    Outcome retryFailures(const core::DocumentSession& session) const;

private:
    // pages absent: the failed content the review still holds.
    Outcome run(const core::DocumentJob& job, const core::SavedDocumentReview& review,
                const std::optional<std::set<int64_t>>& pages) const;
};

}  // namespace velvane::ai
