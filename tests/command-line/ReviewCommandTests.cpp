// The review and review-editing commands on a document seeded through the stores.
#include <gtest/gtest.h>

#include "CommandLineProcess.h"
#include "StoreTestSupport.h"
#include "VelvaneCore/analysis-state/AnalysisProgressStore.h"
#include "VelvaneCore/analysis-state/DocumentJobStore.h"
#include "VelvaneCore/platform/Unicode.h"

using namespace clitest;
using namespace velvane::core;
namespace fs = std::filesystem;

namespace {

const UUID nameMask = *UUID::parse("11111111-1111-4111-8111-111111111111");
const UUID phoneMask = *UUID::parse("22222222-2222-4222-8222-222222222222");
const UUID pendingIssue = *UUID::parse("33333333-3333-4333-8333-333333333333");

// One region whose every UTF-16 unit has a glyph box, so any span of it can be masked.
TextRegion regionOn(int64_t page, const std::string& text, double y) {
    TextRegion region;
    region.id = "p" + std::to_string(page) + "-" + std::to_string(int(y * 100));
    region.page = page;
    region.text = text;
    region.bounds = Rect{0.1, y, 0.8, 0.03};
    region.confidence = 0.9f;
    int64_t length = unicode::utf16Length(text);
    for (int64_t i = 0; i < length; ++i)
        region.glyphs.push_back(TextGlyph{TextRange{i, 1}, Rect{0.1 + 0.02 * double(i), y, 0.018, 0.03}});
    return region;
}

// A three-page PDF: all pages analysed, a name mask on page 1, a phone mask on page 2 and one
// pending issue on page 2.
class ReviewedPDF : public ::testing::Test {
protected:
    ReviewedPDF() {
        file = home.path() / "doc.pdf";
        std::string fingerprint = storetest::makeDocument(file, "three pages");
        key = storetest::keyFor(file, fingerprint);
        DocumentJobStore().save(storetest::jobFor(key, 3, {0, 1, 2}));
        Mask name = storetest::maskOn(0, 0.2, "姓名", std::string("王小明"));
        name.id = nameMask;
        Mask phone = storetest::maskOn(1, 0.5, "電話", std::nullopt);
        phone.id = phoneMask;
        phone.kind = PIIKind::phone;
        phone.context = std::string("電話 0912");
        AnalysisIssue issue = storetest::issueOn(1, Rect{0.1, 0.6, 0.3, 0.05});
        issue.id = pendingIssue;
        DocumentReview review({name, phone}, {}, true);
        AnalysisProgressStore().saveReview(SavedDocumentReview(key, review, {issue}, {}, {}, std::nullopt));

        PDFAnalysisProgress progress(key, 0);
        for (int64_t page = 0; page < 3; ++page) {
            std::vector<TextRegion> regions = {regionOn(page, "姓名 王小明 與 王小明", 0.2), regionOn(page, "無關文字", 0.4)};
            progress.beginPage(regions, {regions}, {}, std::nullopt, {});
            progress.completeBatch({}, {});
            progress.finishPage();
        }
        AnalysisProgressStore().saveAnalysisProgress(progress);
    }

    nlohmann::json reply(const std::vector<std::string>& arguments) {
        std::vector<std::string> full = {arguments.front(), file.string()};
        full.insert(full.end(), arguments.begin() + 1, arguments.end());
        ProcessOutcome outcome = home.run(full);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.err, "");
        return outcome.out.empty() ? nlohmann::json() : nlohmann::json::parse(outcome.out);
    }
    std::string refusal(const std::vector<std::string>& arguments) {
        std::vector<std::string> full = {arguments.front(), file.string()};
        full.insert(full.end(), arguments.begin() + 1, arguments.end());
        ProcessOutcome outcome = home.run(full);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.out, "");
        if (outcome.err.empty()) return "";
        return nlohmann::json::parse(outcome.err).value("error", "");
    }
    std::string storedReviewRevision() { return AnalysisProgressStore().loadReview(key)->revision(); }

    CommandLineHome home;
    fs::path file;
    AnalysisCheckpointKey key;
};

