// Page analysis in the model modes: the group retry and its notices, an exhausted budget,
// enhanced mode, cancellation inside a group, a missing model and a tiny real model.
#include <gtest/gtest.h>

#include <atomic>

#include "FakeChatModel.h"
#include "ScannedDocument.h"
#include "StubRecognizer.h"
#include "TinyModel.h"
#include "VelvaneCore/analysis-state/DocumentHistoryStore.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "analysis/service/AnalysisService.h"
#include "tests/support/TestFolder.h"

using namespace velvane;
using core::PIIKind;
namespace fs = std::filesystem;

namespace {

class ModelModeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("VELVANE_DATA_DIR", (folder / "data").c_str(), 1);
        pdf = folder / "doc.pdf";
        tools::writeScannedPDF(pdf, std::vector<tools::ScannedPage>(3, tools::ScannedPage{{{"頁", ""}}}));
        seams.ocrEngines = [this](core::OCRChoice, core::ModelTier, core::VisionLanguage) { return engine; };
        seams.chatModels = loader;
        seams.languageModels = [](core::ModelTier, const ai::ModelProgress&, std::stop_token) {
            return fs::path("/fake-model");
        };
    }
    void TearDown() override { ::unsetenv("VELVANE_DATA_DIR"); }

    ai::AnalysisResult analyze(ai::AnalysisService& service, core::AuditMode mode, std::stop_token stop = {},
                               std::optional<ai::PageRange> pages = ai::PageRange{0, 1}) {
        return service.analyze(pdf, core::ModelTier::compact, core::OCRChoice::paddle,
                               {PIIKind::phone, PIIKind::nationalID}, mode, pages, core::AppSettings{}, nullptr, true,
                               [this](const std::string& message, double fraction) {
                                   reports.emplace_back(message, fraction);
                               },
                               stop);
    }
    bool reported(const std::string& message) const {
        for (const auto& report : reports)
            if (report.first == message) return true;
        return false;
    }

    testsupport::TemporaryFolder folder;
    fs::path pdf;
    std::shared_ptr<analysistest::StubRecognizer> engine = std::make_shared<analysistest::StubRecognizer>();
    std::shared_ptr<analysistest::FakeChatModelLoader> loader = std::make_shared<analysistest::FakeChatModelLoader>();
    ai::AnalysisSeams seams;
    std::vector<std::pair<std::string, double>> reports;
};

TEST_F(ModelModeTest, FailedGroupIsRetriedInSmallerBatchesWithANotice) {
    // A group of several lines fails validation; single lines pass.
    loader->model->answer = [](const std::string& prompt) {
        return prompt.find("\"L2\"") != std::string::npos ? std::string("broken")
                                                           : analysistest::answerFinding(prompt, {});
    };
    ai::AnalysisService service(std::nullopt, seams);
    const auto result = analyze(service, core::AuditMode::standard);
    EXPECT_TRUE(reported("載入本機 Qwen 模型…"));
    EXPECT_TRUE(reported("第 1／3 頁：Qwen 第 1／1 組…（進度自動保存於本機）"));
    EXPECT_TRUE(reported(ai::splitRetryMessage(0, 3, 0, 1, 3)));
    EXPECT_TRUE(result.issues.empty());
    EXPECT_EQ(result.masks.size(), 2u);
}

TEST_F(ModelModeTest, ExhaustedGroupLeavesIssuesAndTheRunCompletes) {
    loader->model->answer = [](const std::string&) { return std::string("broken"); };
    ai::AnalysisService service(std::nullopt, seams);
    const auto result = analyze(service, core::AuditMode::standard);
    EXPECT_EQ(result.issues.size(), 3u);  // one per line of the group
    for (const auto& issue : result.issues) EXPECT_EQ(issue.page, 0);
    EXPECT_EQ(result.masks.size(), 2u);  // the rules' masks stay
    EXPECT_LE(loader->model->promptCount(), 31u * 2);
}

TEST_F(ModelModeTest, EnhancedModeAsksThreeTimesAndKeepsTheFindings) {
    loader->model->answer = [](const std::string& prompt) {
        return analysistest::answerFinding(prompt, {{"phone", "0912-345-678"}});
    };
    ai::AnalysisService service(std::nullopt, seams);
    const auto result = analyze(service, core::AuditMode::enhanced);
    EXPECT_TRUE(result.issues.empty());
    EXPECT_EQ(loader->model->promptCount(), 3u);
    size_t phones = 0;
    for (const auto& mask : result.masks) phones += mask.kind == PIIKind::phone;
    EXPECT_EQ(phones, 1u);  // the rule's and the model's masks fold into one
}

