// Keyword redaction: the plan layer in memory, and the two commands across processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>

#include "CommandLineProcess.h"
#include "StoreTestSupport.h"
#include "VelvaneCore/analysis-state/AnalysisProgressStore.h"
#include "VelvaneCore/analysis-state/DocumentJobStore.h"
#include "VelvaneCore/platform/Unicode.h"
#include "VelvaneCore/review/KeywordRedaction.h"
#include "tests/support/TestFolder.h"

using namespace velvane::core;
using velvane::testsupport::thrownMessage;

namespace {

// A region whose every UTF-16 unit has its own box.
TextRegion boxedRegion(int64_t page, const std::string& text, double y = 0.1) {
    TextRegion region;
    region.id = "r" + std::to_string(page) + "-" + std::to_string(int(y * 1000));
    region.page = page;
    region.text = text;
    region.bounds = Rect{0.05, y, 0.9, 0.02};
    int64_t length = unicode::utf16Length(text);
    for (int64_t i = 0; i < length; ++i)
        region.glyphs.push_back(TextGlyph{TextRange{i, 1}, Rect{0.05 + 0.0008 * double(i), y, 0.0007, 0.02}});
    return region;
}

std::vector<std::string> ids(const KeywordRedactionPlan& plan) {
    std::vector<std::string> result;
    for (const auto& hit : plan.hits) result.push_back(hit.id);
    return result;
}

TEST(KeywordPlan, QueriesAndMatches) {
    DocumentReview review;
    std::vector<TextRegion> regions = {boxedRegion(0, "aaaa abc"), boxedRegion(1, "ＡＢＣ ABC")};
    EXPECT_EQ(ids(KeywordRedaction::plan(regions, "aa", PIIKind::name, review, {})), (std::vector<std::string>{"0:0", "0:2"}));
    EXPECT_EQ(ids(KeywordRedaction::plan(regions, "  ABC\n", PIIKind::name, review, {})), (std::vector<std::string>{"0:5", "1:4"}));
    EXPECT_EQ(KeywordRedaction::plan(regions, "  ABC\n", PIIKind::name, review, {}).query, "ABC");
    // A removed page is not searched but still signs the plan.
    auto kept = KeywordRedaction::plan(regions, "abc", PIIKind::name, review, {1});
    EXPECT_EQ(ids(kept), (std::vector<std::string>{"0:5"}));
    EXPECT_NE(kept.signature, KeywordRedaction::plan(regions, "abc", PIIKind::name, review, {}).signature);
    EXPECT_EQ(thrownMessage([&] { KeywordRedaction::plan(regions, "   ", PIIKind::name, review, {}); }),
              "請輸入 1–200 字的搜尋文字。");
    EXPECT_NO_THROW(KeywordRedaction::plan(regions, std::string(198, 'x') + "😀", PIIKind::name, review, {}));
    EXPECT_EQ(thrownMessage([&] { KeywordRedaction::plan(regions, std::string(199, 'x') + "😀", PIIKind::name, review, {}); }),
              "請輸入 1–200 字的搜尋文字。");
}

TEST(KeywordPlan, SpansRegionsAndReportsUnboxedCharacters) {
    DocumentReview review;
    // "王\n  \n小明" crosses three regions; the blank middle one yields no mask.
    std::vector<TextRegion> regions = {boxedRegion(0, "甲王", 0.1), boxedRegion(0, "  ", 0.2), boxedRegion(0, "小明乙", 0.3)};
    auto plan = KeywordRedaction::plan(regions, "王\n  \n小明", PIIKind::name, review, {});
    ASSERT_EQ(plan.hits.size(), 1u);
    EXPECT_EQ(plan.hits[0].masks.size(), 2u);
    EXPECT_TRUE(plan.hits[0].isApplicable());

    TextRegion merged = boxedRegion(0, "王小明");
    // One box holds 王 only; 小 has none of its own.
    merged.glyphs = {TextGlyph{TextRange{0, 1}, Rect{0.1, 0.1, 0.02, 0.02}}, TextGlyph{TextRange{2, 1}, Rect{0.2, 0.1, 0.01, 0.02}}};
    auto broken = KeywordRedaction::plan({merged}, "小明", PIIKind::name, review, {});
    ASSERT_EQ(broken.hits.size(), 1u);
    EXPECT_EQ(broken.hits[0].problem, "個資無法取得完整字元位置。");
    EXPECT_FALSE(broken.hits[0].isApplicable());
}

TEST(KeywordPlan, LimitOfAThousandHits) {
    DocumentReview review;
    std::string thousand;
    for (int i = 0; i < 1000; ++i) thousand += "x ";
    auto exact = KeywordRedaction::plan({boxedRegion(0, thousand)}, "x", PIIKind::name, review, {});
    EXPECT_EQ(exact.hits.size(), 1000u);
    EXPECT_FALSE(exact.truncated);
    auto over = KeywordRedaction::plan({boxedRegion(0, thousand), boxedRegion(1, "x")}, "x", PIIKind::name, review, {});
    EXPECT_EQ(over.hits.size(), 1000u);
    EXPECT_TRUE(over.truncated);
}

TEST(KeywordPlan, ApplyRebuildsAndReenablesKeptMasks) {
    std::vector<TextRegion> regions = {boxedRegion(0, "王小明 與 王小明")};
    DocumentReview review;
    auto plan = KeywordRedaction::plan(regions, "王小明", PIIKind::name, review, {});
    ASSERT_EQ(plan.hits.size(), 2u);
    // A plan made from its three values alone applies like the one the search returned.
    KeywordRedactionPlan bare{plan.query, plan.kind, plan.signature, {}, false};
    EXPECT_EQ(KeywordRedaction::apply(bare, {"0:0"}, regions, review, {}), 1);
    ASSERT_EQ(review.masks.size(), 1u);

    review.setMaskEnabled(review.masks[0].id, false);
    auto again = KeywordRedaction::plan(regions, "王小明", PIIKind::name, review, {});
    EXPECT_TRUE(again.hits[0].previouslyKept);
    EXPECT_FALSE(again.hits[1].previouslyKept);
    EXPECT_EQ(KeywordRedaction::apply(again, {"0:0", "0:6"}, regions, review, {}), 2);
    EXPECT_EQ(review.masks.size(), 2u);
    EXPECT_TRUE(review.masks[0].enabled);

    DocumentReview before = review;
    EXPECT_EQ(thrownMessage([&] { KeywordRedaction::apply(again, {"0:0"}, regions, review, {}); }),
              "搜尋後文字、人工決定或移除頁面已變更，請重新搜尋。");
    auto fresh = KeywordRedaction::plan(regions, "王小明", PIIKind::name, review, {});
    EXPECT_EQ(thrownMessage([&] { KeywordRedaction::apply(fresh, {"0:1"}, regions, review, {}); }),
              "選取項目已失效或缺少可靠字元位置；未套用任何變更。");
    EXPECT_EQ(thrownMessage([&] { KeywordRedaction::apply(fresh, {}, regions, review, {}); }), "請先勾選要遮蔽的命中。");
    std::set<std::string> tooMany;
    for (int i = 0; i < 1001; ++i) tooMany.insert("0:" + std::to_string(i));
    EXPECT_EQ(thrownMessage([&] { KeywordRedaction::apply(fresh, tooMany, regions, review, {}); }), "請先勾選要遮蔽的命中。");
    EXPECT_EQ(review, before);
    regions[0].glyphs[0].bounds.x += 0.001;
    EXPECT_EQ(thrownMessage([&] { KeywordRedaction::apply(fresh, {"0:0"}, regions, review, {}); }),
              "搜尋後文字、人工決定或移除頁面已變更，請重新搜尋。");
}

// Search in one process, apply in another with the signature it printed.
TEST(KeywordCommands, SearchThenApplyAcrossProcesses) {
    clitest::CommandLineHome home;
    std::filesystem::path file = home.path() / "doc.pdf";
    auto key = storetest::keyFor(file, storetest::makeDocument(file, "pdf bytes"));
    DocumentJobStore().save(storetest::jobFor(key, 2, {0, 1}));
    AnalysisProgressStore().saveReview(storetest::reviewFor(key, {}));
    PDFAnalysisProgress progress(key, 0);
    for (int64_t page = 0; page < 2; ++page) {
        std::vector<TextRegion> regions = {boxedRegion(page, "聯絡人 王小明 電話")};
        progress.beginPage(regions, {regions}, {}, std::nullopt, {});
        progress.completeBatch({}, {});
        progress.finishPage();
    }
    AnalysisProgressStore().saveAnalysisProgress(progress);

    EXPECT_EQ(home.run({"keyword-search", file.string(), "--query", "王小明", "--kind", "Name"}).err,
              "{\"error\":\"無效遮蔽類別。\"}\n");
    EXPECT_EQ(home.run({"keyword-search", "--query", "王小明"}).err, "{\"error\":\"缺少 --kind。\"}\n");
    EXPECT_EQ(home.run({"keyword-search", file.string(), "--query", "x", "--kind", "name", "--ids", "0:0"}).err,
              "{\"error\":\"不支援的參數，請執行 velvane help。\"}\n");
    auto searched = home.run({"keyword-search", file.string(), "--query", "王小明", "--kind", "name"});
    ASSERT_EQ(searched.status, 0) << searched.err;
    auto reply = nlohmann::json::parse(searched.out);
    EXPECT_EQ(reply["privateOriginalText"], true);
    ASSERT_EQ(reply["hits"].size(), 2u);
    EXPECT_EQ(reply["hits"][0], nlohmann::json::parse(R"({"id":"0:4","position":1,"offsetUTF16":4,"lengthUTF16":3,
        "selectable":true,"estimated":false,"previouslyKept":false})"));
    EXPECT_EQ(searched.out.find("聯絡人"), std::string::npos);
    auto withText = nlohmann::json::parse(
        home.run({"keyword-search", file.string(), "--query", "王小明", "--kind", "name", "--include-text"}).out);
    EXPECT_EQ(withText["hits"][0]["context"], "聯絡人 王小明 電話");

    const std::string signature = reply["signature"];
    std::vector<std::string> apply = {"keyword-apply", file.string(), "--query", "王小明", "--kind", "name",
                                      "--signature", signature, "--ids", "0:4,,1:4,"};
    auto applied = home.run(apply);
    ASSERT_EQ(applied.status, 0) << applied.err;
    EXPECT_EQ(nlohmann::json::parse(applied.out), (nlohmann::json{{"applied", 2}, {"undoAvailable", true}}));
    auto saved = AnalysisProgressStore().loadReview(key);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->review.masks.size(), 2u);
    EXPECT_EQ(saved->maskHistory->content.undo.back().title, "關鍵字批次遮蔽 2 處");
    EXPECT_EQ(home.run(apply).err, "{\"error\":\"搜尋後資料或條件已變更，請重新搜尋。\"}\n");
}

