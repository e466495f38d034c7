#pragma once
// What the review panel's list shows: which groups pass the filters, which of their occurrences
// are visible, which entries are open, and the note of an empty list. Plain functions over the
// panel's view state and the session's values, so the counts and the list always agree.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VelvaneCore/foundation/Mask.h"
#include "VelvaneCore/records/DocumentReview.h"
#include "VelvaneCore/records/ReviewGroup.h"

namespace velvane::app {

using core::UUID;

// The panel's window-local list state.
struct ReviewListState {
    std::string query;
    std::string category = "all";  // "all", "manual" or a kind's raw value
    bool currentPageOnly = false;
    std::optional<bool> attentionOnly;  // none: the user has not chosen
    std::set<UUID> expanded;
    std::optional<UUID> collapsedPending;
};

// The session values the filters read.
struct ReviewListScope {
    std::set<UUID> pendingPersonIDs;
    int64_t page = 0;  // current page, 0-based
    core::PageSet removedPages;
};

namespace reviewlist {

// The user's choice when made, else on exactly while persons are pending.
bool attentionMode(const std::optional<bool>& attentionOnly, const std::set<UUID>& pendingPersonIDs);
// "manual" for a group without a kind, else the kind's raw value.
std::string categoryKey(const core::ReviewGroup& group);
// The kind's display name, or "手動框選" for a group without a kind.
std::string kindLabel(const core::ReviewGroup& group);
// The group's distinct original texts joined with "／" (empty when it has none).
std::string joinedOriginalTexts(const core::ReviewGroup& group);

// The four tests in order: attention, current page, category, search.
bool matches(const core::ReviewGroup& group, const ReviewListState& state, const ReviewListScope& scope);
std::vector<core::ReviewGroup> filteredGroups(const std::vector<core::ReviewGroup>& groups,
                                              const ReviewListState& state, const ReviewListScope& scope);
std::vector<core::Mask> visibleOccurrences(const core::ReviewGroup& group, const ReviewListState& state,
                                           const ReviewListScope& scope);

// Opening of entries: the only group of an attention list opens by itself until the user closes it.
bool opensAutomatically(size_t filteredCount, bool attentionMode);
bool isOpen(const UUID& group, const ReviewListState& state, bool openedAutomatically);
void setOpen(ReviewListState& state, const UUID& group, bool open);
// A mask selected elsewhere: its group (if any) is revealed, turning off an automatic attention
// filter that would hide it. Returns whether the list should scroll to the group.
bool revealSelectedMask(ReviewListState& state, const std::optional<UUID>& group,
                        const std::set<UUID>& pendingPersonIDs);
// The state kept when another document opens.
void resetForNewDocument(ReviewListState& state);

// The note shown when no group passes.
std::string emptyNote(const ReviewListState& state, const std::set<UUID>& pendingPersonIDs, bool reviewHasMasks);

}  // namespace reviewlist

}  // namespace velvane::app
