// The desktop road on real stores, headless: a drawn one-page PDF with a text layer, analysed in
// rules mode by the real service, edited, confirmed, exported and reopened by a new model.
#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/CommandOutput.h"
#include "tests/support/HeldByChild.h"

#include "VelvaneCore/foundation/SettingsStore.h"
#include "VelvaneCore/jobs/DocumentWorkLease.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "tests/VelvaneCore/pages/PDFFixtures.h"
#include "tests/session/SessionRoadFolder.h"

namespace velvane::app {
namespace {

using velvane::testsupport::commandOutput;

namespace fs = std::filesystem;

const char* const sentence = "王小明的身分證字號是A123456789，電話0912-345-678。";

// One road folder: sample.pdf beside data/, kept after the test for inspection.
class SessionRoad : public ::testing::Test, protected testing::RoadFolder {
protected:
    void prepare(const std::string& name) { RoadFolder::prepare(name, pagetest::cairoTextPDF({{{72, 100, sentence}}})); }

    std::shared_ptr<AppModel> model() {
        SessionServices services;
        services.mainActor = actor;
        services.background = background;
        return std::make_shared<AppModel>(std::make_shared<core::PagePreviewRenderer>(), nullptr, services);
    }
    bool settle(const AppModel& m) { return actor->runUntil([&] { return !m.busy(); }, std::chrono::seconds(300)); }
    bool previewReady(AppModel& m) {
        actor->advance(std::chrono::milliseconds(AppModel::previewPauseMilliseconds));
        return actor->runUntil([&] { return m.previewIsCurrent() || m.previewError(); }, std::chrono::seconds(60)) &&
               m.previewIsCurrent();
    }
    std::shared_ptr<AppModel> analysedSample() {
        auto m = openSample();
        m->startAnalysis(std::nullopt);
        EXPECT_TRUE(settle(*m));
        EXPECT_TRUE(m->analyzed()) << m->error().value_or(m->status());
        return m;
    }
    std::shared_ptr<AppModel> openSample() {
        auto m = model();
        m->open(OpenRequest(sample));
        EXPECT_TRUE(settle(*m));
        return m;
    }

};

TEST_F(SessionRoad, AnalyseEditConfirmExportAndReopen) {
    prepare("session-road");
    auto m = openSample();
    EXPECT_EQ(m->status(), "首次處理這份內容。按「開始轉換」即可。");
    EXPECT_FALSE(m->error()) << *m->error();
    EXPECT_EQ(m->pageCount(), 1);

    m->startAnalysis(std::nullopt);
    ASSERT_TRUE(settle(*m));
    ASSERT_FALSE(m->error()) << *m->error();
    ASSERT_TRUE(m->analyzed()) << m->status();
    EXPECT_EQ(m->progress(), 1.0);
    EXPECT_EQ(m->status().rfind("1 頁轉換分析完成，找到 ", 0), 0u) << m->status();
    ASSERT_TRUE(previewReady(*m));

    const core::Mask* phone = nullptr;
    bool idMasked = false;
    for (const auto& mask : m->review().masks) {
        if (mask.kind == core::PIIKind::phone) phone = &mask;
        if (mask.kind == core::PIIKind::nationalID && mask.enabled) idMasked = true;
    }
    ASSERT_TRUE(phone);
    ASSERT_TRUE(idMasked);
    UUID phoneID = phone->id;

    m->selectMask(phoneID);
    EXPECT_TRUE(m->removeSelectedMask());
    ASSERT_FALSE(m->error()) << *m->error();
    EXPECT_EQ(m->undoMaskTitle(), "復原「取消遮蔽」");
    EXPECT_TRUE(m->undo());
    EXPECT_TRUE(m->review().findMask(phoneID)->enabled);
    EXPECT_EQ(m->status(), "已復原「取消遮蔽」，請重新確認受影響頁面。");
    EXPECT_TRUE(m->redo());
    EXPECT_FALSE(m->review().findMask(phoneID)->enabled);
    ASSERT_FALSE(m->error()) << *m->error();
    EXPECT_EQ(m->redoMaskTitle(), "重做");

    ASSERT_TRUE(previewReady(*m));
    m->confirmCurrentPage();
    ASSERT_TRUE(settle(*m));
    ASSERT_FALSE(m->error()) << *m->error();
    ASSERT_TRUE(m->output());
    EXPECT_EQ(*m->output(), root / "sample_去識別化.pdf");
    EXPECT_EQ(m->status(), "已另存文件，原檔與檢查進度保留。");
    std::string text = commandOutput("pdftotext '" + m->output()->string() + "' - 2>/dev/null");
    EXPECT_EQ(text.find("A123456789"), std::string::npos);

    auto again = openSample();
    EXPECT_FALSE(again->error());
    EXPECT_EQ(again->status(),
              "已接續既有紀錄（已辨識 1／1 頁）：保留辨識結果、1 頁確認及 0 頁移除。可直接補處理單頁，沿用本文件原設定。"
              " 已接續 1 步復原、0 步重做紀錄。");
    EXPECT_EQ(again->undoMasks().size(), 1u);
    EXPECT_TRUE(again->analyzed());
    EXPECT_TRUE(again->canUndoMask());
    EXPECT_EQ(again->undoMaskTitle(), "復原「取消遮蔽」");
    EXPECT_FALSE(again->review().findMask(phoneID)->enabled);
    EXPECT_EQ(again->reviewed(), std::set<int64_t>{0});
}

TEST_F(SessionRoad, KeywordRedactionIsOneUndoStep) {
    prepare("session-road-keyword");
    auto m = analysedSample();
    ASSERT_TRUE(m->analyzed());
    size_t before = m->review().masks.size();

    std::optional<Outcome<core::KeywordRedactionSession>> found;
    m->searchKeyword("身分證字號", core::PIIKind::name, [&](auto outcome) { found = std::move(outcome); });
    ASSERT_TRUE(actor->runUntil([&] { return found.has_value(); }));
    ASSERT_TRUE(found->value);
    std::set<std::string> selected;
    for (const auto& hit : found->value->plan.hits)
        if (hit.isApplicable()) selected.insert(hit.id);
    ASSERT_EQ(selected.size(), 1u);

    std::optional<Outcome<int64_t>> applied;
    m->applyKeywordRedaction(*found->value, selected, [&](auto outcome) { applied = std::move(outcome); });
    EXPECT_TRUE(m->busy());
    ASSERT_TRUE(actor->runUntil([&] { return applied.has_value(); }));
    ASSERT_TRUE(applied->value);
    EXPECT_FALSE(m->busy());
    EXPECT_GT(m->review().masks.size(), before);
    EXPECT_EQ(m->status(), "已套用 " + std::to_string(*applied->value) + " 處關鍵字遮蔽，可用 Ctrl＋Z 整批復原。");
    EXPECT_EQ(m->undoMaskTitle(), "復原「關鍵字批次遮蔽 " + std::to_string(*applied->value) + " 處」");

    std::optional<Outcome<int64_t>> stale;
    m->applyKeywordRedaction(*found->value, selected, [&](auto outcome) { stale = std::move(outcome); });
    ASSERT_TRUE(actor->runUntil([&] { return stale.has_value(); }));
    EXPECT_TRUE(stale->error);
}

TEST_F(SessionRoad, ReopensWhatTheCommandLineAnalysed) {
    prepare("session-road-cli");
    std::string reply = commandOutput("VELVANE_DATA_DIR='" + data.string() + "' '" VELVANE_CLI_PROGRAM "' analyze '" +
                                      sample.string() + "' 2>&1");
    ASSERT_NE(reply.find("\"analyzedUnits\" : 1"), std::string::npos) << reply;
    auto m = openSample();
    EXPECT_FALSE(m->error());
    EXPECT_TRUE(m->analyzed());
    EXPECT_EQ(m->status().rfind("已接續既有紀錄（已辨識 1／1 頁）", 0), 0u) << m->status();
    EXPECT_EQ(m->auditMode(), core::AuditMode::rules);
    EXPECT_FALSE(m->review().masks.empty());
}

TEST_F(SessionRoad, AnotherHolderOfTheWorkLockEndsTheRunUnsaved) {
    prepare("session-road-lock");
    auto m = openSample();
    // Take the lease once so that its folders exist, then let a child process hold the lock.
    std::string fingerprint = core::FileDigest::sha256(sample);
    core::DocumentWorkLease::open(fingerprint, data)->close();
    fs::path lockFile = core::DocumentWorkLease::lockFilePath(fs::canonical(data), fingerprint);
    testsupport::HeldByChild other([&] { return testsupport::HeldByChild::lockFile(lockFile); });
    ASSERT_TRUE(other.held());
    m->startAnalysis(std::nullopt);
    ASSERT_TRUE(settle(*m));
    EXPECT_EQ(m->status(), "分析未完成，未儲存文件。");
    EXPECT_TRUE(m->error());
    EXPECT_FALSE(m->analyzed());
    EXPECT_FALSE(m->busy());
    EXPECT_FALSE(m->task());
}

TEST_F(SessionRoad, ReviewSavedByAnotherWriterIsNotOverwritten) {
    prepare("session-road-conflict");
    auto m = analysedSample();
    ASSERT_TRUE(m->analyzed());
    ASSERT_TRUE(previewReady(*m));
    UUID first = m->review().masks.front().id;
    m->setMaskEnabled(first, false);
    ASSERT_FALSE(m->error());

    // Another window of the same document saves in between.
    auto other = openSample();
    ASSERT_TRUE(other->analyzed());
    UUID last = other->review().masks.back().id;
    other->setMaskEnabled(last, !other->review().findMask(last)->enabled);
    ASSERT_FALSE(other->error());

    m->setMaskEnabled(first, true);
    ASSERT_TRUE(m->error());
    EXPECT_EQ(m->error()->rfind("人工確認進度未能保存：", 0), 0u) << *m->error();
}

}  // namespace
}  // namespace velvane::app
