// The analysis run's endings, its progress and its taking over of saved reviews; loading saved
// work; clearing records; the model going away with work in flight.
#include <future>

#include <gtest/gtest.h>

#include "VelvaneCore/analysis-state/DocumentJobStore.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "tests/session/ScriptedSession.h"

namespace velvane::app {
namespace {

namespace fs = std::filesystem;
using testing::maskOn;
using testing::ScriptedWorld;
using namespace std::chrono_literals;

struct Ending {
    bool cancel;
    bool resumable;
    std::string status;
    bool error;
};

class AnalysisEndings : public ::testing::TestWithParam<Ending> {};

TEST_P(AnalysisEndings, CancelOrErrorTimesResumable) {
    const Ending& c = GetParam();
    ScriptedWorld world;
    world.analysis->resumable = c.resumable;
    world.analysis->script = [&](const SessionAnalysis::Request&, const SessionAnalysis::Progress& progress,
                                 std::stop_token stop) -> ai::AnalysisResult {
        progress("第 1／2 頁：讀取文字…", 0.5);
        if (!c.cancel) throw core::RedactError("PaddleOCR 無法辨識。");
        while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
        throw core::OperationCancelled();
    };
    auto m = world.openPDF(2);
    m->startAnalysis(std::nullopt);
    EXPECT_TRUE(m->busy());
    EXPECT_EQ(m->status(), "準備轉換…");
    if (c.cancel) {
        world.actor->runUntil([&] { return world.analysis->calls > 0; }, 10s);
        m->cancelTask();
    }
    world.settle(*m);
    EXPECT_EQ(m->status(), c.status);
    EXPECT_EQ(m->canResumeAnalysis(), c.resumable);
    EXPECT_EQ(m->error().has_value(), c.error);
    if (c.error) {
        EXPECT_EQ(m->error()->find("PaddleOCR"), std::string::npos) << *m->error();
    }
    EXPECT_FALSE(m->busy());
    EXPECT_FALSE(m->task());
    EXPECT_FALSE(m->analyzed());
}

INSTANTIATE_TEST_SUITE_P(
    Endings, AnalysisEndings,
    ::testing::Values(
        Ending{true, true, "已暫停，完成的區段已保存於本機。重新開啟同一文件並使用相同設定可接續。", false},
        Ending{true, false, "已取消，未儲存文件。", false},
        Ending{false, true, "分析未完成，可繼續未完成分析；未儲存文件。", true},
        Ending{false, false, "分析未完成，未儲存文件。", true}));

TEST(AnalysisRun, ProgressNeverGoesDownWhateverOrderReportsArriveIn) {
    ScriptedWorld world;
    world.answer({maskOn(0, {0.1, 0.1, 0.2, 0.05})});
    auto answer = world.analysis->script;
    world.analysis->script = [&](const SessionAnalysis::Request& r, const SessionAnalysis::Progress& progress,
                                 std::stop_token stop) {
        progress("第 2／2 頁：讀取文字…", 0.9);
        progress("準備辨識模型…", 0.3);
        progress("第 1／2 頁：讀取文字…", 0.2);
        return answer(r, progress, stop);
    };
    auto m = world.openPDF(1);
    std::vector<double> seen;
    m->progressChanged.connect([&](const double& value) { seen.push_back(value); });
    m->startAnalysis(std::nullopt);
    world.settle(*m);
    ASSERT_TRUE(m->analyzed()) << m->status();
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), 1.0);
    EXPECT_EQ(m->status(), "1 頁轉換分析完成，找到 1 個候選範圍；0 處需人工確認。");
}

TEST(AnalysisRun, MachineBelowTheMinimumStartsNothing) {
    ScriptedWorld world;
    auto m = world.openPDF(1);
    core::EnvironmentReport::setProbe([] { return core::EnvironmentReport(4ull << 30, false, false, true); });
    auto weak = world.make();  // a model that measured the small machine
    weak->open(OpenRequest(world.source));
    world.settle(*weak);
    weak->startAnalysis(std::nullopt);
    EXPECT_FALSE(weak->busy());
    EXPECT_EQ(world.analysis->calls, 0);
}

