#include "VelvaneCore/detection/TextMatching.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core::textmatching {

std::string widthFolded(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
    std::u32string folded;
    for (char32_t c : unicode::toUTF32(text)) {
        const auto type = u_getIntPropertyValue(UChar32(c), UCHAR_DECOMPOSITION_TYPE);
        icu::UnicodeString decomposition;
        if (U_SUCCESS(status) && (type == U_DT_WIDE || type == U_DT_NARROW) &&
            nfkd->getDecomposition(UChar32(c), decomposition)) {
            std::string utf8;
            decomposition.toUTF8String(utf8);
            folded += unicode::toUTF32(utf8);
        } else {
            folded += c;
        }
    }
    return unicode::fromUTF32(folded);
}

std::vector<CharacterEntry> matchingCharacters(std::string_view text) {
    std::vector<CharacterEntry> entries;
    const auto characters = unicode::graphemes(text);
    const auto ranges = unicode::graphemeRanges(text);
    for (size_t i = 0; i < characters.size() && i < ranges.size(); ++i) {
        if (unicode::trimmed(characters[i]).empty()) continue;
        entries.push_back(CharacterEntry{widthFolded(characters[i]), ranges[i]});
    }
    return entries;
}

std::vector<TextRange> occurrences(std::string_view text, std::string_view value) {
    std::vector<TextRange> found;
    if (value.empty() || text.empty()) return found;
    // Quick reject: a canonical match needs the composed value inside the composed text.
    if (unicode::nfc(text).find(unicode::nfc(value)) == std::string::npos) return found;
    const auto textCharacters = unicode::graphemes(text);
    const auto textRanges = unicode::graphemeRanges(text);
    std::vector<std::string> textNFC, valueNFC;
    for (const auto& c : textCharacters) textNFC.push_back(unicode::nfc(c));
    for (const auto& c : unicode::graphemes(value)) valueNFC.push_back(unicode::nfc(c));
    const size_t n = textNFC.size(), m = valueNFC.size();
    size_t i = 0;
    while (m > 0 && i + m <= n) {
        size_t k = 0;
        while (k < m && textNFC[i + k] == valueNFC[k]) ++k;
        if (k == m) {
            const TextRange& first = textRanges[i];
            const TextRange& last = textRanges[i + m - 1];
            found.push_back(TextRange{first.location, last.end() - first.location});
            i += m;
        } else {
            ++i;
        }
    }
    return found;
}

bool containsText(std::string_view text, std::string_view value) { return !occurrences(text, value).empty(); }

}  // namespace velvane::core::textmatching
