#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "VelvaneCore/foundation/FriendlyProgress.h"
#include "VelvaneCore/foundation/ProcessingTiming.h"

using namespace velvane::core;

namespace {

struct LineCase {
    const char* line;
    const char* text;
};

class ProgressWording : public ::testing::TestWithParam<LineCase> {};

TEST_P(ProgressWording, PlainSentence) { EXPECT_EQ(FriendlyProgress::text(GetParam().line), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    Lines, ProgressWording,
    ::testing::Values(LineCase{"重試失敗內容 第 3／12 頁 Qwen", "重試失敗內容 第 3／12 頁 Qwen"},
                      LineCase{"Qwen 重試 第 3／12 頁", "第 3／12 頁：重新檢查文字…"},
                      LineCase{"第 3／12 頁 獨立 OCR 重試", "第 3／12 頁：自動重新辨識此頁…"},
                      LineCase{"正在以 Qwen 檢查第 3／12 頁", "第 3／12 頁：辨識個資…"},
                      LineCase{"OCR 第 10／120 頁", "第 10／120 頁：讀取文字…"},
                      LineCase{"第 3/12 頁 Qwen", "準備轉換所需檔案，首次使用可能需要下載…"},
                      LineCase{"整理結果 Qwen 第 2 組", "整理人工檢查清單…"},
                      LineCase{"Qwen 第 2 組", "辨識文件中的個資…"},
                      LineCase{"Qwen 載入中", "準備轉換…"},
                      LineCase{"Qwen", "準備轉換所需檔案，首次使用可能需要下載…"},
                      LineCase{"", "準備轉換所需檔案，首次使用可能需要下載…"}));

TEST(FriendlyProgress, HidesEngineNames) {
    EXPECT_EQ(FriendlyProgress::hideEngineNames("PaddleOCR 與 Qwen"), "文字辨識 與 個資辨識");
    EXPECT_EQ(FriendlyProgress::hideEngineNames("MLX MLX qwen"), "本機運算 本機運算 qwen");
}

TEST(FriendlyProgress, Fractions) {
    EXPECT_DOUBLE_EQ(FriendlyProgress::fraction("第 1／2 頁", 0.5), 0.5);
    EXPECT_DOUBLE_EQ(FriendlyProgress::fraction("載入模型", 0.5), 0.05);
    EXPECT_DOUBLE_EQ(FriendlyProgress::fraction("第 1／2 頁", 1.7), 0.9);
    EXPECT_DOUBLE_EQ(FriendlyProgress::fraction("整理", -3), 0.1);
    EXPECT_DOUBLE_EQ(FriendlyProgress::fraction("檢查第", std::nan("")), 0.9);
    EXPECT_DOUBLE_EQ(FriendlyProgress::fraction("準備", std::nan("")), 0.1);
}

struct DurationCase {
    double seconds;
    const char* text;
};

class DurationText : public ::testing::TestWithParam<DurationCase> {};

TEST_P(DurationText, Format) { EXPECT_EQ(ProcessingTiming::format(GetParam().seconds), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    Seconds, DurationText,
    ::testing::Values(DurationCase{0.999, "不到 1 秒"}, DurationCase{0, "不到 1 秒"}, DurationCase{-5, "不到 1 秒"},
                      DurationCase{std::numeric_limits<double>::quiet_NaN(), "不到 1 秒"},
                      DurationCase{std::numeric_limits<double>::infinity(), "不到 1 秒"}, DurationCase{1, "1 秒"},
                      DurationCase{59.99, "59 秒"}, DurationCase{60, "1 分 0 秒"}, DurationCase{125, "2 分 5 秒"},
                      DurationCase{3600, "1 小時 0 分 0 秒"}, DurationCase{3725, "1 小時 2 分 5 秒"},
                      DurationCase{90061, "25 小時 1 分 1 秒"},
                      DurationCase{1e30, "1281023894007607 小時 45 分 4 秒"}));

TEST(ProcessingTiming, Summaries) {
    ProcessingTiming timing;
    EXPECT_FALSE(timing.summary());
    timing.analysisSeconds = 65;
    EXPECT_EQ(timing.summary(), "本次分析耗時 1 分 5 秒（含準備與下載；不含人工檢查）");
    timing.analysisSeconds.reset();
    timing.exportSeconds = 2;
    EXPECT_EQ(timing.summary(), "本次儲存耗時 2 秒（沿用既有辨識結果）");
    timing.analysisSeconds = 0.6;
    timing.exportSeconds = 0.6;
    EXPECT_EQ(timing.summary(), "本次處理耗時 1 秒（分析 不到 1 秒、儲存 不到 1 秒；不含人工檢查）");
}

TEST(ProcessingTiming, ElapsedNeverNegative) {
    double mark = ProcessingTiming::now();
    EXPECT_GE(ProcessingTiming::elapsed(mark), 0);
    EXPECT_EQ(ProcessingTiming::elapsed(mark + 1000), 0);
}

}  // namespace