TEST_F(ReviewedPDF, ReviewReplyIsExact) {
    ProcessOutcome outcome = home.run({"review", file.string()});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    auto status = nlohmann::json::parse(outcome.out);
    std::string path;
    for (char c : file.string()) path += c == '/' ? std::string("\\/") : std::string(1, c);
    // The status object, byte for byte, leads the reply (its keys sort before groups/issues/masks
    // only partly, so compare it member by member and the lists as JSON).
    EXPECT_EQ(status["analyzedUnits"], 3);
    EXPECT_EQ(status["unprocessedRetainedUnits"], 0);
    EXPECT_EQ(status["units"], 3);
    EXPECT_EQ(status["retainedUnits"], 3);
    EXPECT_EQ(status["reviewedUnits"], 0);
    EXPECT_EQ(status["pendingIssues"], 1);
    EXPECT_EQ(status["candidates"], 2);
    EXPECT_EQ(status["removedPages"], nlohmann::json::array());
    EXPECT_EQ(status["requiresReview"], true);
    EXPECT_EQ(status["source"], file.string());
    EXPECT_NE(outcome.out.find("\"source\" : \"" + path + "\""), std::string::npos);
    EXPECT_FALSE(status.contains("projectID"));
    EXPECT_EQ(status["issues"], nlohmann::json::parse(R"([{"id":"33333333-3333-4333-8333-333333333333","page":2,
        "state":"pending","rect":[0.1,0.6,0.3,0.05],"reason":"此區段個資辨識未完成，請對照原頁補框或確認無須遮蔽。",
        "pageRemoved":false,"pageSuggestion":false}])"));
    EXPECT_EQ(status["masks"], nlohmann::json::parse(R"([
        {"id":"11111111-1111-4111-8111-111111111111","page":1,"kind":"name","enabled":true,"pageRemoved":false,"rect":[0.2,0.1,0.1,0.05]},
        {"id":"22222222-2222-4222-8222-222222222222","page":2,"kind":"phone","enabled":true,"pageRemoved":false,"rect":[0.5,0.1,0.1,0.05]}])"));
    ASSERT_EQ(status["groups"].size(), 2u);
    for (const auto& group : status["groups"]) {
        EXPECT_FALSE(group.contains("original"));
        EXPECT_FALSE(group.contains("personID"));
    }

    auto withText = reply({"review", "--include-text"});
    EXPECT_EQ(withText["masks"][0]["text"], "王小明");
    EXPECT_FALSE(withText["masks"][0].contains("context"));
    EXPECT_FALSE(withText["masks"][1].contains("text"));
    EXPECT_EQ(withText["masks"][1]["context"], "電話 0912");
    EXPECT_EQ(withText["issues"][0]["text"], "無法辨識");
}

TEST_F(ReviewedPDF, ConfirmAndResolveRoad) {
    EXPECT_EQ(refusal({"confirm"}), "請選擇 --page 或 --all。");
    EXPECT_EQ(refusal({"confirm", "--page", "1", "--all"}), "請選擇 --page 或 --all。");
    EXPECT_EQ(refusal({"confirm", "--all"}), "還有 1 處辨識問題需人工確認，尚不能匯出。");
    EXPECT_EQ(refusal({"confirm", "--page", "4"}), "頁碼／區段超出範圍。");
    EXPECT_EQ(reply({"confirm", "--page", "+1"})["reviewedUnits"], 1);

    const std::string issue = pendingIssue.uuidString();
    EXPECT_EQ(refusal({"resolve", "--id", "not-a-uuid", "--decision", "keep"}), "找不到待確認問題。");
    EXPECT_EQ(refusal({"resolve", "--id", issue, "--decision", "Keep"}), "decision 使用 keep、masked 或 pending。");
    // The phone mask on page 2 has a kind: it does not count as a hand-drawn box.
    EXPECT_EQ(refusal({"resolve", "--id", issue, "--decision", "masked"}), "請先在問題區段內補框或補標，再確認。");
    EXPECT_EQ(reply({"mask", "--page", "2", "--rect", "0.2,0.61,0.1,0.02"})["candidates"], 3);
    EXPECT_EQ(reply({"resolve", "--id", issue, "--decision", "masked"})["pendingIssues"], 0);
    auto done = reply({"confirm", "--all"});
    EXPECT_EQ(done["reviewedUnits"], 3);
    EXPECT_EQ(done["requiresReview"], false);
    // Switching a mask off re-opens its page; the issue stays decided.
    auto reopened = reply({"set-mask", "--id", nameMask.uuidString(), "--enabled", "off"});
    EXPECT_EQ(reopened["reviewedUnits"], 2);
    EXPECT_EQ(reopened["requiresReview"], true);
    EXPECT_EQ(refusal({"set-mask", "--id", "x", "--enabled", "off"}), "找不到遮蔽項目。");
    EXPECT_EQ(refusal({"set-mask", "--id", nameMask.uuidString(), "--enabled", "no"}), "enabled 使用 on 或 off。");
}

TEST_F(ReviewedPDF, MaskRectangles) {
    const std::string before = storedReviewRevision();
    struct Case {
        std::string rect;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"0.1, 0.2,0.3,0.4", "rect 必須為四個數字。"},
        {"0.1,0.2,0.3", "rect 必須為四個數字。"},
        {"0.1,0.2,x,0.3,0.4", "rect 必須為四個數字。"},
        {"0.1,0.2,0.002,0.4", "無效的遮蔽座標。"},
        {"0.1,0.2,0.3,-0.4", "無效的遮蔽座標。"},
        {"1.5,1.5,0.3,0.3", "無效的遮蔽座標。"},
        {"-0.5,0.2,0.4,0.3", "無效的遮蔽座標。"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal({"mask", "--page", "1", "--rect", c.rect}), c.message) << c.rect;
    EXPECT_EQ(refusal({"mask", "--page", "0", "--rect", "0.1,0.1,0.1,0.1"}), "頁碼／區段超出範圍。");
    EXPECT_EQ(refusal({"mask", "--rect", "0.1,0.1,0.1,0.1"}), "缺少 --page。");
    EXPECT_EQ(refusal({"mask", "--page", "1"}), "缺少 --rect。");
    EXPECT_EQ(refusal({"output-mode", "--mode", "reversible"}), "文字文件模式請選 reversible 或 irreversible；PDF／圖片匯出為永久遮蔽。");
    EXPECT_EQ(storedReviewRevision(), before);
    EXPECT_EQ(refusal({"mask", "--page", "1", "--rect", "0.9,0.9,0.3,0.3"}), "無效的遮蔽座標。");
    EXPECT_EQ(reply({"mask", "--page", "1", "--rect", "0.7,0.9,0.3,0.1"})["candidates"], 3);
}

