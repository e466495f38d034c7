#include <gtest/gtest.h>

#include "VelvaneCore/foundation/EntitySemantics.h"
#include "VelvaneCore/foundation/LineBreak.h"

using namespace velvane::core;

namespace {

TEST(EntitySemantics, AliasesAnnounceKinds) {
    EXPECT_EQ(piikind::fromAlias("電話："), PIIKind::phone);
    EXPECT_EQ(piikind::fromAlias(" 電話 "), PIIKind::phone);
    EXPECT_EQ(piikind::fromAlias("Email:"), PIIKind::email);
    EXPECT_EQ(piikind::fromAlias("E-MAIL"), PIIKind::email);
    EXPECT_EQ(piikind::fromAlias("\n身分證字號：\u3000"), PIIKind::nationalID);
    EXPECT_EQ(piikind::fromAlias("戶籍地址"), PIIKind::address);
    EXPECT_FALSE(piikind::fromAlias("電話號碼"));
    EXPECT_TRUE(EntitySemantics::isFieldLabel("案號："));
    EXPECT_TRUE(EntitySemantics::isFieldLabel("出生日期"));
    EXPECT_FALSE(EntitySemantics::isFieldLabel("王小明"));
}

struct PlausibleCase {
    const char* value;
    PIIKind kind;
    bool plausible;
};

class Plausibility : public ::testing::TestWithParam<PlausibleCase> {};

TEST_P(Plausibility, FollowsTheRules) {
    const auto& c = GetParam();
    EXPECT_EQ(EntitySemantics::isPlausible(c.value, c.kind), c.plausible) << c.value;
}

INSTANTIATE_TEST_SUITE_P(
    Values, Plausibility,
    ::testing::Values(PlausibleCase{"王小明", PIIKind::name, true},
                      PlausibleCase{"王 小 明", PIIKind::name, true},
                      PlausibleCase{"王小明律師事務所", PIIKind::name, false},
                      PlausibleCase{"臺北地方法院", PIIKind::name, false},
                      PlausibleCase{"當事人資料", PIIKind::name, false},
                      PlausibleCase{"司馬歐陽小明", PIIKind::name, false},
                      PlausibleCase{"Anne-Marie O\u2019Neil", PIIKind::name, true},
                      PlausibleCase{"姓名", PIIKind::name, false},
                      PlausibleCase{"A123456789", PIIKind::nationalID, true},
                      PlausibleCase{"a223456789", PIIKind::nationalID, true},
                      PlausibleCase{"A323456789", PIIKind::nationalID, false},
                      PlausibleCase{"某市某區某路一段122號", PIIKind::address, true},
                      PlausibleCase{"某某區", PIIKind::address, false},
                      PlausibleCase{"臺北市政府", PIIKind::address, false},
                      PlausibleCase{"民國 85 年 3 月 2 日", PIIKind::birthDate, true},
                      PlausibleCase{"1996/03/02", PIIKind::birthDate, true},
                      PlausibleCase{"1996/03/021", PIIKind::birthDate, false},
                      PlausibleCase{"０９００ ０００ ０００", PIIKind::phone, false},
                      PlausibleCase{"0900 000 000", PIIKind::phone, true},
                      PlausibleCase{"+886 (2) 2345-6789", PIIKind::phone, true},
                      PlausibleCase{"someone @ example.com", PIIKind::email, true},
                      PlausibleCase{"someone@example", PIIKind::email, false},
                      PlausibleCase{"0123-4567-8901", PIIKind::account, true},
                      PlausibleCase{"012345", PIIKind::account, false},
                      PlausibleCase{"任何機構", PIIKind::organization, true},
                      PlausibleCase{"AB1234567", PIIKind::passport, true}));

TEST(EntitySemantics, FullWidthDigitsCountAsDigitsInBirthDates) {
    EXPECT_TRUE(EntitySemantics::isPlausible("１９９６年３月２日", PIIKind::birthDate));
}

TEST(EntitySemantics, NormalisesAddressesAndBirthDates) {
    EXPECT_EQ(EntitySemantics::normalized("民國 85 年 3 月 2 日", PIIKind::birthDate), "民國85年3月2日");
    EXPECT_EQ(EntitySemantics::normalized("1996/03/02", PIIKind::birthDate), "1996/03/02");
    EXPECT_EQ(EntitySemantics::normalized("1996\u3000/\u00A003 / 02", PIIKind::birthDate), "1996/03/02");
    EXPECT_EQ(EntitySemantics::normalized("生於 85 年", PIIKind::birthDate), "生於 85 年");
    EXPECT_EQ(EntitySemantics::normalized("某路一段 122 號", PIIKind::address), "某路一段122號");
    EXPECT_EQ(EntitySemantics::normalized("某路一段 122    號", PIIKind::address), "某路一段122    號");
    EXPECT_EQ(EntitySemantics::normalized("某路一段\n122 號", PIIKind::address), "某路一段\n122 號");
    EXPECT_EQ(EntitySemantics::normalized("王 小 明", PIIKind::name), "王 小 明");
}

TEST(EntitySemantics, StripsLeadingLabels) {
    EXPECT_EQ(EntitySemantics::strippingLabel("電話：0900 000 000", PIIKind::phone), "0900 000 000");
    EXPECT_EQ(EntitySemantics::strippingLabel("電子郵件 a@b.com", PIIKind::email), "a@b.com");
    EXPECT_EQ(EntitySemantics::strippingLabel("地址：某某區", PIIKind::address), "地址：某某區");
    EXPECT_EQ(EntitySemantics::strippingLabel("身分證字號：A123456789", PIIKind::nationalID), "A123456789");
    EXPECT_EQ(EntitySemantics::strippingLabel("Email: a@b.com", PIIKind::email), "Email: a@b.com");
    EXPECT_EQ(EntitySemantics::strippingLabel("email: a@b.com", PIIKind::email), "a@b.com");
    EXPECT_EQ(EntitySemantics::strippingLabel("電話：0900 000 000", PIIKind::email), "電話：0900 000 000");
}

TEST(EntitySemantics, NonHanCharacters) {
    EXPECT_FALSE(EntitySemantics::hasNonHanCharacter("王 小\t明\n"));
    EXPECT_TRUE(EntitySemantics::hasNonHanCharacter("王小明A"));
    EXPECT_TRUE(EntitySemantics::hasNonHanCharacter("王\u3000明"));
    EXPECT_TRUE(EntitySemantics::hasOrganizationSuffix("某某股份有限公司"));
    EXPECT_FALSE(EntitySemantics::hasOrganizationSuffix("法院路一號"));
}

TEST(LineBreaks, EveryKindOfLineBreakCounts) {
    for (const char* text : {"a\nb", "a\rb", "a\x0b", "a\x0c", "a\u0085", "a\u2028", "a\u2029"})
        EXPECT_TRUE(containsLineBreak(text)) << text;
    EXPECT_FALSE(containsLineBreak(""));
    EXPECT_FALSE(containsLineBreak("a\tb c"));
}

}  // namespace
