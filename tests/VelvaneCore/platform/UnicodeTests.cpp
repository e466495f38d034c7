#include "VelvaneCore/platform/Unicode.h"

#include <gtest/gtest.h>

namespace u = velvane::core::unicode;
using velvane::core::TextRange;

namespace {

const std::string grinning = "\xF0\x9F\x98\x80";           // U+1F600, two UTF-16 units
const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // ZWJ sequence
const std::string flagTW = "\xF0\x9F\x87\xB9\xF0\x9F\x87\xBC";
const std::string thumbsMedium = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";
const std::string eAcuteComposed = "\xC3\xA9";
const std::string eAcuteDecomposed = "e\xCC\x81";

TEST(Unicode, CountsGraphemeClusters) {
    struct Case {
        std::string text;
        int64_t graphemes;
        int64_t utf16;
    };
    const std::vector<Case> cases = {
        {"", 0, 0},
        {"abc", 3, 3},
        {"\xE4\xB8\xAD\xE6\x96\x87", 2, 2},
        {grinning, 1, 2},
        {family, 1, 8},
        {flagTW, 1, 4},
        {thumbsMedium, 1, 4},
        {eAcuteDecomposed + "x", 2, 3},
        {"\r\n", 1, 2},
        {"a" + grinning + "b", 3, 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(u::graphemeCount(c.text), c.graphemes) << c.text;
        EXPECT_EQ(u::utf16Length(c.text), c.utf16) << c.text;
        EXPECT_EQ(static_cast<int64_t>(u::toUTF16(c.text).size()), c.utf16) << c.text;
    }
}

TEST(Unicode, GraphemeRangesAreUTF16) {
    const std::string text = "a" + grinning + eAcuteDecomposed + family;
    std::vector<TextRange> expected = {{0, 1}, {1, 2}, {3, 2}, {5, 8}};
    EXPECT_EQ(u::graphemeRanges(text), expected);
    std::vector<std::string> parts = {"a", grinning, eAcuteDecomposed, family};
    EXPECT_EQ(u::graphemes(text), parts);
}

TEST(Unicode, EqualityIsCanonicalEquivalence) {
    EXPECT_TRUE(u::canonicallyEqual(eAcuteComposed, eAcuteDecomposed));
    EXPECT_EQ(u::nfc(eAcuteDecomposed), eAcuteComposed);
    EXPECT_FALSE(u::canonicallyEqual("\xEF\xAC\x81", "fi"));  // the ligature is only compatibility-equal
    EXPECT_EQ(u::nfkc("\xEF\xAC\x81"), "fi");
    EXPECT_EQ(u::nfkc("\xEF\xBC\xA1\xEF\xBC\x91"), "A1");     // full-width letters and digits
    EXPECT_FALSE(u::canonicallyEqual("a", "b"));
}

TEST(Unicode, SubstringByUTF16Range) {
    const std::string text = "a" + grinning + "b\xE4\xB8\xAD";  // units: a=0, pair=1..2, b=3, han=4
    struct Case {
        TextRange range;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {{0, 1}, "a"},
        {{1, 2}, grinning},
        {{3, 2}, "b\xE4\xB8\xAD"},
        {{5, 0}, ""},
        {{0, 5}, text},
        {{1, 1}, std::nullopt},   // first half of the pair
        {{2, 1}, std::nullopt},   // second half
        {{4, 2}, std::nullopt},   // past the end
        {{6, 0}, std::nullopt},
        {{-1, 1}, std::nullopt},
        {{0, -1}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(u::substringUTF16(text, c.range), c.expected) << c.range.location << "," << c.range.length;
}

TEST(Unicode, ConvertsBetweenByteAndUTF16Offsets) {
    const std::string text = "\xE4\xB8\xAD" "a" + grinning + "z";  // bytes 0,3,4,8 ; units 0,1,2,4
    const std::vector<std::pair<size_t, int64_t>> offsets = {{0, 0}, {3, 1}, {4, 2}, {8, 4}, {9, 5}};
    for (auto [byte, unit] : offsets) {
        EXPECT_EQ(u::utf16OffsetOfByte(text, byte), unit);
        EXPECT_EQ(u::byteOffsetOfUTF16(text, unit), byte);
    }
}

TEST(Unicode, TrimsWhiteSpaceProperty) {
    EXPECT_EQ(u::trimmed("\xE3\x80\x80 \t\n\xC2\xA0" "abc d\xE2\x80\xA8"), "abc d");  // U+3000, NBSP, U+2028
    EXPECT_EQ(u::trimmed("\xE2\x80\x8B" "a"), "\xE2\x80\x8B" "a");  // U+200B is not White_Space
    EXPECT_EQ(u::trimmed("   "), "");
    EXPECT_TRUE(u::isWhiteSpace(U'\u3000'));
    EXPECT_FALSE(u::isWhiteSpace(U'\u200B'));
}

TEST(Unicode, CaseMapping) {
    EXPECT_EQ(u::lowercased("\xC3\x80" "BC"), "\xC3\xA0" "bc");
    EXPECT_EQ(u::uppercased("stra\xC3\x9F" "e"), "STRASSE");
    EXPECT_EQ(u::lowercased("\xE4\xB8\xAD"), "\xE4\xB8\xAD");
}

TEST(Unicode, ValidatesUTF8) {
    EXPECT_TRUE(u::isValidUTF8("\xE4\xB8\xAD" + grinning));
    for (const char* bad : {"\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE4\xB8", "\x80", "\xFF"})
        EXPECT_FALSE(u::isValidUTF8(bad)) << bad;
}

TEST(Unicode, ConvertsUTF32AndUTF16) {
    const std::string text = "a\xE4\xB8\xAD" + grinning;
    EXPECT_EQ(u::toUTF32(text), (std::u32string{U'a', U'\u4E2D', U'\U0001F600'}));
    EXPECT_EQ(u::fromUTF32(u::toUTF32(text)), text);
    EXPECT_EQ(u::fromUTF16(u::toUTF16(text)), text);
    EXPECT_EQ(u::fromUTF32(std::u32string{char32_t(0xD800)}), "\xEF\xBF\xBD");
}

}  // namespace
