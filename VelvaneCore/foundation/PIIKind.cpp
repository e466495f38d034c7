#include "VelvaneCore/foundation/PIIKind.h"

#include <nlohmann/json.hpp>

#include "VelvaneCore/platform/JSONFields.h"

namespace velvane::core::piikind {

namespace {
struct KindText {
    std::string raw;
    std::string label;
};

const std::array<KindText, 12>& texts() {
    static const std::array<KindText, 12> table = {{
        {"name", "姓名"},
        {"organization", "組織／機構"},
        {"nationalID", "身分證／居留證號"},
        {"address", "地址"},
        {"phone", "電話"},
        {"email", "電子郵件"},
        {"birthDate", "出生日期"},
        {"account", "帳戶／卡號"},
        {"passport", "護照號碼"},
        {"businessID", "統一編號"},
        {"licensePlate", "車牌"},
        {"location", "地名"},
    }};
    return table;
}
}  // namespace

std::optional<PIIKind> fromRawValue(std::string_view raw) {
    for (size_t i = 0; i < allCases.size(); ++i)
        if (texts()[i].raw == raw) return allCases[i];
    return std::nullopt;
}

const std::string& rawValue(PIIKind kind) { return texts()[size_t(kind)].raw; }

const std::string& displayName(PIIKind kind) { return texts()[size_t(kind)].label; }

PIIKind decode(const nlohmann::json& value) {
    if (!value.is_string()) throw JSONFieldError("kind: expected a string");
    auto kind = fromRawValue(value.get<std::string>());
    if (!kind) throw JSONFieldError("kind: unknown kind \"" + value.get<std::string>() + "\"");
    return *kind;
}

}  // namespace velvane::core::piikind
