#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "TextPageRenderer.h"
#include "tests/support/TestFolder.h"
#include "VelvaneCore/foundation/BundleResources.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/ChildProcess.h"
#include "VelvaneCore/platform/FileURL.h"
#include "analysis/ocr/IsolatedOCR.h"

using namespace velvane;
namespace fs = std::filesystem;

namespace {

fs::path cli() { return fs::path(VELVANE_BUNDLE_DIR) / "bin" / "VelvaneCLI"; }
fs::path models() { return core::BundleResources::directory().parent_path() / "Models"; }

class IsolatedOCRTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(folder_ / "scratch");
        ::setenv("VELVANE_PRIVATE_SCRATCH", (folder_ / "scratch").c_str(), 1);
    }
    void TearDown() override { ::unsetenv("VELVANE_PRIVATE_SCRATCH"); }
    fs::path script(const std::string& name, const std::string& body) {
        fs::path path = folder_ / name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }
    bool scratchIsEmpty() const { return fs::is_empty(folder_ / "scratch"); }
    std::string failure(ai::IsolatedOCR& engine, const core::PageBitmap& page, int64_t index) {
        try {
            engine.recognize(page, index);
        } catch (const core::RedactError& e) {
            return e.description();
        }
        return "(no error)";
    }
    testsupport::TemporaryFolder temporary_;
    fs::path folder_ = temporary_.path();
};

