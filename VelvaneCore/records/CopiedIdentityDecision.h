#pragma once
// The person decision that travels with a copied page: which case person a person group of the
// page is, or that it is still pending or detached.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace velvane::core {

struct CopiedIdentityDecision {
    std::string groupKey;  // "entity:<id>" or "mask:<id>"
    std::string state;     // "pending", "detached" or "project"
    std::string role;      // one of the role list; empty for none
    std::optional<std::string> targetProjectId;
    std::optional<std::string> personId;
    std::optional<std::string> token;
    std::optional<std::string> original;
    std::optional<std::string> display;

    bool operator==(const CopiedIdentityDecision&) const = default;
    nlohmann::json toJSON() const;
    static CopiedIdentityDecision fromJSON(const nlohmann::json& value);  // throws JSONFieldError
};

}  // namespace velvane::core
