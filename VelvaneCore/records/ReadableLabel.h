#pragma once
// Readable pseudonym codes of persons: the masked name (surname kept, the rest as "○") and the
// number mark (① … ⑳, then 〔21〕 …). One rule for review entities, case persons and span masks.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velvane::core::readablelabel {

// The 18 two-character compound surnames.
const std::vector<std::string>& compoundSurnames();
// Characters (grapheme clusters) of the surname: 2 for a name of 3 or more characters that starts
// with a compound surname, else 1.
int64_t surnameLength(std::string_view name);
// The surname followed by "○" for every further character, at least one.
std::string maskedName(std::string_view name);
// "①" … "⑳" for 1 … 20; "〔n〕" otherwise.
std::string numberMark(int64_t number);
// maskedName(name) + numberMark(number).
std::string label(std::string_view name, int64_t number);

}  // namespace velvane::core::readablelabel
