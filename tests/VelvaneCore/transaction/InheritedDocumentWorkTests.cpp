#include <gtest/gtest.h>

#include <functional>

#include "TransactionTestSupport.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/intake/InheritedDocumentWork.h"

namespace velvane::core {
namespace {

using testing::thrownMessage;

const std::string fingerprint(64, 'a');

PageTransferSnapshot::Issue issue(const std::string& resolution, std::optional<std::string> kind,
                                  std::string id = UUID::random().uuidString()) {
    return {std::move(id), PageTransferBounds{0.1, 0.2, 0.3, 0.1}, "王小明", "姓名", resolution, std::move(kind)};
}

PageTransferTextLine line(const std::string& text) {
    PageTransferTextLine line;
    line.id = "line-" + text;
    line.text = text;
    line.bounds = {0.1, 0.1, 0.5, 0.05};
    line.glyphs = {{0, 1, {0.1, 0.1, 0.05, 0.05}}};
    line.offset = 7;
    line.confidence = 0.5;
    return line;
}

PageTransferSnapshot page(int64_t index, int64_t count, bool analyzed, std::vector<PageTransferSnapshot::Issue> issues,
                          std::optional<std::vector<PageTransferTextLine>> lines,
                          std::optional<std::string> projectId = std::nullopt) {
    return PageTransferSnapshot::make(fingerprint, count, index, "新工作.pdf", std::move(projectId),
                                      std::string(64, 'b'), analyzed, false, index == 1, {}, std::move(issues),
                                      std::nullopt, std::move(lines));
}

InitialDocumentAssembly assemblyOf(int64_t pages) {
    InitialDocumentAssembly assembly{UUID::random(), {}};
    for (int64_t i = 0; i < pages; ++i) assembly.pages.push_back({std::string(64, 'c'), i, UUID::random().uuidString(), false});
    return assembly;
}

AnalysisCheckpointKey key(const std::string& name = "/cases/新工作.PDF") {
    return AnalysisCheckpointKey(name, fingerprint, "assembled-v1|x");
}

InheritedDocumentWork::Prepared prepare(const std::vector<PageTransferSnapshot>& pages,
                                        const AnalysisCheckpointKey& k = key(),
                                        const std::optional<CaseProject>& project = std::nullopt) {
    return InheritedDocumentWork::prepare(k, pages, AppSettings::defaults(), assemblyOf(int64_t(pages.size())), project,
                                          std::nullopt);
}

TEST(InheritedDocumentWorkTest, PagesBringTheirTextIssuesAndFlags) {
    std::vector<PageTransferSnapshot> pages = {
        page(0, 3, true, {issue("pending", "pageSuggestion")}, std::vector{line("甲"), line("乙")}),
        page(1, 3, false, {}, std::nullopt),
        page(2, 3, true, {issue("noRedaction", std::nullopt)}, std::vector<PageTransferTextLine>{}),
    };
    InheritedDocumentWork::Prepared prepared = prepare(pages);
    EXPECT_EQ(prepared.job.pageCount, 3);
    EXPECT_EQ(prepared.job.analyzedPages, (std::set<int64_t>{0, 2}));
    EXPECT_EQ(prepared.job.ns.size(), 8u);
    EXPECT_FALSE(prepared.job.isText);
    EXPECT_TRUE(prepared.review.reviewed.empty());
    EXPECT_EQ(prepared.review.removedPages, (std::set<int64_t>{1}));
    EXPECT_FALSE(prepared.review.maskHistory);
    EXPECT_EQ(prepared.review.review.retainNameEnding, std::optional<bool>(true));

    const PDFAnalysisProgress& progress = prepared.analysis;
    EXPECT_EQ(progress.firstPage(), 0);
    EXPECT_EQ(progress.nextPage(), 3);
    EXPECT_FALSE(progress.pending());
    EXPECT_EQ(progress.issues(), prepared.review.issues);
    ASSERT_EQ(progress.regions().size(), 2u);
    EXPECT_EQ(progress.regions()[1].id, "assembled-0-1");
    EXPECT_EQ(progress.regions()[1].text, "乙");
    EXPECT_FLOAT_EQ(progress.regions()[1].confidence, 0.5f);
    EXPECT_EQ(progress.regions()[1].glyphs.size(), 1u);
    // Absent text lines mark the page as without text; an empty list does not.
    EXPECT_EQ(progress.unavailableRegionPages(), std::optional<std::set<int64_t>>(std::set<int64_t>{1}));

    ASSERT_EQ(prepared.review.issues.size(), 3u);
    EXPECT_EQ(prepared.review.issues[1].page, 1);
    EXPECT_EQ(prepared.review.issues[1].text, "此頁尚未辨識");
    EXPECT_EQ(prepared.review.issues[1].kind, AnalysisIssue::Kind::processingFailure);
    EXPECT_EQ(prepared.review.issues[1].bounds, (Rect{0, 0, 1, 1}));
    EXPECT_FALSE(prepared.review.issues[2].kind);
    EXPECT_EQ(prepared.review.issues[2].resolution, AnalysisIssue::Resolution::noRedaction);
}

TEST(InheritedDocumentWorkTest, NoticeOnlyWhenNothingAsksForProcessing) {
    auto notices = [](std::vector<PageTransferSnapshot::Issue> issues) {
        InheritedDocumentWork::Prepared prepared = prepare({page(0, 1, false, std::move(issues), std::nullopt)});
        size_t count = 0;
        for (const AnalysisIssue& i : prepared.review.issues) count += i.text == "此頁尚未辨識";
        return count;
    };
    EXPECT_EQ(notices({}), 1u);
    EXPECT_EQ(notices({issue("pending", std::nullopt)}), 0u);
    EXPECT_EQ(notices({issue("pending", "processingFailure")}), 0u);
    EXPECT_EQ(notices({issue("noRedaction", "processingFailure")}), 1u);
    EXPECT_EQ(notices({issue("pending", "pageSuggestion")}), 1u);
}

TEST(InheritedDocumentWorkTest, Refusals) {
    const std::string identity = "新原文工作的文件或案件識別不符。";
    const std::string issues = "新工作需先重映提醒識別，且不能重複。";
    CaseProject project;
    project.id = UUID::random();
    std::string shared = UUID::random().uuidString();
    struct Case {
        const char* name;
        std::function<void()> run;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"pdfx source", [&] { prepare({page(0, 1, true, {}, std::nullopt)}, key("/cases/a.pdfx")); }, identity},
        {"no pages", [&] { prepare({}); }, identity},
        {"another document",
         [&] {
             auto p = page(0, 1, true, {}, std::nullopt);
             p.sourceFingerprint = std::string(64, 'd');
             prepare({p});
         },
         identity},
        {"case id in upper case",
         [&] { prepare({page(0, 1, true, {}, std::nullopt, project.id.uuidString())}, key(), project); }, identity},
        {"case page without a case",
         [&] { prepare({page(0, 1, true, {}, std::nullopt, project.id.lowercaseString())}); }, identity},
        {"issue id twice",
         [&] {
             prepare({page(0, 2, true, {issue("pending", std::nullopt, shared)}, std::nullopt),
                      page(1, 2, true, {issue("pending", std::nullopt, shared)}, std::nullopt)});
         },
         issues},
        {"issue id not a UUID", [&] { prepare({page(0, 1, true, {issue("pending", std::nullopt, "x")}, std::nullopt)}); },
         issues},
    };
    for (const Case& c : cases) EXPECT_EQ(thrownMessage(c.run), c.message) << c.name;
}

TEST(InheritedDocumentWorkTest, CancelledBeforeAnyWork) {
    std::stop_source source;
    source.request_stop();
    EXPECT_THROW(InheritedDocumentWork::prepare(key(), {page(0, 1, true, {}, std::nullopt)}, AppSettings::defaults(),
                                                assemblyOf(1), std::nullopt, std::nullopt, source.get_token()),
                 OperationCancelled);
}

}  // namespace
}  // namespace velvane::core
