#include <gtest/gtest.h>

#include "VelvaneCore/review/MaskLocationKey.h"
#include "VelvaneCore/detection/SpanMask.h"
#include "VelvaneCore/detection/TextGeometryError.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/review/CandidateExpansion.h"
#include "VelvaneCore/records/DocumentReview.h"
#include "VelvaneCore/review/PropagationPolicy.h"
#include "ReviewTestSupport.h"

namespace velvane::core {
namespace {

using testing::lineRegion;
using testing::makeMask;

struct PolicyCase {
    const char* value;
    PIIKind kind;
    bool qualifies;
};

class ValuePolicy : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(ValuePolicy, Decides) {
    EXPECT_EQ(PropagationPolicy::qualifies(GetParam().value, GetParam().kind), GetParam().qualifies) << GetParam().value;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ValuePolicy,
    ::testing::Values(PolicyCase{"王", PIIKind::name, false}, PolicyCase{"王一明", PIIKind::name, false},
                      PolicyCase{"被告王小明", PIIKind::name, false}, PolicyCase{"王小明", PIIKind::name, true},
                      PolicyCase{"某", PIIKind::organization, false}, PolicyCase{"某司", PIIKind::organization, true},
                      PolicyCase{"台北", PIIKind::location, true}, PolicyCase{"某市 區", PIIKind::address, false},
                      PolicyCase{"某市某區", PIIKind::address, true}, PolicyCase{"a123456789", PIIKind::nationalID, true},
                      PolicyCase{"Ａ１２３４５６７８９", PIIKind::nationalID, true},
                      PolicyCase{"A323456789", PIIKind::nationalID, false}, PolicyCase{"12345678", PIIKind::businessID, true},
                      PolicyCase{"02-1234-5678", PIIKind::phone, true}, PolicyCase{"+886 2 1234 5678", PIIKind::phone, true},
                      PolicyCase{"1234-567", PIIKind::phone, false}, PolicyCase{"1234-5678-9012", PIIKind::account, true},
                      PolicyCase{"AB12345", PIIKind::passport, true}, PolicyCase{"ABCD123", PIIKind::passport, false},
                      PolicyCase{"ABC-1234", PIIKind::licensePlate, true}, PolicyCase{"ABC-DEF", PIIKind::licensePlate, false},
                      PolicyCase{"a@b.tw", PIIKind::email, true}, PolicyCase{"民國85年3月2日", PIIKind::birthDate, false}));

TEST(PropagationBoundaries, IdentifiersNeedCleanEdges) {
    auto boundaryOf = [](const std::string& text) {
        const size_t at = text.find("A123456789");
        const TextRange range{unicode::utf16OffsetOfByte(text, at), 10};
        return PropagationPolicy::hasCleanBoundaries(text, range, PIIKind::nationalID);
    };
    EXPECT_FALSE(boundaryOf("XA123456789"));
    EXPECT_FALSE(boundaryOf("A123456789B"));
    EXPECT_FALSE(boundaryOf("A123456789 - 5"));
    EXPECT_FALSE(boundaryOf("user_A123456789"));
    EXPECT_TRUE(boundaryOf("A123456789號"));
    EXPECT_TRUE(boundaryOf("（A123456789）"));
    EXPECT_TRUE(boundaryOf("身分證 A123456789"));
    EXPECT_TRUE(PropagationPolicy::hasCleanBoundaries("Mr王小明X", TextRange{2, 3}, PIIKind::name));
}

TEST(PropagationMarker, ReasonDecides) {
    Mask mark = makeMask(0, Rect{0.1, 0.1, 0.1, 0.1}, PIIKind::name, "王小明");
    mark.reason = "同文值補標：姓名（字元範圍）";
    EXPECT_TRUE(PropagationPolicy::isPropagated(mark));
    mark.reason += "；Qwen：姓名（字元範圍）";
    EXPECT_FALSE(PropagationPolicy::isPropagated(mark));
}

// A source mask placed exactly on its characters in a region, as detection makes it.
Mask sourceIn(const TextRegion& region, const std::string& value, PIIKind kind) {
    const size_t at = region.text.find(value);
    const TextRange range{unicode::utf16OffsetOfByte(region.text, at), unicode::utf16Length(value)};
    Mask mask = SpanMask::masks(region, range, kind, "規則");
    return mask;
}

TEST(CandidateExpansion, MarksOtherOccurrencesOnEveryPage) {
    const std::vector<TextRegion> regions = {
        lineRegion("p0", 0, "被告王小明，電話0912345678。"),
        lineRegion("p1", 1, "王小明再次出庭，身分證XA123456789；另A123456789號。"),
        lineRegion("p2", 2, "聯絡人 王小明 / Mr王小明X"),
    };
    const Mask name = sourceIn(regions[0], "王小明", PIIKind::name);
    Mask id = makeMask(1, Rect{0.01, 0.01, 0.01, 0.01}, PIIKind::nationalID, "A123456789");
    const auto result = CandidateExpansion::expand({name, id}, regions, true);
    EXPECT_TRUE(result.issues.empty());
    ASSERT_EQ(result.masks.size(), 2u + 1 + 2 + 1);  // 王小明 on p1, two on p2; one clean A123456789
    EXPECT_EQ(result.masks[0], name);
    for (size_t i = 2; i < result.masks.size(); ++i) {
        EXPECT_TRUE(PropagationPolicy::isPropagated(result.masks[i]));
        EXPECT_TRUE(result.masks[i].enabled);
        EXPECT_EQ(result.masks[i].reason.rfind("同文值補標：", 0), 0u);
    }
    EXPECT_EQ(result.masks.back().kind, PIIKind::nationalID);
    EXPECT_EQ(result.masks.back().page, 1);
    EXPECT_TRUE(CandidateExpansion::expand({}, regions, true).masks.empty());
}

TEST(CandidateExpansion, KnownLocationsAndSourcesAreNotRepeated) {
    const std::vector<TextRegion> regions = {lineRegion("p0", 0, "王小明與王小明")};
    const Mask first = sourceIn(regions[0], "王小明", PIIKind::name);
    Mask disabledTwin = first;
    disabledTwin.id = UUID::random();
    disabledTwin.enabled = false;
    // The second occurrence is new; the first equals the (disabled) sources' box.
    auto masks = CandidateExpansion::expand({first, disabledTwin}, regions);
    EXPECT_EQ(masks.size(), 3u);
    // The same box under another kind is another mark.
    Mask asOrganisation = sourceIn(regions[0], "王小明", PIIKind::organization);
    masks = CandidateExpansion::expand({first, asOrganisation}, regions);
    EXPECT_EQ(masks.size(), 4u);
    // A supplementary mark is never a source.
    Mask mark = first;
    mark.reason = "同文值補標：姓名（字元範圍）";
    EXPECT_EQ(CandidateExpansion::expand({mark}, regions).size(), 1u);
}

TEST(CandidateExpansion, UnplaceableOccurrencesByForm) {
    auto broken = lineRegion("p1", 1, "王小明和王小明");
    broken.glyphs.clear();
    const std::vector<TextRegion> regions = {lineRegion("p0", 0, "王小明"), broken, lineRegion("p1b", 1, "王小明")};
    const Mask source = sourceIn(regions[0], "王小明", PIIKind::name);
    std::vector<TextRegion> twoBroken = regions;
    twoBroken[2].glyphs.clear();
    const auto tolerant = CandidateExpansion::expand({source}, twoBroken, true);
    ASSERT_EQ(tolerant.issues.size(), 2u);  // one per region, however many occurrences fail
    EXPECT_EQ(tolerant.issues[0].reason, "跨頁補標無法安全定位，請對照原頁補框或移除此頁。");
    EXPECT_EQ(tolerant.issues[0].page, 1);
    EXPECT_EQ(tolerant.issues[0].kind, AnalysisIssue::Kind::processingFailure);
    try {
        CandidateExpansion::expand({source}, regions);
        FAIL();
    } catch (const TextGeometryError& error) {
        EXPECT_EQ(error.errorCase(), TextGeometryError::Case::missingCharacters);
    }
}

TEST(RepairCheck, FindsMarksTheRulesWouldNotMake) {
    const TextRegion region = lineRegion("p0", 0, "帳號 0912345678901");
    // An old mark over the phone digits inside the longer number.
    Mask phone = SpanMask::masks(region, TextRange{3, 10}, PIIKind::phone, PropagationPolicy::markerPrefix);
    Mask birth = makeMask(0, Rect{0.1, 0.5, 0.1, 0.1}, PIIKind::birthDate, "85年3月2日");
    birth.reason = "同文值補標：出生日期（字元範圍）";
    Mask confirmed = birth;
    confirmed.id = UUID::random();
    confirmed.reason += "；規則：出生日期（字元範圍）";
    Mask off = birth;
    off.id = UUID::random();
    off.enabled = false;
    Mask otherPage = birth;
    otherPage.id = UUID::random();
    otherPage.page = 1;
    const std::vector<Mask> masks{phone, birth, confirmed, off, otherPage};
    EXPECT_EQ(PropagationPolicy::unreliableMarks(masks, {region}, {0}), (std::set<UUID>{phone.id, birth.id}));
    EXPECT_TRUE(PropagationPolicy::unreliableMarks(masks, {region}, {}).empty());

    DocumentReview review({}, {}, true);
    for (const auto& m : masks) review.add(m);
    review.setMaskEnabled(birth.id, true);
    EXPECT_EQ(review.unreliablePropagatedMaskIDs({region}, {0}), std::set<UUID>{phone.id});
}

}  // namespace
}  // namespace velvane::core

TEST(MaskLocationKeyTest, NormalisesNegativeExtentAndSignedZero) {
    velvane::core::Mask flipped;
    flipped.page = 3;
    flipped.bounds = {10, 20, -5, 4};
    velvane::core::MaskLocationKey key(flipped);
    EXPECT_EQ(key.x, 5);
    EXPECT_EQ(key.y, 20);
    EXPECT_EQ(key.width, 5);
    EXPECT_EQ(key.height, 4);

    velvane::core::Mask positiveZero, negativeZero;
    positiveZero.bounds = {0.0, 0.1, 0.2, 0.3};
    negativeZero.bounds = {-0.0, 0.1, 0.2, 0.3};
    velvane::core::MaskLocationKey a(positiveZero), b(negativeZero);
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<velvane::core::MaskLocationKey>()(a), std::hash<velvane::core::MaskLocationKey>()(b));
}
