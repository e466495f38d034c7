// The review panel on the desktop road: a two-page PDF analysed in rules mode by the real service
// (each sparse page gets a page-check issue), the names 王小明 (on both pages) and 林大同 masked
// by keyword; the panel lists, edits, resolves, confirms and finally writes the copy. The road
// folder stays under build/test-artifacts/desktop-road/.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <fstream>

#include "Velvane/review/IdentityAssignmentSheet.h"
#include "Velvane/review/MergePeopleSheet.h"
#include "Velvane/review/PublicOrganizationsSheet.h"
#include "Velvane/main-window/AppModelAdapter.h"
#include "Velvane/main-window/ContentView.h"
#include "Velvane/main-window/PagePane.h"
#include "Velvane/review/ReviewPanel.h"
#include "Velvane/review/ReviewTools.h"
#include "Velvane/review/SlidesSheet.h"
#include "Velvane/session/QueuedMainActor.h"
#include "VelvaneCore/cases/ProjectStore.h"
#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/FileURL.h"
#include "VelvaneCore/foundation/SettingsStore.h"
#include "VelvaneCore/review/KeywordRedaction.h"
#include "tests/VelvaneCore/pages/PDFFixtures.h"
#include "tests/Velvane/review/QtTestSupport.h"
#include "tests/session/SessionRoadFolder.h"

namespace velvane::app {
namespace {

namespace fs = std::filesystem;
using core::AnalysisIssue;

class DesktopRoad : public ::testing::Test, protected testing::RoadFolder {
protected:
    void SetUp() override {
        testsupport::application();
        std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        prepare(test == "ReviewPanelFromListingToTheSavedCopy" ? "desktop-road" : "desktop-road-" + test,
                pagetest::cairoTextPDF({{{72, 100, "王小明與林大同"}}, {{72, 100, "王小明出席"}}}));
    }
    void TearDown() override {
        panel.reset();
        model.reset();
        finish();
    }