TEST_F(IsolatedOCRTest, ChecksItsSettings) {
    const fs::path det = models() / "small-det" / "inference.onnx", rec = models() / "small-rec" / "inference.onnx";
    struct Case {
        const char* name;
        fs::path program;
        bool vision;
        bool detector, recognizer;
        double timeout;
        bool accepted;
    } cases[]{
        {"vision without models", cli(), true, false, false, 30, true},
        {"paddle with models", cli(), false, true, true, 1, true},
        {"upper limit", cli(), true, false, false, 600, true},
        {"paddle with only a detector", cli(), false, true, false, 30, false},
        {"half a second", cli(), true, false, false, 0.5, false},
        {"over ten minutes", cli(), true, false, false, 601, false},
        {"infinite", cli(), true, false, false, INFINITY, false},
        {"not a number", cli(), true, false, false, NAN, false},
        {"not executable", models() / "small-det" / "inference.onnx", true, false, false, 30, false},
        {"a folder", models(), true, false, false, 30, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto make = [&] {
            return ai::IsolatedOCR(c.program, c.detector ? std::optional(det) : std::nullopt,
                                   c.recognizer ? std::optional(rec) : std::nullopt, std::nullopt, c.vision, "small", c.timeout);
        };
        if (c.accepted) {
            EXPECT_EQ(make().name(), "本機逐頁 OCR");
        } else {
            try {
                make();
                ADD_FAILURE() << "accepted";
            } catch (const core::RedactError& e) {
                EXPECT_EQ(e.description(), "OCR 工作程序或時間設定無效。");
            }
        }
    }
}

TEST_F(IsolatedOCRTest, RecognisesAPageInAChildProcess) {
    auto page = tools::renderTextPage({"醫療機構應依病人之請求", "Contract 2024-0815"}, tools::PageLayout{180, 14, 2.0, 20});
    ai::IsolatedOCR engine(cli(), models() / "small-det" / "inference.onnx", models() / "small-rec" / "inference.onnx",
                           std::nullopt, false, "small", 120);
    auto regions = engine.recognize(page.bitmap, 3);
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_EQ(regions[0].text, "醫療機構應依病人之請求");
    EXPECT_EQ(regions[0].page, 3);
    EXPECT_FALSE(regions[0].glyphs.empty());
    EXPECT_TRUE(scratchIsEmpty());
}

TEST_F(IsolatedOCRTest, StopsAChildThatRunsPastItsTimeLimit) {
    const fs::path pidFile = folder_ / "child.pid";
    ai::IsolatedOCR engine(script("hang.sh", "echo $$ > " + pidFile.string() + "; exec sleep 30"), std::nullopt, std::nullopt,
                           std::nullopt, true, "small", 1.9);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(failure(engine, core::PageBitmap::filled(20, 20, 255, 255, 255), 0),
              "第 1 頁 OCR 超過 1 秒，已停止；可稍後重試或先拆分文件。");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(scratchIsEmpty());
    // The child is gone (killed and reaped), not left running.
    int pid = 0;
    std::ifstream(pidFile) >> pid;
    ASSERT_GT(pid, 0);
    EXPECT_NE(::kill(pid, 0), 0);
    EXPECT_EQ(errno, ESRCH);
}

TEST_F(IsolatedOCRTest, ReportsChildFailures) {
    const auto page = core::PageBitmap::filled(20, 20, 255, 255, 255);
    struct Case {
        const char* name;
        std::string body;
        std::string message;
    } cases[]{
        {"exit status", "exit 3", "第 1 頁 OCR 未完成（代碼 3），未輸出 PDF。"},
        {"signal", "kill -9 $$", "第 1 頁 OCR 未完成（代碼 9），未輸出 PDF。"},
        {"oversized error output", "head -c 200000 /dev/zero >&2; sleep 30", "OCR 工作程序回應過大，已停止。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ai::IsolatedOCR engine(script("child.sh", c.body), std::nullopt, std::nullopt, std::nullopt, true, "small", 20);
        EXPECT_EQ(failure(engine, page, 0), c.message);
        EXPECT_TRUE(scratchIsEmpty());
    }
    // An empty array is no regions, not an error.
    ai::IsolatedOCR empty(script("empty.sh", "printf '[]'"), std::nullopt, std::nullopt, std::nullopt, true, "small", 20);
    EXPECT_TRUE(empty.recognize(page, 0).empty());
}

struct ChildRun {
    int status;
    std::string output, error;
};

ChildRun runCLI(const std::vector<std::string>& arguments) {
    core::ChildProcessOptions options;
    options.arguments = arguments;
    options.stdinText = "";
    auto r = core::ChildProcess::run(cli(), options, std::chrono::seconds(120));
    return {r.exited ? r.exitStatus : -1, r.standardOutput, r.standardError};
}

TEST_F(IsolatedOCRTest, ChildSideWritesRegionsAndRefusesBadRequests) {
    auto page = tools::renderTextPage({"原告所提出之證據"}, tools::PageLayout{180, 14, 2.0, 20});
    // The page as PNG through a successful isolated run is covered above; here the request checks.
    auto writeRequest = [&](const nlohmann::json& request) {
        fs::path path = folder_ / "request.json";
        std::ofstream(path, std::ios::trunc) << request.dump();
        return path;
    };
    const std::string image = core::fileurl::encode(folder_ / "page.png");
    struct Case {
        const char* name;
        nlohmann::json request;
        std::string message;
    } cases[]{
        {"negative page", {{"image", image}, {"page", -1}, {"engine", "vision"}, {"family", "small"}}, "OCR 工作參數無效。"},
        {"unknown engine", {{"image", image}, {"page", 0}, {"engine", "other"}, {"family", "small"}}, "OCR 工作參數無效。"},
        {"large family for vision", {{"image", image}, {"page", 0}, {"engine", "vision"}, {"family", "large"}}, "OCR 工作參數無效。"},
        {"paddle without models", {{"image", image}, {"page", 0}, {"engine", "paddle"}, {"family", "small"}}, "缺少 OCR 模型。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = runCLI({"internal-ocr-page", writeRequest(c.request).string()});
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.output.empty());
        EXPECT_EQ(nlohmann::json::parse(run.error).at("error"), c.message);
    }
    auto missing = runCLI({"internal-ocr-page"});
    EXPECT_EQ(nlohmann::json::parse(missing.error).at("error"), "請指定檔案路徑。");
    auto option = runCLI({"internal-ocr-page", "--page", "3"});
    EXPECT_EQ(nlohmann::json::parse(option.error).at("error"), "不支援的參數，請執行 velvane help。");
    // A request over 16 KiB is refused before it is read.
    nlohmann::json big{{"image", image}, {"page", 0}, {"engine", "vision"}, {"family", "small"}, {"pad", std::string(20000, 'x')}};
    EXPECT_EQ(runCLI({"internal-ocr-page", writeRequest(big).string()}).status, 1);
}

}  // namespace
