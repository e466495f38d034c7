#include "VelvaneCore/records/IdentityRole.h"

#include <algorithm>

#include "VelvaneCore/foundation/RedactError.h"

namespace velvane::core::identityrole {

const std::vector<std::string>& all() {
    static const std::vector<std::string> roles = {"",       "原告",   "被告",   "聲請人", "相對人", "告訴人",
                                                   "被害人", "證人",   "代理人", "辯護人", "承辦人", "其他"};
    return roles;
}

bool isValid(std::string_view role) {
    const auto& roles = all();
    return std::find(roles.begin(), roles.end(), role) != roles.end();
}

void validate(std::string_view role) {
    if (!isValid(role)) throw RedactError("請選擇清單中的角色；不會自動推定訴訟身分。");
}

}  // namespace velvane::core::identityrole
