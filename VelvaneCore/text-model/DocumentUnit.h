#pragma once
// One text unit of a text document: a line of plain text or one text binding of a package.
#include <cstdint>
#include <optional>
#include <string>

namespace velvane::core {

struct DocumentUnit {
    int64_t id = 0;
    std::string location;  // "第 n 行" for a line of plain text
    std::string text;
    std::optional<std::string> fieldLabel;
    std::optional<std::string> visibilityHint;
    std::optional<std::string> sourceKey;
    bool operator==(const DocumentUnit&) const = default;
};

}  // namespace velvane::core
