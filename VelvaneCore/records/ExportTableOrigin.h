#pragma once
// Where one table of an exported workbook came from: which input of the receipt, which part of
// that document, which table in the part and, where there is one, which slide, page or sheet.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace velvane::core {

struct ExportTableOrigin {
    int64_t inputIndex = 0;
    std::string part;
    int64_t tableIndex = 0;
    std::optional<int64_t> sourceIndex;

    bool operator==(const ExportTableOrigin&) const = default;

    // Throws RedactError "表格來源歸檔格式無效。" for an origin outside its bounds.
    void validate(int64_t inputCount) const;

    nlohmann::json toJSON() const;
    static ExportTableOrigin fromJSON(const nlohmann::json& value);  // throws JSONFieldError
};

}  // namespace velvane::core
