#include <sys/stat.h>

#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/platform/Clock.h"
#include "VelvaneCore/workers/BatchProcess.h"
#include "WorkerTestSupport.h"

using namespace velvane::core;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const char* const tooLarge = "批次工作程序回應過大，已停止。";
const char* const badProgress = "批次工作進度格式不符。";
const char* const overLimit = "此文件長時間沒有進度或超過時間上限，已停止並保留完成進度。";

class RunnerTest : public ::testing::Test {
protected:
    testsupport::TemporaryFolder folder;
    fs::path data = folder / "data";
    fs::path markers = folder / "markers";
    workertest::ScopedEnvironment markerDir{"WORKERTEST_MARKERS", (folder / "markers").string()};
    std::vector<std::pair<std::string, double>> reported;
    int checks = 0;
    double elapsed = 0;

    void SetUp() override { fs::create_directories(markers); }
    void TearDown() override { EXPECT_TRUE(workertest::noChildLeft()); }

    BatchRun parameters(const UUID& nonce, std::string command = "internal-copied-page") {
        BatchRun run{workertest::self(), std::move(command), nonce, data, 8192, 5, 20, nullptr, nullptr, {}};
        run.check = [this] { ++checks; };
        run.progress = [this](const std::string& m, double f) { reported.emplace_back(m, f); };
        return run;
    }

    // Runs the steps; the reply, or the error's message as {"error": ...}.
    json play(const json& steps, std::function<void(BatchRun&)> adjust = nullptr) {
        const UUID nonce = UUID::random();
        BatchRun run = parameters(nonce);
        if (adjust) adjust(run);
        const double start = clock::continuousSeconds();
        json reply;
        try {
            reply = BatchProcess::run(run, workertest::fakeRequest(nonce, steps));
        } catch (const std::exception& e) {
            reply = json{{"error", e.what()}};
        }
        elapsed = clock::continuousSeconds() - start;
        return reply;
    }

    bool batchWorkEmpty() {
        return !fs::exists(data / "BatchWork") || fs::is_empty(data / "BatchWork");
    }

    static json progress(int64_t sequence, double fraction = 0.5, std::string message = "working") {
        return json{{"progress", {{"sequence", sequence}, {"fraction", fraction}, {"message", message}}}};
    }
    static json finish() {
        return json::array({json{{"write", "result.json"}, {"text", "{\"ok\":true}"}}, json{{"exit", 0}}});
    }
    static json steps(std::initializer_list<json> list, bool finished = true) {
        json out = json::array();
        for (const auto& s : list) out.push_back(s);
        if (finished)
            for (const auto& s : finish()) out.push_back(s);
        return out;
    }
};

std::string characters(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += "字";
    return out;
}

}  // namespace

TEST_F(RunnerTest, InvalidSetupsAreRefusedAndCreateNothing) {
    fs::create_directories(folder / "plain");
    PrivateFiles::writeNew("#!/bin/sh\n", folder / "plain" / "not-executable");
    const double nan = std::nan("");
    const double inf = INFINITY;
    const std::vector<std::pair<const char*, std::function<void(BatchRun&)>>> cases = {
        {"stall 0", [](BatchRun& r) { r.stallLimit = 0; }},
        {"stall -1", [](BatchRun& r) { r.stallLimit = -1; }},
        {"stall NaN", [=](BatchRun& r) { r.stallLimit = nan; }},
        {"stall over total", [](BatchRun& r) { r.stallLimit = 61, r.totalLimit = 60; }},
        {"total over a day", [](BatchRun& r) { r.totalLimit = 86400.5; }},
        {"total infinite", [=](BatchRun& r) { r.totalLimit = inf; }},
        {"reply 0", [](BatchRun& r) { r.replyLimit = 0; }},
        {"reply over 32 MiB", [](BatchRun& r) { r.replyLimit = 33554433; }},
        {"isolated OCR is not run here", [](BatchRun& r) { r.command = "internal-ocr-page"; }},
        {"folder as executable", [this](BatchRun& r) { r.executable = folder / "plain"; }},
        {"not executable", [this](BatchRun& r) { r.executable = folder / "plain" / "not-executable"; }},
    };
    for (const auto& [name, adjust] : cases) {
        EXPECT_EQ(play(finish(), adjust)["error"], "批次工作程序或時間設定無效。") << name;
        EXPECT_FALSE(fs::exists(data / "BatchWork")) << name;
    }
    std::stop_source cancelled;
    cancelled.request_stop();
    EXPECT_TRUE(play(finish(), [&](BatchRun& r) { r.stop = cancelled.get_token(); })["error"] == "cancelled");
    EXPECT_FALSE(fs::exists(data / "BatchWork"));
}

