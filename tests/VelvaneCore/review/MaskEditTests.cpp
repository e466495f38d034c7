#include <gtest/gtest.h>

#include <algorithm>

#include "VelvaneCore/platform/CanonicalJSON.h"
#include "VelvaneCore/records/DocumentReview.h"
#include "ReviewTestSupport.h"

namespace velvane::core {
namespace {

using testing::makeMask;
using testing::nameMask;

DocumentReview sampleReview() {
    return DocumentReview({nameMask("王小明", 0), nameMask("李四", 1), makeMask(2, Rect{0.2, 0.2, 0.1, 0.1}, PIIKind::phone, "0912345678")},
                          {}, true);
}

TEST(ReviewSignature, IgnoresOrderAndStorageFieldsButNotDecisions) {
    DocumentReview review = sampleReview();
    const std::string signature = review.signature();
    EXPECT_EQ(signature.size(), 64u);

    DocumentReview reordered = review;
    std::reverse(reordered.masks.begin(), reordered.masks.end());
    std::reverse(reordered.entities.begin(), reordered.entities.end());
    reordered.storageToken = UUID::random();
    reordered.initializationID = UUID::random();
    reordered.reversibleOutput = true;
    reordered.groupRoles = std::map<UUID, std::string>{{review.entities[0].id, "原告"}};
    EXPECT_EQ(reordered.signature(), signature);

    DocumentReview decided = review;
    decided.setMaskEnabled(decided.masks[0].id, true);  // same enabled, new explicit decision
    EXPECT_NE(decided.signature(), signature);
    DocumentReview renumbered = review;
    renumbered.nextPersonNumber += 1;
    EXPECT_NE(renumbered.signature(), signature);

    DocumentReview broken = review;
    broken.masks[0].padding = std::numeric_limits<double>::infinity();
    EXPECT_THROW(broken.signature(), std::invalid_argument);
}

TEST(ReviewSignature, DecisionDigestAddsOutputModeAndRoles) {
    DocumentReview review = sampleReview();
    const std::string digest = review.decisionDigest();
    review.reversibleOutput = false;
    const std::string withMode = review.decisionDigest();
    EXPECT_NE(withMode, digest);
    review.groupRoles = std::map<UUID, std::string>{{review.entities[1].id, "被告"}, {review.entities[0].id, "原告"}};
    EXPECT_NE(review.decisionDigest(), withMode);
}

TEST(MaskEdits, ChangeThatTouchesNoDecisionRecordsNothing) {
    DocumentReview review = sampleReview();
    auto edit = review.recordMaskEdit([](DocumentReview& r) {
        r.masks[0].bounds.x += 0.01;
        r.masks[0].replacement = "別的";
    });
    EXPECT_FALSE(edit);
}

TEST(MaskEdits, BackwardsThenForwardsRestoresTheExactRecord) {
    DocumentReview review = sampleReview();
    review.inheritedDecisions = std::set<UUID>{review.masks[1].id};
    const Mask added = makeMask(3, Rect{0.4, 0.4, 0.1, 0.1}, PIIKind::email, "a@b.tw");
    const UUID removed = review.masks[2].id;
    auto edit = review.recordMaskEdit([&](DocumentReview& r) {
        r.setMaskEnabled(r.masks[0].id, false);
        r.setMaskEnabled(r.masks[1].id, false);
        r.add(added);
        std::erase_if(r.masks, [&](const Mask& m) { return m.id == removed; });
        r.membership.erase(removed);
    });
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->ids.size(), 4u);
    EXPECT_FALSE(edit->before.contains(added.id));
    EXPECT_FALSE(edit->after.contains(removed));
    EXPECT_EQ(edit->pages, (PageSet{0, 1, 2, 3}));
    const DocumentReview after = review;

