#pragma once
// The one road from a document file to its job record and saved review: a text document goes
// to the text job, saved work that is current comes back unchanged, page ranges and failed
// content are run again on top of the saved work, and anything else gets a full, resumable
// analysis. No state of its own; everything goes through the document's stores.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "VelvaneCore/records/SavedDocumentReview.h"
#include "VelvaneCore/foundation/AppSettings.h"
#include "VelvaneCore/records/DocumentJob.h"
#include "VelvaneCore/jobs/DocumentWorkLease.h"
#include "analysis/service/AnalysisSeams.h"

namespace velvane::ai {

struct JobProcessor {
    using Progress = std::function<void(const std::string& message, double fraction)>;

    // lease: one the caller holds (left open), or none (taken here and closed on every way out).
    // pageRanges: text such as "1-3,5" asking for page-range recognition of a PDF.
    // The progress callback may be called from any thread and must not block.
    static std::pair<core::DocumentJob, core::SavedDocumentReview> process(
        const std::filesystem::path& source, const core::AppSettings& settings,
        const std::shared_ptr<core::DocumentWorkLease>& lease, bool retryFailures,
        const std::optional<std::string>& pageRanges, bool includeAnalyzedPages, const Progress& progress,
        std::stop_token stop = {}, const AnalysisSeams& seams = {});

    // With restore files on, a document outside every case may be at most 32 MiB.
    static void checkRestoreFileLimit(const std::filesystem::path& source, const std::string& fingerprint,
                                      const core::AppSettings& settings);
};

}  // namespace velvane::ai
