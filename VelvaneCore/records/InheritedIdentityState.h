#pragma once
// The state of a person whose identity new work took over from a source document.
#include <optional>
#include <string>
#include <string_view>

namespace velvane::core {

enum class InheritedIdentityState { pending, detached };

namespace inheritedidentitystate {
inline std::string rawValue(InheritedIdentityState state) {
    return state == InheritedIdentityState::pending ? "pending" : "detached";
}
inline std::optional<InheritedIdentityState> fromRawValue(std::string_view raw) {
    if (raw == "pending") return InheritedIdentityState::pending;
    if (raw == "detached") return InheritedIdentityState::detached;
    return std::nullopt;
}
}  // namespace inheritedidentitystate

}  // namespace velvane::core
