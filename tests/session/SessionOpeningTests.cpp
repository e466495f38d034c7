// What opening decides before anything loads, and what each kind of file does to the session.
#include <fstream>

#include <gtest/gtest.h>

#include "VelvaneCore/images/ImageService.h"
#include "VelvaneCore/platform/FileURL.h"
#include "tests/session/ScriptedSession.h"

namespace velvane::app {
namespace {

namespace fs = std::filesystem;
using testing::ScriptedWorld;

TEST(Opening, RefusalsAndKindsOfFile) {
    struct Case {
        std::string name;
        std::function<OpenRequest(ScriptedWorld&)> request;
        std::optional<std::string> error;
        std::optional<std::string> status;
    };
    std::vector<Case> cases = {
        {"unsupported extension",
         [](ScriptedWorld& w) {
             std::ofstream(w.folder / "a.exe") << "x";
             return OpenRequest(w.folder / "a.exe");
         },
         "請拖入 PDF、JPG、PNG、Word、ODT、Excel、PowerPoint 或支援的文字檔案。", std::nullopt},
        {"expected fingerprint differs",
         [](ScriptedWorld& w) {
             OpenRequest r(w.writePDF(1));
             r.expectedFingerprint = std::string(64, '0');
             return r;
         },
         "來源文件已改變，未接續舊工作。請重新查找來源。", std::nullopt},
        {"focus on another file",
         [](ScriptedWorld& w) {
             OpenRequest r(w.writePDF(1));
             r.focus = CaseSearchHit{};
             r.focus->fingerprint = "x";
             r.focus->source = core::fileurl::encode(w.folder / "other.pdf");
             return r;
         },
         "搜尋位置與文件不符。", std::nullopt},
        {"focus after the file changed",
         [](ScriptedWorld& w) {
             OpenRequest r(w.writePDF(1));
             r.focus = CaseSearchHit{};
             r.focus->fingerprint = std::string(64, '1');
             r.focus->source = core::fileurl::encode(r.url);
             return r;
         },
         "搜尋後原檔已變更，請重新搜尋，不套用舊位置。", std::nullopt},
        {"capital extension opens like a PDF",
         [](ScriptedWorld& w) { return OpenRequest(w.writePDF(2, "UPPER.PDF")); }, std::nullopt,
         "首次處理這份內容。按「開始轉換」即可。"},
        {"unreadable PDF",
         [](ScriptedWorld& w) {
             std::ofstream(w.folder / "broken.pdf") << "%PDF-1.7 nothing";
             return OpenRequest(w.folder / "broken.pdf");
         },
         "", std::nullopt},
    };
    for (const auto& c : cases) {
        ScriptedWorld world;
        auto m = world.make();
        m->open(c.request(world));
        world.settle(*m);
        if (c.error && c.error->empty()) {
            EXPECT_TRUE(m->error()) << c.name;
            EXPECT_FALSE(m->source()) << c.name;
        } else {
            EXPECT_EQ(m->error(), c.error) << c.name;
        }
        if (c.status) {
            EXPECT_EQ(m->status(), *c.status) << c.name;
        }
        EXPECT_FALSE(m->busy()) << c.name;
    }
}

TEST(Opening, TextAndRestoreFilesLeaveTheOpenPDFLoaded) {
    ScriptedWorld world;
    auto m = world.openPDF(2);
    std::ofstream(world.folder / "notes.txt") << "王小明";
    std::ofstream(world.folder / "a.vvrestore") << "x";
    m->open(OpenRequest(world.folder / "notes.txt"));
    ASSERT_TRUE(m->textSource());
    EXPECT_EQ(m->textSource()->url, world.folder / "notes.txt");
    m->open(OpenRequest(world.folder / "a.vvrestore"));
    EXPECT_TRUE(m->showingRestore());
    EXPECT_EQ(m->restoreSource(), world.folder / "a.vvrestore");
    EXPECT_EQ(m->source(), world.source);
    EXPECT_EQ(m->pageCount(), 2);
}

TEST(Opening, OfficeFileWithoutWorkingCopyGoesToTheTextWorkspace) {
    ScriptedWorld world;
    auto m = world.make();
    fs::path docx = world.folder / "brief.docx";
    std::ofstream(docx) << "PK";
    m->open(OpenRequest(docx));
    EXPECT_TRUE(m->busy());
    EXPECT_EQ(m->status(), "正在查找 Office 工作副本…");
    world.settle(*m);
    ASSERT_TRUE(m->textSource());
    EXPECT_EQ(m->textSource()->url, docx);
    EXPECT_FALSE(m->busy());
    EXPECT_FALSE(m->error());

    // With an expected fingerprint there is no lookup: straight to the text workspace.
    auto direct = world.make();
    OpenRequest request(docx);
    request.expectedFingerprint = core::FileDigest::sha256(docx);
    direct->open(request);
    EXPECT_FALSE(direct->busy());
    EXPECT_TRUE(direct->textSource());
}

TEST(Opening, ImageStatusNamesItsSizeBeforeTheLoaderRuns) {
    ScriptedWorld world;
    fs::path png = world.folder / "scan.png";
    std::ofstream(png, std::ios::binary)
        << core::ImageService::encode(core::PageBitmap::filled(800, 600, 255, 255, 255), core::ImageType::png);
    auto m = world.make();
    std::vector<std::string> statuses;
    m->statusChanged.connect([&](const std::string& s) { statuses.push_back(s); });
    m->open(OpenRequest(png));
    ASSERT_GE(statuses.size(), 2u);
    EXPECT_EQ(statuses[0], "已開啟圖片（800 × 600）。按「開始轉換」即可。");
    EXPECT_EQ(statuses[1], "正在比對檔案內容與處理歷史…");
    world.settle(*m);
    EXPECT_EQ(m->pageCount(), 1);
}

TEST(Opening, BusySessionOpensNothingSilently) {
    ScriptedWorld world;
    auto m = world.openPDF(1);
    world.analysis->script = [](const SessionAnalysis::Request&, const SessionAnalysis::Progress&,
                                std::stop_token stop) -> ai::AnalysisResult {
        while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        throw core::OperationCancelled();
    };
    m->startAnalysis(std::nullopt);
    ASSERT_TRUE(m->busy());
    m->open(OpenRequest(world.writePDF(3, "other.pdf")));
    EXPECT_EQ(m->pageCount(), 1);
    EXPECT_FALSE(m->error());
    m->cancelTask();
    world.settle(*m);
}

TEST(Opening, DropsOpenOneFileOrGoToTheBatchWindow) {
    struct Intake : BatchIntake {
        bool running() const override { return false; }
        std::optional<std::string> error() const override { return std::string("正在加入檔案，請稍候再拖入。"); }
        bool accept(const std::vector<fs::path>& urls, const std::optional<UUID>&) override {
            taken = urls.size();
            return answer;
        }
        size_t taken = 0;
        bool answer = true;
    } intake;
    ScriptedWorld world;
    auto m = world.make();
    bool batchOpened = false;
    EXPECT_FALSE(m->acceptDrop({}, intake, [&] { batchOpened = true; }));
    EXPECT_EQ(m->error(), "請拖入支援的本機文件；資料夾請使用案件管理匯入。");
    EXPECT_FALSE(m->acceptDrop({world.folder.path()}, intake, {}));
    fs::path a = world.writePDF(1, "a.pdf"), b = world.writePDF(1, "b.pdf");
    EXPECT_TRUE(m->acceptDrop({a, b}, intake, [&] { batchOpened = true; }));
    EXPECT_TRUE(batchOpened);
    EXPECT_EQ(intake.taken, 2u);
    intake.answer = false;
    EXPECT_FALSE(m->acceptDrop({a, b}, intake, {}));
    EXPECT_EQ(m->error(), "正在加入檔案，請稍候再拖入。");
    EXPECT_TRUE(m->acceptDrop({a}, intake, {}));
    world.settle(*m);
    EXPECT_EQ(m->source(), a);
}

}  // namespace
}  // namespace velvane::app
