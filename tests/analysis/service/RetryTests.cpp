// Page ranges, the merge of a re-run page into its review, page-range recognition and the
// retry of failed content through the processing job.
#include <gtest/gtest.h>

#include <fstream>

#include "ScannedDocument.h"
#include "StubRecognizer.h"
#include "VelvaneCore/analysis-state/AnalysisProgressStore.h"
#include "VelvaneCore/analysis-state/AnalysisRetry.h"
#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/jobs/DocumentWorkLease.h"
#include "VelvaneCore/page-assembly/PageRangeText.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "analysis/service/JobProcessor.h"
#include "tests/support/TestFolder.h"

using namespace velvane;
using core::AnalysisIssue;
namespace fs = std::filesystem;
using testsupport::thrownMessage;

namespace {

TEST(PageRangeText, ReadsRangesAndRefusesAnyBadItem) {
    using core::PDFPageOrganizer::parse;
    EXPECT_EQ(parse("1-3,5,8-10", 10), (std::set<int64_t>{0, 1, 2, 4, 7, 8, 9}));
    EXPECT_EQ(parse("+3", 10), (std::set<int64_t>{2}));
    EXPECT_EQ(parse(" 2 ～ 4 ", 10), (std::set<int64_t>{1, 2, 3}));
    EXPECT_EQ(parse("1，3", 10), (std::set<int64_t>{0, 2}));
    EXPECT_EQ(parse("3~3,3", 10), (std::set<int64_t>{2}));
    const std::string refusal = "請輸入有效頁碼，例如 1-3,5,8-10；頁碼需在 1～10 內。";
    for (const char* bad : {"3-1", "0", "5-", "-5", "", "1,,3", "3,", "１", "11", "1-2-3", "9223372036854775808", "a"})
        EXPECT_EQ(thrownMessage([&] { parse(bad, 10); }), refusal) << bad;
    EXPECT_EQ(thrownMessage([&] { parse("1", 0); }), "頁碼格式無效。");
    std::string longText(19'999, ' ');
    EXPECT_EQ(parse("1" + longText, 10), (std::set<int64_t>{0}));
    EXPECT_EQ(thrownMessage([&] { parse("1 " + longText, 10); }), "頁碼格式無效。");
}

// ---- merge

AnalysisIssue issueOn(int64_t page, std::string reason, std::optional<AnalysisIssue::Kind> kind =
                                                             AnalysisIssue::Kind::processingFailure) {
    AnalysisIssue issue;
    issue.id = core::UUID::random();
    issue.kind = kind;
    issue.page = page;
    issue.bounds = core::Rect{0.1, 0.1, 0.2, 0.1};
    issue.text = "x";
    issue.reason = std::move(reason);
    return issue;
}

core::SavedDocumentReview reviewWith(std::vector<AnalysisIssue> issues, std::set<int64_t> reviewed = {},
                                     std::set<int64_t> removed = {}) {
    core::AnalysisCheckpointKey key("/tmp/doc.pdf", std::string(64, 'a'), "review-v2|compact|paddle|rules|phone|0..<3");
    core::DocumentReview review({}, {}, true);
    return core::SavedDocumentReview(key, review, std::move(issues), std::move(reviewed), std::move(removed),
                                     core::MaskEditHistory::capture(key, review, {}, {}, {}));
}

TEST(RetryMerge, RefusesPagesAndResultsOutsideThePendingWork) {
    const auto review = reviewWith({issueOn(1, "a")}, {}, {2});
    core::RetryPageResult nothing;
    EXPECT_EQ(thrownMessage([&] { core::AnalysisRetry::merge(nothing, 2, review, true); }), "重試結果與待處理範圍不符。");
    EXPECT_EQ(thrownMessage([&] { core::AnalysisRetry::merge(nothing, 0, review, false); }), "重試結果與待處理範圍不符。");
    EXPECT_EQ(thrownMessage([&] { core::AnalysisRetry::merge(nothing, 0, review, true); }), "");
    struct Case {
        const char* name;
        std::function<void(AnalysisIssue&)> change;
        bool accepted;
    };
    const std::vector<Case> cases{
        {"other page", [](AnalysisIssue& i) { i.page = 0; }, false},
        {"zero width", [](AnalysisIssue& i) { i.bounds.width = 0; }, false},
        {"outside", [](AnalysisIssue& i) { i.bounds.x = 0.95; }, false},
        {"touching the edge", [](AnalysisIssue& i) { i.bounds.x = 0.8; }, true},
        {"resolved", [](AnalysisIssue& i) { i.resolution = AnalysisIssue::Resolution::noRedaction; }, false},
    };
    for (const Case& c : cases) {
        core::RetryPageResult result;
        result.issues = {issueOn(1, "new")};
        c.change(result.issues[0]);
        EXPECT_EQ(thrownMessage([&] { core::AnalysisRetry::merge(result, 1, review, false); }).empty(), c.accepted)
            << c.name;
    }
}

TEST(RetryMerge, SettlesReproducesAndDeduplicatesIssues) {
    auto reproduced = issueOn(1, "again");
    auto settled = issueOn(1, "gone");
    auto decided = issueOn(1, "decided");
    decided.resolution = AnalysisIssue::Resolution::noRedaction;
    auto kindless = issueOn(1, "kindless", std::nullopt);
    const auto review = reviewWith({reproduced, settled, decided, kindless}, {0, 1});

    core::RetryPageResult result;
    auto again = issueOn(1, "again");
    auto decidedAgain = issueOn(1, "decided");
    auto kindlessAgain = issueOn(1, "kindless");
    auto fresh = issueOn(1, "fresh");
    result.issues = {again, decidedAgain, kindlessAgain, fresh};
    const auto merged = core::AnalysisRetry::merge(result, 1, review, false);
    ASSERT_EQ(merged.issues.size(), 5u);
    EXPECT_EQ(merged.issues[0].resolution, AnalysisIssue::Resolution::pending);
    EXPECT_EQ(merged.issues[1].resolution, AnalysisIssue::Resolution::reanalyzed);
    EXPECT_EQ(merged.issues[2].resolution, AnalysisIssue::Resolution::noRedaction);
    EXPECT_EQ(merged.issues[3].resolution, AnalysisIssue::Resolution::pending);
    EXPECT_EQ(merged.issues[4].id, fresh.id);
    EXPECT_EQ(merged.reviewed, (std::set<int64_t>{0}));
    EXPECT_TRUE(merged.maskHistory.has_value());
    EXPECT_FALSE(merged.maskHistoryWasDiscarded);

    core::RetryPageResult twins;
    auto first = issueOn(1, "one");
    auto second = issueOn(1, "two");
    second.id = first.id;
    twins.issues = {first, second};
    EXPECT_EQ(thrownMessage([&] { core::AnalysisRetry::merge(twins, 1, review, false); }), "重試問題識別碼重複。");
}

TEST(RetryMerge, MaskHistoryMayHoldTwoHundredSteps) {
    auto withHistory = [](size_t undo, size_t redo) {
        auto review = reviewWith({issueOn(1, "a")});
        const auto entry = core::MaskHistoryEntry::forPageRemoval(core::PageRemovalEdit{2, false, true});
        review.maskHistory = core::MaskEditHistory::capture(review.key, review.review, {},
                                                           std::vector(undo, entry), std::vector(redo, entry));
        return review;
    };
    EXPECT_EQ(thrownMessage([&] { core::AnalysisRetry::merge({}, 1, withHistory(120, 80), false); }), "");
    EXPECT_EQ(thrownMessage([&] { core::AnalysisRetry::merge({}, 1, withHistory(120, 81), false); }),
              "復原紀錄超過 200 步上限。");
}

// ---- Through the processing job.

class RetryJobTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("VELVANE_DATA_DIR", (folder / "data").c_str(), 1);
        seams.ocrEngines = [this](core::OCRChoice, core::ModelTier, core::VisionLanguage) { return engine; };
        settings.mode = core::AuditMode::rules;
        settings.ocr = core::OCRPreference::paddle;
        settings.kinds = {core::PIIKind::phone, core::PIIKind::nationalID};
        settings.recovery = false;
    }
    void TearDown() override { ::unsetenv("VELVANE_DATA_DIR"); }