    std::shared_ptr<AppModel> newModel() {
        SessionServices services;
        services.mainActor = actor;
        services.background = background;
        services.exporter = [this](const core::DocumentExportRequest& request, const ExportOptions& options) {
            formats.push_back(options.format);
            return core::DocumentExporter::exportDocument(request);
        };
        return std::make_shared<AppModel>(std::make_shared<core::PagePreviewRenderer>(), nullptr, services);
    }
    // Runs the main actor and the Qt event loop until the condition holds.
    bool pump(const std::function<bool()>& done, int seconds = 120) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < until) {
            actor->advance(std::chrono::milliseconds(AppModel::previewPauseMilliseconds));
            actor->runPending();
            QApplication::processEvents();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    bool settle() {
        return pump([&] { return !model->busy(); }) && pump([&] { return model->previewIsCurrent() || model->previewError(); });
    }
    void open() {
        model = newModel();
        OpenRequest request;
        request.url = sample;
        model->open(std::move(request));
        ASSERT_TRUE(settle());
    }

    // Masks every hit of a name with the core's keyword masking, as the command line does.
    void maskName(const core::DocumentJob& job, const std::string& name) {
        auto session = core::KeywordRedactionDocument::search(name, core::PIIKind::name, job, std::nullopt,
                                                              core::AppPaths::dataRoot());
        std::set<std::string> hits;
        for (const auto& hit : session.plan.hits)
            if (hit.isApplicable()) hits.insert(hit.id);
        ASSERT_FALSE(hits.empty()) << name;
        core::KeywordRedactionDocument::apply(session, hits, core::AppPaths::dataRoot());
    }

    // Analysed in rules mode (both sparse pages get a page-check issue), the two names masked,
    // then opened again.
    void prepareDocument() {
        open();
        model->startAnalysis(std::nullopt);
        ASSERT_TRUE(settle());
        ASSERT_TRUE(model->analyzed()) << model->status();
        core::DocumentJob job = *model->job();
        model.reset();
        actor->runPending();
        maskName(job, "王小明");
        maskName(job, "林大同");
        open();
        ASSERT_TRUE(model->analyzed()) << model->status() << " / " << model->error().value_or("");
        panel = std::make_unique<ReviewPanel>(model);
        panel->resize(ReviewPanel::panelWidth, 1100);
        panel->show();
        ASSERT_TRUE(pump([&] { return panel->isVisible(); }));
    }

    std::optional<core::ReviewGroup> groupNamed(const std::string& name) const {
        for (const auto& group : model->reviewGroups())
            if (group.canonical == name) return group;
        return std::nullopt;
    }
    template <typename T>
    T* find(QWidget* in, const QString& text) {
        for (T* widget : in->findChildren<T*>())
            if (widget->text() == text || widget->accessibleName() == text) return widget;
        return nullptr;
    }
    QAction* action(QMenu* menu, const QString& prefix) {
        for (QAction* a : menu->actions())
            if (a->text().startsWith(prefix)) return a;
        return nullptr;
    }
    void refresh() {
        pump([] { return true; }, 1);
        panel->renderNow();
    }
    void openGroup(const UUID& id) {
        // The user opens the entry through its disclosure button.
        refresh();
        QWidget* entry = panel->listContent()->findChild<QWidget*>(qtext(id.lowercaseString()));
        ASSERT_TRUE(entry);
        if (!panel->listState().expanded.contains(id)) find<QToolButton>(entry, "展開")->click();
        refresh();
    }

    std::shared_ptr<AppModel> model;
    std::unique_ptr<ReviewPanel> panel;
    std::vector<std::optional<core::PDFTranscriptFormat>> formats;
};

TEST_F(DesktopRoad, ReviewPanelFromListingToTheSavedCopy) {
    prepareDocument();
    auto wang = groupNamed("王小明");
    ASSERT_TRUE(wang);
    ASSERT_EQ(wang->occurrences.size(), 2u);
    refresh();
    EXPECT_EQ(panel->maskCountLabel()->text(), QStringLiteral("%1 處遮蔽").arg(model->enabledMaskCount()));
    int64_t masked = model->enabledMaskCount();
    EXPECT_TRUE(panel->listContent()->findChild<QWidget*>(qtext(wang->id.lowercaseString())));
    EXPECT_TRUE(panel->listContent()->findChild<QWidget*>("analysis-issues"));

    // One occurrence kept: the row reads "保留原文", the counts change, undo restores.
    openGroup(wang->id);
    QCheckBox* first = find<QCheckBox>(panel->listContent(), "遮蔽第 1 頁的王小明");
    ASSERT_TRUE(first);
    first->click();
    refresh();
    EXPECT_EQ(model->enabledMaskCount(), masked - 1);
    EXPECT_EQ(panel->maskCountLabel()->text(), QStringLiteral("%1 處遮蔽").arg(masked - 1));
    EXPECT_TRUE(find<QLabel>(panel->listContent(), "第 1 頁 · 保留原文"));
    EXPECT_TRUE(find<QLabel>(panel->listContent(), "共 2 處 · 1 遮蔽／1 保留"));
    testsupport::screenshot(*panel, "review-panel.png");
    ASSERT_TRUE(model->undo());
    refresh();
    EXPECT_EQ(model->enabledMaskCount(), masked);
    EXPECT_FALSE(find<QLabel>(panel->listContent(), "第 1 頁 · 保留原文"));

    // "整組取消遮蔽" leaves the occurrence on a removed page alone.
    model->setPageRemoved(1, true);
    refresh();
    QWidget* entry = panel->listContent()->findChild<QWidget*>(qtext(wang->id.lowercaseString()));
    QMenu* groupMenu = find<QToolButton>(entry, "王小明的群組操作")->menu();
    ASSERT_TRUE(action(groupMenu, "遮蔽保留頁面的此項（1 處）"));
    action(groupMenu, "保留原文（不含已移除頁面）")->trigger();
    refresh();
    wang = groupNamed("王小明");
    for (const auto& mask : wang->occurrences) EXPECT_EQ(mask.enabled, mask.page == 1) << mask.page;
    EXPECT_EQ(model->undoMaskTitle(), "復原「整組取消遮蔽」");
    ASSERT_TRUE(model->undo());
    model->setPageRemoved(1, false);
    refresh();

    // "啟用全部候選遮蔽" asks first; Cancel changes nothing.
    model->setMaskEnabled(wang->occurrences[0].id, false);
    refresh();
    auto before = model->review();
    QAction* enableAll = action(panel->batchMenu(), "啟用全部候選遮蔽");
    ASSERT_TRUE(enableAll && enableAll->isEnabled());
    enableAll->trigger();
    auto* ask = qobject_cast<QMessageBox*>(panel->openSheet());
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->text(), "啟用全部候選遮蔽？");
    find<QPushButton>(ask, "取消")->click();
    refresh();
    EXPECT_EQ(model->review(), before);
    ASSERT_TRUE(model->undo());
    refresh();

