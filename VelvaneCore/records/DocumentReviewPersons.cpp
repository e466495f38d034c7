// Persons of a review: case bindings, litigation roles, inherited identities, merge and split.
#include <algorithm>

#include "VelvaneCore/records/IdentityRole.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/records/DocumentReview.h"

namespace velvane::core {

std::optional<ProjectBinding> DocumentReview::binding(const UUID& e) const {
    if (!projectBindings) return std::nullopt;
    auto found = projectBindings->find(e);
    if (found == projectBindings->end()) return std::nullopt;
    return found->second;
}

bool DocumentReview::hasUnconfirmedBindings() const {
    for (const auto& group : groups()) {
        auto b = binding(group.id);
        if (b && b->needsConfirmation) return true;
    }
    return false;
}

PageSet DocumentReview::applyProjectBindings(const UUID& caseID, const std::map<UUID, ProjectBinding>& bindings) {
    std::set<UUID> settled;
    if (inheritedIdentityStates)
        for (const auto& [e, state] : *inheritedIdentityStates)
            if (bindings.contains(e)) settled.insert(e);
    PageSet pages;
    for (auto& mask : masks) {
        auto member = membership.find(mask.id);
        if (member == membership.end()) continue;
        auto bound = bindings.find(member->second);
        if (bound == bindings.end()) continue;
        const ProjectBinding& b = bound->second;
        const auto current = binding(member->second);
        const bool changed = settled.contains(member->second) || projectID != caseID || !current || *current != b ||
                             mask.replacement != b.display;
        if (changed) pages.insert(mask.page);
        mask.replacement = b.display;
    }
    if (inheritedIdentityStates) {
        for (const auto& e : settled) inheritedIdentityStates->erase(e);
        if (inheritedIdentityStates->empty()) inheritedIdentityStates.reset();
    }
    projectID = caseID;
    projectBindings = bindings;
    return pages;
}

std::optional<InheritedIdentityState> DocumentReview::identityState(const UUID& e) const {
    if (!inheritedIdentityStates) return std::nullopt;
    auto found = inheritedIdentityStates->find(e);
    if (found == inheritedIdentityStates->end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> DocumentReview::pendingIdentityLabel(const UUID& e) const {
    if (auto b = binding(e); b && b->needsConfirmation) return "同名人物待確認";
    if (identityState(e) == InheritedIdentityState::pending) return "來源人物待指定";
    return std::nullopt;
}

std::optional<std::vector<CopiedIdentityDecision>> DocumentReview::copiedIdentityDecisions(int64_t page) const {
    std::vector<CopiedIdentityDecision> decisions;
    for (const auto& group : groups()) {
        auto state = identityState(group.id);
        if (!state) continue;
        const bool onPage = std::any_of(group.occurrences.begin(), group.occurrences.end(),
                                        [&](const Mask& m) { return m.page == page; });
        if (!onPage) continue;
        CopiedIdentityDecision decision;
        decision.groupKey = "entity:" + group.id.lowercaseString();
        decision.state = inheritedidentitystate::rawValue(*state);
        decision.role = groupRole(group.id).value_or("");
        decisions.push_back(std::move(decision));
    }
    std::stable_sort(decisions.begin(), decisions.end(),
                     [](const auto& a, const auto& b) { return a.groupKey < b.groupKey; });
    if (decisions.empty()) return std::nullopt;
    return decisions;
}

std::optional<std::string> DocumentReview::groupRole(const UUID& e) const {
    if (!groupRoles) return std::nullopt;
    auto found = groupRoles->find(e);
    if (found == groupRoles->end()) return std::nullopt;
    return found->second;
}

void DocumentReview::setRole(const std::string& role, const UUID& e) {
    identityrole::validate(role);
    const bool isPerson = std::any_of(entities.begin(), entities.end(),
                                      [&](const Entity& x) { return x.id == e && x.kind == PIIKind::name; });
    if (!isPerson) throw RedactError("找不到此人物。");
    if (!groupRoles) groupRoles.emplace();
    if (role.empty())
        groupRoles->erase(e);
    else
        (*groupRoles)[e] = role;
}

PageSet DocumentReview::mergePerson(const UUID& source, const UUID& target) {
    if (source == target) return {};
    const Entity* from = entity(source);
    const Entity* into = entity(target);
    if (!from || !into || from->kind != PIIKind::name || into->kind != PIIKind::name) return {};
    if (!isInUse(source) || !isInUse(target)) return {};
    const auto label = into->readableLabel();
    PageSet pages;
    for (auto& mask : masks) {
        auto member = membership.find(mask.id);
        if (member == membership.end() || member->second != source) continue;
        member->second = target;
        mask.replacement = label;
        pages.insert(mask.page);
    }
    return pages;
}

PageSet DocumentReview::splitOccurrence(const UUID& id) {
    const Mask* found = findMask(id);
    if (!found || found->kind != PIIKind::name) return {};
    auto member = membership.find(id);
    if (member == membership.end()) return {};
    const UUID group = member->second;
    const auto members = std::count_if(membership.begin(), membership.end(),
                                       [&](const auto& entry) { return entry.second == group; });
    if (members < 2) return {};
    const auto state = identityState(group);
    const Mask snapshot = *found;
    const Entity created = makeEntity(snapshot, state != InheritedIdentityState::detached);
    if (state) {
        if (inheritedIdentityStates) (*inheritedIdentityStates)[created.id] = *state;
        if (auto role = groupRole(group)) (*groupRoles)[created.id] = *role;
    }
    membership[id] = created.id;
    Mask* mask = findMask(id);
    mask->replacement = created.readableLabel();
    return {mask->page};
}

}  // namespace velvane::core