    fs::path pdfOf(int pages) {
        const fs::path pdf = folder / ("doc-" + std::to_string(pages) + ".pdf");
        tools::writeScannedPDF(pdf, std::vector<tools::ScannedPage>(size_t(pages), tools::ScannedPage{{{"頁", ""}}}));
        return pdf;
    }
    std::pair<core::DocumentJob, core::SavedDocumentReview> process(const fs::path& file, bool retry,
                                                                    std::optional<std::string> ranges = std::nullopt,
                                                                    bool force = false) {
        return ai::JobProcessor::process(
            file, settings, nullptr, retry, ranges, force,
            [this](const std::string& message, double) { messages.push_back(message); }, {}, seams);
    }

    testsupport::TemporaryFolder folder;
    std::shared_ptr<analysistest::StubRecognizer> engine = std::make_shared<analysistest::StubRecognizer>();
    ai::AnalysisSeams seams;
    core::AppSettings settings;
    std::vector<std::string> messages;
};

TEST_F(RetryJobTest, PageRangesOnANewPDFMakeASelectedPagesJob) {
    const fs::path pdf = pdfOf(10);
    auto [job, review] = process(pdf, false, "2-3");
    EXPECT_EQ(job.key.configuration, "selected-pages-v1");
    EXPECT_EQ(job.pageCount, 10);
    EXPECT_EQ(job.analyzedPages, (std::set<int64_t>{1, 2}));
    EXPECT_EQ(engine->pagesRead, (std::set<int64_t>{1, 2}));
    EXPECT_EQ(review.review.masks.size(), 4u);
    EXPECT_NE(std::find(messages.begin(), messages.end(), "指定頁面辨識 0／2"), messages.end());
    EXPECT_NE(std::find(messages.begin(), messages.end(), "指定頁面辨識 2／2"), messages.end());

    engine->calls = 0;
    auto [same, unchanged] = process(pdf, false, "2-3");
    EXPECT_EQ(engine->calls, 0);
    EXPECT_EQ(unchanged.revision(), review.revision());

    auto [forced, again] = process(pdf, false, "2-3", true);
    EXPECT_EQ(engine->calls, 2);
    EXPECT_EQ(again.review.masks.size(), 4u);  // the same masks are not added twice

    engine->calls = 0;
    auto [wider, more] = process(pdf, false, "3-4");
    EXPECT_EQ(engine->calls, 1);
    EXPECT_EQ(wider.analyzedPages, (std::set<int64_t>{1, 2, 3}));
}