    // The export menu of a PDF has nine items; the PowerPoint sheet exports on Return only.
    EXPECT_EQ(panel->exportMenu()->actions().size(), 9);
    action(panel->exportMenu(), "另存 PowerPoint…")->trigger();
    auto* slides = qobject_cast<SlidesSheet*>(panel->openSheet());
    ASSERT_TRUE(slides);
    QTest::keyClick(slides, Qt::Key_Escape);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(formats.empty());
    action(panel->exportMenu(), "另存 PowerPoint…")->trigger();
    slides = qobject_cast<SlidesSheet*>(panel->openSheet());
    ASSERT_TRUE(slides);
    QTest::keyClick(slides, Qt::Key_Return);
    ASSERT_TRUE(settle());
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(formats[0], core::PDFTranscriptFormat::slidePages);
    model->setError(std::nullopt);
    refresh();

    // The organisation sheet shows the session's list in code-point order; 1,001 names are refused.
    {
        std::unique_ptr<PublicOrganizationsSheet> sheet(publicOrganizationsSheet(model, nullptr));
        sheet->open();
        sheet->editor()->setPlainText("臺灣高等法院\n臺北地方法院\n士林地方法院");
        sheet->applyButton()->click();
        refresh();
        std::unique_ptr<PublicOrganizationsSheet> again(publicOrganizationsSheet(model, nullptr));
        again->open();
        EXPECT_EQ(again->editor()->toPlainText(), "士林地方法院\n臺北地方法院\n臺灣高等法院");
        QString many;
        for (int i = 0; i < 1001; ++i) many += QStringLiteral("機構%1\n").arg(i);
        again->editor()->setPlainText(many);
        again->applyButton()->click();
        EXPECT_EQ(model->error(), "保留名單最多 1,000 項，每項完整名稱最多 200 字。");
        EXPECT_EQ(model->publicOrganizations().size(), 3u);
        model->setError(std::nullopt);
    }

    // Merge: only the other person groups are offered; the undo history is empty afterwards.
    refresh();
    entry = panel->listContent()->findChild<QWidget*>(qtext(groupNamed("林大同")->id.lowercaseString()));
    action(find<QToolButton>(entry, "林大同的群組操作")->menu(), "合併為同一人…")->trigger();
    auto* merge = qobject_cast<MergePeopleSheet*>(panel->openSheet());
    ASSERT_TRUE(merge);
    std::vector<QString> offered;
    for (int i = 1; i < merge->picker()->count(); ++i) offered.push_back(merge->picker()->itemText(i));
    std::vector<QString> persons;
    for (const auto& group : model->reviewGroups())
        if (group.kind == core::PIIKind::name && group.canonical != "林大同")
            persons.push_back(qtext(group.canonical + " → " + group.replacement.value_or("")));
    EXPECT_EQ(offered, persons);
    testsupport::screenshot(*merge, "merge-people.png");
    merge->picker()->setCurrentIndex(merge->picker()->findText(qtext("王小明 → " + groupNamed("王小明")->replacement.value_or(""))));
    merge->confirmButton()->click();
    refresh();
    EXPECT_FALSE(groupNamed("林大同"));
    EXPECT_EQ(groupNamed("王小明")->occurrences.size(), 3u);
    EXPECT_FALSE(model->canUndoMask());

    // "已補框並檢查" without a hand-drawn box gives the error; with one it resolves and moves on.
    model->selectIssue(model->issues()[0].id);
    refresh();
    ASSERT_TRUE(find<QPushButton>(panel->listContent(), "已補框並檢查"));
    find<QPushButton>(panel->listContent(), "已補框並檢查")->click();
    refresh();
    EXPECT_EQ(model->error(), "請先在此黃色範圍內手動補框，檢查整個區段後再按「已補框並檢查」。");
    EXPECT_EQ(model->issues()[0].resolution, AnalysisIssue::Resolution::pending);
    model->setError(std::nullopt);
    ASSERT_TRUE(settle());
    model->addManualFrame(core::Rect{0.12, 0.41, 0.2, 0.03});
    refresh();
    find<QPushButton>(panel->listContent(), "已補框並檢查")->click();
    refresh();
    EXPECT_EQ(model->issues()[0].resolution, AnalysisIssue::Resolution::manuallyRedacted);
    EXPECT_EQ(model->selectedIssueID(), model->issues()[1].id);
    EXPECT_EQ(model->page(), 1);
    find<QPushButton>(panel->listContent(), "已檢查，無須遮蔽")->click();
    refresh();