TEST_F(RunnerTest, LimitsAtTheirBoundsAreAccepted) {
    EXPECT_EQ(play(finish(), [](BatchRun& r) { r.stallLimit = r.totalLimit = 86400, r.replyLimit = 33554432; }),
              (json{{"ok", true}}));
    EXPECT_EQ(play(steps({json{{"write", "result.json"}, {"text", "1"}}, json{{"exit", 0}}}, false),
                   [](BatchRun& r) { r.replyLimit = 1; }),
              json(1));
    EXPECT_TRUE(batchWorkEmpty());
}

TEST_F(RunnerTest, ProgressIsReportedOncePerSequenceAndTheReplyDecoded) {
    const json reply = play(steps({progress(1, -0.0, characters(1000)), json{{"sleep", 0.3}}, progress(1, 0.2),
                                   json{{"sleep", 0.3}}, progress(2, 1, "最後")}));
    EXPECT_EQ(reply, (json{{"ok", true}}));
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[0].first, characters(1000));
    EXPECT_EQ(reported[0].second, 0.0);
    EXPECT_FALSE(std::signbit(reported[0].second));
    EXPECT_EQ(reported[1], (std::pair<std::string, double>{"最後", 1}));
    EXPECT_GE(checks, 1);
    EXPECT_TRUE(batchWorkEmpty());
}

TEST_F(RunnerTest, TheLastRecordBeforeTheExitIsStillRead) {
    const json reply = play(steps({progress(7, 0.9, "快")}));
    EXPECT_EQ(reply, (json{{"ok", true}}));
    EXPECT_EQ(reported, (std::vector<std::pair<std::string, double>>{{"快", 0.9}}));
    const json refused = play(json::array({progress(3, 2), json{{"exit", 0}}}));
    EXPECT_EQ(refused["error"], badProgress);
}

TEST_F(RunnerTest, RefusedProgressStopsTheRun) {
    const json foreign = {{"progress", {{"sequence", 1}, {"fraction", 0.5}, {"nonce", UUID::random().uuidString()}}}};
    const std::vector<std::pair<const char*, json>> cases = {
        {"foreign nonce", json::array({foreign})},
        {"sequence 4 after 5", json::array({progress(5), json{{"sleep", 0.4}}, progress(4)})},
        {"fraction 1.5", json::array({progress(1, 1.5)})},
        {"fraction -0.1", json::array({progress(1, -0.1)})},
        {"1,001 characters", json::array({progress(1, 0.5, characters(1001))})},
    };
    for (const auto& [name, list] : cases) {
        json all = json::array({json{{"arm", true}}});
        for (const auto& s : list) all.push_back(s);
        all.push_back(json{{"forever", true}});
        EXPECT_EQ(play(all)["error"], badProgress) << name;
        EXPECT_LT(elapsed, 3) << name;  // an armed child leaves at the closed pipe
        EXPECT_TRUE(batchWorkEmpty()) << name;
    }
    json oversized = json::array({json{{"arm", true}}, json{{"fill", "progress.json"}, {"bytes", 8193}},
                                  json{{"forever", true}}});
    EXPECT_EQ(play(oversized)["error"], "檔案必須是一般檔案且不超過 0 MB。");
}

