#pragma once
// One entity of a review with its masks and the text that replaces them; built on demand.
#include <optional>
#include <string>
#include <vector>

#include "VelvaneCore/foundation/Mask.h"
#include "VelvaneCore/foundation/PIIKind.h"
#include "VelvaneCore/platform/UUID.h"

namespace velvane::core {

struct ReviewGroup {
    UUID id;
    std::optional<PIIKind> kind;
    std::string canonical;
    std::optional<std::string> replacement;
    std::vector<Mask> occurrences;

    bool operator==(const ReviewGroup&) const = default;
    // Distinct original texts of the occurrences, ascending by code point.
    std::vector<std::string> originalTexts() const;
    int64_t enabledCount() const;
};

}  // namespace velvane::core
