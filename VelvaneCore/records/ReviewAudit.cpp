#include "VelvaneCore/records/ReviewAudit.h"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "VelvaneCore/records/SavedDocumentReview.h"
#include "VelvaneCore/platform/CanonicalJSON.h"
#include "VelvaneCore/platform/JSONFields.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core {

using nlohmann::json;
using namespace jsonfields;

namespace {

bool textLess(const std::string& a, const std::string& b) {
    return unicode::toUTF32(unicode::nfc(a)) < unicode::toUTF32(unicode::nfc(b));
}

std::vector<UUID> uuidList(const json& value, const char* key) {
    if (!value.is_array()) throw JSONFieldError(std::string("key \"") + key + "\": expected an array");
    std::vector<UUID> result;
    for (const auto& element : value) {
        if (!element.is_string()) throw JSONFieldError(std::string("key \"") + key + "\": expected strings");
        auto id = UUID::parse(element.get<std::string>());
        if (!id) throw JSONFieldError(std::string("key \"") + key + "\": not a UUID");
        result.push_back(*id);
    }
    return result;
}

json uuidArray(const std::vector<UUID>& ids) {
    json array = json::array();
    for (const auto& id : ids) array.push_back(id.uuidString());
    return array;
}

std::vector<int64_t> intList(const json& value, const char* key) {
    if (!value.is_array()) throw JSONFieldError(std::string("key \"") + key + "\": expected an array");
    std::vector<int64_t> result;
    for (const auto& element : value) {
        if (!element.is_number_integer()) throw JSONFieldError(std::string("key \"") + key + "\": expected integers");
        result.push_back(element.get<int64_t>());
    }
    return result;
}

std::string decisionLabel(const DocumentReview& review, const Mask& mask) {
    if (review.inheritedDecisions && review.inheritedDecisions->count(mask.id))
        return mask.enabled ? "沿用來源遮蔽決定" : "沿用來源保留決定";
    if (auto it = review.explicitDecisions.find(mask.id); it != review.explicitDecisions.end())
        return it->second ? "已手動指定遮蔽" : "已手動指定保留";
    if (mask.kind == PIIKind::organization && mask.originalText &&
        review.allowedOrganizations.count(*mask.originalText))
        return "公開機構保留名單";
    return "待人工核對";
}

// Items of `after` that are new or whose sorted-key encoding differs from the earlier one.
template <typename Item>
std::vector<Item> changedItems(const std::vector<Item>& after, const std::vector<Item>* before) {
    std::unordered_map<UUID, std::string> earlier;
    if (before)
        for (const auto& item : *before) earlier.emplace(item.id, CanonicalJSON::write(item.toJSON()));
    std::vector<Item> changed;
    for (const auto& item : after) {
        auto it = earlier.find(item.id);
        if (it == earlier.end() || it->second != CanonicalJSON::write(item.toJSON())) changed.push_back(item);
    }
    return changed;
}

template <typename Item>
std::vector<UUID> removedItems(const std::vector<Item>& after, const std::vector<Item>* before) {
    if (!before) return {};
    std::unordered_set<UUID> present;
    for (const auto& item : after) present.insert(item.id);
    std::vector<UUID> removed;
    for (const auto& item : *before)
        if (!present.count(item.id)) removed.push_back(item.id);
    return removed;
}

}  // namespace

ReviewAudit::ReviewAudit(const SavedDocumentReview* before, const SavedDocumentReview& after) {
    const DocumentReview& review = after.review;
    changedMasks = changedItems(review.masks, before ? &before->review.masks : nullptr);
    changedIssues = changedItems(after.issues, before ? &before->issues : nullptr);
    removedMaskIDs = removedItems(review.masks, before ? &before->review.masks : nullptr);
    removedIssueIDs = removedItems(after.issues, before ? &before->issues : nullptr);
    removedPages.assign(after.removedPages.begin(), after.removedPages.end());
    reviewedPages.assign(after.reviewed.begin(), after.reviewed.end());

    for (const auto& group : review.groups()) {
        Group entry{group.id, {}, group.canonical, group.replacement};
        for (const auto& mask : group.occurrences) entry.occurrences.push_back(mask.id);
        std::stable_sort(entry.occurrences.begin(), entry.occurrences.end(),
                         [](const UUID& a, const UUID& b) { return a.uuidString() < b.uuidString(); });
        groups.push_back(std::move(entry));
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [](const Group& a, const Group& b) { return a.id.uuidString() < b.id.uuidString(); });

    std::map<std::string, std::string> labels;
    for (const auto& mask : review.masks) labels[mask.id.uuidString()] = decisionLabel(review, mask);
    decisions = std::move(labels);

    allowedOrganizations.assign(review.allowedOrganizations.begin(), review.allowedOrganizations.end());
    std::stable_sort(allowedOrganizations.begin(), allowedOrganizations.end(), textLess);
}

