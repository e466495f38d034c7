#pragma once
// One recorded change of a review: the state of every touched mask before and after it; the
// unit of undo and redo.
#include <map>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "VelvaneCore/foundation/Mask.h"
#include "VelvaneCore/platform/UUID.h"

namespace velvane::core {

struct MaskEdit {
    // The state of one mask in one review.
    struct State {
        Mask mask;
        std::optional<bool> decision;  // the review's explicit decision
        std::optional<UUID> group;     // the entity the mask belongs to
        std::optional<bool> inherited;  // true when the decision was inherited; never false when recorded
        bool operator==(const State&) const = default;
        nlohmann::json toJSON() const;
        static State fromJSON(const nlohmann::json& value);  // throws JSONFieldError
    };

    enum class Direction { forwards, backwards };

    std::set<UUID> ids;
    std::map<UUID, State> before;
    std::map<UUID, State> after;
    std::set<int64_t> pages;

    bool operator==(const MaskEdit&) const = default;
    // Ids match the states, pages match their masks, every mask is usable and has a group.
    bool isValid() const;
    nlohmann::json toJSON() const;
    // Throws JSONFieldError: "Duplicate history IDs" for a mask twice in one side,
    // "Invalid history edit" for an edit that is not valid.
    static MaskEdit fromJSON(const nlohmann::json& value);
};

}  // namespace velvane::core