TEST_F(ReviewedPDF, MarkEveryExactOccurrence) {
    EXPECT_EQ(refusal({"mark", "--text", "王小明", "--kind", "name", "--page", "1", "--all"}),
              "請指定有效類別與 --page 或 --all。");
    EXPECT_EQ(refusal({"mark", "--text", "王小明", "--kind", "Name", "--all"}), "請指定有效類別與 --page 或 --all。");
    EXPECT_EQ(refusal({"mark", "--text", "王小明", "--all"}), "缺少 --kind。");
    EXPECT_EQ(refusal({"mark", "--text", "", "--kind", "name", "--all"}), "補標文字不能空白。");
    auto marked = reply({"mark", "--text", "王小明", "--kind", "name", "--page", "1"});
    EXPECT_EQ(marked["candidates"], 4);
    EXPECT_EQ(refusal({"mark", "--text", "王小明", "--kind", "name", "--page", "1"}), "沒有尚未標記的精確相符文字。");
    EXPECT_EQ(reply({"mark", "--text", "王小明", "--kind", "name", "--all"})["candidates"], 8);
}

TEST_F(ReviewedPDF, RemovePages) {
    auto once = reply({"remove-page", "--page", "2", "--enabled", "on"});
    EXPECT_EQ(once["removedPages"], (nlohmann::json{2}));
    EXPECT_EQ(once["retainedUnits"], 2);
    auto history = AnalysisProgressStore().loadReview(key)->maskHistory;
    ASSERT_TRUE(history);
    EXPECT_EQ(history->content.undo.size(), 1u);
    EXPECT_EQ(reply({"remove-page", "--page", "2", "--enabled", "on"})["removedPages"], (nlohmann::json{2}));
    EXPECT_EQ(AnalysisProgressStore().loadReview(key)->maskHistory->content.undo.size(), 1u);
    // Confirming a removed page changes nothing.
    EXPECT_EQ(reply({"confirm", "--page", "2"})["reviewedUnits"], 0);
    EXPECT_EQ(reply({"remove-page", "--page", "1", "--enabled", "on"})["removedPages"], (nlohmann::json{1, 2}));
    EXPECT_EQ(refusal({"remove-page", "--page", "3", "--enabled", "on"}), "沒有保留任何頁面。");
    EXPECT_EQ(refusal({"remove-page", "--page", "3", "--enabled", "yes"}), "enabled 使用 on 或 off。");
    EXPECT_EQ(reply({"remove-page", "--page", "1", "--enabled", "off"})["removedPages"], (nlohmann::json{2}));
}

TEST_F(ReviewedPDF, ClearForgetsTheDocument) {
    ProcessOutcome cleared = home.run({"clear", file.string()});
    ASSERT_EQ(cleared.status, 0) << cleared.err;
    EXPECT_EQ(nlohmann::json::parse(cleared.out), (nlohmann::json{{"cleared", true}, {"source", file.string()}}));
    EXPECT_EQ(refusal({"review"}), "找不到此內容的處理進度，請先 analyze。");
}

TEST(ReviewedText, PageRemovalIsForPDFsOnly) {
    CommandLineHome home;
    fs::path file = home.path() / "note.txt";
    auto key = storetest::keyFor(file, storetest::makeDocument(file, "一\n二\n"));
    DocumentJobStore().save(storetest::jobFor(key, 2, {0, 1}, true));
    AnalysisProgressStore().saveReview(storetest::reviewFor(key, {}, {0, 1}));
    ProcessOutcome outcome = home.run({"remove-page", file.string(), "--page", "1", "--enabled", "on"});
    EXPECT_EQ(outcome.err, "{\"error\":\"只有 PDF 可以移除頁面。\"}\n");
    EXPECT_EQ(home.run({"mask", file.string(), "--page", "1", "--rect", "0,0,1,1"}).err,
              "{\"error\":\"文字文件請使用 mark 精確補標。\"}\n");
    ProcessOutcome mode = home.run({"output-mode", file.string(), "--mode", "irreversible"});
    ASSERT_EQ(mode.status, 0) << mode.err;
    EXPECT_EQ(nlohmann::json::parse(mode.out)["reviewedUnits"], 0);
    EXPECT_EQ(AnalysisProgressStore().loadReview(key)->review.reversibleOutput, false);
}

}  // namespace
