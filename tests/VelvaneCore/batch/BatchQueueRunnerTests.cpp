// The queue runner with an in-process work function: claims, progress, the finish table, stale
// replies, elapsed time over attempts, and the race between cancelling and publishing.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "BatchTestSupport.h"
#include "VelvaneCore/batch/BatchQueueRunner.h"
#include "VelvaneCore/batch/BatchReport.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/RedactError.h"

using namespace batchtest;
using velvane::testsupport::TemporaryFolder;
using velvane::testsupport::thrownMessage;
namespace fs = std::filesystem;

namespace {

// One queued document with a real source file.
struct OneItemQueue {
    OneItemQueue() {
        source = folder / "document.pdf";
        queued = sourceItem(source, "content");
        store.enqueue(project, {{queued.fingerprint, queued.source, std::nullopt}});
    }
    BatchItem stored() { return store.snapshot(project).items.at(0); }

    TemporaryFolder folder;
    BatchQueueStore store{folder / "BatchQueues"};
    UUID project = UUID::random();
    fs::path source;
    BatchItem queued;
};

class Runner : public ::testing::Test, protected OneItemQueue {};

TEST_F(Runner, FinishTable) {
    struct Case {
        const char* name;
        std::function<void(OneItemQueue&)> before;  // while the item runs
        std::function<BatchQueueRunner::StepResult()> result;
        BatchState state;
        std::string message;
        bool stops;
    };
    auto outcome = [](bool attention) {
        return [attention]() -> BatchQueueRunner::StepResult {
            return BatchOutcome{attention, "done", fileurl::encode("/out/copy.pdf"), std::nullopt};
        };
    };
    auto error = [](auto value) {
        return [value]() -> BatchQueueRunner::StepResult { return std::make_exception_ptr(value); };
    };
    auto converting = [](OneItemQueue& r, BatchConversionPhase phase) {
        r.store.update(r.project, false, [&](BatchSnapshot& s) {
            s.version = 2;
            s.items[0].conversion = BatchConversion::docx;
            s.items[0].conversionPhase = phase;
        });
    };
    const char* paused = "已暫停；保留完成進度，可稍後接續";
    const std::vector<Case> cases = {
        {"completed", {}, outcome(false), BatchState::completed, "done", false},
        {"attention", {}, outcome(true), BatchState::attention, "done", false},
        {"pause", {}, error(BatchPause()), BatchState::paused, paused, true},
        {"cancellation", {}, error(OperationCancelled()), BatchState::paused, paused, true},
        {"other failure", {}, error(RedactError("x")), BatchState::failed, "此文件未完成；請檢查辨識紀錄後重試", false},
        {"source missing", [](OneItemQueue& r) { fs::remove(r.source); }, outcome(false), BatchState::failed,
         "原檔遺失或無法讀取，請重新指定檔案後重試", false},
        {"source changed", [](OneItemQueue& r) { std::ofstream(r.source) << "edited"; }, outcome(false), BatchState::failed,
         "原檔內容已改變，請更新案件資料夾後重新排隊", false},
        {"publishing, paused", [&](OneItemQueue& r) { converting(r, BatchConversionPhase::publishing); }, error(BatchPause()),
         BatchState::attention, "儲存副本時中斷，請核對輸出資料夾後再重試", true},
        {"publishing, failed", [&](OneItemQueue& r) { converting(r, BatchConversionPhase::publishing); }, error(RedactError("x")),
         BatchState::attention, "儲存副本時中斷，請核對輸出資料夾後再重試", false},
        {"publishing, done", [&](OneItemQueue& r) { converting(r, BatchConversionPhase::publishing); }, outcome(false),
         BatchState::completed, "done", false},
        {"cancelling", [&](OneItemQueue& r) { converting(r, BatchConversionPhase::cancelling); }, outcome(false),
         BatchState::cancelled, "已取消轉檔，可選取後重新排隊", false},
    };
    for (const auto& c : cases) {
        OneItemQueue r;
        BatchQueueRunner::Session session(r.store, r.project, std::nullopt);
        auto step = session.next();
        ASSERT_TRUE(step) << c.name;
        EXPECT_EQ(step->item.state, BatchState::running);
        EXPECT_EQ(step->item.attempts, 1);
        EXPECT_EQ(step->item.message, "準備辨識");
        BatchQueueRunner::reportProgress(r.store, r.project, *step, *session.lease(), "辨識中", 0.4);
        if (c.before) c.before(r);
        session.finish(*step, c.result());
        const BatchItem item = r.stored();
        EXPECT_EQ(item.state, c.state) << c.name;
        EXPECT_EQ(item.message, c.message) << c.name;
        EXPECT_FALSE(item.attempt) << c.name;
        EXPECT_FALSE(item.conversionPhase) << c.name;
        EXPECT_EQ(item.fraction, c.state == BatchState::completed ? 1.0 : 0.4) << c.name;
        // Only an accepted outcome brings its output.
        const bool accepted = c.state == BatchState::completed || std::string(c.name) == "attention";
        EXPECT_EQ(item.output.has_value(), accepted) << c.name;
        EXPECT_EQ(session.stopped(), c.stops) << c.name;
        EXPECT_EQ(r.store.snapshot(r.project).pauseRequested, c.state == BatchState::paused || std::string(c.name) == "publishing, paused")
            << c.name;
        EXPECT_EQ(session.next().has_value(), false) << c.name;
    }
}

TEST_F(Runner, AnyEndOfAStoppedRunIsAPause) {
    std::stop_source stop;
    BatchQueueRunner::Session session(store, project, std::nullopt, {}, stop.get_token());
    auto step = session.next();
    ASSERT_TRUE(step);
    stop.request_stop();
    // The interrupted worker's own failure does not make the item fail.
    session.finish(*step, std::make_exception_ptr(RedactError("批次工作程序意外結束。")));
    EXPECT_EQ(stored().state, BatchState::paused);
    EXPECT_TRUE(session.stopped());
    EXPECT_FALSE(session.next());
}

TEST_F(Runner, StaleAttemptsAreRefusedAndNothingIsWritten) {
    BatchQueueRunner::Session session(store, project, std::nullopt);
    auto step = session.next();
    ASSERT_TRUE(step);
    BatchQueueRunner::Step old = *step;
    old.item.attempt = UUID::random();
    const std::string before = readAll(store.queueFile(project));
    EXPECT_EQ(thrownMessage([&] { BatchQueueRunner::reportProgress(store, project, old, *session.lease(), "x", 0.5); }),
              "批次回覆已過期。");
    EXPECT_EQ(thrownMessage([&] { session.finish(old, BatchOutcome{false, "done", std::nullopt, std::nullopt}); }),
              "批次回覆已過期。");
    EXPECT_EQ(thrownMessage([&] { BatchQueueRunner::reportProgress(store, project, *step, *session.lease(), "x", 1.5); }),
              "批次進度無效。");
    EXPECT_EQ(readAll(store.queueFile(project)), before);
    // A second run of the folder is refused while this session lives.
    EXPECT_EQ(thrownMessage([&] { BatchQueueRunner::Session(store, project, std::nullopt); }),
              "另一個批次處理仍在執行，請稍後再試。");
    // A second running item at a claim ends the run.
    store.update(project, false, [](BatchSnapshot& s) { s.items.push_back(item(7)); });
    session.finish(*step, BatchOutcome{false, "done", std::nullopt, std::nullopt});
    store.update(project, false, [](BatchSnapshot& s) {
        s.items[0].state = BatchState::running;
        s.items[0].attempt = UUID::random();
    });
    EXPECT_EQ(thrownMessage([&] { session.next(); }), "已有文件正在處理。");
}

TEST_F(Runner, TheClaimFixesTheItemsAutomaticExport) {
    store.update(project, false, [](BatchSnapshot& s) { s.autoExport = true; });
    BatchQueueRunner::Session session(store, project, std::nullopt);
    auto step = session.next();
    ASSERT_TRUE(step);
    EXPECT_EQ(step->item.autoExport, true);
    EXPECT_EQ(thrownMessage([&] { store.setAutoExport(project, false); }), "另一個批次處理仍在執行，請稍後再試。");
}

TEST_F(Runner, ElapsedTimeAccumulates) {
    store.update(project, false, [](BatchSnapshot& s) { s.items[0].elapsedSeconds = 30; });
    BatchQueueRunner::Session session(store, project, std::nullopt);
    auto step = session.next();
    ASSERT_TRUE(step);
    step->started -= 20;  // the attempt has run for 20 s
    session.finish(*step, BatchOutcome{false, "done", std::nullopt, std::nullopt});
    EXPECT_GE(stored().elapsedSeconds, 50);
    EXPECT_LT(stored().elapsedSeconds, 55);
}

TEST_F(Runner, AnItemAtTheAttemptLimitCannotBeClaimed) {
    store.update(project, false, [](BatchSnapshot& s) { s.items[0].attempts = 999999; });
    BatchQueueRunner::Session session(store, project, std::nullopt);
    EXPECT_EQ(thrownMessage([&] { session.next(); }), "批次紀錄格式不符，未覆蓋原紀錄。");
    EXPECT_EQ(stored().state, BatchState::queued);
}

TEST_F(Runner, RunWritesTheReportOnlyWhenThereWasWorkOrTheScopeChanged) {
    const fs::path report = BatchReport::reportURL(store.directory(), project);
    int calls = 0;
    auto work = [&](const BatchQueueRunner::Step&, const BatchQueueRunner::Progress& progress) {
        ++calls;
        progress("辨識中", 0.5);
        return BatchOutcome{false, "done", std::nullopt, std::nullopt};
    };
    BatchSnapshot final = BatchQueueRunner::run(store, project, "案件", {}, work);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(final.items[0].state, BatchState::completed);
    ASSERT_TRUE(fs::exists(report));
    fs::remove(report);
    BatchQueueRunner::run(store, project, "案件", {}, work);  // nothing to do, no scope
    EXPECT_FALSE(fs::exists(report));
    const std::set<std::string> scope = {queued.fingerprint};
    BatchSnapshot scoped = BatchQueueRunner::run(store, project, "案件", [&] { return scope; }, work);
    EXPECT_TRUE(fs::exists(report));
    EXPECT_EQ(scoped.lastReportScopeSignature, BatchReport::scopeSignature(scoped));
    fs::remove(report);
    BatchQueueRunner::run(store, project, "案件", [&] { return scope; }, work);  // same scope again
    EXPECT_FALSE(fs::exists(report));
    EXPECT_EQ(calls, 1);
    // A pause requested before the run is cleared by the recovery step.
    store.update(project, false, [](BatchSnapshot& s) {
        s.items[0].state = BatchState::paused;
        s.pauseRequested = true;
    });
    BatchQueueRunner::run(store, project, std::nullopt, {}, work);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(stored().attempts, 2);
}

TEST_F(Runner, CancellingAndPublishingRaceExactlyOneWins) {
    for (int round = 0; round < 40; ++round) {
        TemporaryFolder roundFolder;
        BatchQueueStore queues(roundFolder / "BatchQueues");
        BatchItem converted = sourceItem(roundFolder / "document.pdf", "content");
        queues.enqueue(project, {{converted.fingerprint, converted.source, std::nullopt}});
        const UUID id = queues.snapshot(project).items[0].id;
        queues.setConversion(project, {id}, BatchConversion::docx);
        BatchQueueRunner::Session session(queues, project, std::nullopt);
        auto step = session.next();
        ASSERT_TRUE(step);
        std::atomic<bool> go{false};
        std::atomic<int> cancelled{0}, published{0};
        std::thread cancel([&] {
            while (!go) {
            }
            try {
                queues.cancelConversion(project, {id});
                ++cancelled;
            } catch (const std::exception&) {
            }
        });
        std::thread publish([&] {
            while (!go) {
            }
            try {
                queues.beginPublishing(project, step->item);
                ++published;
            } catch (const BatchConversionCancelled&) {
            } catch (const std::exception&) {
            }
        });
        go = true;
        cancel.join();
        publish.join();
        EXPECT_EQ(cancelled + published, 1) << round;
        const BatchItem item = queues.snapshot(project).items[0];
        EXPECT_EQ(item.conversionPhase,
                  published ? BatchConversionPhase::publishing : BatchConversionPhase::cancelling);
        session.finish(*step, BatchOutcome{false, "done", std::nullopt, std::nullopt});
        EXPECT_EQ(queues.snapshot(project).items[0].state, published ? BatchState::completed : BatchState::cancelled);
    }
}

}  // namespace
