#pragma once
// The twelve kinds of personal data, in their fixed order.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace velvane::core {

enum class PIIKind {
    name, organization, nationalID, address, phone, email,
    birthDate, account, passport, businessID, licensePlate, location
};

namespace piikind {
constexpr std::array<PIIKind, 12> allCases = {
    PIIKind::name, PIIKind::organization, PIIKind::nationalID, PIIKind::address,
    PIIKind::phone, PIIKind::email, PIIKind::birthDate, PIIKind::account,
    PIIKind::passport, PIIKind::businessID, PIIKind::licensePlate, PIIKind::location};
// Exact, case-sensitive raw value; anything else is no kind.
std::optional<PIIKind> fromRawValue(std::string_view raw);
const std::string& rawValue(PIIKind kind);
const std::string& displayName(PIIKind kind);
// Decoding a stored kind: throws JSONFieldError for a string that is not a raw value.
PIIKind decode(const nlohmann::json& value);
}  // namespace piikind

}  // namespace velvane::core