TEST_F(RunnerTest, OutputCapsAtAndOverTheirLimits) {
    struct Case {
        const char* file;
        int64_t bytes;
        bool over;
    };
    for (const Case& c : {Case{"stdout", 1048576, false}, Case{"stdout", 1048577, true}, Case{"stderr", 131072, false},
                          Case{"stderr", 131073, true}}) {
        json all = json::array({json{{"arm", true}}, json{{"fill", c.file}, {"bytes", c.bytes}}, json{{"sleep", 0.3}}});
        for (const auto& s : finish()) all.push_back(s);
        const json reply = play(all);
        if (c.over) {
            EXPECT_EQ(reply["error"], tooLarge) << c.file << c.bytes;
        } else {
            EXPECT_EQ(reply, (json{{"ok", true}})) << c.file << c.bytes;
        }
    }
    // result.json over the reply cap while running, and after a clean exit.
    json during = json::array({json{{"arm", true}}, json{{"fill", "result.json"}, {"bytes", 8193}}, json{{"forever", true}}});
    EXPECT_EQ(play(during)["error"], tooLarge);
    json after = json::array({json{{"fill", "result.json"}, {"bytes", 8193}}, json{{"exit", 0}}});
    EXPECT_EQ(play(after)["error"], tooLarge);
    json exact = json::array({json{{"fill", "result.json"}, {"bytes", 8192}}, json{{"exit", 0}}});
    const json exactReply = play(exact);
    EXPECT_FALSE(exactReply.contains("error") && exactReply["error"] == tooLarge);
    EXPECT_TRUE(batchWorkEmpty());
}

TEST_F(RunnerTest, StallAndTotalLimits) {
    auto limits = [](BatchRun& r) { r.stallLimit = 1, r.totalLimit = 2.5; };
    json silent = json::array({json{{"arm", true}}, json{{"forever", true}}});
    EXPECT_EQ(play(silent, limits)["error"], overLimit);
    EXPECT_GE(elapsed, 1);
    EXPECT_LT(elapsed, 1 + 3.5);

    json sameRecord = json::array({json{{"arm", true}}});
    for (int i = 0; i < 30; ++i) {
        sameRecord.push_back(progress(1));
        sameRecord.push_back(json{{"sleep", 0.2}});
    }
    sameRecord.push_back(json{{"forever", true}});
    EXPECT_EQ(play(sameRecord, limits)["error"], overLimit);
    EXPECT_LT(elapsed, 2.4);  // the repeated record never reset the stall clock

    json steady = json::array({json{{"arm", true}}});
    for (int i = 1; i < 40; ++i) {
        steady.push_back(progress(i));
        steady.push_back(json{{"sleep", 0.3}});
    }
    EXPECT_EQ(play(steady, limits)["error"], overLimit);
    EXPECT_GE(elapsed, 2.5);
    EXPECT_LT(elapsed, 2.5 + 3.5);
    EXPECT_TRUE(batchWorkEmpty());
}