    review.apply(*edit, MaskEdit::Direction::backwards);
    EXPECT_EQ(review.findMask(added.id), nullptr);
    EXPECT_FALSE(review.membership.contains(added.id));
    EXPECT_TRUE(review.findMask(removed));
    EXPECT_TRUE(review.masks[0].enabled);
    EXPECT_FALSE(review.explicitDecisions.contains(review.masks[0].id));
    EXPECT_TRUE(review.inheritedDecisions && review.inheritedDecisions->contains(review.masks[1].id));
    EXPECT_EQ(review.entities.size(), after.entities.size());  // the entity made for the added mask stays

    review.apply(*edit, MaskEdit::Direction::forwards);
    EXPECT_EQ(review, after);
    EXPECT_EQ(review.signature(), after.signature());
    review.apply(*edit, MaskEdit::Direction::forwards);  // twice in one direction changes nothing more
    EXPECT_EQ(review, after);
}

TEST(MaskEdits, UndoOfRemovalsAppendsInIdentifierOrder) {
    DocumentReview review = sampleReview();
    const UUID first = review.masks[0].id, second = review.masks[1].id;
    auto edit = review.recordMaskEdit([&](DocumentReview& r) {
        std::erase_if(r.masks, [&](const Mask& m) { return m.id == first || m.id == second; });
    });
    ASSERT_TRUE(edit);
    review.apply(*edit, MaskEdit::Direction::backwards);
    ASSERT_EQ(review.masks.size(), 3u);
    EXPECT_LT(review.masks[1].id, review.masks[2].id);
}

TEST(MaskEdits, EmptyInheritedSetAfterUndoIsAbsent) {
    DocumentReview review = sampleReview();
    const UUID id = review.masks[0].id;
    auto edit = review.recordMaskEdit([&](DocumentReview& r) { r.inheritedDecisions = std::set<UUID>{id}; });
    ASSERT_TRUE(edit);
    review.apply(*edit, MaskEdit::Direction::backwards);
    EXPECT_FALSE(review.inheritedDecisions);
}

TEST(MaskEdits, StoredFormRoundTripsAndIsChecked) {
    DocumentReview review = sampleReview();
    auto edit = review.recordMaskEdit([](DocumentReview& r) { r.setMaskEnabled(r.masks[0].id, false); });
    ASSERT_TRUE(edit);
    const auto stored = edit->toJSON();
    EXPECT_EQ(MaskEdit::fromJSON(CanonicalJSON::parse(CanonicalJSON::write(stored))), *edit);

    auto expectError = [](const nlohmann::json& value, const std::string& message) {
        try {
            MaskEdit::fromJSON(value);
            FAIL() << value.dump();
        } catch (const JSONFieldError& error) {
            EXPECT_EQ(std::string(error.what()), message) << value.dump();
        }
    };
    auto emptyIDs = stored;
    emptyIDs["ids"] = nlohmann::json::array();
    expectError(emptyIDs, "Invalid history edit");
    auto otherPages = stored;
    otherPages["pages"] = {5};
    expectError(otherPages, "Invalid history edit");
    auto noGroup = stored;
    noGroup["after"][0].erase("group");
    expectError(noGroup, "Invalid history edit");
    auto outside = stored;
    outside["after"][0]["mask"]["bounds"] = {{0.95, 0.1}, {0.1, 0.1}};
    expectError(outside, "Invalid history edit");
    auto negativePage = stored;
    negativePage["after"][0]["mask"]["page"] = -1;
    negativePage["before"][0]["mask"]["page"] = -1;
    negativePage["pages"] = {-1};
    expectError(negativePage, "Invalid history edit");
    auto duplicate = stored;
    duplicate["after"].push_back(duplicate["after"][0]);
    expectError(duplicate, "Duplicate history IDs");
    auto inheritedFalse = stored;
    inheritedFalse["after"][0]["inherited"] = false;
    EXPECT_FALSE(MaskEdit::fromJSON(inheritedFalse).after.begin()->second.inherited);
}

}  // namespace
}  // namespace velvane::core
