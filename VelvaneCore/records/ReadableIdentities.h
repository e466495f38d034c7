#pragma once
// Readable pseudonyms of persons: a Han character, "○", then a Han character and/or a number.
#include <string>
#include <string_view>
#include <vector>

namespace velvane::core::ReadableIdentities {

extern const char* const codePattern;

// Whether the text holds a readable code anywhere.
bool containsCode(std::string_view text);
// A Han character directly followed by "○" remains, or a readable token of the list occurs with
// its "○" written as "O", "Ｏ", "◯" or "〇".
bool hasDamagedPseudonym(std::string_view text, const std::vector<std::string>& tokens);

}  // namespace velvane::core::ReadableIdentities
