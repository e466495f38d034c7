#include <gtest/gtest.h>

#include "Velvane/review/rules/ReviewPanelRules.h"
#include "tests/Velvane/review/ReviewRulesFixture.h"

namespace velvane::app {
namespace {

using core::AnalysisIssue;
using core::PIIKind;
using testsupport::group;
using testsupport::occurrence;
using namespace reviewpanel;

TEST(ReviewPanelRules, FiveConfirmLabels) {
    struct Case {
        std::string name;
        PageProgress progress;
        std::string label;
        bool enabled;
    };
    // Four pages; page 2 removed, pages 0, 1 and 3 kept.
    PageProgress base;
    base.removedPages = {2};
    base.analyzedPages = {0, 1, 3};
    base.keptPages = {0, 1, 3};
    auto with = [&](auto change) {
        PageProgress p = base;
        change(p);
        return p;
    };
    std::vector<Case> cases{
        {"a saved copy", with([](auto& p) { p.hasOutput = true; p.reviewed = {1, 3}; }), "已儲存", false},
        {"a kept page not analysed", with([](auto& p) { p.analyzedPages = {1, 3}; }), "本頁尚未辨識", false},
        {"the last unconfirmed kept page", with([](auto& p) { p.reviewed = {1, 3}; }), "確認並自動儲存", true},
        {"a removed page while kept pages wait", with([](auto& p) { p.page = 2; p.analyzedPages = {0}; }),
         "跳至下一個保留原頁", true},
        {"a removed page when every kept page is confirmed", with([](auto& p) { p.page = 2; p.reviewed = {0, 1, 3}; }),
         "確認並自動儲存", true},
        {"an ordinary page", base, "確認本頁", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(confirmLabel(c.progress), c.label) << c.name;
        EXPECT_EQ(confirmEnabled(c.progress, false, true), c.enabled) << c.name;
    }
    EXPECT_FALSE(confirmEnabled(base, true, true)) << "a pending issue on the page";
    EXPECT_FALSE(confirmEnabled(base, false, false)) << "the preview is not current";
    EXPECT_EQ(groupCountLine(3, with([](auto& p) { p.reviewed = {1, 2}; })), "3 組 · 已確認 1／3 個保留原頁");
}

TEST(ReviewPanelRules, GroupAndOccurrenceTexts) {
    auto person = group(PIIKind::name, "王小明", "王○明①", {0, 1, 2});
    person.occurrences[1].originalText = "小明";
    person.occurrences[2].enabled = false;
    EXPECT_EQ(groupName(person), "小明／王小明");
    EXPECT_EQ(groupCode(person), "王○明①");
    EXPECT_EQ(groupSummary(person), "共 3 處 · 2 遮蔽／1 保留");
    EXPECT_EQ(keptOccurrenceCount(person, {1, 2}), 1);

    auto box = group(std::nullopt, "框", std::nullopt, {0});
    box.occurrences[0].originalText.reset();
    EXPECT_EQ(groupName(box), "框");
    EXPECT_EQ(groupCode(box), "手動框選");
    EXPECT_EQ(groupCode(group(PIIKind::phone, "0912", std::nullopt, {0})), "電話");

    EXPECT_EQ(occurrenceState(occurrence(0, PIIKind::name, "王", true, "王○①")), "王○①");
    EXPECT_EQ(occurrenceState(occurrence(0, PIIKind::phone, "0912", true)), "黑框遮蔽");
    EXPECT_EQ(occurrenceState(occurrence(0, PIIKind::name, "王", false, "王○①")), "保留原文");

    EXPECT_TRUE(offersSeparation(person.occurrences[0], person));
    auto single = group(PIIKind::name, "林", std::nullopt, {0});
    EXPECT_FALSE(offersSeparation(single.occurrences[0], single));
    EXPECT_FALSE(offersSeparation(box.occurrences[0], box));

    EXPECT_FALSE(canMerge({person, box}));
    EXPECT_TRUE(canMerge({person, box, single}));
}

TEST(ReviewPanelRules, IssueStatusWords) {
    using R = AnalysisIssue::Resolution;
    struct Case {
        R resolution;
        int64_t page;
        std::string status;
    };
    std::vector<Case> cases{{R::pending, 0, "待確認"},          {R::regionRedacted, 0, "已整區遮蔽"},
                            {R::reanalyzed, 0, "已重新辨識，未人工確認"}, {R::noRedaction, 0, "已檢查"},
                            {R::manuallyRedacted, 0, "已檢查"},  {R::pending, 4, "已標記移除"},
                            {R::noRedaction, 4, "已標記移除"}};
    for (const auto& c : cases) {
        AnalysisIssue issue;
        issue.page = c.page;
        issue.resolution = c.resolution;
        EXPECT_EQ(issueStatus(issue, {4}), c.status) << AnalysisIssue::rawValue(c.resolution) << " on " << c.page;
    }
}

TEST(ReviewPanelRules, EnableAllCandidatesNeedsDisabledMaskOnKeptPage) {
    std::vector<core::Mask> masks{occurrence(0, PIIKind::name, "王"), occurrence(1, PIIKind::name, "王", false)};
    EXPECT_TRUE(canEnableAllCandidates(masks, {}));
    EXPECT_FALSE(canEnableAllCandidates(masks, {1}));
    EXPECT_EQ(batchConfirmation(0).button, "啟用全部候選");
    EXPECT_EQ(batchConfirmation(1).title, "將全部待確認範圍加黑框？");
    EXPECT_EQ(batchConfirmation(7).button, "全部範圍加黑框");
}

TEST(ReviewPanelRules, ExportMenuItems) {
    struct Case {
        std::optional<std::string> source;
        bool analyzed;
        size_t count;
        bool pdfItemsEnabled;
    };
    std::vector<Case> cases{{std::nullopt, true, 1, false},       {"/docs/a.pdf", true, 9, true},
                            {"/docs/A.PDF", true, 9, true},        {"/docs/a.Pdf", false, 9, false},
                            {"/docs/scan.png", true, 1, false},    {"/docs/brief.docx", true, 1, false},
                            {"/docs/pdf", true, 1, false}};
    for (const auto& c : cases) {
        auto menu = exportMenu(c.source, c.analyzed);
        ASSERT_EQ(menu.size(), c.count) << c.source.value_or("<none>");
        EXPECT_EQ(menu[0].label, "另存待檢查草稿 PDF…");
        EXPECT_TRUE(menu[0].enabled);
        for (size_t i = 1; i < menu.size(); ++i) EXPECT_EQ(menu[i].enabled, c.pdfItemsEnabled) << menu[i].label;
    }
    auto menu = exportMenu("/x.pdf", true);
    std::vector<std::string> labels;
    for (const auto& entry : menu) labels.push_back(entry.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"另存待檢查草稿 PDF…", "另存 Word 文字稿", "另存 Excel 表格",
                                                "另存 PowerPoint…", "另存 HTML 網頁", "另存 EPUB 電子書",
                                                "壓縮遮蔽 PDF…", "頁首、頁尾與浮水印…", "另存卷證編號副本…"}));
}

}  // namespace
}  // namespace velvane::app
