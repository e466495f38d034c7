#include <gtest/gtest.h>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/records/DocumentReview.h"
#include "ReviewTestSupport.h"

namespace velvane::core {
namespace {

using testing::makeMask;
using testing::nameMask;

Mask orgMask(const std::string& text, int64_t page = 0, double y = 0.3) {
    return makeMask(page, Rect{0.5, y, 0.2, 0.05}, PIIKind::organization, text);
}

TEST(ReviewGroups, GroupsFollowEntityCreationAndMaskOrder) {
    DocumentReview review({nameMask("王小明", 2), nameMask("李四", 0), nameMask("王小明", 3)}, {}, true);
    const auto groups = review.groups();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].canonical, "李四");
    EXPECT_EQ(groups[1].occurrences.size(), 2u);
    EXPECT_EQ(groups[1].occurrences[0].page, 2);
    EXPECT_EQ(groups[1].replacement, std::optional<std::string>("王○○②"));
}

TEST(ReviewGroups, OriginalTextsAreDistinctAndSorted) {
    ReviewGroup group;
    for (auto text : {std::optional<std::string>("B"), std::optional<std::string>("A"), std::optional<std::string>("B"),
                      std::optional<std::string>()})
        group.occurrences.push_back(makeMask(0, Rect{0.1, 0.1, 0.1, 0.1}, PIIKind::name, text));
    EXPECT_EQ(group.originalTexts(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(group.enabledCount(), 4);
}

TEST(ReviewGroups, BoundEntityShowsTheBindingDisplay) {
    DocumentReview review({nameMask("王小明")}, {}, true);
    review.projectBindings = std::map<UUID, ProjectBinding>{
        {review.entities[0].id, ProjectBinding{UUID::random(), "T", "王小明", "甲○①", false}}};
    EXPECT_EQ(review.groups()[0].replacement, std::optional<std::string>("甲○①"));
}

TEST(ReviewDecisions, LabelsAndSwitches) {
    DocumentReview review({nameMask("王小明", 0), orgMask("某某公司", 1)}, {}, true);
    const UUID person = review.masks[0].id, company = review.masks[1].id;
    EXPECT_EQ(review.decisionLabel(review.masks[0]), "待人工核對");

    EXPECT_TRUE(review.setMaskEnabled(person, true).empty());  // already on: no page, decision kept
    EXPECT_EQ(review.decisionLabel(review.masks[0]), "已手動指定遮蔽");
    EXPECT_EQ(review.setMaskEnabled(person, false), PageSet{0});
    EXPECT_EQ(review.decisionLabel(review.masks[0]), "已手動指定保留");
    EXPECT_TRUE(review.setMaskEnabled(UUID::random(), false).empty());

    review.inheritedDecisions = std::set<UUID>{company};
    EXPECT_EQ(review.decisionLabel(review.masks[1]), "沿用來源遮蔽決定");
    EXPECT_EQ(review.setMaskEnabled(company, true), PageSet{1});  // same value, but inherited → manual
    EXPECT_EQ(review.decisionLabel(review.masks[1]), "已手動指定遮蔽");
    EXPECT_FALSE(review.inheritedDecisions);
}

TEST(ReviewDecisions, GroupSwitchLimitedToPages) {
    DocumentReview review({nameMask("王小明", 1), nameMask("王小明", 2)}, {}, true);
    const UUID group = review.entities[0].id;
    EXPECT_EQ(review.setGroupEnabled(group, false, PageSet{2}), PageSet{2});
    EXPECT_TRUE(review.masks[0].enabled);
    EXPECT_FALSE(review.masks[1].enabled);
}

TEST(ReviewDecisions, AllowedOrganisationsSwitchOnlyUndecidedMasks) {
    DocumentReview review({orgMask("某某公司", 0), orgMask("某某公司", 1, 0.5), orgMask("其他公司", 2)}, {}, true);
    review.setMaskEnabled(review.masks[1].id, true);
    EXPECT_EQ(review.setAllowedOrganizations({"某某公司"}), PageSet{0});
    EXPECT_FALSE(review.masks[0].enabled);
    EXPECT_TRUE(review.masks[1].enabled);
    EXPECT_EQ(review.decisionLabel(review.masks[0]), "公開機構保留名單");
    EXPECT_EQ(review.setAllowedOrganizations({}), PageSet{0});
    EXPECT_TRUE(review.masks[0].enabled);
}

TEST(ReviewDecisions, EnableMasksOnPagesMakesInheritedDecisionsExplicit) {
    DocumentReview review({nameMask("王小明", 0), nameMask("李四", 1)}, {}, true);
    review.setMaskEnabled(review.masks[0].id, true);
    EXPECT_TRUE(review.enableMasks({0}).empty());
    review.inheritedDecisions = std::set<UUID>{review.masks[1].id};
    EXPECT_EQ(review.enableMasks({1}), PageSet{1});
    EXPECT_FALSE(review.inheritedDecisions);
    EXPECT_EQ(review.group(review.masks[1].id), std::optional<UUID>(review.entities[1].id));
}

TEST(ReviewPersons, BindingsChangePagesOnceAndSettleInheritedIdentities) {
    DocumentReview review({nameMask("王小明", 0), nameMask("李四", 1)}, {}, true);
    const UUID wang = review.entities[0].id;
    review.inheritedIdentityStates = std::map<UUID, InheritedIdentityState>{{wang, InheritedIdentityState::pending}};
    const UUID caseA = UUID::random(), caseB = UUID::random();
    const std::map<UUID, ProjectBinding> bindings{{wang, ProjectBinding{UUID::random(), "T1", "王小明", "王○○①", false}}};
    EXPECT_EQ(review.applyProjectBindings(caseA, bindings), PageSet{0});
    EXPECT_FALSE(review.inheritedIdentityStates);
    EXPECT_TRUE(review.applyProjectBindings(caseA, bindings).empty());
    EXPECT_EQ(review.applyProjectBindings(caseB, bindings), PageSet{0});  // another case: every bound page
}

TEST(ReviewPersons, UnconfirmedBindingsAndPendingLabels) {
    DocumentReview review({nameMask("王小明")}, {}, true);
    const UUID wang = review.entities[0].id, ghost = UUID::random();
    review.projectBindings = std::map<UUID, ProjectBinding>{{ghost, ProjectBinding{UUID::random(), "T", "X", "X", true}}};
    EXPECT_FALSE(review.hasUnconfirmedBindings());
    review.inheritedIdentityStates = std::map<UUID, InheritedIdentityState>{{wang, InheritedIdentityState::pending}};
    EXPECT_EQ(review.pendingIdentityLabel(wang), std::optional<std::string>("來源人物待指定"));
    (*review.projectBindings)[wang] = ProjectBinding{UUID::random(), "T", "王小明", "王○○①", true};
    EXPECT_TRUE(review.hasUnconfirmedBindings());
    EXPECT_EQ(review.pendingIdentityLabel(wang), std::optional<std::string>("同名人物待確認"));
}

TEST(ReviewPersons, RolesComeOnlyFromTheList) {
    DocumentReview review({nameMask("王小明"), orgMask("某某公司")}, {}, true);
    const UUID wang = review.entities[0].id, company = review.entities[1].id;
    review.setRole("證人", wang);
    EXPECT_EQ(review.groupRole(wang), std::optional<std::string>("證人"));
    review.setRole("", wang);
    EXPECT_FALSE(review.groupRole(wang));
    try {
        review.setRole("證人", company);
        FAIL();
    } catch (const RedactError& error) {
        EXPECT_EQ(error.description(), "找不到此人物。");
    }
    try {
        review.setRole("法官", UUID::random());  // checked before the person is looked up
        FAIL();
    } catch (const RedactError& error) {
        EXPECT_EQ(error.description(), "請選擇清單中的角色；不會自動推定訴訟身分。");
    }
}

TEST(ReviewPersons, MergeAndSplit) {
    DocumentReview review({nameMask("王小明", 0), nameMask("王曉明", 1), orgMask("某某公司", 2)}, {}, true);
    const UUID wang = review.entities[0].id, xiao = review.entities[1].id, company = review.entities[2].id;
    EXPECT_TRUE(review.mergePerson(wang, wang).empty());
    EXPECT_TRUE(review.mergePerson(wang, company).empty());
    EXPECT_EQ(review.mergePerson(xiao, wang), PageSet{1});
    EXPECT_EQ(review.masks[1].replacement, std::optional<std::string>("王○○①"));
    EXPECT_EQ(review.groups().size(), 2u);
    EXPECT_TRUE(review.mergePerson(xiao, wang).empty());  // xiao has no masks any more

    review.inheritedIdentityStates = std::map<UUID, InheritedIdentityState>{{wang, InheritedIdentityState::detached}};
    review.groupRoles = std::map<UUID, std::string>{{wang, "原告"}};
    EXPECT_EQ(review.splitOccurrence(review.masks[1].id), PageSet{1});
    const UUID split = *review.group(review.masks[1].id);
    EXPECT_NE(split, wang);
    EXPECT_FALSE(review.masks[1].replacement);  // detached: no number
    EXPECT_EQ(review.identityState(split), InheritedIdentityState::detached);
    EXPECT_EQ(review.groupRole(split), std::optional<std::string>("原告"));
    EXPECT_TRUE(review.splitOccurrence(review.masks[0].id).empty());  // the only occurrence left
}

TEST(ReviewPersons, CopiedIdentityDecisionsOfAPage) {
    DocumentReview review({nameMask("王小明", 0), nameMask("李四", 0, 0.5), nameMask("陳大文", 1)}, {}, true);
    EXPECT_FALSE(review.copiedIdentityDecisions(0));
    const UUID li = review.entities[1].id, chen = review.entities[2].id;
    review.inheritedIdentityStates = std::map<UUID, InheritedIdentityState>{
        {li, InheritedIdentityState::pending}, {chen, InheritedIdentityState::detached}};
    review.groupRoles = std::map<UUID, std::string>{{li, "被告"}};
    const auto decisions = review.copiedIdentityDecisions(0);
    ASSERT_TRUE(decisions);
    ASSERT_EQ(decisions->size(), 1u);
    EXPECT_EQ((*decisions)[0].groupKey, "entity:" + li.lowercaseString());
    EXPECT_EQ((*decisions)[0].state, "pending");
    EXPECT_EQ((*decisions)[0].role, "被告");
    EXPECT_FALSE((*decisions)[0].personId);
}

}  // namespace
}  // namespace velvane::core
