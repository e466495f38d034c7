// The work report: a golden page for a fixed queue and clock, the summary, wording and escaping.
#include <gtest/gtest.h>

#include "BatchTestSupport.h"
#include "VelvaneCore/batch/BatchReport.h"

using namespace batchtest;
namespace fs = std::filesystem;

namespace {

BatchItem fixedItem(int n, BatchState state, const std::string& source) {
    BatchItem made = item(n);
    made.id = *UUID::parse("00000000-0000-4000-8000-00000000000" + std::to_string(n));
    made.source = fileurl::encode(source);
    made.state = state;
    if (state == BatchState::running) made.attempt = UUID::parse("00000000-0000-4000-8000-0000000000ff");
    return made;
}

// Five items, one out of scope; in scope two completed (one converted), one queued, one failed.
BatchSnapshot sample() {
    BatchSnapshot snapshot;
    snapshot.version = 3;
    snapshot.projectID = *UUID::parse("11111111-2222-4333-8444-555555555555");
    snapshot.items = {fixedItem(1, BatchState::completed, "/案件/甲 & 乙.pdf"),
                      fixedItem(2, BatchState::completed, "/案件/丙.pdf"),
                      fixedItem(3, BatchState::queued, "/案件/丁.pdf"),
                      fixedItem(4, BatchState::failed, "/案件/<戊>.pdf"),
                      fixedItem(5, BatchState::running, "/案件/己.pdf")};
    for (auto& i : snapshot.items) i.excludedByScope = false;
    snapshot.items[0].output = fileurl::encode("/案件/甲 & 乙_去識別化.pdf");
    snapshot.items[0].fraction = 1;
    snapshot.items[0].elapsedSeconds = 12.34;
    snapshot.items[0].message = "已另存副本；待檢查提醒保留，未自動確認";
    snapshot.items[1].conversion = BatchConversion::docx;
    snapshot.items[1].fraction = 0.999;
    snapshot.items[1].message = "辨識完成";
    snapshot.items[3].exportError = "寫入\"失敗\"'";
    snapshot.items[3].message = "此文件未完成；請檢查辨識紀錄後重試";
    snapshot.items[4].excludedByScope = true;
    snapshot.items[4].conversion = BatchConversion::html;
    return snapshot;
}

TEST(BatchReport, GoldenPage) {
    const std::string page = BatchReport::render(sample(), "王 & <李> 案", {{item(3).fingerprint, "/舊/丁_去識別化.pdf"}},
                                                 1767225600);  // 2026-01-01T00:00:00Z
    const fs::path golden = fs::path(VELVANE_TEST_FIXTURES) / "batch" / "report-golden.html";
    EXPECT_EQ(page, readAll(golden));
    EXPECT_NE(page.find("<h2>王 &amp; &lt;李&gt; 案</h2><p>產生時間：2026-01-01T00:00:00Z · "), std::string::npos);
    EXPECT_NE(page.find("有佇列副本紀錄 1 份 · 累計 12.3 秒</p>"), std::string::npos);
    EXPECT_NE(page.find("<td>99%</td>"), std::string::npos);
    EXPECT_NE(page.find("歷史副本 · /舊/丁_去識別化.pdf"), std::string::npos);
    EXPECT_NE(page.find("&lt;戊&gt;.pdf"), std::string::npos);
    EXPECT_NE(page.find("寫入&quot;失敗&quot;&#39;"), std::string::npos);
}

TEST(BatchReport, SummaryWordingAndEscaping) {
    BatchSnapshot snapshot = sample();
    snapshot.items.pop_back();
    BatchItem outside = item(6);
    outside.excludedByScope = true;
    snapshot.items.push_back(outside);
    EXPECT_EQ(BatchReport::summary(snapshot.items),
              "共 5 份 · 辨識完成 1 份 · 轉檔完成 1 份 · 待處理 2 份（等待 1 份 · 未完成 1 份） · 範圍外 1 份");
    EXPECT_EQ(BatchReport::summary({}), "共 0 份 · 辨識完成 0 份 · 待處理 0 份");
    EXPECT_EQ(BatchReport::scopeSignature(BatchSnapshot{}),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    BatchItem running = sample().items[4];
    EXPECT_EQ(BatchReport::stateText(running), "不在本次範圍");
    EXPECT_NE(BatchReport::nextStep(running).find("原狀態為「辨識中」"), std::string::npos);
    running.excludedByScope = false;
    running.conversionPhase = BatchConversionPhase::publishing;
    EXPECT_EQ(BatchReport::stateText(running), "儲存中");
    running.conversionPhase = BatchConversionPhase::cancelling;
    EXPECT_EQ(BatchReport::stateText(running), "取消中");
    BatchItem waiting = item(8);
    waiting.exportError = "x";
    EXPECT_EQ(BatchReport::nextStep(waiting), "另存尚未完成。開啟選取文件檢查後重試另存，不必重新辨識全部內容。");
    EXPECT_EQ(BatchReport::escape("&amp;<>\"'"), "&amp;amp;&lt;&gt;&quot;&#39;");
    // Order and states do not change the signature; a scope mark does.
    BatchSnapshot reordered = snapshot;
    std::reverse(reordered.items.begin(), reordered.items.end());
    reordered.items[0].state = BatchState::completed;
    EXPECT_EQ(BatchReport::scopeSignature(reordered), BatchReport::scopeSignature(snapshot));
    reordered.items[1].excludedByScope = true;
    EXPECT_NE(BatchReport::scopeSignature(reordered), BatchReport::scopeSignature(snapshot));
}

TEST(BatchReport, ExistingReportIsARegularFileOnly) {
    velvane::testsupport::TemporaryFolder folder;
    const UUID project = UUID::random();
    const fs::path url = BatchReport::reportURL(folder.path(), project);
    EXPECT_EQ(url.filename(), project.lowercaseString() + "-report.html");
    EXPECT_FALSE(BatchReport::existingReport(folder.path(), project));
    std::ofstream(folder / "real.html") << "x";
    fs::create_symlink(folder / "real.html", url);
    EXPECT_FALSE(BatchReport::existingReport(folder.path(), project));
    fs::remove(url);
    fs::create_directory(url);
    EXPECT_FALSE(BatchReport::existingReport(folder.path(), project));
    fs::remove(url);
    std::ofstream(url) << "x";
    EXPECT_EQ(BatchReport::existingReport(folder.path(), project), url);
}

}  // namespace
