#include "VelvaneCore/platform/UUID.h"

#include <gtest/gtest.h>

#include <set>
#include <unordered_set>

using velvane::core::UUID;

namespace {

TEST(UUID, RandomIsVersionFourUpperCase) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string text = UUID::random().uuidString();
        ASSERT_EQ(text.size(), 36u);
        EXPECT_EQ(text[14], '4') << text;
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
        for (size_t k = 0; k < text.size(); ++k) {
            if (k == 8 || k == 13 || k == 18 || k == 23) {
                EXPECT_EQ(text[k], '-');
            } else {
                EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(text[k])) || (text[k] >= 'A' && text[k] <= 'F')) << text;
            }
        }
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(UUID, ParsesEitherCase) {
    auto upper = UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    auto lower = UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(upper && lower);
    EXPECT_EQ(*upper, *lower);
    EXPECT_EQ(lower->uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(upper->lowercaseString(), "e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    EXPECT_EQ(std::hash<UUID>{}(*upper), std::hash<UUID>{}(*lower));
    EXPECT_EQ(UUID().uuidString(), "00000000-0000-0000-0000-000000000000");
}

TEST(UUID, RefusesNonCanonicalText) {
    for (const char* bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}",
                            "E621E1F8-C36C-495A-93FC-0C247A3E6E5", "E621E1F8-C36C-495A-93FC-0C247A3E6E5G",
                            "E621E1F8-C36C-495A-93FC0-C247A3E6E5F", "E621E1F8 C36C 495A 93FC 0C247A3E6E5F"})
        EXPECT_FALSE(UUID::parse(bad)) << bad;
}

TEST(UUID, SecureRandomBytes) {
    EXPECT_EQ(velvane::core::secureRandomBytes(0).size(), 0u);
    EXPECT_EQ(velvane::core::secureRandomBytes(1000).size(), 1000u);
    EXPECT_NE(velvane::core::secureRandomBytes(32), velvane::core::secureRandomBytes(32));
}

}  // namespace