// True once the process catches SIGINT (bit 2 of SigCgt), i.e. its command runs cancellably.
bool catchesInterrupt(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("SigCgt:")) return (std::stoull(line.substr(7), nullptr, 16) & 2u) != 0;
    return false;
}

TEST(KeywordCommands, InterruptCancelsTheSearch) {
    clitest::CommandLineHome home;
    std::filesystem::path file = home.path() / "long.pdf";
    auto key = storetest::keyFor(file, storetest::makeDocument(file, "many pages"));
    const int64_t pages = 3000;
    std::set<int64_t> all;
    for (int64_t page = 0; page < pages; ++page) all.insert(page);
    DocumentJobStore().save(storetest::jobFor(key, pages, all));
    AnalysisProgressStore().saveReview(storetest::reviewFor(key, {}));
    PDFAnalysisProgress progress(key, 0);
    for (int64_t page = 0; page < pages; ++page) {
        std::vector<TextRegion> regions = {boxedRegion(page, "本頁文字包含王小明與其他說明文字，供搜尋使用。")};
        progress.beginPage(regions, {regions}, {}, std::nullopt, {});
        progress.completeBatch({}, {});
        progress.finishPage();
    }
    AnalysisProgressStore().saveAnalysisProgress(progress);
    auto outcome = home.runWhile({"keyword-search", file.string(), "--query", "王小明", "--kind", "name"}, [](int pid) {
        for (int i = 0; i < 2000 && !catchesInterrupt(pid); ++i) ::usleep(1000);
        ::kill(pid, SIGINT);
    });
    EXPECT_EQ(outcome.signal, 0);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "{\"error\":\"已取消操作。\"}\n");
}

}  // namespace
