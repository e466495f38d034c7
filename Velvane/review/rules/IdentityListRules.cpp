#include "Velvane/review/rules/IdentityListRules.h"

#include "Velvane/review/rules/ReviewListRules.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::app::identitylist {

using core::ReviewGroup;

std::set<UUID> pendingIDs(const core::DocumentReview& review, const std::vector<ReviewGroup>& groups) {
    std::set<UUID> ids;
    for (const ReviewGroup& group : groups)
        if (review.pendingIdentityLabel(group.id)) ids.insert(group.id);
    return ids;
}

bool attention(const std::optional<bool>& attentionOnly, const std::set<UUID>& pending) {
    return reviewlist::attentionMode(attentionOnly, pending);
}

std::string kindLabel(const ReviewGroup& group) {
    return group.kind ? core::piikind::displayName(*group.kind) : std::string("補標");
}

std::vector<ReviewGroup> results(const std::vector<ReviewGroup>& groups, const Filter& filter,
                                 const std::set<UUID>& pending, const std::map<UUID, std::string>& roles,
                                 const std::function<std::string(const ReviewGroup&)>& outputCode) {
    std::string q = core::unicode::trimmed(filter.query);
    std::vector<ReviewGroup> kept;
    for (const ReviewGroup& group : groups) {
        if (filter.attention && !pending.contains(group.id)) continue;
        if (filter.category != "all" && reviewlist::categoryKey(group) != filter.category) continue;
        if (!q.empty()) {
            auto role = roles.find(group.id);
            std::string kind = group.kind ? core::piikind::displayName(*group.kind) : std::string();
            bool found = core::unicode::containsIgnoringCase(group.canonical, q) ||
                         core::unicode::containsIgnoringCase(outputCode(group), q) ||
                         (role != roles.end() && core::unicode::containsIgnoringCase(role->second, q)) ||
                         core::unicode::containsIgnoringCase(kind, q);
            if (!found) continue;
        }
        kept.push_back(group);
    }
    return kept;
}

std::optional<ReviewGroup> detailGroup(const std::vector<ReviewGroup>& results, const std::set<UUID>& selection,
                                       bool attention) {
    std::set<UUID> selected = prunedSelection(selection, results);
    if (selected.size() == 1)
        for (const ReviewGroup& group : results)
            if (group.id == *selected.begin()) return group;
    if (results.size() == 1 && attention) return results.front();
    return std::nullopt;
}

std::set<UUID> prunedSelection(const std::set<UUID>& selection, const std::vector<ReviewGroup>& results) {
    std::set<UUID> kept;
    for (const ReviewGroup& group : results)
        if (selection.contains(group.id)) kept.insert(group.id);
    return kept;
}

std::string emptyText(bool attention, const std::set<UUID>& pending) {
    return attention && pending.empty() ? "目前沒有待確認人物" : "沒有符合的項目";
}

std::string countCell(const ReviewGroup& group) {
    return std::to_string(group.enabledCount()) + "／" + std::to_string(group.occurrences.size());
}

std::string kindAndRole(const ReviewGroup& group, const std::string& role) {
    std::string kind = kindLabel(group);
    if (role.empty()) return kind;
    return kind.empty() ? role : kind + " · " + role;
}

std::string roleScopeNote(const std::optional<core::ProjectBinding>& binding) {
    if (!binding) return "角色只套用於這份文件。";
    if (binding->needsConfirmation) return "請先在案件中確認同名人物的對應。";
    return "同案文件共用這個人物的角色。";
}

}  // namespace velvane::app::identitylist
