#pragma once
// The records a new work document inherits from the page snapshots it was assembled from: its
// job, its saved review (masks and person decisions through the new-work remapping) and its
// analysis progress, complete for every page. In memory only: reads and writes no file.
#include <cstdint>
#include <optional>
#include <stop_token>
#include <vector>

#include "VelvaneCore/records/PDFAnalysisProgress.h"
#include "VelvaneCore/records/SavedDocumentReview.h"
#include "VelvaneCore/records/CaseProject.h"
#include "VelvaneCore/foundation/AppSettings.h"
#include "VelvaneCore/records/InitialDocumentAssembly.h"
#include "VelvaneCore/records/DocumentJob.h"
#include "VelvaneCore/records/PageTransferSnapshot.h"

namespace velvane::core {

struct InheritedDocumentWork {
    struct Prepared {
        DocumentJob job;
        SavedDocumentReview review;
        PDFAnalysisProgress analysis;
    };

    static constexpr int64_t maximumPages = 20000;

    // Throws RedactError, the errors of the checks it calls, or OperationCancelled.
    static Prepared prepare(const AnalysisCheckpointKey& key, const std::vector<PageTransferSnapshot>& pages,
                            const AppSettings& settings, const InitialDocumentAssembly& assembly,
                            const std::optional<CaseProject>& project, const std::optional<DocumentReview>& sourceReview,
                            std::stop_token stop = {});

private:
    static TextRegion region(const PageTransferTextLine& line, int64_t index, int64_t page);
};

}  // namespace velvane::core
