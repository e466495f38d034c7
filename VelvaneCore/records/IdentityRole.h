#pragma once
// The fixed list of litigation roles; a role is always chosen from it, never inferred.
#include <string>
#include <string_view>
#include <vector>

namespace velvane::core::identityrole {

// In display order; the empty text means no role.
const std::vector<std::string>& all();
bool isValid(std::string_view role);
// Throws RedactError when the text is not in the list.
void validate(std::string_view role);

}  // namespace velvane::core::identityrole