TEST_F(RunnerTest, UnsuccessfulEndsGiveTheCommandsMessage) {
    const std::string generic = "表格擷取或辨識未完成。請檢查文字辨識設定與完整表格範圍後重試；原文件、框選與已保存的結果仍保留。";
    struct Case {
        std::string command;
        json end;
        std::optional<std::string> failureNonce;  // failure.json written with this nonce ("run" = the run's)
        std::string message;
    };
    const std::vector<Case> cases = {
        {"internal-copied-page", json{{"signal", 9}}, std::nullopt, "此文件辨識未完成，已保留完成進度；可稍後重試。"},
        {"internal-batch-file", json{{"exit", 1}}, std::nullopt, "此文件辨識未完成，已保留完成進度；可稍後重試。"},
        {"internal-document-revise-all", json{{"exit", 2}}, std::nullopt, "本機改稿未完成或代號未通過核對，請重試；原文件未變更。"},
        {"internal-case-semantic-batch", json{{"exit", 3}}, std::nullopt, "本機語意搜尋此批未完成；其他已完成批次可保留，原件未變更。"},
        {"internal-document-assist", json{{"signal", 15}}, std::nullopt, "本機摘要未完成或引用未通過核對，請重試；原文件與遮蔽進度未變更。"},
        {"internal-pdf-table-candidates", json{{"exit", 1}}, std::nullopt, "本頁表格搜尋未完成；其他頁的進度仍保留，可重試本頁或手動畫框。"},
        {"internal-pdf-table-preview", json{{"exit", 1}}, std::nullopt, "PDF表格頁面預覽未完成，請重試；已保存的框選仍保留。"},
        {"internal-pdf-table", json{{"exit", 1}}, "run",
         "系統文字辨識目前無法使用指定語言。請檢查設定中的辨識語言，或改用精細文字辨識後重試。原文件、框選與已保存的結果仍保留。"},
        {"internal-pdf-table", json{{"exit", 1}}, UUID::random().uuidString(), generic},
        {"internal-pdf-table", json{{"signal", 9}}, "run", generic},
    };
    for (const Case& c : cases) {
        const UUID nonce = UUID::random();
        json all = json::array();
        if (c.failureNonce)
            all.push_back(json{{"write", "failure.json"},
                               {"text", json{{"nonce", *c.failureNonce == "run" ? nonce.uuidString() : *c.failureNonce},
                                             {"failure", "systemOCRUnavailable"}}
                                            .dump()}});
        all.push_back(c.end);
        BatchRun run = parameters(nonce, c.command);
        EXPECT_EQ(testsupport::thrownMessage([&] { BatchProcess::run(run, workertest::fakeRequest(nonce, all)); }),
                  c.message)
            << c.command << c.end;
    }
    EXPECT_TRUE(batchWorkEmpty());
}

TEST_F(RunnerTest, CleanExitWithoutResultFails) {
    EXPECT_EQ(play(json::array({json{{"exit", 0}}}))["error"], "無法安全開啟檔案。");
    EXPECT_TRUE(batchWorkEmpty());
}

TEST_F(RunnerTest, OnlyAChildIgnoringTheClosedPipeIsKilledAfterThreeSeconds) {
    auto limits = [](BatchRun& r) { r.stallLimit = 0.3; };
    EXPECT_EQ(play(json::array({json{{"arm", true}}, json{{"forever", true}}}), limits)["error"], overLimit);
    EXPECT_LT(elapsed, 0.3 + 2);
    EXPECT_EQ(play(json::array({json{{"forever", true}}}), limits)["error"], overLimit);
    EXPECT_GE(elapsed, 0.3 + 3);
    EXPECT_LT(elapsed, 0.3 + 5);
    EXPECT_TRUE(batchWorkEmpty());
}

TEST_F(RunnerTest, CancellationDuringTheRunStopsTheChild) {
    std::stop_source source;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        source.request_stop();
    });
    const json reply = play(json::array({json{{"arm", true}}, json{{"forever", true}}}),
                            [&](BatchRun& r) { r.stop = source.get_token(); });
    canceller.join();
    EXPECT_EQ(reply["error"], "cancelled");
    EXPECT_LT(elapsed, 2.5);
    EXPECT_TRUE(batchWorkEmpty());
}

TEST_F(RunnerTest, CallbackFailuresStopTheRun) {
    EXPECT_EQ(play(json::array({json{{"arm", true}}, json{{"forever", true}}}),
                   [](BatchRun& r) { r.check = [] { throw RedactError("佇列已暫停。"); }; })["error"],
              "佇列已暫停。");
    EXPECT_EQ(play(json::array({json{{"arm", true}}, progress(1), json{{"forever", true}}}),
                   [](BatchRun& r) { r.progress = [](const std::string&, double) { throw RedactError("停止。"); }; })["error"],
              "停止。");
    EXPECT_TRUE(batchWorkEmpty());
}

