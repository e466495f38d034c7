#pragma once
// One person (or other entity) of a case.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "VelvaneCore/foundation/PIIKind.h"
#include "VelvaneCore/platform/UUID.h"

namespace velvane::core {

struct ProjectIdentity {
    UUID id;
    std::optional<PIIKind> kind;
    std::string canonical;
    int64_t number = 0;
    std::string token;
    std::vector<std::string> aliases;
    std::optional<std::string> role;

    bool operator==(const ProjectIdentity&) const = default;
    // The readable code that replaces the person in reversible output: the token for anything
    // but a name or when the token already is a readable code, else the masked name and number.
    std::string readableLabel() const;
    // What a review shows for masks bound to the person: the readable label of a name, otherwise
    // "〔已遮蔽〕" (no kind included).
    std::string bindingDisplay() const;
    nlohmann::json toJSON() const;
    static ProjectIdentity fromJSON(const nlohmann::json& value);  // throws JSONFieldError
};

}  // namespace velvane::core
