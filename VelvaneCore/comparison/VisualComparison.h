#pragma once
// Page appearance: a signature equal exactly for pages that render alike, the pixel comparison
// of one pair of pages, and the pairing of two documents' pages by their signatures.
#include <string>
#include <vector>

#include "VelvaneCore/comparison/ComparisonCheckpoint.h"
#include "VelvaneCore/comparison/VisualComparisonRecords.h"

namespace velvane::core {

struct VisualComparison {
    static constexpr int cell = 16;

    static std::string signature(const ComparisonPixels& pixels);
    static VisualPageDifference compare(const ComparisonPixels& before, const ComparisonPixels& after,
                                        const VisualPagePair& pair, int64_t threshold,
                                        const ComparisonCheckpoint& checkpoint = {});
    static std::vector<VisualPagePair> alignPages(const std::vector<std::string>& before,
                                                  const std::vector<std::string>& after,
                                                  const ComparisonCheckpoint& checkpoint = {});
};

}  // namespace velvane::core
