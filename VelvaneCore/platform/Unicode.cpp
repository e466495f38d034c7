#include "VelvaneCore/platform/Unicode.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>
#include <unicode/utf16.h>

#include <memory>
#include <stdexcept>

namespace velvane::core::unicode {

namespace {

icu::UnicodeString toICU(std::string_view utf8) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::string fromICU(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Steps over one UTF-8 character; ill-formed bytes count as one U+FFFD (as ICU converts them).
UChar32 nextCodePoint(std::string_view s, size_t& i) {
    int32_t index = static_cast<int32_t>(i);
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), index, static_cast<int32_t>(s.size()), c);
    i = static_cast<size_t>(index);
    return c < 0 ? 0xFFFD : c;
}

UChar32 previousCodePoint(std::string_view s, size_t& i) {
    int32_t index = static_cast<int32_t>(i);
    UChar32 c;
    U8_PREV(reinterpret_cast<const uint8_t*>(s.data()), 0, index, c);
    i = static_cast<size_t>(index);
    return c < 0 ? 0xFFFD : c;
}

std::string normalize(std::string_view utf8, const icu::Normalizer2* (*instance)(UErrorCode&)) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = instance(status);
    if (U_FAILURE(status)) throw std::runtime_error("Unicode normalisation is unavailable");
    icu::UnicodeString result = normalizer->normalize(toICU(utf8), status);
    if (U_FAILURE(status)) throw std::runtime_error("Unicode normalisation failed");
    return fromICU(result);
}

// A character break iterator per thread: creating one loads rules, so reuse it.
icu::BreakIterator& characterBreaks() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> created(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !created) throw std::runtime_error("grapheme segmentation is unavailable");
        return created;
    }();
    return *iterator;
}

}  // namespace

std::string nfc(std::string_view utf8) { return normalize(utf8, &icu::Normalizer2::getNFCInstance); }

std::string nfkc(std::string_view utf8) { return normalize(utf8, &icu::Normalizer2::getNFKCInstance); }

bool canonicallyEqual(std::string_view a, std::string_view b) { return a == b || nfc(a) == nfc(b); }

std::string lowercased(std::string_view utf8) {
    icu::UnicodeString text = toICU(utf8);
    text.toLower(icu::Locale::getRoot());
    return fromICU(text);
}

std::string caseFolded(std::string_view utf8) {
    icu::UnicodeString text = toICU(utf8);
    text.foldCase(U_FOLD_CASE_DEFAULT);
    return fromICU(text);
}

bool containsIgnoringCase(std::string_view text, std::string_view needle) {
    if (needle.empty()) return true;
    return caseFolded(nfc(text)).find(caseFolded(nfc(needle))) != std::string::npos;
}

std::string uppercased(std::string_view utf8) {
    icu::UnicodeString text = toICU(utf8);
    text.toUpper(icu::Locale::getRoot());
    return fromICU(text);
}

int64_t utf16Length(std::string_view utf8) {
    int64_t length = 0;
    for (size_t i = 0; i < utf8.size();) length += U16_LENGTH(nextCodePoint(utf8, i));
    return length;
}

std::u16string toUTF16(std::string_view utf8) {
    icu::UnicodeString text = toICU(utf8);
    return std::u16string(reinterpret_cast<const char16_t*>(text.getBuffer()), static_cast<size_t>(text.length()));
}

std::string fromUTF16(std::u16string_view utf16) {
    // Unpaired surrogates become U+FFFD.
    icu::UnicodeString text(reinterpret_cast<const UChar*>(utf16.data()), static_cast<int32_t>(utf16.size()));
    return fromICU(text);
}