    // In the main window the registered panel fills the page pane's side slot. Confirm page by
    // page; the last kept page saves the copy and the button turns "已儲存".
    panel.reset();
    registerReviewTools(desktop::ToolRegistry::shared(), [this](desktop::SessionHandle*) { return model; });
    desktop::AppModelAdapter adapter(model);
    auto window = std::make_unique<desktop::ContentView>(adapter);
    window->resize(1280, 900);
    window->show();
    ReviewPanel* side = nullptr;
    ASSERT_TRUE(pump([&] { return (side = window->pagePane().sideSlot().findChild<ReviewPanel*>()) != nullptr; }, 20));
    ASSERT_TRUE(settle());
    model->goToPage(0);
    ASSERT_TRUE(settle());
    pump([] { return true; }, 1);
    side->renderNow();
    EXPECT_EQ(side->confirmButton()->text(), "確認本頁");
    side->confirmButton()->click();
    ASSERT_TRUE(settle());
    pump([] { return true; }, 1);
    side->renderNow();
    EXPECT_EQ(model->page(), 1);
    EXPECT_EQ(side->confirmButton()->text(), "確認並自動儲存");
    testsupport::screenshot(*window, "main-review.png");
    ASSERT_TRUE(side->confirmButton()->isEnabled());
    side->confirmButton()->click();
    ASSERT_TRUE(settle());
    pump([] { return true; }, 1);
    side->renderNow();
    ASSERT_FALSE(model->error()) << *model->error();
    ASSERT_TRUE(model->output());
    EXPECT_TRUE(fs::exists(*model->output()));
    EXPECT_EQ(side->confirmButton()->text(), "已儲存");
    EXPECT_FALSE(side->confirmButton()->isEnabled());
    window.reset();
    desktop::ToolRegistry::shared().removeFactory("reviewPanel");
    desktop::ToolRegistry::shared().removeFactory("editingOrganizations");
}

TEST_F(DesktopRoad, AssignsThePendingPersonToACasePerson) {
    // The document is in a case that has two persons named 王小明, so its 王小明 waits for a choice.
    core::ProjectStore projects;
    core::CaseProject project = projects.appendNewCase("王某侵權案", false, true);
    UUID chosen;
    projects.update([&](core::ProjectStore::Catalog& catalog) {
        core::CaseProject& stored = catalog.projects[0];
        stored.documents.push_back(
            core::ProjectDocument{core::FileDigest::sha256(sample), core::standardizedFileURL(sample), {}, {}, {}});
        chosen = stored.appendIdentity(core::PIIKind::name, "王小明", "sheet").id;
        stored.appendIdentity(core::PIIKind::name, "王小明", "sheet");
    });
    prepareDocument();
    auto wang = groupNamed("王小明");
    ASSERT_TRUE(wang);
    ASSERT_EQ(model->pendingPersonIDs(), std::set<UUID>{wang->id});
    refresh();
    EXPECT_TRUE(panel->attentionBox()->isVisible());
    EXPECT_TRUE(panel->attentionBox()->isChecked());
    EXPECT_EQ(panel->filteredGroups().size(), 1u);
    // The only pending group is open by itself.
    QPushButton* assign = find<QPushButton>(panel->listContent(), "指定案件人物…");
    ASSERT_TRUE(assign);

    // Selecting a mask (on the page) of a group the automatic attention filter hides turns it off.
    model->selectMask(groupNamed("林大同")->occurrences[0].id);
    pump([] { return true; }, 1);
    EXPECT_EQ(panel->listState().attentionOnly, false);
    EXPECT_EQ(panel->filteredGroups().size(), 2u);
    EXPECT_TRUE(panel->listState().expanded.contains(groupNamed("林大同")->id));
    panel->attentionBox()->click();
    refresh();
    EXPECT_EQ(panel->listState().attentionOnly, true);
    assign = find<QPushButton>(panel->listContent(), "指定案件人物…");
    ASSERT_TRUE(assign);
    assign->click();
    auto* sheet = qobject_cast<IdentityAssignmentSheet*>(panel->openSheet());
    ASSERT_TRUE(sheet);
    int index = -1;
    for (int i = 0; i < sheet->picker()->count(); ++i)
        if (sheet->picker()->itemData(i).toString() == qtext(chosen.lowercaseString())) index = i;
    ASSERT_GT(index, 0);
    sheet->picker()->setCurrentIndex(index);
    sheet->applyButton()->click();
    sheet->applyButton()->click();
    ASSERT_TRUE(pump([&] { return !panel->openSheet(); }, 30));
    EXPECT_EQ(model->status(), "已更新案件人物對應。");
    ASSERT_TRUE(model->review().binding(wang->id));
    EXPECT_EQ(model->review().binding(wang->id)->identity, chosen);
    EXPECT_TRUE(model->pendingPersonIDs().empty());
    EXPECT_TRUE(projects.project(project.id).isAssigned(model->job()->key.fingerprint, wang->id, chosen));
    refresh();
    EXPECT_FALSE(find<QPushButton>(panel->listContent(), "指定案件人物…"));
}

}  // namespace
}  // namespace velvane::app
