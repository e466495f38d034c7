#include <gtest/gtest.h>

#include "VelvaneCore/detection/QwenBatchRetry.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "DetectionTestSupport.h"

namespace velvane::core {
namespace {

using Case = QwenValidationError::Case;
using testing::lineRegion;

std::vector<TextRegion> shortRegions(int count) {
    std::vector<TextRegion> regions;
    for (int i = 0; i < count; ++i) regions.push_back(lineRegion("r" + std::to_string(i), "第" + std::to_string(i) + "行"));
    return regions;
}

// A scripted model: records every batch it is asked about and answers from a rule.
struct FakeModel {
    std::function<std::vector<Mask>(const std::vector<TextRegion>&)> answer;
    std::vector<std::vector<std::string>> calls = {};
    QwenBatchRetry::Operation operation() {
        return [this](const std::vector<TextRegion>& batch) {
            std::vector<std::string> ids;
            for (const auto& r : batch) ids.push_back(r.id);
            calls.push_back(ids);
            return answer(batch);
        };
    }
};

Mask maskFor(const TextRegion& region) {
    Mask mask;
    mask.id = UUID::random();
    mask.page = region.page;
    mask.bounds = Rect{0.1, 0.1, 0.1, 0.1};
    mask.reason = region.id;
    return mask;
}

TEST(QwenBatchRetry, EmptyBatchCallsNothing) {
    FakeModel model{[](const auto&) -> std::vector<Mask> { throw std::logic_error("called"); }};
    int splits = 0;
    auto result = QwenBatchRetry::runCollectingIssues({}, 31, 180, [&](int64_t) { ++splits; }, model.operation());
    EXPECT_TRUE(result.masks.empty());
    EXPECT_TRUE(result.issues.empty());
    EXPECT_EQ(splits, 0);
}

TEST(QwenBatchRetry, NoAttemptsOrNoTimeTurnEveryRegionIntoAnIssue) {
    FakeModel model{[](const auto&) -> std::vector<Mask> { throw std::logic_error("called"); }};
    for (double budget : {0.0, -1.0, std::nan("")}) {
        auto result = QwenBatchRetry::runCollectingIssues(shortRegions(3), 31, budget, {}, model.operation());
        ASSERT_EQ(result.issues.size(), 3u);
        EXPECT_EQ(result.issues[0].reason, "本批個資辨識已達時間上限，需人工確認。");
    }
    auto result = QwenBatchRetry::runCollectingIssues(shortRegions(2), 0, 180, {}, model.operation());
    ASSERT_EQ(result.issues.size(), 2u);
    EXPECT_EQ(result.issues[1].reason, "Qwen 分批校正已達重試上限。");
    EXPECT_EQ(result.issues[1].kind, AnalysisIssue::Kind::processingFailure);
    EXPECT_EQ(result.issues[1].resolution, AnalysisIssue::Resolution::pending);
    EXPECT_EQ(result.issues[1].page, 3);
    EXPECT_TRUE(model.calls.empty());
}

TEST(QwenBatchRetry, FailingBatchOfFiveSplitsDownToSingleRegions) {
    FakeModel model{[](const auto&) -> std::vector<Mask> { throw QwenValidationError(Case::unmatchedFinding); }};
    std::vector<int64_t> splits;
    auto result = QwenBatchRetry::runCollectingIssues(shortRegions(5), 31, 180,
                                                      [&](int64_t n) { splits.push_back(n); }, model.operation());
    EXPECT_EQ(model.calls.size(), 9u);
    EXPECT_EQ(splits, (std::vector<int64_t>{5, 2, 3, 2}));
    ASSERT_EQ(result.issues.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(result.issues[i].text, "第" + std::to_string(i) + "行");
        EXPECT_EQ(result.issues[i].reason, "Qwen 標記無法對應原文。");
    }
}

TEST(QwenBatchRetry, BudgetRunsOutPartWay) {
    FakeModel model{[](const auto&) -> std::vector<Mask> { throw QwenValidationError(Case::invalidJSON); }};
    auto result = QwenBatchRetry::runCollectingIssues(shortRegions(4), 4, 180, {}, model.operation());
    EXPECT_EQ(model.calls.size(), 4u);  // [0-3], [0,1], [0], [1]; the second half gets no attempt
    ASSERT_EQ(result.issues.size(), 4u);
    EXPECT_EQ(result.issues[0].reason, "Qwen 回傳格式無法驗證。");
    EXPECT_EQ(result.issues[2].reason, "Qwen 分批校正已達重試上限。");
}

TEST(QwenBatchRetry, LongRegionSplitsIntoOverlappingHalves) {
    std::string text;
    for (int i = 0; i < 241; ++i) text += (i % 2 ? "甲" : "a");
    FakeModel model{[](const std::vector<TextRegion>& batch) -> std::vector<Mask> {
        if (batch[0].id == "long") throw QwenValidationError(Case::unmatchedFinding);
        return {maskFor(batch[0])};
    }};
    std::vector<int64_t> splits;
    auto result = QwenBatchRetry::runCollectingIssues({lineRegion("long", text)}, 31, 180,
                                                      [&](int64_t n) { splits.push_back(n); }, model.operation());
    EXPECT_EQ(splits, std::vector<int64_t>{1});
    ASSERT_EQ(model.calls.size(), 3u);
    EXPECT_EQ(model.calls[1], std::vector<std::string>{"long-a"});
    EXPECT_EQ(model.calls[2], std::vector<std::string>{"long-b"});
    ASSERT_EQ(result.masks.size(), 2u);
    EXPECT_EQ(result.masks[0].reason, "long-a");
    EXPECT_TRUE(result.issues.empty());

    std::vector<TextRegion> pieces;
    FakeModel recorder{[&](const std::vector<TextRegion>& batch) -> std::vector<Mask> {
        if (batch[0].id == "long") throw QwenValidationError(Case::unmatchedFinding);
        pieces.push_back(batch[0]);
        return {};
    }};
    QwenBatchRetry::runCollectingIssues({lineRegion("long", text)}, 31, 180, {}, recorder.operation());
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(unicode::graphemeCount(pieces[0].text), 152);
    EXPECT_EQ(unicode::graphemeCount(pieces[1].text), 153);
    EXPECT_EQ(pieces[1].text, *unicode::substringUTF16(text, TextRange{88, 153}));
    EXPECT_EQ(pieces[1].glyphs.front().range.location, 0);
}

TEST(QwenBatchRetry, ShortSingleRegionAndTimeLimitDoNotSplit) {
    std::string text(240, 'x');
    int splits = 0;
    FakeModel model{[](const auto&) -> std::vector<Mask> { throw QwenValidationError(Case::invalidJSON); }};
    auto result = QwenBatchRetry::runCollectingIssues({lineRegion("r", text)}, 31, 180, [&](int64_t) { ++splits; },
                                                      model.operation());
    EXPECT_EQ(splits, 0);
    ASSERT_EQ(result.issues.size(), 1u);

    FakeModel slow{[](const auto&) -> std::vector<Mask> { throw QwenValidationError(Case::timeLimit); }};
    result = QwenBatchRetry::runCollectingIssues(shortRegions(10), 31, 180, [&](int64_t) { ++splits; }, slow.operation());
    EXPECT_EQ(splits, 0);
    EXPECT_EQ(slow.calls.size(), 1u);
    ASSERT_EQ(result.issues.size(), 10u);
    EXPECT_EQ(result.issues[9].reason, "本批個資辨識已達時間上限，需人工確認。");
}

TEST(QwenBatchRetry, FirstHalfKeepsItsMasksWhenTheSecondFailsForGood) {
    FakeModel model{[](const std::vector<TextRegion>& batch) -> std::vector<Mask> {
        if (batch.size() == 1 && batch[0].id == "r0") return {maskFor(batch[0])};
        throw QwenValidationError(Case::unmatchedFinding);
    }};
    auto result = QwenBatchRetry::runCollectingIssues(shortRegions(2), 31, 180, {}, model.operation());
    ASSERT_EQ(result.masks.size(), 1u);
    ASSERT_EQ(result.issues.size(), 1u);
    EXPECT_EQ(result.issues[0].text, "第1行");
}

TEST(QwenBatchRetry, DeadlinePassingDuringACallStopsTheRest) {
    double now = 100;
    FakeModel model{[&](const auto&) -> std::vector<Mask> {
        now += 200;  // this call outlives the budget
        throw QwenValidationError(Case::unmatchedFinding);
    }};
    auto result = QwenBatchRetry::runCollectingIssues(shortRegions(4), 31, 180, {}, model.operation(), {},
                                                      [&] { return now; });
    EXPECT_EQ(model.calls.size(), 1u);
    ASSERT_EQ(result.issues.size(), 4u);
    EXPECT_EQ(result.issues[0].reason, "本批個資辨識已達時間上限，需人工確認。");
}

TEST(QwenBatchRetry, ThrowingFormAndForeignErrors) {
    FakeModel failing{[](const auto&) -> std::vector<Mask> { throw QwenValidationError(Case::unmatchedFinding); }};
    try {
        QwenBatchRetry::run(shortRegions(2), 31, {}, failing.operation());
        FAIL();
    } catch (const QwenValidationError& error) {
        EXPECT_EQ(error.errorCase(), Case::unmatchedFinding);
    }
    FakeModel broken{[](const auto&) -> std::vector<Mask> { throw std::runtime_error("model gone"); }};
    EXPECT_THROW(QwenBatchRetry::runCollectingIssues(shortRegions(2), 31, 180, {}, broken.operation()), std::runtime_error);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(QwenBatchRetry::runCollectingIssues(shortRegions(2), 31, 180, {}, failing.operation(), stop.get_token()),
                 OperationCancelled);
}

TEST(QwenBatchRetry, IssueBoundsFallBackFromGlyphsToRegionToPage) {
    FakeModel model{[](const auto&) -> std::vector<Mask> { throw QwenValidationError(Case::invalidJSON); }};
    auto noGlyphs = lineRegion("a", "甲");
    noGlyphs.glyphs.clear();
    auto nothingValid = noGlyphs;
    nothingValid.bounds = Rect{0.5, 0.5, 0.8, 0.1};
    auto result = QwenBatchRetry::runCollectingIssues({noGlyphs}, 1, 180, {}, model.operation());
    EXPECT_EQ(result.issues[0].bounds, noGlyphs.bounds);
    result = QwenBatchRetry::runCollectingIssues({nothingValid}, 1, 180, {}, model.operation());
    EXPECT_EQ(result.issues[0].bounds, (Rect{0, 0, 1, 1}));
}

}  // namespace
}  // namespace velvane::core
