#pragma once
// What a document's search index depends on beyond its bytes: its saved recognition, removed,
// failed and completed pages and its analysis configuration; and the signature over all of it.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VelvaneCore/foundation/TextRegion.h"
#include "VelvaneCore/records/DocumentJob.h"
#include "VelvaneCore/records/SavedRecognition.h"
#include "VelvaneCore/records/TextExtractionVersion.h"

namespace velvane::core {

struct CaseSearchAnalysis {
    std::vector<TextRegion> regions;
    std::set<int64_t> removedPages;
    std::set<int64_t> recognisedPages;  // the progress range without unavailable pages
    std::set<int64_t> failedPages;      // pending failures and unavailable pages, not removed
    std::optional<std::set<int64_t>> completedPages;
    std::string configuration;  // "" without an analysis key

    // From the saved recognition of the analysis key (none: everything empty) and the job.
    static CaseSearchAnalysis derive(const std::optional<SavedRecognition>& saved,
                                     const std::optional<std::string>& configuration,
                                     const std::optional<DocumentJob>& job);

    // Lower-case hex SHA-256 of the canonical JSON of the ten keys, "version" 4.
    std::string signature(const std::string& fingerprint, const std::string& format,
                          TextExtractionVersion version) const;
};

}  // namespace velvane::core
