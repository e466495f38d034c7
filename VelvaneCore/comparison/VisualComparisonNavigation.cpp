#include "VelvaneCore/comparison/VisualComparisonNavigation.h"

#include <cmath>

#include "VelvaneCore/foundation/RedactError.h"

namespace velvane::core {

VisualComparisonNavigation::VisualComparisonNavigation(VisualComparisonResult r) : result(std::move(r)) {
    pages = result.pages;
    deriveEntries();
    if (!entries.empty()) {
        selectedIndex = 0;
        beforePage = entries[0].pair.before;
        afterPage = entries[0].pair.after;
        revision = 1;
    } else {
        if (result.beforePages > 0) beforePage = 0;
        if (result.afterPages > 0) afterPage = 0;
    }
}

VisualComparisonNavigation::VisualComparisonNavigation(VisualComparisonResult r, std::vector<VisualPageDifference> p,
                                                       std::optional<int64_t> selected, std::optional<int64_t> before,
                                                       std::optional<int64_t> after)
    : result(std::move(r)), pages(std::move(p)), selectedIndex(selected), beforePage(before), afterPage(after) {
    deriveEntries();
}

void VisualComparisonNavigation::deriveEntries() {
    entries.clear();
    for (const auto& page : pages)
        if (page.kind != "same-preview") entries.push_back(page);
}

void VisualComparisonNavigation::select(int64_t index) {
    if (index < 0 || index >= static_cast<int64_t>(entries.size())) return;
    selectedIndex = index;
    beforePage = entries[static_cast<size_t>(index)].pair.before;
    afterPage = entries[static_cast<size_t>(index)].pair.after;
    ++revision;
}

const VisualPageDifference* VisualComparisonNavigation::selectedEntry() const {
    if (!selectedIndex) return nullptr;
    return &entries[static_cast<size_t>(*selectedIndex)];
}

bool VisualComparisonNavigation::setPage(int64_t page, bool before) {
    int64_t count = before ? result.beforePages : result.afterPages;
    if (page < 0 || page >= count) return false;
    (before ? beforePage : afterPage) = page;
    ++revision;
    return true;
}

std::vector<std::vector<double>> VisualComparisonNavigation::regions(bool before) const {
    const auto* entry = selectedEntry();
    const auto& shown = before ? beforePage : afterPage;
    if (!entry || !shown) return {};
    const auto& side = before ? entry->pair.before : entry->pair.after;
    if (!side || *side != *shown) return {};
    return entry->regions;
}

bool VisualComparisonNavigation::hasManualPairs() const {
    for (const auto& p : pages)
        if (p.pair.alignment == "manual") return true;
    return false;
}

VisualPairRequest VisualComparisonNavigation::pairRequest() const {
    if (!beforePage || !afterPage) throw RedactError("請先將左右兩側翻到要配對的頁面。");
    VisualPairRequest request{result.beforeFingerprint, result.afterFingerprint, *beforePage, *afterPage,
                              result.maxEdge,           result.threshold};
    request.validate();
    return request;
}

void VisualComparisonNavigation::applyPair(const VisualPairComparison& answer, int64_t revisionRead) {
    constexpr const char* stale = "配對期間頁面或來源已變更，請重新比較目前兩頁。";
    if (revisionRead != revision) throw RedactError(stale);
    VisualPairRequest fresh = pairRequest();
    if (!(answer.request == fresh)) throw RedactError(stale);
    const auto& d = answer.difference;
    bool ok = d.pair.before == beforePage && d.pair.after == afterPage && d.pair.alignment == "manual" &&
              (d.kind == "changed" || d.kind == "within-tolerance");
    for (const auto& r : d.regions) {
        if (!ok) break;
        ok = r.size() == 4 && std::isfinite(r[0]) && std::isfinite(r[1]) && std::isfinite(r[2]) &&
             std::isfinite(r[3]) && r[0] >= 0 && r[0] <= 1 && r[1] >= 0 && r[1] <= 1 && r[2] > 0 && r[2] <= 1 &&
             r[3] > 0 && r[3] <= 1 && r[0] + r[2] <= 1.000000001 && r[1] + r[3] <= 1.000000001;
    }
    if (!ok) throw RedactError("人工配對結果無效。");
    std::vector<VisualPageDifference> next;
    bool replaced = false;
    for (const auto& member : pages) {
        bool involves = (member.pair.before && *member.pair.before == *beforePage) ||
                        (member.pair.after && *member.pair.after == *afterPage);
        if (!involves) {
            next.push_back(member);
            continue;
        }
        if (!replaced) next.push_back(d);
        replaced = true;
        if (member.pair.before && *member.pair.before != *beforePage)
            next.push_back(VisualPageDifference::wholePage({member.pair.before, std::nullopt, "unpaired"}, "unpaired"));
        if (member.pair.after && *member.pair.after != *afterPage)
            next.push_back(VisualPageDifference::wholePage({std::nullopt, member.pair.after, "unpaired"}, "unpaired"));
    }
    if (!replaced) throw RedactError("找不到要重新配對的頁面。");
    pages = std::move(next);
    deriveEntries();
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].pair == d.pair) {
            select(static_cast<int64_t>(i));
            break;
        }
}

}  // namespace velvane::core
