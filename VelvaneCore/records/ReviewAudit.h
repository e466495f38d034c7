#pragma once
// What a reviewer's saved review holds and what it changed since the review saved before it;
// carried by review and assembly events of the processing history.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "VelvaneCore/records/AnalysisIssue.h"
#include "VelvaneCore/foundation/Mask.h"
#include "VelvaneCore/platform/UUID.h"

namespace velvane::core {

struct SavedDocumentReview;

struct ReviewAudit {
    struct Group {
        UUID id;
        std::vector<UUID> occurrences;  // mask identifiers, ascending by their text
        std::string canonical;
        std::optional<std::string> replacement;

        bool operator==(const Group&) const = default;
        nlohmann::json toJSON() const;
        static Group fromJSON(const nlohmann::json& value);  // throws JSONFieldError
    };

    std::vector<Mask> changedMasks;
    std::vector<UUID> removedMaskIDs;
    std::vector<AnalysisIssue> changedIssues;
    std::vector<UUID> removedIssueIDs;
    std::vector<int64_t> removedPages;
    std::vector<int64_t> reviewedPages;
    std::vector<Group> groups;
    std::vector<std::string> allowedOrganizations;
    std::optional<std::map<std::string, std::string>> decisions;  // mask UUID text -> decision label

    ReviewAudit() = default;
    // The change from `before` (none for a first review) to `after`. Throws only when a mask or
    // issue cannot be encoded.
    ReviewAudit(const SavedDocumentReview* before, const SavedDocumentReview& after);

    bool operator==(const ReviewAudit&) const = default;
    nlohmann::json toJSON() const;
    static ReviewAudit fromJSON(const nlohmann::json& value);  // throws JSONFieldError
};

}  // namespace velvane::core