// The saved review of an earlier round is taken over only when it fits the new result.
TEST(AnalysisRun, TakeoverRulesForASavedReview) {
    struct Case {
        std::string name;
        std::function<void(core::SavedDocumentReview&, const core::AnalysisIssue&)> change;
        bool fits;
    };
    std::vector<Case> cases = {
        {"fitting", [](auto&, const auto&) {}, true},
        {"result issue missing from saved", [](auto& saved, const auto&) { saved.issues.clear(); }, false},
        {"reviewed page not analysed", [](auto& saved, const auto&) { saved.reviewed = {0, 5}; }, false},
        {"removed page not analysed", [](auto& saved, const auto&) { saved.removedPages = {7}; }, false},
        {"mask on a page not analysed",
         [](auto& saved, const auto&) { saved.review.add(maskOn(9, {0.1, 0.1, 0.1, 0.1})); }, false},
        {"saved holds further issues",
         [](auto& saved, const auto& issue) {
             auto extra = issue;
             extra.id = UUID::random();
             saved.issues.push_back(extra);
         },
         true},
    };
    for (const auto& c : cases) {
        ScriptedWorld world;
        world.pageCount = 2;
        core::AnalysisIssue issue;
        issue.id = UUID::random();
        issue.page = 1;
        issue.bounds = {0.1, 0.1, 0.2, 0.2};
        issue.text = "待確認";
        world.answer({maskOn(0, {0.1, 0.1, 0.2, 0.05})}, {issue});
        fs::path source = world.writePDF(2);
        std::string fingerprint = core::FileDigest::sha256(source);
        core::SavedDocumentReview saved(ScriptedWorld::key(source, fingerprint),
                                        core::DocumentReview({maskOn(1, {0.2, 0.2, 0.1, 0.1})}, {}, true), {issue},
                                        {0}, {}, std::nullopt);
        c.change(saved, issue);
        core::AnalysisProgressStore().saveReview(saved);
        auto m = world.make();
        m->open(OpenRequest(source));
        world.settle(*m);
        m->startAnalysis(std::nullopt);
        world.settle(*m);
        if (c.fits) {
            EXPECT_TRUE(m->analyzed()) << c.name << " " << m->error().value_or("");
            EXPECT_EQ(m->reviewed(), saved.reviewed) << c.name;
            EXPECT_EQ(m->issues().size(), saved.issues.size()) << c.name;
        } else {
            EXPECT_EQ(m->error(), "人工確認暫存不符，請清除本文件暫存後重試。") << c.name;
            EXPECT_EQ(m->status(), "分析未完成，未儲存文件。") << c.name;
            EXPECT_FALSE(m->analyzed()) << c.name;
        }
    }
}

