#pragma once
// One redaction rectangle on one page.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "VelvaneCore/foundation/PIIKind.h"
#include "VelvaneCore/platform/JSONFields.h"
#include "VelvaneCore/platform/UUID.h"

namespace velvane::core {

struct Mask {
    UUID id;
    int64_t page = 0;
    Rect bounds;
    std::optional<PIIKind> kind;
    std::string reason;
    bool enabled = true;
    std::optional<std::string> replacement;
    double padding = 0;  // pixels of the page image the mask is drawn on
    std::optional<std::string> originalText;
    std::optional<std::string> context;

    bool operator==(const Mask&) const = default;
    double effectivePadding() const;
    nlohmann::json toJSON() const;
    static Mask fromJSON(const nlohmann::json& value);  // throws JSONFieldError
};

}  // namespace velvane::core
