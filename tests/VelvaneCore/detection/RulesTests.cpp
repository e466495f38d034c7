#include <gtest/gtest.h>

#include "VelvaneCore/detection/Rules.h"
#include "VelvaneCore/detection/SpanMask.h"
#include "VelvaneCore/detection/TextGeometryError.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "DetectionTestSupport.h"

namespace velvane::core {
namespace {

using testing::lineRegion;

const std::set<PIIKind> allKinds(piikind::allCases.begin(), piikind::allCases.end());

TEST(Rules, IdentityNumberAndPhoneInOneSentence) {
    const auto region = lineRegion("r1", "王小明的身分證字號是A123456789，電話0912-345-678。");
    const auto found = Rules::findings(region, allKinds);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], (Rules::Finding{PIIKind::nationalID, TextRange{10, 10}, "規則"}));
    EXPECT_EQ(found[1], (Rules::Finding{PIIKind::phone, TextRange{23, 12}, "規則"}));

    const auto masks = Rules::masks(region, allKinds);
    ASSERT_EQ(masks.size(), 2u);
    EXPECT_EQ(masks[0].kind, PIIKind::nationalID);
    EXPECT_EQ(masks[0].originalText, std::optional<std::string>("A123456789"));
    EXPECT_EQ(masks[0].reason, "規則：身分證／居留證號（字元範圍）");
    EXPECT_EQ(masks[1].kind, PIIKind::phone);
    EXPECT_EQ(masks[1].originalText, std::optional<std::string>("0912-345-678"));
    // The boxes are the glyphs of exactly those UTF-16 ranges.
    EXPECT_DOUBLE_EQ(masks[0].bounds.x, region.glyphs[10].bounds.x);
    EXPECT_DOUBLE_EQ(masks[0].bounds.maxX(), region.glyphs[19].bounds.maxX());
    EXPECT_DOUBLE_EQ(masks[1].bounds.x, region.glyphs[23].bounds.x);
    EXPECT_DOUBLE_EQ(masks[1].bounds.maxX(), region.glyphs[34].bounds.maxX());
    EXPECT_EQ(masks[1].context, std::optional<std::string>(region.text));
    EXPECT_FALSE(masks[0].replacement);
}

struct Snippet {
    const char* name;
    const char* text;
    std::vector<std::pair<PIIKind, std::string>> expected;  // kind and value, in order
};

class RuleSnippets : public ::testing::TestWithParam<Snippet> {};