// Mended: a job record that cannot be read no longer gets a new pseudonym scope silently.
TEST(AnalysisRun, UnreadableJobRecordEndsTheRunWithNothingSaved) {
    ScriptedWorld world;
    world.answer({maskOn(0, {0.1, 0.1, 0.2, 0.05})});
    fs::path source = world.writePDF(1);
    std::string fingerprint = core::FileDigest::sha256(source);
    fs::path record = core::DocumentJobStore().jobPath(fingerprint);
    fs::create_directories(record.parent_path());
    std::ofstream(record) << "{ damaged";
    auto m = world.make();
    m->open(OpenRequest(source));
    world.settle(*m);
    m->setError(std::nullopt);
    m->startAnalysis(std::nullopt);
    world.settle(*m);
    EXPECT_TRUE(m->error());
    EXPECT_EQ(m->status(), "分析未完成，未儲存文件。");
    EXPECT_FALSE(m->analyzed());
    std::ifstream in(record);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{ damaged");
    EXPECT_FALSE(core::AnalysisProgressStore().loadReview(ScriptedWorld::key(source, fingerprint)));
}

TEST(AnalysisRun, MissingJobRecordGetsANewScopeAndAKeptOneStays) {
    ScriptedWorld world;
    auto m = world.analysed(1, {maskOn(0, {0.1, 0.1, 0.2, 0.05})});
    ASSERT_TRUE(m->job());
    std::string ns = m->job()->ns;
    EXPECT_EQ(ns.size(), 8u);
    m->startAnalysis(std::nullopt);
    world.settle(*m);
    ASSERT_TRUE(m->job());
    EXPECT_EQ(m->job()->ns, ns);
}

// Mended: the 32 MiB restore-file limit applies to text documents, not to a large PDF.
TEST(AnalysisRun, LargePDFIsNotRefusedForTheRestoreFileLimit) {
    ScriptedWorld world;
    world.answer({});
    fs::path source = world.writePDF(1);
    {
        std::ofstream out(source, std::ios::app | std::ios::binary);
        std::string padding(1 << 20, ' ');
        for (int i = 0; i < 33; ++i) out << padding;
    }
    ASSERT_GT(fs::file_size(source), 33'554'432u);
    auto m = world.make();
    ASSERT_TRUE(m->recoveryEnabled());
    m->open(OpenRequest(source));
    world.settle(*m);
    ASSERT_EQ(m->pageCount(), 1) << m->error().value_or("");
    m->startAnalysis(std::nullopt);
    world.settle(*m);
    EXPECT_EQ(world.analysis->calls, 1);
    EXPECT_TRUE(m->analyzed()) << m->error().value_or("");
}

TEST(SavedWork, FirstProcessingAndInterruptedAnalysis) {
    ScriptedWorld world;
    // First processing.
    auto first = world.openPDF(2);
    EXPECT_EQ(first->status(), "首次處理這份內容。按「開始轉換」即可。");
    EXPECT_FALSE(first->canResumeAnalysis());

    // An interrupted analysis: a job record without a saved review.
    std::string fingerprint = core::FileDigest::sha256(world.source);
    core::DocumentJob job(ScriptedWorld::key(world.source, fingerprint), core::AppSettings(), 2, {0}, false,
                          "ABCDEF12");
    core::DocumentJobStore().save(job);
    auto interrupted = world.make();
    interrupted->open(OpenRequest(world.source));
    world.settle(*interrupted);
    EXPECT_EQ(interrupted->status(), "找到未完成進度，已辨識 1／2 頁；可繼續轉換，沿用上次設定。")
        << interrupted->error().value_or("");
    EXPECT_TRUE(interrupted->canResumeAnalysis());
    EXPECT_FALSE(interrupted->analyzed());

    // The third outcome, an earlier review taken over with its history, needs the service's own
    // progress record: the road tests reopen real work.
}

struct RestartCase {
    bool cancel;
    std::string status;
    bool analysing;
};

class RestartEndings : public ::testing::TestWithParam<RestartCase> {};

TEST_P(RestartEndings, PausedOrContinued) {
    ScriptedWorld world;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> entered{false};
    world.restart = [&, released](const fs::path&, const fs::path&) {
        entered = true;
        released.wait();
    };
    world.answer({});
    auto m = world.analysed(1, {maskOn(0, {0.1, 0.1, 0.2, 0.05})});
    int callsBefore = world.analysis->calls;
    m->restartDocument();
    EXPECT_EQ(m->status(), "正在清除本文件舊有處理紀錄…");
    world.actor->runUntil([&] { return entered.load(); }, 10s);
    if (GetParam().cancel) m->cancelTask();
    release.set_value();
    world.actor->runUntil([&] { return m->status() != "正在清除本文件舊有處理紀錄…"; }, 10s);
    EXPECT_EQ(m->status(), GetParam().status);
    EXPECT_EQ(m->busy(), GetParam().analysing);
    EXPECT_FALSE(m->analyzed());
    world.settle(*m);
    EXPECT_EQ(world.analysis->calls, callsBefore + (GetParam().analysing ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(Restart, RestartEndings,
                         ::testing::Values(RestartCase{true, "舊紀錄已清除；已暫停，可按「開始轉換」從頭處理。", false},
                                           RestartCase{false, "準備轉換…", true}));

// The model goes away while a render, progress reports and an export are in flight: nothing
// crashes and nothing is written for it afterwards.
TEST(Lifetime, ModelDestroyedWithWorkInFlight) {
    ScriptedWorld world;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> exporting{false};
    world.exporter = [&, released](const core::DocumentExportRequest& request, const ExportOptions&) {
        exporting = true;
        for (int i = 1; i <= 50; ++i) request.progress(i, 50);
        released.wait();
        for (int i = 1; i <= 50; ++i) request.progress(i, 50);
        core::DocumentExportCompletion completion;
        completion.output = world.folder.path() / "copy.pdf";
        return completion;
    };
    auto m = world.analysed(2, {maskOn(0, {0.1, 0.1, 0.2, 0.05})});
    ASSERT_TRUE(m->analyzed());
    fs::path review = m->progressStore().recordPath(*m->checkpointKey(), "review");
    auto before = fs::last_write_time(review);
    world.counting->holding = true;
    m->setPage(1);
    world.actor->advance(60ms);  // a render held in the renderer
    m->exportDeidentifiedCopy();
    world.actor->runUntil([&] { return exporting.load(); }, 10s);
    std::weak_ptr<AppModel> weak = m;
    m.reset();
    EXPECT_TRUE(weak.expired());
    world.counting->release(1);
    release.set_value();
    world.background->waitIdle();
    world.actor->runPending();
    world.actor->advance(1s);
    EXPECT_EQ(fs::last_write_time(review), before);
}

}  // namespace
}  // namespace velvane::app
