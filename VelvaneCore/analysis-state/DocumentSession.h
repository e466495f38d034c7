#pragma once
// Reopening a document on which work was done: its job record, saved review and saved analysis
// progress, checked to belong together, with a "resume" event in its history. A fitting review
// or progress is never silently dropped or repaired: a mismatch is refused with a sentence.
#include <filesystem>
#include <memory>
#include <optional>

#include "VelvaneCore/records/PDFAnalysisProgress.h"
#include "VelvaneCore/records/SavedDocumentReview.h"
#include "VelvaneCore/records/DocumentJob.h"
#include "VelvaneCore/jobs/DocumentWorkLease.h"

namespace velvane::core {

struct DocumentSession {
    DocumentJob job;
    std::optional<SavedDocumentReview> saved;
    std::optional<PDFAnalysisProgress> progress;  // always absent for a text document

    // None when the document has no job record. Without a lease the document's work lock is
    // taken for the call and released on every way out.
    static std::optional<DocumentSession> open(const std::filesystem::path& source,
                                               const std::shared_ptr<DocumentWorkLease>& lease = nullptr);

    // Whether work may continue from the saved review.
    bool canReuseSavedReview() const;
};

}  // namespace velvane::core
