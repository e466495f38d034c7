#pragma once
// Traditional forms of the classes of a recogniser whose dictionary is mostly Simplified
// Chinese. Conversion is one character for one (OpenCC's character table with Taiwan forms,
// never its phrase tables), so the character runs and glyph boxes of a line stay aligned.
#include <string>
#include <vector>

namespace velvane::ai {

// The dictionary with each class in its Traditional form. Entry 0 (the CTC blank) and every
// entry that is not exactly one character, or whose conversion is not exactly one character,
// stay as they are. A class whose Traditional form the recogniser can emit itself keeps its own
// form when it is a Traditional character too (台 beside 臺, 干 beside 幹): reading it there
// means the page showed it. Throws RedactError when the conversion tables are missing.
std::vector<std::string> traditionalDictionary(const std::vector<std::string>& characters);

// Whether one character belongs to the Traditional (Big5, code page 950) character set.
bool isTraditionalCharacter(const std::string& character);

}  // namespace velvane::ai
