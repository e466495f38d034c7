// Saving the de-identified copy and the review draft through scripted writers: statuses,
// progress wording and the three endings.
#include <future>

#include <gtest/gtest.h>

#include "tests/session/ScriptedSession.h"

namespace velvane::app {
namespace {

namespace fs = std::filesystem;
using testing::maskOn;
using testing::ScriptedWorld;
using namespace std::chrono_literals;

TEST(Output, ExportStatusesAndProgress) {
    struct Case {
        std::string name;
        ExportOptions options;
        std::function<core::DocumentExportCompletion(ScriptedWorld&, const core::DocumentExportRequest&)> write;
        std::string status;
        std::optional<std::string> error;
        bool output;
    };
    auto writes = [](uintmax_t bytes) {
        return [bytes](ScriptedWorld& w, const core::DocumentExportRequest& request) {
            for (int i = 1; i <= 4; ++i) request.progress(i, 4);
            fs::path out = w.folder / "document_去識別化.pdf";
            std::ofstream(out, std::ios::binary) << std::string(bytes, 'x');
            core::DocumentExportCompletion completion;
            completion.output = out;
            return completion;
        };
    };
    ExportOptions compressed;
    compressed.compression = core::PDFCompression(144, 75);
    std::vector<Case> cases = {
        {"plain copy", {}, writes(10), "已另存文件，原檔與檢查進度保留。尚有未檢查內容，可稍後繼續補遮。", std::nullopt, true},
        {"compressed copy", compressed, writes(1234567),
         "已另存壓縮副本，檔案大小 1,234,567 位元組。尚有未檢查內容，可稍後繼續補遮。", std::nullopt, true},
        {"refused", {},
         [](ScriptedWorld&, const core::DocumentExportRequest&) -> core::DocumentExportCompletion {
             throw core::RedactError("原檔已變動，請重新分析。");
         },
         "儲存失敗，原始文件未變更。", "原檔已變動，請重新分析。", false},
    };
    for (const auto& c : cases) {
        ScriptedWorld world;
        world.exporter = [&](const core::DocumentExportRequest& r, const ExportOptions&) { return c.write(world, r); };
        auto m = world.analysed(1, {maskOn(0, {0.1, 0.1, 0.2, 0.05})});
        std::vector<std::string> statuses;
        m->statusChanged.connect([&](const std::string& s) { statuses.push_back(s); });
        m->exportDeidentifiedCopy(c.options);
        EXPECT_EQ(m->status(), "建立去識別化副本…") << c.name;
        world.settle(*m);
        world.actor->runPending();
        EXPECT_EQ(m->status(), c.status) << c.name;
        EXPECT_EQ(m->error(), c.error) << c.name;
        EXPECT_EQ(m->output().has_value(), c.output) << c.name;
        EXPECT_EQ(m->timing().exportSeconds.has_value(), c.output) << c.name;
        if (c.output) {
            EXPECT_NE(std::find(statuses.begin(), statuses.end(), "儲存第 2／4 頁…"), statuses.end()) << c.name;
        }
    }
}

TEST(Output, FormatProgressCountsEveryPageTwice) {
    ScriptedWorld world;
    auto m = world.analysed(1, {maskOn(0, {0.1, 0.1, 0.2, 0.05})});
    std::vector<std::string> statuses;
    m->statusChanged.connect([&](const std::string& s) { statuses.push_back(s); });
    for (int done : {1, 2, 3, 4}) m->reportExportProgress(done, 4, core::PDFTranscriptFormat::word);
    world.actor->runPending();
    EXPECT_EQ(statuses, (std::vector<std::string>{"套用遮蔽 1／2 頁…", "套用遮蔽 2／2 頁…", "轉為 Word 文字稿 1／2 頁…",
                                                  "轉為 Word 文字稿 2／2 頁…"}));
    EXPECT_EQ(m->progress(), 1.0);
}

TEST(Output, DraftEndings) {
    struct Case {
        bool cancel;
        bool fail;
        std::string status;
    };
    for (const auto& c : std::vector<Case>{{false, false, ""},
                                           {true, false, "已取消草稿匯出，未儲存文件。"},
                                           {false, true, "草稿匯出失敗，原檔保留。"}}) {
        ScriptedWorld world;
        std::atomic<bool> started{false};
        world.draftWriter = [&](const fs::path&, const std::string&, const std::vector<core::Mask>& masks,
                                const std::set<int64_t>&, std::function<void(int64_t, int64_t)> progress,
                                std::stop_token stop) -> fs::path {
            EXPECT_EQ(masks.size(), 1u);
            progress(1, 1);
            started = true;
            if (c.cancel) {
                while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
                throw core::OperationCancelled();
            }
            if (c.fail) throw core::RedactError("無法寫入草稿。");
            return world.folder / "document_待檢查草稿.pdf";
        };
        auto m = world.analysed(1, {maskOn(0, {0.1, 0.1, 0.2, 0.05})});
        m->exportReviewDraft();
        EXPECT_EQ(m->status(), "另存待檢查草稿…");
        if (c.cancel) {
            world.actor->runUntil([&] { return started.load(); }, 10s);
            m->cancelTask();
        }
        world.settle(*m);
        if (c.status.empty()) {
            EXPECT_EQ(m->draftOutput(), world.folder / "document_待檢查草稿.pdf");
            EXPECT_EQ(m->status().rfind("已另存待檢查草稿，耗時 ", 0), 0u) << m->status();
        } else {
            EXPECT_EQ(m->status(), c.status);
            EXPECT_FALSE(m->draftOutput());
        }
        EXPECT_EQ(m->error().has_value(), c.fail);
    }
}

}  // namespace
}  // namespace velvane::app