TEST_F(RetryJobTest, RemovedPagesAreNeverRunAgain) {
    const fs::path pdf = pdfOf(3);
    auto [job, review] = process(pdf, false);
    core::SavedDocumentReview removing(review.key, review.review, review.issues, review.reviewed, {1},
                                       review.maskHistory);
    core::AnalysisProgressStore().saveReview(removing);
    engine->calls = 0;
    engine->pagesRead.clear();
    auto [forced, kept] = process(pdf, false, "1-3", true);
    EXPECT_EQ(engine->pagesRead, (std::set<int64_t>{0, 2}));
    EXPECT_EQ(kept.removedPages, (std::set<int64_t>{1}));
}

TEST_F(RetryJobTest, RefusalsOfPageRanges) {
    const fs::path pdf = pdfOf(3);
    EXPECT_EQ(thrownMessage([&] { process(pdf, false, "4"); }), "請輸入有效頁碼，例如 1-3,5,8-10；頁碼需在 1～3 內。");
    const fs::path image = folder / "photo.png";
    fs::copy_file(pdf, image);
    EXPECT_EQ(thrownMessage([&] { process(image, false, "1"); }), "指定頁碼辨識請選擇 PDF。");
    auto lease = core::DocumentWorkLease::open(core::FileDigest::sha256(pdf), core::AppPaths::dataRoot());
    EXPECT_EQ(thrownMessage([&] { process(pdf, false, "1"); }), core::DocumentWorkBusy::text);
    lease->close();
    EXPECT_EQ(engine->calls, 0);
}

