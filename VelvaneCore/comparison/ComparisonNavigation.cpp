#include "VelvaneCore/comparison/ComparisonNavigation.h"

#include <set>

namespace velvane::core {

namespace {

std::optional<int64_t> firstPage(const std::vector<ComparisonUnit>& units) {
    if (units.empty()) return std::nullopt;
    return units.front().page;
}

}  // namespace

ComparisonNavigation::ComparisonNavigation(DocumentComparisonResult r) : result(std::move(r)) {
    if (!select(0)) {
        if (result.beforePages > 0) beforePage = 0;
        if (result.afterPages > 0) afterPage = 0;
    }
}

bool ComparisonNavigation::select(int64_t index) {
    if (index < 0 || index >= static_cast<int64_t>(result.differences.size())) return false;
    const auto& d = result.differences[static_cast<size_t>(index)];
    selectedIndex = index;
    beforePage = firstPage(d.before);
    afterPage = firstPage(d.after);
    return true;
}

bool ComparisonNavigation::move(int64_t step) {
    if (step < -1 || step > 1 || !selectedIndex) return false;
    return select(*selectedIndex + step);
}

const ComparisonDifference* ComparisonNavigation::selectedDifference() const {
    if (!selectedIndex) return nullptr;
    return &result.differences[static_cast<size_t>(*selectedIndex)];
}

std::vector<int64_t> ComparisonNavigation::differencePages(bool before) const {
    const auto* d = selectedDifference();
    if (!d) return {};
    std::set<int64_t> pages;
    for (const auto& u : before ? d->before : d->after) pages.insert(u.page);
    return {pages.begin(), pages.end()};
}

std::vector<ComparisonUnit> ComparisonNavigation::visibleUnits(bool before) const {
    const auto* d = selectedDifference();
    const auto& page = before ? beforePage : afterPage;
    if (!d || !page) return {};
    std::vector<ComparisonUnit> out;
    for (const auto& u : before ? d->before : d->after)
        if (u.page == *page) out.push_back(u);
    return out;
}

bool ComparisonNavigation::showPage(int64_t page, bool before) {
    int64_t count = before ? result.beforePages : result.afterPages;
    if (page < 0 || page >= count) return false;
    (before ? beforePage : afterPage) = page;
    return true;
}

}  // namespace velvane::core
