#pragma once
// The reader's place in a text comparison: the selected difference and each side's page.
#include <cstdint>
#include <optional>
#include <vector>

#include "VelvaneCore/comparison/ComparisonRecords.h"

namespace velvane::core {

struct ComparisonNavigation {
    DocumentComparisonResult result;
    std::optional<int64_t> selectedIndex;
    std::optional<int64_t> beforePage;
    std::optional<int64_t> afterPage;

    explicit ComparisonNavigation(DocumentComparisonResult result);

    bool select(int64_t index);
    bool move(int64_t step);
    const ComparisonDifference* selectedDifference() const;
    std::vector<int64_t> differencePages(bool before) const;
    std::vector<ComparisonUnit> visibleUnits(bool before) const;
    bool showPage(int64_t page, bool before);
};

}  // namespace velvane::core
