#pragma once
// The binding of one detected person of a document to a case person; kept in the review record.
#include <string>

#include <nlohmann/json.hpp>

#include "VelvaneCore/platform/UUID.h"

namespace velvane::core {

struct ProjectBinding {
    UUID identity;
    std::string token;
    std::string original;
    std::string display;  // the text that replaces the masks of the bound person
    bool needsConfirmation = false;

    bool operator==(const ProjectBinding&) const = default;
    nlohmann::json toJSON() const;
    static ProjectBinding fromJSON(const nlohmann::json& value);  // throws JSONFieldError
};

}  // namespace velvane::core
