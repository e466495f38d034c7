#pragma once
// Summaries of what has been saved for a document, for features that only read it.
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "VelvaneCore/foundation/TextRegion.h"
#include "VelvaneCore/records/TextExtractionVersion.h"

namespace velvane::core {

struct SavedRecognition {
    std::vector<TextRegion> regions;
    std::set<int64_t> removedPages;
    std::set<int64_t> failurePages;  // pages with a pending processing failure (or kind-less issue)
    std::optional<std::set<int64_t>> readPages;  // firstPage ..< nextPage of the saved progress
    std::set<int64_t> unavailablePages;
    std::set<int64_t> availablePages;  // readPages without unavailablePages

    bool operator==(const SavedRecognition&) const = default;
};

struct SavedWork {
    std::vector<TextRegion> regions;
    std::set<int64_t> removedPages;
    std::set<int64_t> attentionPages;  // failure pages and pages without recognised regions
    std::optional<std::set<int64_t>> analyzedPages;
    std::set<int64_t> availablePages;

    bool operator==(const SavedWork&) const = default;
};

// What the text-version census found among a document's saved text and review records.
struct TextProgressCensus {
    std::set<TextExtractionVersion> versions;
    bool hasReview = false;
};

}  // namespace velvane::core
