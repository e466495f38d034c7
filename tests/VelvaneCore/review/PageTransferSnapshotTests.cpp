#include <gtest/gtest.h>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/records/CopiedIdentityService.h"
#include "VelvaneCore/records/PageTransferSnapshot.h"
#include "VelvaneCore/platform/CanonicalJSON.h"
#include "ReviewTestSupport.h"

namespace velvane::core {
namespace {

using testing::copiedDecision;

PageTransferSnapshot::Mask nameMask(const std::string& id, std::optional<std::string> entity = std::nullopt) {
    PageTransferSnapshot::Mask mask;
    mask.id = id;
    mask.bounds = PageTransferBounds{0.5, 0.1, 0.5, 0.1};
    mask.kind = "name";
    mask.reason = "";
    mask.padding = 1;
    mask.originalText = "王小明";
    mask.entityId = std::move(entity);
    return mask;
}

PageTransferSnapshot snapshot(std::vector<PageTransferSnapshot::Mask> masks = {},
                              std::optional<std::vector<CopiedIdentityDecision>> decisions = std::nullopt,
                              std::optional<std::vector<PageTransferTextLine>> lines = std::nullopt) {
    return PageTransferSnapshot::make(std::string(64, 'a'), 3, 1, "來源.pdf", std::nullopt, std::string(64, 'b'), true,
                                      false, false, std::move(masks), {}, std::move(decisions), std::move(lines));
}

std::string refusal(const std::function<void()>& run) {
    try {
        run();
    } catch (const RedactError& error) {
        return error.description();
    }
    return "";
}

TEST(PageTransferSnapshot, VersionFollowsTheOptionalLists) {
    EXPECT_EQ(snapshot({}, std::vector<CopiedIdentityDecision>{}).version, 1);
    EXPECT_FALSE(snapshot({}, std::vector<CopiedIdentityDecision>{}).identityDecisions);
    auto withLines = snapshot({}, std::nullopt, std::vector<PageTransferTextLine>{});
    EXPECT_EQ(withLines.version, 3);
    EXPECT_NO_THROW(withLines.validate());

    auto decoded = snapshot();
    decoded.version = 2;
    decoded.identityDecisions = std::vector<CopiedIdentityDecision>{};
    EXPECT_EQ(refusal([&] { decoded.validate(); }), "複製頁面的快照格式無效。");
    decoded.version = 1;
    EXPECT_EQ(refusal([&] { decoded.validate(); }), "複製頁面的快照格式無效。");
}

TEST(PageTransferSnapshot, FormatChecks) {
    auto s = snapshot();
    s.sourceFingerprint[3] = 'A';
    EXPECT_EQ(refusal([&] { s.validate(); }), "複製頁面的快照格式無效。");
    s = snapshot();
    s.sourcePage = 3;
    EXPECT_EQ(refusal([&] { s.validate(); }), "複製頁面的快照格式無效。");
    s = snapshot();
    s.sourceName = "來源\t.pdf";
    EXPECT_EQ(refusal([&] { s.validate(); }), "複製頁面的快照格式無效。");
    s = snapshot();
    s.projectId = UUID::random().uuidString();
    EXPECT_EQ(refusal([&] { s.validate(); }), "複製頁面的快照格式無效。");

    auto edge = nameMask("m1");
    edge.bounds.width = 0.50001;
    EXPECT_NO_THROW(snapshot({edge}).validate());
    edge.bounds.width = 0.50002;
    EXPECT_EQ(refusal([&] { snapshot({edge}).validate(); }), "複製頁面的標記或審查狀態無效。");
    EXPECT_EQ(refusal([&] { snapshot({nameMask("m1"), nameMask("m1")}).validate(); }), "複製頁面的標記或審查狀態無效。");
    auto empty = nameMask("m1");
    empty.entityId = "";
    EXPECT_EQ(refusal([&] { snapshot({empty}).validate(); }), "複製頁面的標記或審查狀態無效。");
}

TEST(PageTransferSnapshot, CaseOfThePage) {
    auto s = snapshot();
    const UUID project = UUID::random();
    EXPECT_NO_THROW(s.requireTargetProject(std::nullopt));
    s.projectId = project.lowercaseString();
    EXPECT_NO_THROW(s.requireTargetProject(project.uuidString()));
    const std::string other = "此頁屬於另一案件，請先確認跨案匯入並重新辨識，不能沿用人物對應。";
    EXPECT_EQ(refusal([&] { s.requireTargetProject(std::nullopt); }), other);
    EXPECT_EQ(refusal([&] { s.requireTargetProject(UUID::random().uuidString()); }), other);
}

TEST(PageTransferSnapshot, JSONRoundTripLeavesAbsentKeysOut) {
    auto s = snapshot({nameMask("m1", "E1")}, std::vector<CopiedIdentityDecision>{copiedDecision("entity:E1", "pending", "")});
    const auto stored = s.toJSON();
    EXPECT_FALSE(stored.contains("projectId"));
    EXPECT_FALSE(stored.contains("textLines"));
    EXPECT_EQ(PageTransferSnapshot::fromJSON(CanonicalJSON::parse(CanonicalJSON::write(stored))), s);
}

TEST(CopiedIdentityDecisions, AgreeWithTheMasks) {
    auto bound = nameMask("m1", "E1");
    bound.replacement = "王○○①";
    const std::vector<PageTransferSnapshot::Mask> masks{bound, nameMask("m2")};
    auto check = [&](std::vector<CopiedIdentityDecision> decisions) {
        return refusal([&] { CopiedIdentityService::validate(std::optional(decisions), masks); });
    };
    EXPECT_EQ(check({copiedDecision("entity:E1", "pending", "")}), "");
    EXPECT_EQ(check({copiedDecision("mask:m9", "pending", "")}), "貼入頁人物群組或指定狀態無效。");
    EXPECT_EQ(check({copiedDecision("mask:m9", "pending", "法官")}), "請選擇清單中的角色；不會自動推定訴訟身分。");
    EXPECT_EQ(check({copiedDecision("entity:E1", "pending", ""), copiedDecision("entity:E1", "detached", "")}),
              "貼入頁人物對應重複或過多。");
    EXPECT_EQ(check({copiedDecision("entity:E1", "detached", "")}), "解除人物關係後仍有案件資料或代號。");
    EXPECT_EQ(check({copiedDecision("mask:m2", "pending", "原告")}), "貼入頁人物角色與標記不一致。");
    CopiedIdentityDecision project{"entity:E1", "project", "", UUID::random().lowercaseString(),
                                   UUID::random().uuidString(), "T", "王小明", "王○○①"};
    EXPECT_EQ(check({project}), "貼入頁案件人物或顯示代號不一致。");
}

TEST(CopiedIdentityDecisions, AgreeWithTheCase) {
    CaseProject project;
    project.id = UUID::random();
    ProjectIdentity person;
    person.id = UUID::random();
    person.kind = PIIKind::name;
    person.canonical = "王小明";
    person.number = 1;
    person.token = "T";
    project.identities.push_back(person);
    CopiedIdentityDecision decision{"entity:E1", "project", "", project.id.lowercaseString(),
                                    person.id.lowercaseString(), "T", "王小明", "王○○①"};
    const std::vector<CopiedIdentityDecision> decisions{decision};
    EXPECT_NO_THROW(CopiedIdentityService::validate(std::optional(decisions), &project));
    EXPECT_THROW(CopiedIdentityService::validate(std::optional(decisions), nullptr), RedactError);
    project.identities[0].number = 2;  // the readable code changed
    EXPECT_THROW(CopiedIdentityService::validate(std::optional(decisions), &project), RedactError);
    const std::vector<CopiedIdentityDecision> pending{copiedDecision("entity:E1", "pending", "")};
    EXPECT_NO_THROW(CopiedIdentityService::validate(std::optional(pending), nullptr));
}

}  // namespace
}  // namespace velvane::core
