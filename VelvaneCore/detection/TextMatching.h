#pragma once
// Character-level text matching shared by detection and review: width folding, the matching
// characters of a text, and canonical-equivalence search with UTF-16 ranges.
#include <string>
#include <string_view>
#include <vector>

#include "VelvaneCore/platform/JSONFields.h"

namespace velvane::core::textmatching {

// Full-width and half-width forms replaced by their ordinary forms; nothing else changes.
std::string widthFolded(std::string_view text);

struct CharacterEntry {
    std::string value;  // one character, width-folded
    TextRange range;    // where it lies in the source text (UTF-16)
    bool operator==(const CharacterEntry&) const = default;
};
// Every character that is not entirely white space or line breaks, width-folded, in order.
std::vector<CharacterEntry> matchingCharacters(std::string_view text);

// Non-overlapping occurrences of value in text, left to right, character by character;
// canonically equivalent characters match, case and width are significant.
std::vector<TextRange> occurrences(std::string_view text, std::string_view value);
// Whether value occurs in text in that sense.
bool containsText(std::string_view text, std::string_view value);

}  // namespace velvane::core::textmatching
