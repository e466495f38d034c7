#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "tests/desktop/support/DesktopTestSupport.h"
#include "Velvane/shell/AppSettingsView.h"

using namespace velvane::desktop;
using namespace velvane::core;
using velvane::testsupport::FakeSession;
using velvane::testsupport::TemporaryFolder;
using velvane::testsupport::findByText;
using velvane::testsupport::machine;

namespace {

struct SettingsViewTest : ::testing::Test {
    TemporaryFolder folder;
    std::filesystem::path file = folder / "settings.json";

    std::unique_ptr<FakeSession> session(uint64_t gibibytes) {
        return std::make_unique<FakeSession>(machine(gibibytes), file);
    }
    static QComboBox* picker(AppSettingsView& view, const char* name) { return view.findChild<QComboBox*>(name); }
    static bool selectable(QComboBox* box, int row) {
        auto* items = qobject_cast<QStandardItemModel*>(box->model());
        return items->item(row)->flags() & Qt::ItemIsEnabled;
    }
    static bool visibleLabel(AppSettingsView& view, const QString& text) {
        QLabel* label = findByText<QLabel>(view, text);
        return label && label->isVisibleTo(&view);
    }
    std::string fileBytes() const { return std::filesystem::exists(file) ? velvane::testsupport::readText(file) : ""; }
};

TEST_F(SettingsViewTest, BalancedMachineDisablesTheQualityPlan) {
    auto fake = session(16);
    AppSettingsView view(*fake);
    view.show();
    QComboBox* plan = picker(view, "plan");
    ASSERT_EQ(plan->count(), 4);
    EXPECT_EQ(plan->itemText(0), "自動（建議：低階）");
    EXPECT_EQ(plan->itemText(1), "低階");
    EXPECT_EQ(plan->itemText(2), "中階");
    EXPECT_EQ(plan->itemText(3), "高階（此電腦不支援）");
    EXPECT_TRUE(selectable(plan, 1));
    EXPECT_TRUE(selectable(plan, 2));
    EXPECT_FALSE(selectable(plan, 3));
    EXPECT_TRUE(visibleLabel(view, "此應用程式適用於這台電腦"));
    // Automatic stays compact without a GPU runtime; a chosen plan counts up to the machine's tier.
    EXPECT_TRUE(visibleLabel(view, "低階方案：精簡方案 · 較省記憶體"));
    plan->setCurrentIndex(2);
    emit plan->activated(2);
    EXPECT_TRUE(visibleLabel(view, "中階方案：中等方案 · 適中資源需求"));
    velvane::testsupport::saveScreenshot(view, "settings.png");
}

TEST_F(SettingsViewTest, MachineBelowTheMinimumOffersOnlyTheAutomaticPlan) {
    auto fake = session(7);
    AppSettingsView view(*fake);
    view.show();
    QComboBox* plan = picker(view, "plan");
    for (int row = 1; row < 4; ++row) {
        EXPECT_TRUE(plan->itemText(row).endsWith("（此電腦不支援）"));
        EXPECT_FALSE(selectable(plan, row));
    }
    EXPECT_TRUE(visibleLabel(view, "這台電腦不符合最低規格"));
    EXPECT_TRUE(visibleLabel(view, QString::fromStdString(EnvironmentReport::requirementsText())));
}

TEST_F(SettingsViewTest, LanguagePickerOnlyForSystemRecognition) {
    auto fake = session(16);
    AppSettingsView view(*fake);
    view.show();
    QComboBox* ocr = picker(view, "ocr");
    QComboBox* language = picker(view, "language");
    const std::vector<std::pair<QString, bool>> cases = {
        {"自動選擇", false}, {"精細文字辨識", false}, {"系統文字辨識", true}, {"僅讀取 PDF 文字層", false}};
    for (const auto& [label, shown] : cases) {
        int row = ocr->findText(label);
        ASSERT_GE(row, 0) << label.toStdString();
        ocr->setCurrentIndex(row);
        emit ocr->activated(row);
        EXPECT_EQ(language->isVisibleTo(&view), shown) << label.toStdString();
    }
    EXPECT_FALSE(view.draft().visionLanguage.has_value());
    ocr->setCurrentIndex(ocr->findText("系統文字辨識"));
    emit ocr->activated(ocr->currentIndex());
    language->setCurrentIndex(2);
    emit language->activated(2);
    EXPECT_EQ(view.draft().visionLanguage, VisionLanguage::japanese);
    ocr->setCurrentIndex(0);
    emit ocr->activated(0);
    EXPECT_EQ(view.draft().visionLanguage, VisionLanguage::japanese);
}

TEST_F(SettingsViewTest, NoKindDisablesSavingAndDefaultsCheckAllAgain) {
    auto fake = session(16);
    AppSettingsView view(*fake);
    view.show();
    QPushButton* save = findByText<QPushButton>(view, "儲存設定");
    for (PIIKind kind : piikind::allCases) {
        EXPECT_TRUE(save->isEnabled());
        findByText<QCheckBox>(view, QString::fromStdString(piikind::displayName(kind)))->click();
    }
    EXPECT_TRUE(view.draft().kinds.empty());
    EXPECT_FALSE(save->isEnabled());
    findByText<QPushButton>(view, "恢復預設")->click();
    EXPECT_EQ(view.draft().kinds.size(), 12u);
    EXPECT_TRUE(save->isEnabled());
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(SettingsViewTest, BusySessionDisablesEveryControl) {
    auto fake = session(16);
    AppSettingsView view(*fake);
    view.show();
    EXPECT_TRUE(view.isEnabled());
    fake->setBusy(false, true);
    EXPECT_FALSE(view.isEnabled());
    fake->setBusy(true);
    EXPECT_FALSE(view.isEnabled());
    EXPECT_FALSE(findByText<QPushButton>(view, "儲存設定")->isEnabled());
    fake->setBusy(false);
    EXPECT_TRUE(view.isEnabled());
}

TEST_F(SettingsViewTest, FileChangesOnlyOnSave) {
    auto fake = session(16);
    AppSettingsView view(*fake);
    view.show();
    EXPECT_FALSE(std::filesystem::exists(file));
    QComboBox* mode = picker(view, "mode");
    mode->setCurrentIndex(mode->findText("快速規則（需要較多人工補標）"));
    emit mode->activated(mode->currentIndex());
    EXPECT_TRUE(visibleLabel(view, "快速規則不使用個資語言模型；方案差異主要影響精細文字辨識。"));
    findByText<QCheckBox>(view, QString::fromStdString(piikind::displayName(PIIKind::email)))->click();
    EXPECT_FALSE(std::filesystem::exists(file));
    QLabel* savedLabel = findByText<QLabel>(view, "已儲存");
    EXPECT_FALSE(savedLabel->isVisibleTo(&view));
    findByText<QPushButton>(view, "儲存設定")->click();
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_TRUE(savedLabel->isVisibleTo(&view));
    AppSettings stored = SettingsStore(file).load();
    EXPECT_EQ(stored.mode, AuditMode::rules);
    EXPECT_EQ(stored.kinds.count(PIIKind::email), 0u);
    const std::string bytes = fileBytes();
    findByText<QCheckBox>(view, QString::fromStdString(piikind::displayName(PIIKind::phone)))->click();
    EXPECT_FALSE(savedLabel->isVisibleTo(&view));
    EXPECT_EQ(fileBytes(), bytes);
    // Showing the window again drops the unsaved edit.
    view.hide();
    view.show();
    EXPECT_EQ(view.draft(), stored);
}

TEST_F(SettingsViewTest, QualityDraftFromElsewhereShowsTheBalancedPlanAndCannotBeSaved) {
    AppSettings written;
    written.plan = ModelTier::quality;
    SettingsStore(file).save(written);
    auto fake = session(16);
    AppSettingsView view(*fake);
    view.show();
    EXPECT_EQ(picker(view, "plan")->currentText(), "高階（此電腦不支援）");
    EXPECT_TRUE(visibleLabel(view, "中階方案：中等方案 · 適中資源需求"));
    const std::string bytes = fileBytes();
    findByText<QPushButton>(view, "儲存設定")->click();
    EXPECT_FALSE(view.saved());
    EXPECT_EQ(fileBytes(), bytes);
}

}  // namespace

namespace {

// A wheel turn delivered where the mouse is over the widget, as a real mouse sends it.
void turnWheel(QWidget* widget, int notches) {
    const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
    QWheelEvent wheel(at, widget->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &wheel);
}

TEST_F(SettingsViewTest, WheelOverAnUnfocusedPickerScrollsTheFormInsteadOfChangingIt) {
    auto fake = session(16);
    AppSettingsView view(*fake);
    view.resize(560, 400);  // short enough that the form scrolls
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto* scroller = view.findChild<QScrollArea*>();
    ASSERT_NE(scroller, nullptr);
    const AppSettings before = view.draft();
    QScrollBar* bar = scroller->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    for (const char* name : {"ocr", "mode", "plan"}) {
        QComboBox* box = picker(view, name);
        ASSERT_NE(box, nullptr) << name;
        ASSERT_FALSE(box->hasFocus());
        const int index = box->currentIndex();
        bar->setValue(bar->maximum() / 2);
        turnWheel(box, -1);
        EXPECT_GT(bar->value(), bar->maximum() / 2) << name << ": the form did not scroll down";
        turnWheel(box, 1);
        turnWheel(box, 1);
        EXPECT_LT(bar->value(), bar->maximum() / 2) << name << ": the form did not scroll up";
        EXPECT_EQ(box->currentIndex(), index) << name;
    }
    EXPECT_EQ(view.draft().ocr, before.ocr);
    EXPECT_EQ(view.draft().mode, before.mode);
    EXPECT_EQ(view.draft().plan, before.plan);

    // Once the user has clicked into a picker the wheel steps through it as usual.
    QComboBox* mode = picker(view, "mode");
    scroller->ensureWidgetVisible(mode);
    mode->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return mode->hasFocus(); }));
    const int index = mode->currentIndex();
    turnWheel(mode, index + 1 < mode->count() ? -1 : 1);
    EXPECT_NE(mode->currentIndex(), index);
}

TEST_F(SettingsViewTest, CloseButtonLeavesTheFileAlone) {
    auto fake = session(16);
    fake->reloadSettings(true);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* view = new AppSettingsView(*fake);
    layout->addWidget(view);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const std::string bytes = fileBytes();
    QComboBox* mode = picker(*view, "mode");
    mode->setCurrentIndex((mode->currentIndex() + 1) % mode->count());
    emit mode->activated(mode->currentIndex());
    QPushButton* close = findByText<QPushButton>(*view, "關閉");
    ASSERT_NE(close, nullptr);
    close->click();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(fileBytes(), bytes);
}

}  // namespace
