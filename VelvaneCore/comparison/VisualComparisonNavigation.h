#pragma once
// The reader's walk through a visual comparison, with pages re-paired by hand. The automatic
// result never changes; the current page list carries the manual pairs.
#include <cstdint>
#include <optional>
#include <vector>

#include "VelvaneCore/comparison/VisualComparisonRecords.h"

namespace velvane::core {

struct VisualComparisonNavigation {
    VisualComparisonResult result;
    std::vector<VisualPageDifference> pages;
    std::vector<VisualPageDifference> entries;
    std::optional<int64_t> selectedIndex;
    std::optional<int64_t> beforePage;
    std::optional<int64_t> afterPage;
    int64_t revision = 0;

    explicit VisualComparisonNavigation(VisualComparisonResult result);
    // A stored page list and position, revision 0; the caller has validated them.
    VisualComparisonNavigation(VisualComparisonResult result, std::vector<VisualPageDifference> pages,
                               std::optional<int64_t> selectedIndex, std::optional<int64_t> beforePage,
                               std::optional<int64_t> afterPage);

    void select(int64_t index);
    const VisualPageDifference* selectedEntry() const;
    bool setPage(int64_t page, bool before);
    std::vector<std::vector<double>> regions(bool before) const;
    bool hasManualPairs() const;
    VisualPairRequest pairRequest() const;
    void applyPair(const VisualPairComparison& answer, int64_t revisionRead);

private:
    void deriveEntries();
};

}  // namespace velvane::core