json ReviewAudit::Group::toJSON() const {
    json object{{"id", id.uuidString()}, {"occurrences", uuidArray(occurrences)}, {"canonical", canonical}};
    putOptional(object, "replacement", replacement);
    return object;
}

ReviewAudit::Group ReviewAudit::Group::fromJSON(const json& value) {
    Group group;
    auto id = UUID::parse(requireString(value, "id"));
    if (!id) throw JSONFieldError("key \"id\": not a UUID");
    group.id = *id;
    group.occurrences = uuidList(require(value, "occurrences"), "occurrences");
    group.canonical = requireString(value, "canonical");
    group.replacement = optionalString(value, "replacement");
    return group;
}

json ReviewAudit::toJSON() const {
    json masks = json::array();
    for (const auto& mask : changedMasks) masks.push_back(mask.toJSON());
    json issues = json::array();
    for (const auto& issue : changedIssues) issues.push_back(issue.toJSON());
    json groupArray = json::array();
    for (const auto& group : groups) groupArray.push_back(group.toJSON());
    json object{{"changedMasks", masks},
                {"removedMaskIDs", uuidArray(removedMaskIDs)},
                {"changedIssues", issues},
                {"removedIssueIDs", uuidArray(removedIssueIDs)},
                {"removedPages", removedPages},
                {"reviewedPages", reviewedPages},
                {"groups", groupArray},
                {"allowedOrganizations", allowedOrganizations}};
    if (decisions) object["decisions"] = *decisions;
    return object;
}

ReviewAudit ReviewAudit::fromJSON(const json& value) {
    ReviewAudit audit;
    const json& masks = require(value, "changedMasks");
    if (!masks.is_array()) throw JSONFieldError("key \"changedMasks\": expected an array");
    for (const auto& mask : masks) audit.changedMasks.push_back(Mask::fromJSON(mask));
    audit.removedMaskIDs = uuidList(require(value, "removedMaskIDs"), "removedMaskIDs");
    const json& issues = require(value, "changedIssues");
    if (!issues.is_array()) throw JSONFieldError("key \"changedIssues\": expected an array");
    for (const auto& issue : issues) audit.changedIssues.push_back(AnalysisIssue::fromJSON(issue));
    audit.removedIssueIDs = uuidList(require(value, "removedIssueIDs"), "removedIssueIDs");
    audit.removedPages = intList(require(value, "removedPages"), "removedPages");
    audit.reviewedPages = intList(require(value, "reviewedPages"), "reviewedPages");
    const json& groups = require(value, "groups");
    if (!groups.is_array()) throw JSONFieldError("key \"groups\": expected an array");
    for (const auto& group : groups) audit.groups.push_back(Group::fromJSON(group));
    const json& organizations = require(value, "allowedOrganizations");
    if (!organizations.is_array()) throw JSONFieldError("key \"allowedOrganizations\": expected an array");
    for (const auto& name : organizations) {
        if (!name.is_string()) throw JSONFieldError("key \"allowedOrganizations\": expected strings");
        audit.allowedOrganizations.push_back(name.get<std::string>());
    }
    if (auto it = value.find("decisions"); it != value.end() && !it->is_null()) {
        if (!it->is_object()) throw JSONFieldError("key \"decisions\": expected an object");
        std::map<std::string, std::string> labels;
        for (const auto& [key, label] : it->items()) {
            if (!label.is_string()) throw JSONFieldError("key \"decisions\": expected strings");
            labels[key] = label.get<std::string>();
        }
        audit.decisions = std::move(labels);
    }
    return audit;
}

}  // namespace velvane::core
