#pragma once
// One module for Unicode semantics (ICU): equality is canonical equivalence (NFC),
// "characters" are extended grapheme clusters, offsets and lengths are UTF-16 code units,
// trimming uses White_Space. std::regex is never used.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VelvaneCore/platform/JSONFields.h"

namespace velvane::core::unicode {

std::string nfc(std::string_view utf8);
std::string nfkc(std::string_view utf8);
bool canonicallyEqual(std::string_view a, std::string_view b);
std::string lowercased(std::string_view utf8);  // full Unicode lower-casing, root locale
std::string uppercased(std::string_view utf8);
// Full Unicode case folding: the comparison form of "contains, ignoring case".
std::string caseFolded(std::string_view utf8);
// Whether the text contains the needle, ignoring case (full folding of the NFC forms); an empty
// needle is contained in every text.
bool containsIgnoringCase(std::string_view text, std::string_view needle);

int64_t utf16Length(std::string_view utf8);
std::u16string toUTF16(std::string_view utf8);
std::string fromUTF16(std::u16string_view utf16);
// Substring by a UTF-16 range; nullopt when the range is outside or splits a surrogate pair.
std::optional<std::string> substringUTF16(std::string_view utf8, TextRange range);
// UTF-16 offset of a UTF-8 byte offset (which must fall on a character boundary).
int64_t utf16OffsetOfByte(std::string_view utf8, size_t byteOffset);
size_t byteOffsetOfUTF16(std::string_view utf8, int64_t utf16Offset);

int64_t graphemeCount(std::string_view utf8);
// The grapheme clusters of the text, in order.
std::vector<std::string> graphemes(std::string_view utf8);
// UTF-16 ranges of each grapheme cluster.
std::vector<TextRange> graphemeRanges(std::string_view utf8);

bool isWhiteSpace(char32_t c);
// U+0009...U+000D, U+0085 and general category Z: what a page shows as empty room.
bool isSeparatorOrLineEnd(char32_t c);
// General categories Cc (control) and Cf (format).
bool isControlOrFormat(char32_t c);
// True when the text holds a Cc or Cf character; invalid UTF-8 counts as holding one.
bool containsControlOrFormat(std::string_view utf8);
std::string trimmed(std::string_view utf8);  // White_Space at both ends
bool isValidUTF8(std::string_view bytes);
std::u32string toUTF32(std::string_view utf8);
std::string fromUTF32(std::u32string_view text);

}  // namespace velvane::core::unicode
