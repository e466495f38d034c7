#include <gtest/gtest.h>

#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/records/DocumentReview.h"
#include "ReviewTestSupport.h"

namespace velvane::core {
namespace {

const std::string fingerprint(64, 'a');

PageTransferSnapshot page(int64_t index, int64_t count, std::vector<PageTransferSnapshot::Mask> masks = {},
                          std::optional<std::vector<CopiedIdentityDecision>> decisions = std::nullopt) {
    return PageTransferSnapshot::make(fingerprint, count, index, "新工作.pdf", std::nullopt, std::string(64, 'b'),
                                      true, false, false, std::move(masks), {}, std::move(decisions), std::nullopt);
}

PageTransferSnapshot::Mask snapshotMask(const std::string& kind, std::optional<std::string> text,
                                        std::optional<std::string> entity = std::nullopt) {
    PageTransferSnapshot::Mask mask;
    mask.id = UUID::random().uuidString();
    mask.bounds = PageTransferBounds{0.1, 0.1, 0.2, 0.05};
    mask.kind = kind;
    mask.reason = "規則";
    mask.enabled = true;
    mask.padding = 1;
    mask.originalText = std::move(text);
    mask.entityId = std::move(entity);
    return mask;
}

void expectRefusal(const std::function<void()>& run, const std::string& message) {
    try {
        run();
        FAIL() << "no refusal, expected " << message;
    } catch (const RedactError& error) {
        EXPECT_EQ(error.description(), message);
    }
}

TEST(NewWorkRemapping, SinglePageWithoutMasks) {
    const auto review = DocumentReview::newWork({page(0, 1)}, nullptr, true, {}, std::nullopt);
    EXPECT_TRUE(review.masks.empty());
    EXPECT_TRUE(review.entities.empty());
    EXPECT_FALSE(review.inheritedDecisions);
    EXPECT_TRUE(review.groupRoles && review.groupRoles->empty());
    EXPECT_TRUE(review.projectBindings && review.projectBindings->empty());
    EXPECT_EQ(review.nextPersonNumber, 1);
    EXPECT_FALSE(review.readableScope);
}

TEST(NewWorkRemapping, MasksTravelWithInheritedDecisions) {
    const std::string entity = UUID::random().uuidString();
    auto first = snapshotMask("name", "王小明", entity);
    first.replacement = "王○○①";
    first.role = "原告";
    auto second = first;
    second.id = UUID::random().uuidString();
    second.enabled = false;
    auto manual = snapshotMask("manual", std::nullopt);
    const auto review = DocumentReview::newWork({page(0, 2, {first, manual}), page(1, 2, {second})}, nullptr, true,
                                                {"某公司"}, true);
    ASSERT_EQ(review.masks.size(), 3u);
    ASSERT_EQ(review.entities.size(), 2u);
    EXPECT_EQ(review.entities[0].inheritedReplacement, std::optional<std::string>("王○○①"));
    EXPECT_EQ(review.entities[1].canonical, "手動框選範圍");
    EXPECT_FALSE(review.entities[1].kind);  // "manual" is no kind
    EXPECT_EQ(review.entities[1].id, review.masks[1].id);
    EXPECT_EQ(review.masks[2].page, 1);
    EXPECT_EQ(review.explicitDecisions.at(review.masks[2].id), false);
    EXPECT_EQ(review.inheritedDecisions->size(), 3u);
    EXPECT_EQ(review.decisionLabel(review.masks[2]), "沿用來源保留決定");
    EXPECT_EQ(review.groupRoles->at(review.entities[0].id), "原告");
    EXPECT_EQ(review.reversibleOutput, std::optional<bool>(true));
}

TEST(NewWorkRemapping, RefusesInconsistentSources) {
    expectRefusal([] { DocumentReview::newWork({}, nullptr, true, {}, std::nullopt); },
                  "新工作頁面必須完整、連續且屬於相同文件。");
    expectRefusal([] { DocumentReview::newWork({page(1, 2), page(0, 2)}, nullptr, true, {}, std::nullopt); },
                  "新工作頁面必須完整、連續且屬於相同文件。");
    expectRefusal([] { DocumentReview::newWork({page(0, 3), page(1, 3)}, nullptr, true, {}, std::nullopt); },
                  "新工作頁面必須完整、連續且屬於相同文件。");

    auto badID = snapshotMask("name", "王小明");
    badID.id = "not-an-identifier";
    expectRefusal([&] { DocumentReview::newWork({page(0, 1, {badID})}, nullptr, true, {}, std::nullopt); },
                  "新工作必須先重映標記與人物識別。");
    const auto repeated = snapshotMask("phone", "0912345678");
    expectRefusal([&] { DocumentReview::newWork({page(0, 2, {repeated}), page(1, 2, {repeated})}, nullptr, true, {}, std::nullopt); },
                  "新工作必須先重映標記與人物識別。");

    const std::string entity = UUID::random().uuidString();
    auto plaintiff = snapshotMask("name", "王小明", entity);
    plaintiff.role = "原告";
    auto defendant = snapshotMask("name", "王小明", entity);
    defendant.role = "被告";
    expectRefusal([&] { DocumentReview::newWork({page(0, 2, {plaintiff}), page(1, 2, {defendant})}, nullptr, true, {}, std::nullopt); },
                  "同一人物的代號、角色或案件對應不一致，請先在來源確認。");

    auto judge = snapshotMask("name", "王小明");
    judge.role = "法官";
    expectRefusal([&] { DocumentReview::newWork({page(0, 1, {judge})}, nullptr, true, {}, std::nullopt); },
                  "請選擇清單中的角色；不會自動推定訴訟身分。");

    auto a = snapshotMask("name", "王小明");
    a.replacement = "王○○①";
    auto b = snapshotMask("name", "王曉明");
    b.replacement = "王○○①";
    expectRefusal([&] { DocumentReview::newWork({page(0, 1, {a, b})}, nullptr, true, {}, std::nullopt); },
                  "不同人物使用相同代號，請先在來源指定一致的人物與代號。");
    auto orgA = snapshotMask("organization", "甲公司");
    orgA.replacement = "〔已遮蔽〕";
    auto orgB = snapshotMask("organization", "乙公司");
    orgB.replacement = "〔已遮蔽〕";
    EXPECT_NO_THROW(DocumentReview::newWork({page(0, 1, {orgA, orgB})}, nullptr, true, {}, std::nullopt));

    auto bound = snapshotMask("name", "王小明");
    bound.projectPersonId = UUID::random().lowercaseString();
    expectRefusal([&] { DocumentReview::newWork({page(0, 1, {bound})}, nullptr, true, {}, std::nullopt); },
                  "新工作的人物對應不在目前案件內。");
}

TEST(NewWorkRemapping, CasePersonsBindAndCodesMustMatch) {
    CaseProject project;
    project.id = UUID::random();
    ProjectIdentity person;
    person.id = UUID::random();
    person.kind = PIIKind::name;
    person.canonical = "王小明";
    person.number = 1;
    person.token = "P001";
    project.identities.push_back(person);

    auto mask = snapshotMask("name", "王小明");
    mask.projectPersonId = person.id.lowercaseString();
    mask.replacement = "王○○①";
    const auto review = DocumentReview::newWork({page(0, 1, {mask})}, &project, true, {}, std::nullopt);
    EXPECT_EQ(review.projectID, std::optional<UUID>(project.id));
    const auto binding = review.binding(review.entities[0].id);
    ASSERT_TRUE(binding);
    EXPECT_EQ(binding->display, "王○○①");
    EXPECT_EQ(binding->token, "P001");

    mask.replacement = "王○○②";
    expectRefusal([&] { DocumentReview::newWork({page(0, 1, {mask})}, &project, true, {}, std::nullopt); },
                  "新工作代號與已確認案件人物不符。");
    mask.projectPersonId = person.id.uuidString();  // upper case never matches
    expectRefusal([&] { DocumentReview::newWork({page(0, 1, {mask})}, &project, true, {}, std::nullopt); },
                  "新工作的人物對應不在目前案件內。");
}

TEST(NewWorkRemapping, PendingDecisionGivesInheritedState) {
    auto mask = snapshotMask("name", "王小明");
    mask.role = "證人";
    const auto decision = testing::copiedDecision("mask:" + mask.id, "pending", "證人");
    const auto review = DocumentReview::newWork({page(0, 1, {mask}, std::vector{decision})}, nullptr, true, {}, std::nullopt);
    EXPECT_EQ(review.identityState(review.entities[0].id), InheritedIdentityState::pending);
    EXPECT_FALSE(review.binding(review.entities[0].id));
}

TEST(NewWorkRemapping, CancelledBeforeTheFirstPage) {
    std::stop_source source;
    source.request_stop();
    EXPECT_THROW(DocumentReview::newWork({page(0, 1)}, nullptr, true, {}, std::nullopt, source.get_token()),
                 OperationCancelled);
}

}  // namespace
}  // namespace velvane::core
