#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "Velvane/review/IdentityAssignmentSheet.h"
#include "Velvane/review/MergePeopleSheet.h"
#include "Velvane/review/PublicOrganizationsSheet.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/review/AllowedOrganizationList.h"
#include "tests/Velvane/review/QtTestSupport.h"
#include "tests/Velvane/review/ReviewRulesFixture.h"

namespace velvane::app {
namespace {

using core::PIIKind;
using core::UUID;

class Sheets : public ::testing::Test {
protected:
    void SetUp() override { testsupport::application(); }
};

core::ProjectIdentity identity(std::optional<PIIKind> kind, std::string canonical, int64_t number,
                               std::optional<std::string> role = std::nullopt) {
    core::ProjectIdentity i;
    i.id = UUID::random();
    i.kind = kind;
    i.canonical = std::move(canonical);
    i.number = number;
    i.token = "P" + std::to_string(number);
    i.role = std::move(role);
    return i;
}

PersonAssignment assignment() {
    core::CaseProject project;
    project.id = UUID::random();
    project.name = "王某侵權案";
    project.identities = {identity(PIIKind::name, "王小明", 1, "原告"), identity(PIIKind::organization, "士林地方法院", 2),
                          identity(std::nullopt, "框", 3), identity(PIIKind::name, "林大同", 4)};
    return PersonAssignment(UUID::random(), project, "signature", UUID::random(), "林大同", {});
}

std::vector<QString> items(QComboBox* box) {
    std::vector<QString> result;
    for (int i = 0; i < box->count(); ++i) result.push_back(box->itemText(i));
    return result;
}

TEST_F(Sheets, AssignmentSheetOffersPersonsAndAppliesOnce) {
    std::vector<std::optional<UUID>> calls;
    PersonAssignment options = assignment();
    IdentityAssignmentSheet sheet(options, [&](const std::optional<UUID>& id) { calls.push_back(id); });
    sheet.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    auto entries = items(sheet.picker());
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries.front(), "請選擇");
    EXPECT_TRUE(entries[1].startsWith("王小明 → ") && entries[1].endsWith(" · 原告"));
    EXPECT_TRUE(entries[2].startsWith("林大同 → ") && !entries[2].contains(" · "));
    EXPECT_EQ(entries.back(), "另列為不同人物");

    // No choice: the button is disabled and Return does nothing.
    EXPECT_FALSE(sheet.applyButton()->isEnabled());
    QTest::keyClick(&sheet, Qt::Key_Return);
    QTest::qWait(10);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(sheet.isVisible());

    sheet.picker()->setCurrentIndex(2);
    testsupport::screenshot(sheet, "assignment.png");
    sheet.applyButton()->click();
    sheet.applyButton()->click();
    QTest::keyClick(&sheet, Qt::Key_Return);
    EXPECT_TRUE(sheet.saving());
    sheet.reject();  // Escape while saving
    EXPECT_TRUE(sheet.isVisible());
    QTest::qWait(20);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], options.project.identities[3].id);
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
}

TEST_F(Sheets, AssignmentSheetShowsRefusalAndStaysOpen) {
    int attempts = 0;
    IdentityAssignmentSheet sheet(assignment(), [&](const std::optional<UUID>& id) {
        ++attempts;
        EXPECT_FALSE(id) << "a separate person has no id";
        if (attempts == 1) throw core::RedactError("案件人物已變更，請重新開啟清單再指定。");
    });
    sheet.open();
    sheet.picker()->setCurrentIndex(sheet.picker()->count() - 1);
    QTest::keyClick(&sheet, Qt::Key_Return);
    QTest::qWait(20);
    EXPECT_EQ(attempts, 1);
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_FALSE(sheet.saving());
    EXPECT_EQ(sheet.errorLabel()->text(), "案件人物已變更，請重新開啟清單再指定。");
    EXPECT_FALSE(sheet.errorLabel()->isHidden());
    EXPECT_EQ(sheet.picker()->currentIndex(), sheet.picker()->count() - 1);
    EXPECT_TRUE(sheet.applyButton()->isEnabled());
    sheet.applyButton()->click();
    QTest::qWait(20);
    EXPECT_EQ(attempts, 2);
    EXPECT_FALSE(sheet.isVisible());
}

TEST_F(Sheets, AssignmentSheetEscapeClosesWithoutApplying) {
    int attempts = 0;
    IdentityAssignmentSheet sheet(assignment(), [&](const std::optional<UUID>&) { ++attempts; });
    sheet.open();
    sheet.picker()->setCurrentIndex(1);
    QTest::keyClick(&sheet, Qt::Key_Escape);
    QTest::qWait(10);
    EXPECT_EQ(attempts, 0);
    EXPECT_FALSE(sheet.isVisible());
    core::CaseProject empty;
    PersonAssignment none(UUID::random(), empty, "", UUID::random(), "甲", {});
    IdentityAssignmentSheet bare(none, [](const std::optional<UUID>&) {});
    EXPECT_EQ(items(bare.picker()), (std::vector<QString>{"請選擇", "另列為不同人物"}));
}

