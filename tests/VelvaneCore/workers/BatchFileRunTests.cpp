#include <gtest/gtest.h>

#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/platform/ChildProcess.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/FileURL.h"
#include "VelvaneCore/workers/BatchProcess.h"
#include "WorkerTestSupport.h"

using namespace velvane::core;
namespace fs = std::filesystem;

namespace {

class BatchFileRunTest : public ::testing::Test {
protected:
    testsupport::TemporaryFolder folder;
    fs::path data = folder / "data";
    workertest::ScopedEnvironment markerDir{"WORKERTEST_MARKERS", folder.path().string()};
    fs::path source = folder / "docs" / "案件文件.pdf";
    std::string fingerprint;
    UUID project;
    std::vector<std::pair<std::string, double>> reported;

    void SetUp() override {
        fs::create_directories(source.parent_path());
        PrivateFiles::writeNew(workertest::cairoPDF(3), source);
        fingerprint = FileDigest::sha256(source);
        project = workertest::addToNewCase(data, fingerprint, source);
    }
    void TearDown() override { EXPECT_TRUE(workertest::noChildLeft()); }

    BatchProcessRequest request(const std::string& message = "處理中") const {
        BatchItem item = workertest::runningItem(source, fingerprint);
        item.message = message;
        return BatchProcessRequest::make(project, item, AppSettings::defaults());
    }

    BatchOutcome run(const BatchProcessRequest& r) {
        return BatchProcess::runBatchFile(
            workertest::self(), r, data, nullptr, 600, 21600,
            [this](const std::string& m, double f) { reported.emplace_back(m, f); });
    }
};

}  // namespace

TEST_F(BatchFileRunTest, ForgedResultsAreRefused) {
    for (const char* scenario : {"forge:nonce", "forge:output", "forge:message", "forge:exportError"})
        EXPECT_EQ(testsupport::thrownMessage([&] { run(request(scenario)); }), "批次工作結果不符。") << scenario;
    EXPECT_EQ(testsupport::thrownMessage([&] { run(request("forge:size")); }), "批次工作程序回應過大，已停止。");
    EXPECT_EQ(run(request("forge:exact")).message.size(), 3000u);  // 1,000 three-byte characters
}

TEST_F(BatchFileRunTest, AnalysedItemGivesItsOutcomeRowsAndPlainProgress) {
    const BatchOutcome analysed = run(request());
    EXPECT_EQ(analysed, (BatchOutcome{false, "辨識完成，可開啟檢查或另存；未自動確認或匯出", std::nullopt, std::nullopt}));
    ASSERT_FALSE(reported.empty());
    EXPECT_NE(std::find(reported.begin(), reported.end(), std::pair<std::string, double>{"讀取既有辨識與人工決定…", 0}),
              reported.end());
    EXPECT_EQ(reported.back(), (std::pair<std::string, double>{analysed.message, 1}));
    for (const auto& [message, fraction] : reported) {
        EXPECT_EQ(message.find("PaddleOCR"), std::string::npos) << message;
        EXPECT_EQ(message.find("Qwen"), std::string::npos) << message;
    }

    reported.clear();
    BatchProcessRequest exporting = request();
    exporting.item.autoExport = true;
    const BatchOutcome exported = run(exporting);
    const fs::path output = folder / "docs" / "案件文件_redacted.pdf";
    EXPECT_EQ(exported, (BatchOutcome{false, "已另存副本；待檢查提醒保留，未自動確認", fileurl::encode(output), std::nullopt}));
    EXPECT_TRUE(fs::exists(output));
    EXPECT_EQ(reported.back(), (std::pair<std::string, double>{exported.message, 1}));
    EXPECT_TRUE(fs::is_empty(data / "BatchWork"));
}

TEST_F(BatchFileRunTest, TheCommandLineToolRefusesMisplacedRequestsAndGuardMisuse) {
    const fs::path cli = fs::path(VELVANE_BUNDLE_DIR) / "bin" / "VelvaneCLI";
    const fs::path misplaced = data / "BatchWork" / "ostrell-batch-WRONG" / "request.json";
    fs::create_directories(misplaced.parent_path());
    PrivateFiles::writeNew(request().toJSON().dump(), misplaced);
    ChildProcessOptions options;
    options.arguments = {"internal-batch-file", misplaced.string()};
    options.stdinText = "";
    ChildProcessResult result = ChildProcess::run(cli, options, std::chrono::seconds(60));
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.standardError, "{\"error\":\"批次工作要求無效。\"}\n");

    options.arguments = {"internal-batch-file"};
    result = ChildProcess::run(cli, options, std::chrono::seconds(60));
    EXPECT_EQ(result.standardError, "{\"error\":\"請指定檔案路徑。\"}\n");

    options.arguments = {"internal-native-guard", "a", "b"};
    EXPECT_EQ(ChildProcess::run(cli, options, std::chrono::seconds(60)).exitStatus, 64);
}

// The real tool as the worker: the document is recognised and analysed in rules mode by the
// processing job, and the item ends analysed without engine names in its progress.
TEST_F(BatchFileRunTest, TheCommandLineToolAnalysesTheCaseDocument) {
    workertest::ScopedEnvironment dataDir{"VELVANE_DATA_DIR", data.string()};
    workertest::ScopedEnvironment sharedDir{"VELVANE_SHARED_DATA_DIR", data.string()};
    workertest::ScopedEnvironment xdg{"XDG_DATA_HOME", (folder / "xdg").string()};
    AppSettings settings = AppSettings::defaults();
    settings.mode = AuditMode::rules;
    BatchProcessRequest r = BatchProcessRequest::make(project, workertest::runningItem(source, fingerprint), settings);
    const fs::path cli = fs::path(VELVANE_BUNDLE_DIR) / "bin" / "VelvaneCLI";
    const BatchOutcome outcome = BatchProcess::runBatchFile(
        cli, r, data, nullptr, 600, 21600, [this](const std::string& m, double f) { reported.emplace_back(m, f); });
    EXPECT_EQ(outcome, (BatchOutcome{false, "辨識完成，可開啟檢查或另存；未自動確認或匯出", std::nullopt, std::nullopt}));
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported.back().second, 1);
    for (const auto& [message, fraction] : reported) {
        EXPECT_EQ(message.find("PaddleOCR"), std::string::npos) << message;
        EXPECT_EQ(message.find("Qwen"), std::string::npos) << message;
    }
    EXPECT_TRUE(fs::is_empty(data / "BatchWork"));
}
