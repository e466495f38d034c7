#pragma once
// The conversion list of a text document: its results, the group whose occurrences it shows, the
// selection kept within the results, and the texts of its cells.
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VelvaneCore/records/ProjectBinding.h"
#include "VelvaneCore/records/DocumentReview.h"
#include "VelvaneCore/records/ReviewGroup.h"

namespace velvane::app::identitylist {

using core::UUID;

// Compact table below this width (points).
constexpr int compactWidth = 730;

struct Filter {
    std::string query;
    std::string category = "all";
    bool attention = false;
};

// Ids of the groups still to be confirmed or assigned.
std::set<UUID> pendingIDs(const core::DocumentReview& review, const std::vector<core::ReviewGroup>& groups);
bool attention(const std::optional<bool>& attentionOnly, const std::set<UUID>& pending);

// The kind's display name, or "補標" for a group without a kind.
std::string kindLabel(const core::ReviewGroup& group);
// Searched texts: the canonical text, the output code, the role and the kind's display name.
std::vector<core::ReviewGroup> results(const std::vector<core::ReviewGroup>& groups, const Filter& filter,
                                       const std::set<UUID>& pending, const std::map<UUID, std::string>& roles,
                                       const std::function<std::string(const core::ReviewGroup&)>& outputCode);
std::optional<core::ReviewGroup> detailGroup(const std::vector<core::ReviewGroup>& results,
                                             const std::set<UUID>& selection, bool attention);
std::set<UUID> prunedSelection(const std::set<UUID>& selection, const std::vector<core::ReviewGroup>& results);

std::string emptyText(bool attention, const std::set<UUID>& pending);
std::string countCell(const core::ReviewGroup& group);
// Compact cell: kind label and role, each left out when empty, joined by " · ".
std::string kindAndRole(const core::ReviewGroup& group, const std::string& role);
std::string roleScopeNote(const std::optional<core::ProjectBinding>& binding);

}  // namespace velvane::app::identitylist