TEST_P(RuleSnippets, ProposeExactlyTheseValues) {
    const auto region = lineRegion("r", GetParam().text);
    std::vector<std::pair<PIIKind, std::string>> values;
    for (const auto& finding : Rules::findings(region, allKinds))
        values.emplace_back(finding.kind, *unicode::substringUTF16(region.text, finding.range));
    EXPECT_EQ(values, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RuleSnippets,
    ::testing::Values(
        Snippet{"lowerCaseID", "身分證 a123456789 已核對", {{PIIKind::nationalID, "a123456789"}}},
        Snippet{"idAfterLetter", "編號XA123456789", {}},
        // The rule checks the shape only; the check digit is not verified.
        Snippet{"idWithWrongCheckDigit", "身分證A123456788", {{PIIKind::nationalID, "A123456788"}}},
        Snippet{"idFollowedByDigit", "A1234567890", {}},
        Snippet{"idWithBadSecondCharacter", "身分證A323456789", {}},
        Snippet{"idWithForeignResidentSecondLetter", "居留證AB23456789", {{PIIKind::nationalID, "AB23456789"}}},
        Snippet{"mobile", "手機0912-345-678", {{PIIKind::phone, "0912-345-678"}}},
        Snippet{"internationalMobile", "+886 912 345 678", {{PIIKind::phone, "+886 912 345 678"}}},
        Snippet{"landline", "電話02-2345-6789", {{PIIKind::phone, "02-2345-6789"}}},
        Snippet{"parenthesisedAreaCode", "(02)2345-6789", {}},
        Snippet{"email", "信箱 wang.xm@example.com.tw 聯絡", {{PIIKind::email, "wang.xm@example.com.tw"}}},
        Snippet{"emailWithSpacedAt", "wang　@ example.tw", {{PIIKind::email, "wang　@ example.tw"}}},
        Snippet{"address", "住址：臺北市中正區重慶南路一段122號3樓", {{PIIKind::address, "臺北市中正區重慶南路一段122號3樓"}}},
        Snippet{"plate", "車牌：ABC-1234", {{PIIKind::licensePlate, "ABC-1234"}}},
        Snippet{"passport", "護照號碼：A12345678", {{PIIKind::passport, "A12345678"}}},
        Snippet{"businessID", "統一編號 12345678", {{PIIKind::businessID, "12345678"}}},
        Snippet{"labelledName", "姓名：王小明", {{PIIKind::name, "王小明"}}},
        Snippet{"defendant", "被告 王小明，", {{PIIKind::name, "王小明"}}},
        Snippet{"nameTooLong", "姓名：王小明王大明王", {}},
        Snippet{"court", "臺灣臺北地方法院", {{PIIKind::organization, "臺灣臺北地方法院"}}},
        Snippet{"courtAfterColon", "受理：臺灣臺北地方法院", {{PIIKind::organization, "臺灣臺北地方法院"}}},
        Snippet{"courtInsideSentence", "本院即臺灣臺北地方法院", {}},
        Snippet{"birthDate", "出生日期：民國85年3月2日", {{PIIKind::birthDate, "民國85年3月2日"}}},
        Snippet{"labelledAccount", "帳號：1234-5678-9012", {{PIIKind::account, "1234-5678-9012"}}},
        Snippet{"cardNumber", "1234 5678 9012 3456", {{PIIKind::account, "1234 5678 9012 3456"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Rules, NoSelectedKindNoMasks) {
    EXPECT_TRUE(Rules::findings(lineRegion("r", "0912345678", std::string("電話")), {}).empty());
}

TEST(Rules, FieldLabelFitsItsText) {
    const auto labelled = lineRegion("r", "0912-345-678", std::string("電話"));
    const auto found = Rules::findings(labelled, {PIIKind::phone, PIIKind::account});
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].reason, "欄位規則");
    EXPECT_EQ(found[0].range, (TextRange{0, 12}));
    EXPECT_EQ(found[1].reason, "規則");
    EXPECT_EQ(found[1].kind, PIIKind::phone);

    // A label whose text does not fit is searched as if it had no label.
    const auto misfit = lineRegion("r", "見附件A123456789", std::string("電話"));
    const auto other = Rules::findings(misfit, allKinds);
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(other[0].kind, PIIKind::nationalID);
}

TEST(Rules, UncoveredCharactersFailTheWholeCall) {
    auto region = lineRegion("r", "電話0912-345-678");
    region.glyphs.pop_back();
    const std::vector<TextRegion> regions{lineRegion("ok", "A123456789"), region};
    try {
        Rules::masks(regions, allKinds);
        FAIL();
    } catch (const TextGeometryError& error) {
        EXPECT_EQ(error.errorCase(), TextGeometryError::Case::missingCharacters);
        EXPECT_STREQ(error.what(), "個資無法取得完整字元位置。");
    }
}

}  // namespace
}  // namespace velvane::core

namespace velvane::core {
namespace {

TEST(SpanMask, RangeChecksAndNameReplacement) {
    const auto region = testing::lineRegion("r", "歐陽小明與王小明");
    for (TextRange bad : {TextRange{-1, 2}, TextRange{0, 0}, TextRange{7, 2}}) {
        try {
            SpanMask::masks(region, bad, PIIKind::name, "規則");
            FAIL();
        } catch (const RedactError& error) {
            EXPECT_EQ(error.description(), "個資文字範圍無效。");
        }
    }
    EXPECT_EQ(SpanMask::masks(region, TextRange{0, 4}, PIIKind::name, "規則").replacement,
              std::optional<std::string>("歐陽○○"));
    EXPECT_EQ(SpanMask::masks(region, TextRange{5, 3}, PIIKind::name, "規則").replacement,
              std::optional<std::string>("王○○"));
    EXPECT_EQ(SpanMask::maskedName("歐陽"), "歐○");
    EXPECT_EQ(SpanMask::maskedName("王"), "王○");

    auto estimated = region;
    estimated.estimated = true;
    const auto mask = SpanMask::masks(estimated, TextRange{5, 3}, PIIKind::organization, "規則");
    EXPECT_EQ(mask.padding, 2.0);
    EXPECT_EQ(mask.reason, "規則：組織／機構（OCR 字元定位，請核對邊界）");
    EXPECT_FALSE(mask.replacement);

    auto covered = region;
    covered.glyphs[4].bounds = covered.glyphs[5].bounds;  // a neighbour lies inside the span's box
    try {
        SpanMask::masks(covered, TextRange{5, 3}, PIIKind::name, "規則");
        FAIL();
    } catch (const TextGeometryError& error) {
        EXPECT_EQ(error.errorCase(), TextGeometryError::Case::overlappingCharacters);
    }
    auto outside = region;
    outside.glyphs[7].bounds.width = 0.5;
    try {
        SpanMask::masks(outside, TextRange{5, 3}, PIIKind::name, "規則");
        FAIL();
    } catch (const TextGeometryError& error) {
        EXPECT_EQ(error.errorCase(), TextGeometryError::Case::invalidBounds);
    }
}

}  // namespace
}  // namespace velvane::core
