// Recording and applying mask edits; the review signature and the decision digest.
#include <algorithm>
#include <unordered_map>

#include "VelvaneCore/platform/CanonicalJSON.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/records/DocumentReview.h"

namespace velvane::core {

namespace {
bool isInherited(const DocumentReview& review, const UUID& id) {
    return review.inheritedDecisions && review.inheritedDecisions->contains(id);
}

std::optional<bool> decisionOf(const DocumentReview& review, const UUID& id) {
    auto found = review.explicitDecisions.find(id);
    if (found == review.explicitDecisions.end()) return std::nullopt;
    return found->second;
}

MaskEdit::State stateOf(const DocumentReview& review, const Mask& mask) {
    MaskEdit::State state{mask, decisionOf(review, mask.id), review.group(mask.id), std::nullopt};
    if (isInherited(review, mask.id)) state.inherited = true;
    return state;
}
}  // namespace

std::optional<MaskEdit> DocumentReview::recordMaskEdit(const std::function<void(DocumentReview&)>& change) {
    const DocumentReview before = *this;
    change(*this);
    std::unordered_map<UUID, const Mask*> beforeMasks, afterMasks;
    for (const auto& mask : before.masks) beforeMasks.emplace(mask.id, &mask);
    for (const auto& mask : masks) afterMasks.emplace(mask.id, &mask);
    std::set<UUID> candidates;
    for (const auto& [id, mask] : beforeMasks) candidates.insert(id);
    for (const auto& [id, mask] : afterMasks) candidates.insert(id);

    MaskEdit edit;
    for (const UUID& id : candidates) {
        auto b = beforeMasks.find(id);
        auto a = afterMasks.find(id);
        const bool inBoth = b != beforeMasks.end() && a != afterMasks.end();
        const bool kept = !inBoth || b->second->enabled != a->second->enabled ||
                          decisionOf(before, id) != decisionOf(*this, id) ||
                          isInherited(before, id) != isInherited(*this, id);
        if (!kept) continue;
        edit.ids.insert(id);
        if (b != beforeMasks.end()) {
            edit.before.emplace(id, stateOf(before, *b->second));
            edit.pages.insert(b->second->page);
        }
        if (a != afterMasks.end()) {
            edit.after.emplace(id, stateOf(*this, *a->second));
            edit.pages.insert(a->second->page);
        }
    }
    if (edit.ids.empty()) return std::nullopt;
    return edit;
}

void DocumentReview::apply(const MaskEdit& edit, MaskEdit::Direction direction) {
    const auto& target = direction == MaskEdit::Direction::forwards ? edit.after : edit.before;
    std::erase_if(masks, [&](const Mask& m) { return edit.ids.contains(m.id) && !target.contains(m.id); });
    std::set<UUID> matched;
    for (auto& mask : masks) {
        if (!edit.ids.contains(mask.id)) continue;
        auto state = target.find(mask.id);
        if (state == target.end()) continue;
        mask.enabled = state->second.mask.enabled;
        matched.insert(mask.id);
    }
    for (const auto& [id, state] : target) {  // ascending by identifier
        if (matched.contains(id)) continue;
        masks.push_back(state.mask);
        if (state.group)
            membership[id] = *state.group;
        else
            membership.erase(id);
    }
    for (const UUID& id : edit.ids) {
        auto state = target.find(id);
        const bool present = state != target.end();
        if (present && state->second.decision)
            explicitDecisions[id] = *state->second.decision;
        else
            explicitDecisions.erase(id);
        if (present && state->second.inherited == true) {
            if (!inheritedDecisions) inheritedDecisions.emplace();
            inheritedDecisions->insert(id);
        } else if (inheritedDecisions) {
            inheritedDecisions->erase(id);
            if (inheritedDecisions->empty()) inheritedDecisions.reset();
        }
        if (!present) membership.erase(id);
    }
}

std::string DocumentReview::signature() const {
    json document;
    std::vector<const Mask*> sortedMasks;
    for (const auto& mask : masks) sortedMasks.push_back(&mask);
    std::stable_sort(sortedMasks.begin(), sortedMasks.end(), [](const Mask* a, const Mask* b) { return a->id < b->id; });
    json maskArray = json::array();
    for (const Mask* mask : sortedMasks) maskArray.push_back(mask->toJSON());
    document["masks"] = std::move(maskArray);
    document["allowed"] = json(std::vector<std::string>(allowedOrganizations.begin(), allowedOrganizations.end()));
    std::vector<const Entity*> sortedEntities;
    for (const auto& e : entities) sortedEntities.push_back(&e);
    std::stable_sort(sortedEntities.begin(), sortedEntities.end(),
                     [](const Entity* a, const Entity* b) { return a->id < b->id; });
    json entityArray = json::array();
    for (const Entity* e : sortedEntities) entityArray.push_back(e->toJSON());
    document["entities"] = std::move(entityArray);
    json members = json::array();
    for (const auto& [mask, group] : membership)
        members.push_back(json{{"id", mask.uuidString()}, {"group", group.uuidString()}});
    document["membership"] = std::move(members);
    json decisions = json::array();
    for (const auto& [mask, enabled] : explicitDecisions)
        decisions.push_back(json{{"id", mask.uuidString()}, {"enabled", enabled}});
    document["decisions"] = std::move(decisions);
    if (inheritedDecisions && !inheritedDecisions->empty()) {
        json ids = json::array();
        for (const auto& id : *inheritedDecisions) ids.push_back(id.uuidString());
        document["inherited"] = std::move(ids);
    }
    const auto states = identityStates();  // keyed by lower-case text, so already ascending
    if (!states.empty()) {
        json stateArray = json::array();
        for (const auto& [id, value] : states) stateArray.push_back(json{{"id", id}, {"value", value}});
        document["identityStates"] = std::move(stateArray);
    }
    document["next"] = nextPersonNumber;
    if (projectID) document["project"] = projectID->uuidString();
    json bindings = json::array();
    if (projectBindings)
        for (const auto& [group, b] : *projectBindings)
            bindings.push_back(json{{"id", group.uuidString()}, {"value", b.toJSON()}});
    document["bindings"] = std::move(bindings);
    if (readableScope) document["readableScope"] = *readableScope;
    if (retainNameEnding) document["retainNameEnding"] = *retainNameEnding;
    return FileDigest::sha256Hex(CanonicalJSON::write(document));
}

std::string DocumentReview::decisionDigest() const {
    json document{{"masks", signature()}};
    if (reversibleOutput) document["reversible"] = *reversibleOutput;
    json roles = json::array();
    if (groupRoles)
        for (const auto& [group, role] : *groupRoles) roles.push_back(json{{"id", group.uuidString()}, {"value", role}});
    document["roles"] = std::move(roles);
    return FileDigest::sha256Hex(CanonicalJSON::write(document));
}

}  // namespace velvane::core
