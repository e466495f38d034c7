#include <gtest/gtest.h>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/CanonicalJSON.h"
#include "VelvaneCore/records/DocumentReview.h"
#include "ReviewTestSupport.h"

namespace velvane::core {
namespace {

using testing::makeMask;
using testing::nameMask;
using testing::uuid;

TEST(DocumentReviewRecord, NewReviewHasOnlyItsDefaults) {
    DocumentReview review({}, {}, true);
    EXPECT_EQ(review.nextPersonNumber, 1);
    ASSERT_TRUE(review.readableScope);
    EXPECT_EQ(review.readableScope->size(), 36u);
    EXPECT_EQ(*review.readableScope, unicode::uppercased(*review.readableScope));
    const auto stored = review.toJSON();
    for (const char* absent : {"reversibleOutput", "initializationID", "storageToken", "inheritedDecisions",
                               "groupRoles", "projectID", "projectBindings", "inheritedIdentityStates"})
        EXPECT_FALSE(stored.contains(absent)) << absent;
    EXPECT_EQ(stored.at("retainNameEnding"), true);
}

struct LabelCase {
    const char* canonical;
    int64_t number;
    const char* label;
};

class ReadableLabels : public ::testing::TestWithParam<LabelCase> {};

TEST_P(ReadableLabels, MaskSurnameAndMarkNumber) {
    DocumentReview::Entity entity{UUID::random(), PIIKind::name, GetParam().canonical, GetParam().number, std::nullopt};
    EXPECT_EQ(entity.readableLabel(), std::optional<std::string>(GetParam().label));
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadableLabels,
                         ::testing::Values(LabelCase{"王小明", 1, "王○○①"}, LabelCase{"李四", 2, "李○②"},
                                           LabelCase{"歐陽小明", 3, "歐陽○○③"}, LabelCase{"司馬光", 21, "司馬○〔21〕"},
                                           LabelCase{"歐陽", 4, "歐○④"}, LabelCase{"王", 20, "王○⑳"},
                                           LabelCase{"陳大文", 10, "陳○○⑩"}));

TEST(DocumentReviewRecord, LabelOfInheritedReplacementAndOfUnnumberedEntity) {
    DocumentReview::Entity inherited{UUID::random(), PIIKind::name, "王小明", 1, std::string("甲○①")};
    EXPECT_EQ(inherited.readableLabel(), std::optional<std::string>("甲○①"));
    DocumentReview::Entity organisation{UUID::random(), PIIKind::organization, "某某公司", std::nullopt, std::nullopt};
    EXPECT_FALSE(organisation.readableLabel());
}

TEST(DocumentReviewRecord, SamePersonOnTwoPagesJoinsOneEntity) {
    DocumentReview review({nameMask("王小明", 1), nameMask("王小明", 0)}, {}, true);
    ASSERT_EQ(review.entities.size(), 1u);
    for (const auto& mask : review.masks) EXPECT_EQ(mask.replacement, std::optional<std::string>("王○○①"));
    EXPECT_EQ(review.nextPersonNumber, 2);
}

TEST(DocumentReviewRecord, PersonsAreNumberedInMaskOrder) {
    DocumentReview review({nameMask("李四", 0, 0.5), nameMask("王小明", 0, 0.1)}, {}, true);
    EXPECT_EQ(review.masks[0].originalText, std::optional<std::string>("王小明"));
    EXPECT_EQ(review.masks[0].replacement, std::optional<std::string>("王○○①"));
    EXPECT_EQ(review.masks[1].replacement, std::optional<std::string>("李○②"));
}

TEST(DocumentReviewRecord, SameTextUnderTwoKindsMakesTwoEntities) {
    DocumentReview review({nameMask("王小明"), makeMask(0, Rect{0.3, 0.3, 0.1, 0.1}, PIIKind::organization, "王小明")},
                          {}, true);
    ASSERT_EQ(review.entities.size(), 2u);
    EXPECT_FALSE(review.entities[1].number);
    EXPECT_FALSE(review.masks[1].replacement);
}

TEST(DocumentReviewRecord, ManualBoxAlwaysGetsItsOwnEntity) {
    DocumentReview review({}, {}, true);
    review.add(makeMask(0, Rect{0.1, 0.1, 0.1, 0.1}, PIIKind::name, std::nullopt));
    review.add(makeMask(0, Rect{0.2, 0.2, 0.1, 0.1}, PIIKind::name, std::nullopt));
    ASSERT_EQ(review.entities.size(), 2u);
    EXPECT_EQ(review.entities[0].canonical, "手動框選範圍");
    EXPECT_EQ(review.masks[0].replacement->rfind("手", 0), 0u);
    EXPECT_NE(review.masks[0].replacement, review.masks[1].replacement);
}

TEST(DocumentReviewRecord, NumberWhoseLabelIsTakenIsSkippedForGood) {
    DocumentReview review({}, {}, true);
    Mask carried = nameMask("王小明");
    review.add(carried);
    review.masks[0].replacement = "王○○①";  // as if carried over from a source document
    review.entities.clear();
    review.membership.clear();
    review.nextPersonNumber = 1;
    review.add(nameMask("王小明", 1));
    EXPECT_EQ(review.masks[1].replacement, std::optional<std::string>("王○○②"));
    EXPECT_EQ(review.nextPersonNumber, 3);
}

TEST(DocumentReviewRecord, PersonMergedAwayIsNotMatchedAgain) {
    DocumentReview review({nameMask("王小明", 0), nameMask("李四", 1)}, {}, true);
    const UUID wang = review.entities[0].id, li = review.entities[1].id;
    review.mergePerson(wang, li);
    review.add(nameMask("王小明", 2));
    ASSERT_EQ(review.entities.size(), 3u);
    EXPECT_EQ(review.masks.back().replacement, std::optional<std::string>("王○○③"));
}

TEST(DocumentReviewRecord, SwitchedOffAndAllowedOrganisationMasks) {
    DocumentReview review({}, {"臺北地方法院"}, true);
    Mask off = nameMask("王小明");
    off.enabled = false;
    review.add(off);
    EXPECT_EQ(review.explicitDecisions.at(off.id), false);
    EXPECT_FALSE(review.masks[0].enabled);
    Mask court = makeMask(0, Rect{0.5, 0.5, 0.1, 0.1}, PIIKind::organization, "臺北地方法院");
    review.add(court);
    EXPECT_FALSE(review.masks[1].enabled);
    EXPECT_FALSE(review.explicitDecisions.contains(court.id));
}

TEST(DocumentReviewRecord, AmbiguousInheritedPersonIsMarkedPending) {
    DocumentReview review({}, {}, true);
    review.add(nameMask("王小明", 0));
    review.add(nameMask("李四", 1));
    // Two in-use entities that share kind and text, one of them inherited.
    review.entities[1].canonical = "王小明";
    review.inheritedIdentityStates = std::map<UUID, InheritedIdentityState>{{review.entities[0].id, InheritedIdentityState::detached}};
    review.add(nameMask("王小明", 2));
    ASSERT_EQ(review.entities.size(), 3u);
    EXPECT_EQ(review.identityState(review.entities[2].id), InheritedIdentityState::pending);
}

TEST(DocumentReviewRecord, MergeRetriedMasksChecksEveryMaskFirst) {
    DocumentReview review({nameMask("王小明", 2)}, {}, true);
    const auto before = review;
    for (Mask bad : {makeMask(3, Rect{0.1, 0.1, 0.1, 0.1}, PIIKind::phone, "1"),
                     makeMask(2, Rect{0.1, 0.1, 0, 0.1}, PIIKind::phone, "1"),
                     makeMask(2, Rect{0.95, 0.1, 0.1, 0.1}, PIIKind::phone, "1")}) {
        try {
            review.mergeRetriedMasks({makeMask(2, Rect{0.5, 0.5, 0.1, 0.1}, PIIKind::phone, "2"), bad}, 2);
            FAIL();
        } catch (const RedactError& error) {
            EXPECT_EQ(error.description(), "重試遮蔽結果的頁碼或位置不符。");
        }
        EXPECT_EQ(review, before);
    }
    Mask negativePadding = makeMask(2, Rect{0.5, 0.5, 0.1, 0.1}, PIIKind::phone, "2");
    negativePadding.padding = -1;
    EXPECT_THROW(review.mergeRetriedMasks({negativePadding}, 2), RedactError);
    Mask edge = makeMask(2, Rect{0.9, 0.9, 0.1, 0.1}, PIIKind::phone, "2");
    edge.padding = -0.0;
    review.mergeRetriedMasks({edge}, 2);
    EXPECT_EQ(review.masks.size(), 2u);
}

TEST(DocumentReviewRecord, MergeRetriedMasksDropsRepeats) {
    Mask existing = nameMask("王小明", 0, 0.1);
    DocumentReview review({existing}, {}, true);
    const Rect box = review.masks[0].bounds;
    Mask same = makeMask(0, box, PIIKind::name, "別人");
    Mask overlappingSameText = makeMask(0, Rect{box.x + 0.01, box.y, box.width, box.height}, PIIKind::name, "王小明");
    Mask overlappingOtherText = makeMask(0, Rect{box.x + 0.01, box.y, box.width, box.height}, PIIKind::name, "王大明");
    review.mergeRetriedMasks({same, overlappingSameText, overlappingOtherText}, 0);
    ASSERT_EQ(review.masks.size(), 2u);
    EXPECT_EQ(review.masks[1].originalText, std::optional<std::string>("王大明"));
    // Once the user decided on the existing mask, any big overlap is dropped.
    review.setMaskEnabled(review.masks[0].id, true);
    review.mergeRetriedMasks({makeMask(0, Rect{box.x, box.y + 0.001, box.width, box.height}, PIIKind::phone, "1")}, 0);
    EXPECT_EQ(review.masks.size(), 2u);
}

TEST(DocumentReviewRecord, NameFormatOnlyBeforeTheFirstMask) {
    DocumentReview review({}, {}, true);
    review.setRetainNameEnding(false);
    EXPECT_EQ(review.retainNameEnding, std::optional<bool>(false));
    review.add(nameMask("王小明"));
    try {
        review.setRetainNameEnding(true);
        FAIL();
    } catch (const RedactError& error) {
        EXPECT_EQ(error.description(), "已有辨識結果，為避免改變已配置代號，請在新工作開始前選擇姓名格式。");
    }
    DocumentReview old;
    try {
        old.setRetainNameEnding(true);
        FAIL();
    } catch (const RedactError& error) {
        EXPECT_EQ(error.description(), "舊工作保留原有代號；請以新工作選擇短代號。");
    }
}

// A stored review written by another program: read, write again and compare the bytes.
constexpr const char* goldenReview =
    R"({"allowedOrganizations":["臺北地方法院"],"entities":[{"canonical":"王小明","id":"11111111-1111-4111-8111-111111111111","kind":"name","number":1},)"
    R"({"canonical":"手動框選範圍","id":"22222222-2222-4222-8222-222222222222"}],"explicitDecisions":["AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA",false],)"
    R"("groupRoles":["11111111-1111-4111-8111-111111111111","證人"],"inheritedDecisions":["BBBBBBBB-BBBB-4BBB-8BBB-BBBBBBBBBBBB"],)"
    R"("inheritedIdentityStates":["11111111-1111-4111-8111-111111111111","pending"],)"
    R"("masks":[{"bounds":[[0.1,0.2],[0.3,0.05]],"enabled":false,"id":"AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA","kind":"name","originalText":"王小明","padding":1,"page":0,"reason":"規則：姓名\/測試","replacement":"王○○①"},)"
    R"({"bounds":[[0.5,0.5],[0.25,0.125]],"enabled":true,"id":"BBBBBBBB-BBBB-4BBB-8BBB-BBBBBBBBBBBB","padding":0,"page":1,"reason":"手動"}],)"
    R"("membership":["AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA","11111111-1111-4111-8111-111111111111","BBBBBBBB-BBBB-4BBB-8BBB-BBBBBBBBBBBB","22222222-2222-4222-8222-222222222222"],)"
    R"("nextPersonNumber":2,"projectBindings":["11111111-1111-4111-8111-111111111111",{"display":"王○○①","identity":"33333333-3333-4333-8333-333333333333","needsConfirmation":true,"original":"王小明","token":"P-1"}],)"
    R"("projectID":"44444444-4444-4444-8444-444444444444","readableScope":"55555555-5555-4555-8555-555555555555","retainNameEnding":true,"reversibleOutput":true,)"
    R"("storageToken":"66666666-6666-4666-8666-666666666666"})";

// The SHA-256 of the signature document of the golden review, computed outside this code base.
constexpr const char* goldenSignature = "f12cffdda72f146cc84c4bc1f65571814c25fae8a90b901668ffbcdcd521a850";

TEST(DocumentReviewStoredForm, GoldenReviewRoundTripsByteForByte) {
    const auto review = DocumentReview::fromJSON(CanonicalJSON::parse(goldenReview));
    EXPECT_EQ(CanonicalJSON::write(review.toJSON()), goldenReview);
    EXPECT_EQ(review.projectBindings->at(uuid("11111111-1111-4111-8111-111111111111")).display, "王○○①");
    EXPECT_EQ(DocumentReview::fromJSON(review.toJSON()), review);
}

TEST(DocumentReviewStoredForm, GoldenSignatureIsStableAcrossPrograms) {
    const auto review = DocumentReview::fromJSON(CanonicalJSON::parse(goldenReview));
    EXPECT_EQ(review.signature(), goldenSignature);
}

TEST(DocumentReviewStoredForm, LowerCaseIdentifiersAndNullOptionalsRead) {
    auto value = CanonicalJSON::parse(goldenReview);
    value["projectID"] = "44444444-4444-4444-8444-444444444444";
    value["storageToken"] = nullptr;
    value["masks"][0]["id"] = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
    const auto review = DocumentReview::fromJSON(value);
    EXPECT_FALSE(review.storageToken);
    EXPECT_EQ(review.masks[0].id, uuid("AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA"));
}

TEST(DocumentReviewStoredForm, ReadingRefusesMissingOrMistypedRequiredKeys) {
    const auto golden = CanonicalJSON::parse(goldenReview);
    for (const char* key : {"masks", "allowedOrganizations", "entities", "membership", "explicitDecisions", "nextPersonNumber"}) {
        auto value = golden;
        value.erase(key);
        EXPECT_THROW(DocumentReview::fromJSON(value), JSONFieldError) << key;
        value[key] = "x";
        EXPECT_THROW(DocumentReview::fromJSON(value), JSONFieldError) << key;
    }
    auto badState = golden;
    badState["inheritedIdentityStates"][1] = "open";
    EXPECT_THROW(DocumentReview::fromJSON(badState), JSONFieldError);
    auto badID = golden;
    badID["membership"][0] = "not-an-id";
    EXPECT_THROW(DocumentReview::fromJSON(badID), JSONFieldError);
    auto oddPairs = golden;
    oddPairs["membership"].erase(3);
    EXPECT_THROW(DocumentReview::fromJSON(oddPairs), JSONFieldError);
}

}  // namespace
}  // namespace velvane::core
