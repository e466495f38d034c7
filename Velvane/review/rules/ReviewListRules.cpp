#include "Velvane/review/rules/ReviewListRules.h"

#include <algorithm>

#include "VelvaneCore/platform/Unicode.h"

namespace velvane::app::reviewlist {

using core::Mask;
using core::ReviewGroup;

bool attentionMode(const std::optional<bool>& attentionOnly, const std::set<UUID>& pendingPersonIDs) {
    return attentionOnly.value_or(!pendingPersonIDs.empty());
}

std::string categoryKey(const ReviewGroup& group) {
    return group.kind ? core::piikind::rawValue(*group.kind) : std::string("manual");
}

std::string kindLabel(const ReviewGroup& group) {
    return group.kind ? core::piikind::displayName(*group.kind) : std::string("手動框選");
}

std::string joinedOriginalTexts(const ReviewGroup& group) {
    std::string joined;
    for (const std::string& text : group.originalTexts()) joined += (joined.empty() ? "" : "／") + text;
    return joined;
}

namespace {

bool onCurrentPage(const ReviewGroup& group, bool attention, const ReviewListScope& scope) {
    if (attention && scope.removedPages.contains(scope.page)) return false;
    return std::any_of(group.occurrences.begin(), group.occurrences.end(),
                       [&](const Mask& mask) { return mask.page == scope.page; });
}

bool searchFinds(const ReviewGroup& group, const std::string& query) {
    std::string needle = core::unicode::trimmed(query);
    if (needle.empty()) return true;
    for (const std::string& text : group.originalTexts())
        if (core::unicode::containsIgnoringCase(text, needle)) return true;
    return core::unicode::containsIgnoringCase(group.replacement.value_or(""), needle) ||
           core::unicode::containsIgnoringCase(kindLabel(group), needle);
}

}  // namespace

bool matches(const ReviewGroup& group, const ReviewListState& state, const ReviewListScope& scope) {
    bool attention = attentionMode(state.attentionOnly, scope.pendingPersonIDs);
    if (attention && !scope.pendingPersonIDs.contains(group.id)) return false;
    if (state.currentPageOnly && !onCurrentPage(group, attention, scope)) return false;
    if (state.category != "all" && categoryKey(group) != state.category) return false;
    return searchFinds(group, state.query);
}

std::vector<ReviewGroup> filteredGroups(const std::vector<ReviewGroup>& groups, const ReviewListState& state,
                                        const ReviewListScope& scope) {
    std::vector<ReviewGroup> result;
    for (const ReviewGroup& group : groups)
        if (matches(group, state, scope)) result.push_back(group);
    return result;
}

std::vector<Mask> visibleOccurrences(const ReviewGroup& group, const ReviewListState& state,
                                     const ReviewListScope& scope) {
    bool attention = attentionMode(state.attentionOnly, scope.pendingPersonIDs);
    std::vector<Mask> result;
    for (const Mask& mask : group.occurrences) {
        if (state.currentPageOnly && mask.page != scope.page) continue;
        if (attention && scope.removedPages.contains(mask.page)) continue;
        result.push_back(mask);
    }
    return result;
}

bool opensAutomatically(size_t filteredCount, bool attentionMode) { return attentionMode && filteredCount == 1; }

bool isOpen(const UUID& group, const ReviewListState& state, bool openedAutomatically) {
    if (state.expanded.contains(group)) return true;
    return openedAutomatically && state.collapsedPending != group;
}

void setOpen(ReviewListState& state, const UUID& group, bool open) {
    if (open) {
        state.expanded.insert(group);
        state.collapsedPending.reset();
    } else {
        state.expanded.erase(group);
        state.collapsedPending = group;
    }
}

bool revealSelectedMask(ReviewListState& state, const std::optional<UUID>& group,
                        const std::set<UUID>& pendingPersonIDs) {
    if (!group) return false;
    if (attentionMode(state.attentionOnly, pendingPersonIDs) && !pendingPersonIDs.contains(*group))
        state.attentionOnly = false;
    state.expanded.insert(*group);
    return true;
}

void resetForNewDocument(ReviewListState& state) {
    state.attentionOnly.reset();
    state.collapsedPending.reset();
    state.expanded.clear();
}

std::string emptyNote(const ReviewListState& state, const std::set<UUID>& pendingPersonIDs, bool reviewHasMasks) {
    if (state.attentionOnly == true && pendingPersonIDs.empty()) return "目前沒有待確認人物";
    if (reviewHasMasks) return "沒有符合篩選的項目；篩選不會改變處理規則。";
    return "沒有自動標記。請逐頁檢查，必要時手動補框。";
}

}  // namespace velvane::app::reviewlist
