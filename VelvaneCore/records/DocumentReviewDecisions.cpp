// Review groups, decision labels and the switches of masks, groups and allowed organisations.
#include <algorithm>
#include <unordered_map>

#include "VelvaneCore/platform/Unicode.h"
#include "VelvaneCore/records/DocumentReview.h"

namespace velvane::core {

std::vector<std::string> ReviewGroup::originalTexts() const {
    std::vector<std::string> texts;
    for (const auto& mask : occurrences)
        if (mask.originalText) texts.push_back(*mask.originalText);
    std::sort(texts.begin(), texts.end());  // UTF-8 byte order is code point order
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    return texts;
}

int64_t ReviewGroup::enabledCount() const {
    return std::count_if(occurrences.begin(), occurrences.end(), [](const Mask& m) { return m.enabled; });
}

std::vector<ReviewGroup> DocumentReview::groups() const {
    std::unordered_map<UUID, std::vector<Mask>> occurrences;
    for (const auto& mask : masks) {
        auto member = membership.find(mask.id);
        if (member != membership.end()) occurrences[member->second].push_back(mask);
    }
    std::vector<ReviewGroup> result;
    for (const auto& e : entities) {
        auto found = occurrences.find(e.id);
        if (found == occurrences.end()) continue;
        ReviewGroup group{e.id, e.kind, e.canonical, std::nullopt, std::move(found->second)};
        occurrences.erase(found);  // a repeated entity identifier yields one group
        if (auto b = binding(e.id))
            group.replacement = b->display;
        else
            group.replacement = e.readableLabel();
        result.push_back(std::move(group));
    }
    return result;
}

std::map<std::string, std::string> DocumentReview::identityStates() const {
    std::map<std::string, std::string> states;
    if (!inheritedIdentityStates) return states;
    for (const auto& group : groups()) {
        auto state = inheritedIdentityStates->find(group.id);
        if (state != inheritedIdentityStates->end())
            states[group.id.lowercaseString()] = inheritedidentitystate::rawValue(state->second);
    }
    return states;
}

std::string DocumentReview::decisionLabel(const Mask& mask) const {
    if (inheritedDecisions && inheritedDecisions->contains(mask.id))
        return mask.enabled ? "沿用來源遮蔽決定" : "沿用來源保留決定";
    auto decision = explicitDecisions.find(mask.id);
    if (decision != explicitDecisions.end()) return decision->second ? "已手動指定遮蔽" : "已手動指定保留";
    if (isAllowedOrganization(mask)) return "公開機構保留名單";
    return "待人工核對";
}

bool DocumentReview::recordExplicitDecision(const UUID& mask, bool enabled) {
    bool removed = false;
    if (inheritedDecisions) {
        removed = inheritedDecisions->erase(mask) > 0;
        if (inheritedDecisions->empty()) inheritedDecisions.reset();
    }
    explicitDecisions[mask] = enabled;
    return removed;
}

PageSet DocumentReview::setMaskEnabled(const UUID& id, bool enabled) {
    Mask* mask = findMask(id);
    if (!mask) return {};
    const bool wasInherited = recordExplicitDecision(id, enabled);
    if (mask->enabled == enabled && !wasInherited) return {};
    mask->enabled = enabled;
    return {mask->page};
}

PageSet DocumentReview::setMasksEnabled(const std::set<UUID>& ids, bool enabled) {
    PageSet pages;
    for (auto& mask : masks) {
        if (!ids.contains(mask.id)) continue;
        const bool wasInherited = recordExplicitDecision(mask.id, enabled);
        if (mask.enabled == enabled && !wasInherited) continue;
        mask.enabled = enabled;
        pages.insert(mask.page);
    }
    return pages;
}

PageSet DocumentReview::setGroupsEnabled(const std::set<UUID>& groupIDs, bool enabled,
                                         const std::optional<PageSet>& pages) {
    std::set<UUID> ids;
    for (const auto& mask : masks) {
        auto member = membership.find(mask.id);
        if (member == membership.end() || !groupIDs.contains(member->second)) continue;
        if (pages && !pages->contains(mask.page)) continue;
        ids.insert(mask.id);
    }
    return setMasksEnabled(ids, enabled);
}

PageSet DocumentReview::setGroupEnabled(const UUID& group, bool enabled, const std::optional<PageSet>& pages) {
    return setGroupsEnabled({group}, enabled, pages);
}

PageSet DocumentReview::setAllowedOrganizations(std::set<std::string> names) {
    allowedOrganizations = std::move(names);
    PageSet pages;
    for (auto& mask : masks) {
        if (explicitDecisions.contains(mask.id)) continue;
        const bool enabled = !isAllowedOrganization(mask);
        if (enabled != mask.enabled) {
            mask.enabled = enabled;
            pages.insert(mask.page);
        }
    }
    return pages;
}

std::optional<UUID> DocumentReview::group(const UUID& mask) const {
    auto member = membership.find(mask);
    if (member == membership.end()) return std::nullopt;
    return member->second;
}

PageSet DocumentReview::enableMasks(const PageSet& pages) {
    PageSet changed;
    for (auto& mask : masks) {
        if (!pages.contains(mask.page)) continue;
        const bool wasInherited = recordExplicitDecision(mask.id, true);
        if (!mask.enabled || wasInherited) {
            mask.enabled = true;
            changed.insert(mask.page);
        }
    }
    return changed;
}

}  // namespace velvane::core