TEST_F(RunnerTest, AnExistingRunFolderIsLeftAlone) {
    const UUID nonce = UUID::random();
    const fs::path existing = data / "BatchWork" / ("ostrell-batch-" + nonce.uuidString());
    fs::create_directories(existing);
    PrivateFiles::writeNew("mine", existing / "keep.txt");
    BatchRun run = parameters(nonce);
    EXPECT_THROW(BatchProcess::run(run, workertest::fakeRequest(nonce, finish())), std::system_error);
    EXPECT_TRUE(fs::exists(existing / "keep.txt"));
    EXPECT_FALSE(fs::exists(existing / "request.json"));
}

TEST_F(RunnerTest, EnvironmentWithAndWithoutAnotherDataFolder) {
    const json record = json::array({json{{"record", "environment.json"}}, json{{"write", "result.json"}, {"text", "0"}},
                                     json{{"exit", 0}}});
    workertest::ScopedEnvironment shared{"VELVANE_SHARED_DATA_DIR", (folder / "shared").string()};
    play(record);
    json seen = json::parse(workertest::awaitFile(markers / "environment.json"));
    const std::string scratch = seen["VELVANE_PRIVATE_SCRATCH"];
    EXPECT_TRUE(scratch.starts_with((data / "BatchWork" / "ostrell-batch-").string())) << scratch;
    EXPECT_EQ(seen["TMPDIR"], scratch + "/");
    EXPECT_EQ(seen["VELVANE_DATA_DIR"], data.string());
    EXPECT_EQ(seen["VELVANE_SHARED_DATA_DIR"], (folder / "shared").string());

    fs::remove(markers / "environment.json");
    workertest::ScopedEnvironment own{"VELVANE_DATA_DIR", (folder / "own").string()};
    play(record, [](BatchRun& r) { r.dataRoot.reset(); });
    seen = json::parse(workertest::awaitFile(markers / "environment.json"));
    EXPECT_TRUE(seen["VELVANE_PRIVATE_SCRATCH"].get<std::string>().starts_with(
        (fs::weakly_canonical(folder / "own") / "BatchWork" / "ostrell-batch-").string()));
    EXPECT_EQ(seen["VELVANE_DATA_DIR"], (folder / "own").string());
    EXPECT_EQ(seen["VELVANE_SHARED_DATA_DIR"], (folder / "shared").string());
    EXPECT_TRUE(fs::is_empty(folder / "own" / "BatchWork"));
}

TEST_F(RunnerTest, ALiveGuardKeepsTheRunFolderAndFailsTheRun) {
    const json reply = play(json::array({json{{"holdGuardRequest", 12}}, json{{"write", "result.json"}, {"text", "0"}},
                                         json{{"exit", 0}}}),
                            [](BatchRun& r) { r.stallLimit = r.totalLimit = 60; });
    EXPECT_EQ(reply["error"], "本機工具尚未退出；已保留工作暫存，請稍後再鎖定保管庫。");
    EXPECT_FALSE(batchWorkEmpty());
    EXPECT_TRUE(workertest::noChildLeft(15));  // the holder ends and comes back to this subreaper
}

TEST_F(RunnerTest, LeftoverRunFoldersAreSweptOnlyWhenIdleUnlockedAndUnguarded) {
    const fs::path root = data / "BatchWork";
    fs::create_directories(root);
    const fs::path old = root / ("ostrell-batch-" + UUID::random().uuidString());
    const fs::path fresh = root / ("ostrell-batch-" + UUID::random().uuidString());
    const fs::path other = root / "keep-me";
    for (const auto& f : {old, fresh, other}) {
        fs::create_directories(f);
        PrivateFiles::writeNew("x", f / "page.png");
    }
    const auto twoDaysAgo = fs::file_time_type::clock::now() - std::chrono::hours(48);
    for (const auto& f : {old, other}) {
        fs::last_write_time(f / "page.png", twoDaysAgo);
        fs::last_write_time(f, twoDaysAgo);
    }
    EXPECT_EQ(play(finish()), (json{{"ok", true}}));
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(fs::exists(fresh));
    EXPECT_TRUE(fs::exists(other));
}
