#include "VelvaneCore/platform/Regex.h"

#include <gtest/gtest.h>

#include <thread>

using velvane::core::Regex;
using velvane::core::TextRange;

namespace {

const std::string grinning = "\xF0\x9F\x98\x80";

TEST(Regex, ReportsMatchesInUTF16Ranges) {
    Regex digits("\\d+");
    const std::string text = grinning + "\xE9\x9B\xBB 0912" + grinning + "345";  // 😀電 0912😀345
    auto matches = digits.allMatches(text);
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0].range, (TextRange{4, 4}));
    EXPECT_EQ(matches[0].text, "0912");
    EXPECT_EQ(matches[1].range, (TextRange{10, 3}));
    EXPECT_EQ(matches[1].text, "345");
}

TEST(Regex, GroupsMayNotTakePart) {
    Regex pattern("(\\p{Han}+)(?:-(\\d+))?");
    auto match = pattern.firstMatch("x" + grinning + "\xE5\x8F\xB0\xE5\x8C\x97");  // x😀台北
    ASSERT_TRUE(match);
    ASSERT_EQ(match->groups.size(), 3u);
    EXPECT_EQ(match->range, (TextRange{3, 2}));
    EXPECT_EQ(match->groups[1], (TextRange{3, 2}));
    EXPECT_EQ(match->groupTexts[1], "\xE5\x8F\xB0\xE5\x8C\x97");
    EXPECT_FALSE(match->groups[2]);
    EXPECT_FALSE(match->groupTexts[2]);
}

TEST(Regex, OptionsAndWholeMatch) {
    EXPECT_TRUE(Regex("abc", {.caseInsensitive = true}).matches("ABC"));
    EXPECT_FALSE(Regex("abc").matches("ABC"));
    EXPECT_FALSE(Regex("ab").matches("abc"));
    EXPECT_TRUE(Regex("ab").search("xabc"));
    EXPECT_TRUE(Regex("^b$", {.multiline = true}).search("a\nb\nc"));
    EXPECT_FALSE(Regex("^b$").search("a\nb\nc"));
    EXPECT_TRUE(Regex("a.b", {.dotAll = true}).matches("a\nb"));
    EXPECT_FALSE(Regex("a.b").matches("a\nb"));
}

TEST(Regex, EmptyMatchesAdvance) {
    auto matches = Regex("x*").allMatches("ab");
    ASSERT_EQ(matches.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(matches[i].range, (TextRange{i, 0}));
}

TEST(Regex, ReplacesWithGroupReferences) {
    Regex pattern("(\\w+)@(\\w+)");
    EXPECT_EQ(pattern.replaceAll("mail a@b and c@d", "$2 at $1"), "mail b at a and d at c");
    EXPECT_THROW(pattern.replaceAll("a@b", "$9"), std::invalid_argument);
}

TEST(Regex, RefusesInvalidPatterns) {
    for (const char* bad : {"(", "[a-", "a{2,1}", "\\p{NoSuchProperty}"})
        EXPECT_THROW(Regex{bad}, std::invalid_argument) << bad;
}

TEST(Regex, CopiesAndSharedUseAcrossThreads) {
    Regex original("[0-9]+");
    Regex copy = original;
    EXPECT_EQ(copy.pattern(), "[0-9]+");
    std::vector<std::thread> threads;
    std::vector<size_t> counts(4);
    for (size_t t = 0; t < counts.size(); ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) counts[t] += copy.allMatches("1 22 333").size();
        });
    for (auto& thread : threads) thread.join();
    for (size_t c : counts) EXPECT_EQ(c, 600u);
}

}  // namespace