TEST_F(ModelModeTest, CancelInsideAGroupDropsItsResultAndRecordsThePause) {
    std::stop_source stopper;
    loader->model->beforeAnswer = [&] {
        if (!reports.empty() && reports.back().first.rfind("第 2／3 頁：Qwen", 0) == 0) stopper.request_stop();
    };
    ai::AnalysisService service(std::nullopt, seams);
    EXPECT_THROW(analyze(service, core::AuditMode::standard, stopper.get_token(), std::nullopt),
                 core::OperationCancelled);
    EXPECT_TRUE(service.canResume());
    const auto checkpoint = service.checkpoint();
    ASSERT_TRUE(checkpoint.has_value());
    EXPECT_EQ(checkpoint->nextPage(), 1);
    ASSERT_TRUE(checkpoint->pending().has_value());
    EXPECT_EQ(checkpoint->pending()->nextBatch, 0);
    const auto events = core::DocumentHistoryStore().events(core::FileDigest::sha256(pdf));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, "pause");
    EXPECT_EQ(events.back().detail, "辨識已暫停；完成的頁面與區段已保存");

    loader->model->beforeAnswer = nullptr;
    reports.clear();
    // Page 2 is taken up again from its saved groups; only page 3 is read (again, when it was
    // read ahead of the cancel).
    engine = std::make_shared<analysistest::StubRecognizer>();
    const auto result = analyze(service, core::AuditMode::standard, {}, std::nullopt);
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports[0].first, "載入本機 Qwen 模型…");
    EXPECT_EQ(reports[1].first, "第 2／3 頁：Qwen 第 1／1 組…（進度自動保存於本機）");
    EXPECT_EQ(engine->pagesRead, (std::set<int64_t>{2}));
    EXPECT_EQ(engine->calls, 1);
    EXPECT_EQ(result.masks.size(), 6u);
}

TEST_F(ModelModeTest, MissingModelEndsTheRunAndKeepsItsProgress) {
    seams.languageModels = nullptr;
    ai::AnalysisService service(std::nullopt, seams);
    const std::string message =
        testsupport::thrownMessage([&] { analyze(service, core::AuditMode::standard, {}, std::nullopt); });
    EXPECT_EQ(message.rfind("第 1／3 頁未完成：找不到模型「", 0), 0u) << message;
    EXPECT_NE(message.find("\n已保留 0 頁及本頁完成的區段。"), std::string::npos);
    EXPECT_TRUE(service.checkpoint().has_value());
    EXPECT_EQ(engine->calls, 0);
}

TEST(TinyModelRun, OnePageStandardRunCompletesWithItsGroupsAsIssues) {
    testsupport::TemporaryFolder folder;
    ::setenv("VELVANE_DATA_DIR", (folder / "data").c_str(), 1);
    const fs::path pdf = folder / "one.pdf";
    tools::writeScannedPDF(pdf, {tools::ScannedPage{{{"頁", ""}}}});
    const fs::path model = folder / "tiny";
    fs::create_directories(model);
    velvane::test::writeTinyModel(model, {4, 64, true, 1, 9});
    ai::AnalysisSeams seams;
    auto engine = std::make_shared<analysistest::StubRecognizer>();
    seams.ocrEngines = [&](core::OCRChoice, core::ModelTier, core::VisionLanguage) { return engine; };
    seams.languageModels = [&](core::ModelTier, const ai::ModelProgress&, std::stop_token) { return model; };
    ai::AnalysisService service(std::nullopt, seams);
    const auto result = service.analyze(pdf, core::ModelTier::compact, core::OCRChoice::paddle, {PIIKind::phone},
                                        core::AuditMode::standard, std::nullopt, std::nullopt, nullptr, true,
                                        [](const std::string&, double) {});
    EXPECT_EQ(result.analyzedPages, (std::set<int64_t>{0}));
    EXPECT_FALSE(result.issues.empty());  // a random model's answers never pass
    EXPECT_EQ(result.masks.size(), 1u);
    ::unsetenv("VELVANE_DATA_DIR");
}

}  // namespace
