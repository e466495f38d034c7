// Queries over the review state, settings reloads, page removal and the reader hand-off.
#include <fstream>

#include <gtest/gtest.h>

#include "VelvaneCore/foundation/SettingsStore.h"
#include "tests/session/ScriptedSession.h"

namespace velvane::app {
namespace {

namespace fs = std::filesystem;
using testing::maskOn;
using testing::ScriptedWorld;

core::SavedDocumentReview savedFor(const core::DocumentJob& job, std::set<int64_t> reviewed,
                                   std::set<int64_t> removed) {
    return core::SavedDocumentReview(job.key, core::DocumentReview({}, {}, true), {}, std::move(reviewed),
                                     std::move(removed), std::nullopt);
}

TEST(Kernel, NextPageAndKeptPagesFollowReviewedAndRemoved) {
    ScriptedWorld world;
    auto m = world.openPDF(8);
    core::DocumentJob job(ScriptedWorld::key(world.source, "f"), core::AppSettings(), 8, {4, 1, 7}, false, "ABCD1234");
    m->adoptSavedWork(job, savedFor(job, {1}, {4}), {});
    EXPECT_EQ(m->firstUnreviewedPage(), 7);
    EXPECT_EQ(m->keptPages().size(), 7u);
    EXPECT_FALSE(m->allKeptPagesReviewed());
    m->adoptSavedWork(job, savedFor(job, {}, {0, 1, 2, 3, 4, 5, 6, 7}), {});
    EXPECT_TRUE(m->keptPages().empty());
    EXPECT_FALSE(m->allKeptPagesReviewed());
    EXPECT_NEAR(m->progress(), 3.0 / 8.0, 1e-12);
}

TEST(Kernel, SettingsChangeResetsOnlyAnUnboundDocument) {
    ScriptedWorld world;
    auto m = world.openPDF(1);
    core::AppSettings changed;
    changed.kinds = {core::PIIKind::name};
    core::SettingsStore().save(changed);
    EXPECT_TRUE(m->reloadSettings(true));
    EXPECT_EQ(m->kinds(), changed.kinds);

    auto bound = world.analysed(1, {maskOn(0, {0.1, 0.1, 0.2, 0.05})});
    ASSERT_TRUE(bound->job());
    core::AppSettings again;
    again.kinds = {core::PIIKind::phone};
    core::SettingsStore().save(again);
    EXPECT_TRUE(bound->reloadSettings(true));
    EXPECT_EQ(bound->settings(), again);
    EXPECT_EQ(bound->kinds(), bound->job()->settings.kinds);
    EXPECT_TRUE(bound->analyzed());
}

TEST(Kernel, ReloadWhileBusyChangesNothing) {
    ScriptedWorld world;
    auto m = world.openPDF(1);
    m->setTextBusy(true);
    core::AppSettings changed;
    changed.mode = core::AuditMode::rules;
    core::SettingsStore().save(changed);
    EXPECT_TRUE(m->reloadSettings(true));
    EXPECT_NE(m->settings(), changed);
}

TEST(Kernel, OutputClearedClearsTheExportTime) {
    ScriptedWorld world;
    auto m = world.make();
    m->setOutput(world.folder.path() / "a.pdf");
    EXPECT_TRUE(m->output());
    m->setOutput(std::nullopt);
    EXPECT_FALSE(m->timing().exportSeconds);
}

TEST(PageRemoval, RemovingAndUndoingAPage) {
    ScriptedWorld world;
    auto m = world.analysed(3, {maskOn(1, {0.1, 0.1, 0.2, 0.05})});
    ASSERT_TRUE(m->supportsPageRemoval());
    m->setPageRemoved(1, true);
    EXPECT_EQ(m->removedPages(), std::set<int64_t>{1});
    EXPECT_EQ(m->status(), "已標記移除 1 頁，保留 2 原頁；匯出時才排除，原檔不變。");
    EXPECT_EQ(m->undoMaskTitle(), "復原「標記移除第 2 頁」");
    EXPECT_EQ(m->enabledMaskCount(), 0);
    EXPECT_TRUE(m->undo());
    EXPECT_TRUE(m->removedPages().empty());
    EXPECT_EQ(m->enabledMaskCount(), 1);
    m->setPageRemoved(0, true);
    m->setPageRemoved(1, true);
    m->setPageRemoved(2, true);  // the last kept page stays
    EXPECT_EQ(m->removedPages(), (std::set<int64_t>{0, 1}));
    EXPECT_EQ(m->error(), "沒有保留任何頁面。");
}

TEST(Reader, KeptPagesAndAChangedSource) {
    ScriptedWorld world;
    auto m = world.openPDF(3);
    auto reader = m->makePresentationReader();
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->originalPages, (std::vector<int64_t>{0, 1, 2}));
    EXPECT_TRUE(reader->outputPages.empty());
    EXPECT_FALSE(reader->output);
    EXPECT_EQ(reader->note, "已略過 0 個移除頁；頁碼為保留頁序號");
    EXPECT_GT(reader->loader(1, false)->width, 0);

    auto analysed = world.analysed(3, {maskOn(1, {0.1, 0.1, 0.2, 0.05})});
    analysed->setPageRemoved(0, true);
    reader = analysed->makePresentationReader();
    ASSERT_TRUE(reader);
    EXPECT_TRUE(reader->output);
    EXPECT_EQ(reader->outputPages, (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(reader->note, "已略過 1 個移除頁；頁碼為保留頁序號");
    EXPECT_GT(reader->loader(1, true)->width, 0);
    std::ofstream(world.source, std::ios::app) << "\n% edited\n";
    try {
        reader->loader(0, false);
        ADD_FAILURE() << "a changed source must be refused";
    } catch (const core::RedactError& error) {
        EXPECT_EQ(error.description(), "原件已變更，請離開並重新開啟文件。");
    }
}

TEST(PersonAssignment, GuardsRefuseWithoutAPendingPerson) {
    ScriptedWorld world;
    auto m = world.analysed(1, {maskOn(0, {0.1, 0.1, 0.2, 0.05})});
    UUID stranger = UUID::random();
    try {
        m->checkPersonAssignable(stranger);
        ADD_FAILURE();
    } catch (const core::RedactError& error) {
        EXPECT_EQ(error.description(), "請選擇保留頁面上的待確認人物。");
    }
    try {
        m->checkAssignmentCurrent(stranger);
        ADD_FAILURE();
    } catch (const core::RedactError& error) {
        EXPECT_EQ(error.description(), "文件已變更，請重新開啟清單。");
    }
}

}  // namespace
}  // namespace velvane::app
