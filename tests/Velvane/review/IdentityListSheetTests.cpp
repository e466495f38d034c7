#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "Velvane/review/IdentityAssignmentSheet.h"
#include "Velvane/review/IdentityListSheet.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "tests/Velvane/review/QtTestSupport.h"

namespace velvane::app {
namespace {

using core::PIIKind;
using core::UUID;

// A text workspace holding one review in memory; edits are applied and announced at once.
class FakeTextWorkspace : public TextWorkspaceModel {
public:
    core::DocumentReview reviewValue;
    std::map<UUID, std::string> roles;
    std::map<UUID, std::string> storedRoles;
    bool busyValue = false;
    std::optional<std::string> errorValue, previewErrorValue;
    std::optional<core::TextDocument> documentValue;
    int loadCount = 0;
    std::vector<std::pair<std::set<UUID>, bool>> groupEdits;
    std::optional<std::string> prepareRefusal;

    const core::DocumentReview& review() const override { return reviewValue; }
    const std::map<UUID, std::string>& groupRoles() const override { return roles; }
    void setGroupRoles(std::map<UUID, std::string> r) override { roles = std::move(r); emit changed(); }
    bool busy() const override { return busyValue; }
    std::optional<std::string> error() const override { return errorValue; }
    void setError(std::optional<std::string> e) override { errorValue = std::move(e); emit changed(); }
    std::optional<std::string> previewError() const override { return previewErrorValue; }
    const std::optional<core::TextDocument>& document() const override { return documentValue; }
    std::string outputCode(const core::ReviewGroup& group) const override {
        return group.replacement.value_or("〔已遮蔽〕");
    }
    bool canUndo() const override { return false; }
    bool canRedo() const override { return false; }
    void undo() override {}
    void redo() override {}
    void setGroups(const std::set<UUID>& groups, bool enabled) override {
        groupEdits.push_back({groups, enabled});
        reviewValue.setGroupsEnabled(groups, enabled);
        emit changed();
    }
    void setMask(const UUID& mask, bool enabled) override {
        reviewValue.setMaskEnabled(mask, enabled);
        emit changed();
    }
    void setRole(const std::string& role, const core::ReviewGroup& group) override {
        storedRoles[group.id] = role;
        roles[group.id] = role;
        emit changed();
    }
    std::map<UUID, std::string> loadRoles() override {
        ++loadCount;
        return storedRoles;
    }
    void reveal(const UUID&) override { throw core::RedactError("找不到這筆標記，請重新開啟轉換清單。"); }
    PersonAssignment prepareAssignment(const core::ReviewGroup& group) override {
        if (prepareRefusal) throw core::RedactError(*prepareRefusal);
        return PersonAssignment(group.id, core::CaseProject{}, "", UUID::random(), group.canonical, {});
    }
    void applyAssignment(const std::optional<UUID>&, const PersonAssignment&) override {}
};

core::Mask mask(int64_t page, std::optional<PIIKind> kind, std::string text) {
    core::Mask m;
    m.id = UUID::random();
    m.page = page;
    m.bounds = {0.1, 0.1, 0.2, 0.05};
    m.kind = kind;
    m.originalText = std::move(text);
    return m;
}

// Four groups: two persons (林大同 pending), an organisation and a hand-added mark.
struct Workspace {
    FakeTextWorkspace model;
    UUID wang, lin, court, box;
    Workspace() {
        model.reviewValue = core::DocumentReview(
            {mask(1, PIIKind::name, "王小明"), mask(2, PIIKind::name, "王小明"), mask(3, PIIKind::name, "林大同"),
             mask(3, PIIKind::organization, "士林地方法院"), mask(4, std::nullopt, "補充文字")},
            {}, true);
        auto groups = model.reviewValue.groups();
        wang = groups[0].id, lin = groups[1].id, court = groups[2].id, box = groups[3].id;
        model.reviewValue.projectID = UUID::random();
        model.reviewValue.inheritedIdentityStates = std::map<UUID, core::InheritedIdentityState>{
            {lin, core::InheritedIdentityState::pending}};
        model.storedRoles = {{wang, "被告"}};
        core::TextDocument document;
        for (int64_t unit = 1; unit <= 4; ++unit) document.units.push_back({unit, "第 " + std::to_string(unit) + " 行", "", {}, {}, {}});
        model.documentValue = document;
    }
};

std::vector<QString> column(QTableWidget* table, int index) {
    std::vector<QString> texts;
    for (int row = 0; row < table->rowCount(); ++row)
        texts.push_back(table->item(row, index) ? table->item(row, index)->text() : QString());
    return texts;
}

class IdentityList : public ::testing::Test {
protected:
    void SetUp() override { testsupport::application(); }
};

TEST_F(IdentityList, OpensOnPendingPersonsAndShowsTheOneWithoutSelection) {
    Workspace w;
    IdentityListSheet sheet(w.model);
    sheet.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    EXPECT_EQ(w.model.loadCount, 1);
    EXPECT_TRUE(sheet.attentionBox()->isVisible());
    EXPECT_TRUE(sheet.attentionBox()->isChecked());
    EXPECT_EQ(sheet.attentionBox()->text(), "只看待確認人物（1）");
    EXPECT_EQ(column(sheet.table(), 0), std::vector<QString>{"林大同"});
    EXPECT_EQ(sheet.detailGroupID(), w.lin);
    EXPECT_TRUE(sheet.selection().empty());
    bool assignOffered = false;
    for (auto* button : sheet.detailSection()->findChildren<QPushButton*>())
        assignOffered |= button->text() == "指定案件人物…";
    EXPECT_TRUE(assignOffered);

    // A refused preparation shows its message in the red line.
    w.model.prepareRefusal = "請先將這份文件加入案件，再指定案件人物。";
    for (auto* button : sheet.detailSection()->findChildren<QPushButton*>())
        if (button->text() == "指定案件人物…") button->click();
    EXPECT_EQ(sheet.messageLabel()->text(), "請先將這份文件加入案件，再指定案件人物。");
    EXPECT_FALSE(sheet.assignmentSheet());
    w.model.prepareRefusal.reset();
    for (auto* button : sheet.detailSection()->findChildren<QPushButton*>())
        if (button->text() == "指定案件人物…") button->click();
    ASSERT_TRUE(sheet.assignmentSheet());
    EXPECT_TRUE(sheet.assignmentSheet()->isVisible());
    sheet.assignmentSheet()->reject();
}

TEST_F(IdentityList, FiltersPruneSelectionAndBulkActsOnVisibleRows) {
    Workspace w;
    IdentityListSheet sheet(w.model);
    sheet.resize(960, 640);
    sheet.open();
    sheet.attentionBox()->setChecked(false);
    EXPECT_EQ(column(sheet.table(), 0), (std::vector<QString>{"王小明", "林大同", "士林地方法院", "補充文字"}));
    EXPECT_EQ(column(sheet.table(), 4), (std::vector<QString>{"姓名", "姓名", qtext(core::piikind::displayName(PIIKind::organization)), "補標"}));
    EXPECT_EQ(column(sheet.table(), 2)[2], "—");
    EXPECT_TRUE(sheet.table()->cellWidget(0, 2));
    EXPECT_FALSE(sheet.maskSelectedButton()->isEnabled());

    sheet.table()->selectRow(0);
    sheet.table()->selectionModel()->select(sheet.table()->model()->index(2, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(sheet.selection(), (std::set<UUID>{w.wang, w.court}));
    EXPECT_FALSE(sheet.detailGroupID());
    EXPECT_EQ(sheet.selectedCountLabel()->text(), "已選 2／4 項");
    testsupport::screenshot(sheet, "identity-list.png");

    // A query by role hides the organisation: only the visible row stays selected and is shown.
    sheet.searchField()->setText("  被告 ");
    EXPECT_EQ(column(sheet.table(), 0), std::vector<QString>{"王小明"});
    EXPECT_EQ(sheet.selection(), std::set<UUID>{w.wang});
    EXPECT_EQ(sheet.detailGroupID(), w.wang);
    EXPECT_FALSE(sheet.selectAllButton()->isEnabled());
    sheet.keepSelectedButton()->click();
    ASSERT_EQ(w.model.groupEdits.size(), 1u);
    EXPECT_EQ(w.model.groupEdits[0], std::make_pair(std::set<UUID>{w.wang}, false));
    EXPECT_EQ(column(sheet.table(), 3), std::vector<QString>{"0／2"});

    sheet.searchField()->setText("補標");
    EXPECT_EQ(sheet.table()->rowCount(), 0);
    EXPECT_EQ(sheet.emptyLabel()->text(), "沒有符合的項目");
    sheet.searchField()->clear();
    sheet.kindPicker()->setCurrentIndex(sheet.kindPicker()->count() - 1);
    EXPECT_EQ(column(sheet.table(), 0), std::vector<QString>{"補充文字"});
    sheet.selectAllButton()->click();
    EXPECT_EQ(sheet.selection(), std::set<UUID>{w.box});
    EXPECT_FALSE(sheet.selectAllButton()->isEnabled());

    // The occurrence's location comes from the loaded document; a failed jump shows its message.
    bool located = false;
    for (auto* label : sheet.detailSection()->findChildren<QLabel*>()) located |= label->text() == "第 4 行";
    EXPECT_TRUE(located);
    for (auto* button : sheet.detailSection()->findChildren<QPushButton*>())
        if (button->text() == "在文件查看") button->click();
    EXPECT_EQ(sheet.messageLabel()->text(), "找不到這筆標記，請重新開啟轉換清單。");
    EXPECT_TRUE(sheet.isVisible());
}

TEST_F(IdentityList, CompactBelow730PointsAndRoleNotifications) {
    Workspace w;
    IdentityListSheet sheet(w.model);
    sheet.open();
    sheet.resize(729, 500);
    QTest::qWait(10);
    EXPECT_TRUE(sheet.compact());
    EXPECT_EQ(sheet.table()->columnCount(), 3);
    EXPECT_EQ(sheet.layout()->contentsMargins().left(), 12);
    sheet.resize(730, 500);
    QTest::qWait(10);
    EXPECT_FALSE(sheet.compact());
    EXPECT_EQ(sheet.table()->columnCount(), 5);
    EXPECT_EQ(sheet.layout()->contentsMargins().left(), 20);

    int loads = w.model.loadCount;
    ProjectRoleNotifier::shared().post(UUID::random());
    EXPECT_EQ(w.model.loadCount, loads);
    ProjectRoleNotifier::shared().post(*w.model.reviewValue.projectID);
    EXPECT_EQ(w.model.loadCount, loads + 1);

    w.model.busyValue = true;
    emit w.model.changed();
    EXPECT_FALSE(sheet.table()->isEnabled());
    EXPECT_FALSE(sheet.searchField()->isEnabled());
}

}  // namespace
}  // namespace velvane::app