TEST_F(RetryJobTest, FailedContentIsRetriedOnlyWhenAskedAndSettlesItsIssue) {
    const fs::path pdf = pdfOf(3);
    auto failing = std::make_shared<analysistest::StubRecognizer>(1, analysistest::StubFailure::redactError);
    seams.ocrEngines = [&](core::OCRChoice, core::ModelTier, core::VisionLanguage) { return failing; };
    auto [job, review] = process(pdf, false);
    EXPECT_EQ(review.pendingIssuePages(), (std::set<int64_t>{1}));

    seams.ocrEngines = [this](core::OCRChoice, core::ModelTier, core::VisionLanguage) { return engine; };
    process(pdf, false);
    EXPECT_EQ(engine->calls, 0);  // complete and not asked to retry

    messages.clear();
    auto [retried, settled] = process(pdf, true);
    EXPECT_EQ(engine->pagesRead, (std::set<int64_t>{1}));
    EXPECT_TRUE(settled.pendingIssuePages().empty());
    EXPECT_EQ(settled.issues.size(), 1u);
    EXPECT_EQ(settled.issues[0].resolution, AnalysisIssue::Resolution::reanalyzed);
    EXPECT_EQ(settled.review.masks.size(), 6u);
    EXPECT_EQ(messages.back(), "重試失敗內容 1／1");

    engine->calls = 0;
    process(pdf, true);
    EXPECT_EQ(engine->calls, 0);  // nothing left to retry
}

TEST_F(RetryJobTest, RestoreFilesLimitTheSourceToThirtyTwoMebibytes) {
    settings.recovery = true;
    const std::string limit = "建立還原檔目前限原檔 32 MB，請先在設定關閉還原檔。";
    for (const auto& [size, refused] : std::vector<std::pair<size_t, bool>>{{33'554'432, false}, {33'554'433, true}}) {
        const fs::path big = folder / ("big-" + std::to_string(size) + ".pdf");
        { std::ofstream(big, std::ios::binary) << std::string(size, ' '); }
        const std::string message = thrownMessage([&] { process(big, false); });
        EXPECT_EQ(message == limit, refused) << size << ": " << message;
        EXPECT_FALSE(message.empty());
    }
    settings.recovery = false;
    EXPECT_NE(thrownMessage([&] { process(folder / "big-33554433.pdf", false); }), limit);
    const fs::path other = folder / "scan.bmp";
    fs::copy_file(pdfOf(1), other);
    EXPECT_EQ(thrownMessage([&] { process(other, false); }), "不支援此檔案格式。");
    const fs::path capitals = folder / "SCAN.PDF";
    fs::copy_file(pdfOf(1), capitals);
    EXPECT_EQ(thrownMessage([&] { process(capitals, false); }), "");
}

TEST_F(RetryJobTest, RetryOfPagesOutsideTheDocumentIsRefusedBeforeAnyPageRuns) {
    const fs::path pdf = pdfOf(2);
    auto [job, review] = process(pdf, false);
    int runs = 0;
    EXPECT_EQ(thrownMessage([&] {
                  core::AnalysisRetry::retryPages(job, review, core::AnalysisProgressStore(), nullptr,
                                                  std::set<int64_t>{0, 2}, nullptr,
                                                  [&](int64_t) {
                                                      ++runs;
                                                      return core::RetryPageResult{};
                                                  },
                                                  nullptr);
              }),
              "指定辨識頁碼超出文件範圍。");
    EXPECT_EQ(runs, 0);
    auto partial = job;
    partial.analyzedPages = {0};
    EXPECT_EQ(thrownMessage([&] {
                  core::AnalysisRetry::retryPages(partial, review, core::AnalysisProgressStore(), nullptr, std::nullopt,
                                                  nullptr, [](int64_t) { return core::RetryPageResult{}; }, nullptr);
              }),
              "請先接續未完成分析，再重試失敗內容。");
}

}  // namespace