// The session's side of the organisation list, as the sheet relies on it: refusals keep the list.
struct OrganisationSession {
    std::set<std::string> names;
    std::optional<std::string> error;
    void apply(const std::string& text) {
        try {
            names = core::allowedorganizations::parse(text);
        } catch (const core::RedactError& refusal) {
            error = refusal.description();
        }
    }
};

TEST_F(Sheets, OrganisationSheetShowsSortedListAndHandsBackText) {
    OrganisationSession session;
    auto open = [&] {
        auto sheet = std::make_unique<PublicOrganizationsSheet>([&] { return session.names; },
                                                                [&](const std::string& text) { session.apply(text); });
        sheet->open();
        return sheet;
    };
    auto first = open();
    EXPECT_EQ(first->editor()->toPlainText(), "");
    first->editor()->setPlainText("臺灣高等法院\r\n  臺灣士林地方法院　\n臺灣士林地方法院\nB 公司\nA 公司\n");
    first->applyButton()->click();
    EXPECT_FALSE(first->isVisible());

    auto second = open();
    EXPECT_EQ(second->editor()->toPlainText(), "A 公司\nB 公司\n臺灣士林地方法院\n臺灣高等法院");
    testsupport::screenshot(*second, "public-organisations.png");
    QString many;
    for (int i = 0; i < 1001; ++i) many += QStringLiteral("機構%1\n").arg(i);
    second->editor()->setPlainText(many);
    second->applyButton()->click();
    EXPECT_FALSE(second->isVisible()) << "the sheet closes whatever the session did";
    EXPECT_EQ(session.error, "保留名單最多 1,000 項，每項完整名稱最多 200 字。");
    EXPECT_EQ(session.names.size(), 4u);

    // Cancel applies nothing; typed text is gone at the next opening.
    auto third = open();
    third->editor()->setPlainText("別的");
    QTest::keyClick(third.get(), Qt::Key_Escape);
    EXPECT_EQ(session.names.size(), 4u);
    EXPECT_EQ(open()->editor()->toPlainText(), "A 公司\nB 公司\n臺灣士林地方法院\n臺灣高等法院");
}

TEST_F(Sheets, MergeSheetOffersOtherPersonsOnly) {
    auto wang = testsupport::group(PIIKind::name, "王小明", "王○明①", {0, 1});
    auto lin = testsupport::group(PIIKind::name, "林大同", "林○同②", {1});
    auto court = testsupport::group(PIIKind::organization, "士林地方法院", std::nullopt, {0});
    auto chen = testsupport::group(PIIKind::name, "陳美華", "陳○華③", {2});
    std::vector<core::ReviewGroup> groups{wang, court, lin, chen};
    std::vector<std::pair<UUID, UUID>> merges;
    MergePeopleSheet sheet([&] { return groups; }, wang,
                           [&](const core::ReviewGroup& source, const UUID& target) { merges.push_back({source.id, target}); });
    sheet.open();
    EXPECT_EQ(items(sheet.picker()), (std::vector<QString>{"請選擇人物", "林大同 → 林○同②", "陳美華 → 陳○華③"}));
    EXPECT_FALSE(sheet.confirmButton()->isEnabled());
    sheet.picker()->setCurrentIndex(2);
    EXPECT_TRUE(sheet.confirmButton()->isEnabled());
    testsupport::screenshot(sheet, "merge-people.png");
    // Redrawn after a change of the session: the choice stays while still offered.
    groups.erase(groups.begin() + 2);
    sheet.refresh();
    EXPECT_EQ(sheet.picker()->currentText(), "陳美華 → 陳○華③");
    sheet.confirmButton()->click();
    ASSERT_EQ(merges.size(), 1u);
    EXPECT_EQ(merges[0], std::make_pair(wang.id, chen.id));
    EXPECT_FALSE(sheet.isVisible());

    // Cancel merges nothing; a lone person offers nothing.
    MergePeopleSheet lone([&] { return std::vector<core::ReviewGroup>{wang, court}; }, wang,
                          [&](const core::ReviewGroup&, const UUID&) { merges.push_back({}); });
    lone.open();
    EXPECT_EQ(lone.picker()->count(), 1);
    EXPECT_FALSE(lone.confirmButton()->isEnabled());
    lone.reject();
    EXPECT_EQ(merges.size(), 1u);
}

}  // namespace
}  // namespace velvane::app