std::optional<std::string> substringUTF16(std::string_view utf8, TextRange range) {
    if (range.location < 0 || range.length < 0) return std::nullopt;
    const int64_t end = range.location + range.length;
    std::optional<size_t> startByte;
    std::optional<size_t> endByte;
    int64_t offset = 0;
    size_t i = 0;
    while (true) {
        if (offset == range.location && !startByte) startByte = i;
        if (offset == end) {
            endByte = i;
            break;
        }
        if (i >= utf8.size() || offset > end) break;
        offset += U16_LENGTH(nextCodePoint(utf8, i));
    }
    if (!startByte || !endByte) return std::nullopt;
    return std::string(utf8.substr(*startByte, *endByte - *startByte));
}

int64_t utf16OffsetOfByte(std::string_view utf8, size_t byteOffset) {
    int64_t offset = 0;
    for (size_t i = 0; i < utf8.size() && i < byteOffset;) offset += U16_LENGTH(nextCodePoint(utf8, i));
    return offset;
}

size_t byteOffsetOfUTF16(std::string_view utf8, int64_t utf16Offset) {
    int64_t offset = 0;
    size_t i = 0;
    while (i < utf8.size()) {
        size_t before = i;
        offset += U16_LENGTH(nextCodePoint(utf8, i));
        if (offset > utf16Offset) return before;
    }
    return utf8.size();
}

std::vector<TextRange> graphemeRanges(std::string_view utf8) {
    icu::UnicodeString text = toICU(utf8);
    icu::BreakIterator& breaks = characterBreaks();
    breaks.setText(text);
    std::vector<TextRange> ranges;
    int32_t start = breaks.first();
    for (int32_t end = breaks.next(); end != icu::BreakIterator::DONE; start = end, end = breaks.next())
        ranges.push_back({start, end - start});
    breaks.setText(icu::UnicodeString());  // drop the reference to the local text
    return ranges;
}

int64_t graphemeCount(std::string_view utf8) { return static_cast<int64_t>(graphemeRanges(utf8).size()); }

std::vector<std::string> graphemes(std::string_view utf8) {
    icu::UnicodeString text = toICU(utf8);
    std::vector<std::string> parts;
    for (const TextRange& range : graphemeRanges(utf8)) {
        icu::UnicodeString part(text, static_cast<int32_t>(range.location), static_cast<int32_t>(range.length));
        parts.push_back(fromICU(part));
    }
    return parts;
}

bool isWhiteSpace(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

bool isSeparatorOrLineEnd(char32_t c) {
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
    int8_t type = u_charType(static_cast<UChar32>(c));
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

bool isControlOrFormat(char32_t c) {
    int8_t type = u_charType(static_cast<UChar32>(c));
    return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

bool containsControlOrFormat(std::string_view utf8) {
    if (!isValidUTF8(utf8)) return true;
    for (char32_t c : toUTF32(utf8))
        if (isControlOrFormat(c)) return true;
    return false;
}

std::string trimmed(std::string_view utf8) {
    size_t begin = 0;
    while (begin < utf8.size()) {
        size_t next = begin;
        if (!isWhiteSpace(static_cast<char32_t>(nextCodePoint(utf8, next)))) break;
        begin = next;
    }
    size_t end = utf8.size();
    while (end > begin) {
        size_t previous = end;
        if (!isWhiteSpace(static_cast<char32_t>(previousCodePoint(utf8, previous)))) break;
        end = previous;
    }
    return std::string(utf8.substr(begin, end - begin));
}

bool isValidUTF8(std::string_view bytes) {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const int32_t length = static_cast<int32_t>(bytes.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(data, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

std::u32string toUTF32(std::string_view utf8) {
    std::u32string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) out.push_back(static_cast<char32_t>(nextCodePoint(utf8, i)));
    return out;
}

std::string fromUTF32(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        UChar32 cp = static_cast<UChar32>(c);
        if (cp < 0 || cp > 0x10FFFF || U_IS_SURROGATE(cp)) cp = 0xFFFD;
        uint8_t buffer[4];
        int32_t length = 0;
        UBool error = false;
        U8_APPEND(buffer, length, 4, cp, error);
        (void)error;  // cannot fail: cp is a scalar value and the buffer holds four bytes
        out.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length));
    }
    return out;
}

}  // namespace velvane::core::unicode
