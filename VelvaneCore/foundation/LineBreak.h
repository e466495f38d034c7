#pragma once
// The line-break test shared by case persons and the entity rules.
#include <string_view>

namespace velvane::core {

// True when any scalar is U+000A to U+000D, U+0085, U+2028 or U+2029; false for empty text.
bool containsLineBreak(std::string_view text);

}  // namespace velvane::core
