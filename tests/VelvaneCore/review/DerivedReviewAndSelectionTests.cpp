#include <gtest/gtest.h>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/records/DocumentReview.h"
#include "VelvaneCore/review/MaskSelection.h"
#include "ReviewTestSupport.h"

namespace velvane::core {
namespace {

using testing::makeMask;
using testing::nameMask;

Mask carriedSpan(std::optional<PIIKind> kind, const std::string& text) {
    return makeMask(0, Rect{0, 0, 0.5, 1}, kind, text);
}

TEST(DerivedReview, ManualBoxesBecomePersonsOfTheirText) {
    Mask manual = makeMask(0, Rect{0.1, 0.1, 0.3, 0.3}, std::nullopt, std::nullopt);
    Mask detected = nameMask("王小明", 0, 0.6);
    DocumentReview source({manual, detected}, {}, true);
    source.projectID = UUID::random();
    int storeCalls = 0;
    auto store = [&](const std::string& text, const UUID&) {
        ++storeCalls;
        return ProjectBinding{UUID::random(), "T", text, "甲○①", false};
    };
    const std::vector<DocumentReview::CarryingPair> pairs = {
        {manual.id, carriedSpan(std::nullopt, "陳大文")},
        {manual.id, carriedSpan(std::nullopt, "陳大文")},
        {detected.id, carriedSpan(PIIKind::name, "王小明")},
    };
    const auto derived = source.derivedReview(pairs, store, true);
    const UUID derivedID = DocumentReview::derivedManualIdentifier(manual.id, "陳大文");
    EXPECT_EQ(derived.masks.size(), 3u);
    EXPECT_EQ(derived.group(pairs[0].carried.id), std::optional<UUID>(derivedID));
    EXPECT_EQ(derived.group(pairs[1].carried.id), std::optional<UUID>(derivedID));
    EXPECT_EQ(derived.group(pairs[2].carried.id), source.group(detected.id));
    EXPECT_EQ(derived.entities.size(), source.entities.size() + 1);
    EXPECT_EQ(storeCalls, 2);
    EXPECT_TRUE(derived.projectBindings->contains(derivedID));
    EXPECT_NE(DocumentReview::derivedManualIdentifier(UUID::random(), "陳大文"), derivedID);

    EXPECT_EQ(source.derivedReview(pairs, store, false).projectBindings, source.projectBindings);
    EXPECT_EQ(storeCalls, 2);
}

TEST(DerivedReview, IdentifierIsTheSameEverywhere) {
    // SHA-256 of "pdf-manual-text-v1\0<lower-case id>\0陳大文", first 16 bytes.
    const UUID box = *UUID::parse("12345678-9ABC-4DEF-8123-456789ABCDEF");
    EXPECT_EQ(DocumentReview::derivedManualIdentifier(box, "陳大文").uuidString(), "F5C66523-12FC-C1AE-7482-883D8FF718E6");
}

TEST(DerivedReview, RefusesIncompleteOrConflictingPairs) {
    Mask manual = makeMask(0, Rect{0.1, 0.1, 0.3, 0.3}, std::nullopt, std::nullopt);
    DocumentReview source({manual}, {}, true);
    auto store = [](const std::string&, const UUID&) { return ProjectBinding{}; };
    auto expect = [&](const std::vector<DocumentReview::CarryingPair>& pairs, const std::string& message) {
        try {
            source.derivedReview(pairs, store, false);
            FAIL();
        } catch (const RedactError& error) {
            EXPECT_EQ(error.description(), message);
        }
    };
    expect({{UUID::random(), carriedSpan(std::nullopt, "甲")}}, "表格遮蔽人物對應不完整。");
    const Mask span = carriedSpan(std::nullopt, "甲");
    expect({{manual.id, span}, {manual.id, span}}, "表格遮蔽人物對應不完整。");
    expect({{manual.id, carriedSpan(PIIKind::name, "甲")}}, "手動畫框沒有可對應的文字。");
    expect({{manual.id, carriedSpan(std::nullopt, "")}}, "手動畫框沒有可對應的文字。");
    DocumentReview conflicting = source;
    conflicting.entities.push_back(
        DocumentReview::Entity{DocumentReview::derivedManualIdentifier(manual.id, "甲"), PIIKind::name, "甲", {}, {}});
    try {
        conflicting.derivedReview({{manual.id, carriedSpan(std::nullopt, "甲")}}, store, false);
        FAIL();
    } catch (const RedactError& error) {
        EXPECT_EQ(error.description(), "手動畫框對照衝突。");
    }
    const auto empty = source.derivedReview({}, store, false);
    EXPECT_TRUE(empty.masks.empty());
    EXPECT_EQ(empty.entities, source.entities);
}

TEST(MaskSelectionInside, OnlyWhollyContainedEnabledMasks) {
    const Mask exact = makeMask(0, Rect{0.2, 0.2, 0.2, 0.2}, PIIKind::name, "甲");
    const Mask sticking = makeMask(0, Rect{0.2, 0.2, 0.2000001, 0.2}, PIIKind::name, "乙");
    const Mask off = makeMask(0, Rect{0.25, 0.25, 0.05, 0.05}, PIIKind::name, "丙", false);
    const std::vector<Mask> masks{exact, sticking, off};
    EXPECT_EQ(MaskSelection::masksInside(masks, Rect{0.2, 0.2, 0.2, 0.2}), std::set<UUID>{exact.id});
    EXPECT_TRUE(MaskSelection::masksInside(masks, Rect{-0.01, 0.1, 0.8, 0.8}).empty());
}

TEST(MaskSelectionClick, ToleranceAndCycling) {
    const Mask kinded = makeMask(0, Rect{0.5, 0.5, 0.1, 0.1}, PIIKind::name, "甲");
    Mask plain = makeMask(0, Rect{0.1, 0.1, 0.1, 0.1}, std::nullopt, std::nullopt);
    plain.padding = 0;
    Mask kindedZero = kinded;
    kindedZero.padding = 0;
    const std::vector<Mask> masks{kindedZero, plain};
    EXPECT_EQ(MaskSelection::maskAt(0.4971, 0.55, masks, {}, 1000, 800), std::optional<UUID>(kinded.id));
    EXPECT_FALSE(MaskSelection::maskAt(0.4969, 0.55, masks, {}, 1000, 800));
    EXPECT_EQ(MaskSelection::maskAt(0.55, 0.4963, masks, {}, 1000, 800), std::optional<UUID>(kinded.id));
    EXPECT_FALSE(MaskSelection::maskAt(0.0999, 0.15, masks, {}, 1000, 800));
    EXPECT_FALSE(MaskSelection::maskAt(1.0, 0.5, masks, {}, 1000, 800));
    EXPECT_FALSE(MaskSelection::maskAt(0.55, 0.55, masks, {}, 0, 800));

    const Mask small = makeMask(0, Rect{0.3, 0.3, 0.05, 0.05}, PIIKind::name, "小");
    const Mask large = makeMask(0, Rect{0.25, 0.25, 0.2, 0.2}, PIIKind::name, "大");
    const Mask twin = makeMask(0, Rect{0.29, 0.29, 0.05, 0.05}, PIIKind::name, "同");
    const std::vector<Mask> stack{large, small};
    EXPECT_EQ(MaskSelection::maskAt(0.32, 0.32, stack, {}, 1000, 1000), std::optional<UUID>(small.id));
    EXPECT_EQ(MaskSelection::maskAt(0.32, 0.32, stack, small.id, 1000, 1000), std::optional<UUID>(large.id));
    EXPECT_EQ(MaskSelection::maskAt(0.32, 0.32, stack, large.id, 1000, 1000), std::optional<UUID>(small.id));
    EXPECT_EQ(MaskSelection::maskAt(0.32, 0.32, stack, UUID::random(), 1000, 1000), std::optional<UUID>(small.id));
    const std::vector<Mask> equal{twin, small};
    EXPECT_EQ(MaskSelection::maskAt(0.32, 0.32, equal, {}, 1000, 1000), std::optional<UUID>(twin.id));
    const std::vector<Mask> disabled{makeMask(0, Rect{0.3, 0.3, 0.05, 0.05}, PIIKind::name, "關", false)};
    EXPECT_FALSE(MaskSelection::maskAt(0.32, 0.32, disabled, {}, 1000, 1000));
}

}  // namespace
}  // namespace velvane::core
