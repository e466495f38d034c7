// The workspace export on a real three-page PDF whose job and review are written by the test:
// a delivered folder with its published record, or nothing at all.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "ReviewedDocument.h"
#include "StoreTestSupport.h"
#include "VelvaneCore/analysis-state/AnalysisProgressStore.h"
#include "VelvaneCore/export/PDFWorkspaceExport.h"
#include "VelvaneCore/foundation/SettingsStore.h"
#include "VelvaneCore/analysis-state/DocumentJobStore.h"
#include "VelvaneCore/jobs/DocumentWorkLease.h"
#include "VelvaneCore/output/WorkspaceExportStore.h"
#include "VelvaneCore/page-assembly/PageArrangementStore.h"
#include "VelvaneCore/pdf/PDFPageText.h"
#include "VelvaneCore/pdf/PDFService.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "../pages/PDFFixtures.h"

using namespace velvane::core;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> entries;
    if (!fs::exists(folder)) return entries;
    if (!fs::is_directory(folder)) return {"(file)"};
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        entries.push_back(fs::relative(entry.path(), folder).string());
    std::sort(entries.begin(), entries.end());
    return entries;
}

// One region per page, the page's number as text.
class PageNumbers : public OCREngine {
public:
    std::string name() const override { return "numbers"; }
    std::vector<TextRegion> recognize(const PageBitmap&, int64_t page, std::stop_token) override {
        TextRegion region;
        region.id = "R1";
        region.page = page;
        region.text = "第" + std::to_string(page + 1) + "頁";
        region.bounds = Rect{0.5, 0.8, 0.2, 0.05};
        region.confidence = 1;
        return {region};
    }
};

class WorkspaceExportTest : public ::testing::Test, public exporttest::ReviewedDocument {
public:
    fs::path target = docs / "拆分";

    WorkspaceExportTest() { saveReview({0, 1, 2}); }

    PDFWorkspaceExport::Request request(std::vector<int64_t> picked, bool remaining = true) const {
        PDFWorkspaceExport::Request r;
        r.source = file;
        r.selection = PDFWorkspaceSelection{fingerprint, 0, std::move(picked)};
        r.includeRemaining = remaining;
        r.folder = target;
        return r;
    }
    std::vector<std::string> everything() const {
        std::vector<std::string> all = listing(docs);
        for (const auto& entry : listing(data.path() / "WorkspaceExports")) all.push_back("record/" + entry);
        return all;
    }
    static std::string refusal(const PDFWorkspaceExport::Request& r) {
        try {
            PDFWorkspaceExport::exportPages(r);
        } catch (const OperationCancelled&) {
            return "cancelled";
        } catch (const RedactError& error) {
            return error.what();
        } catch (const std::exception& error) {
            return std::string("other: ") + error.what();
        }
        return "";
    }
};

TEST_F(WorkspaceExportTest, SplitDeliversBothOutputsAndPublishesTheRecord) {
    std::vector<std::pair<int64_t, int64_t>> progress;
    std::vector<std::pair<int64_t, int64_t>> finished;
    auto r = request({2, 0});
    r.progress = [&](int64_t done, int64_t total) { progress.push_back({done, total}); };
    r.afterOutput = [&](int64_t done, int64_t count) { finished.push_back({done, count}); };
    PDFWorkspaceExportResult result = PDFWorkspaceExport::exportPages(r);

    EXPECT_EQ(result.folder, target);
    ASSERT_EQ(result.outputs, (std::vector<fs::path>{target / "選取頁面.pdf", target / "其餘頁面.pdf"}));
    EXPECT_EQ(listing(target), (std::vector<std::string>{"其餘頁面.pdf", "選取頁面.pdf"}));
    struct stat info{};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(PDFDocument::open(result.outputs[0]).pageCount(), 2);
    EXPECT_EQ(PDFDocument::open(result.outputs[1]).pageCount(), 1);
    for (const auto& output : result.outputs) {
        PDFDocument document = PDFDocument::open(output);
        for (int page = 0; page < document.pageCount(); ++page)
            EXPECT_EQ(PDFPageText::read(*document.page(page)).text, "") << output;
    }
    EXPECT_EQ(finished, (std::vector<std::pair<int64_t, int64_t>>{{1, 2}, {2, 2}}));
    EXPECT_EQ(progress.back(), (std::pair<int64_t, int64_t>{3, 3}));
    EXPECT_FALSE(result.searchableReports);
    ASSERT_TRUE(result.archives);
    ASSERT_EQ(result.archives->size(), 2u);
    for (const auto& archive : *result.archives) EXPECT_EQ(archive["status"], "archived");

    auto records = WorkspaceExportStore(data.path()).records(result.outputs[0]);
    ASSERT_EQ(records.size(), 1u);
    const WorkspaceExportRecord& record = records[0];
    EXPECT_EQ(record.id, result.recordID);
    EXPECT_TRUE(record.published);
    EXPECT_EQ(record.sourceHash, fingerprint);
    EXPECT_EQ(record.folder, target.string());
    ASSERT_EQ(record.outputs.size(), 2u);
    EXPECT_EQ(record.outputs[0].hash, FileDigest::sha256(result.outputs[0]));
    EXPECT_EQ(record.outputs[0].pages.size(), 2u);
    EXPECT_EQ(record.outputs[0].pages[0].sourcePage, 0);  // arrangement order, not pick order
    EXPECT_EQ(record.outputs[1].pages[0].sourcePage, 1);
    for (const auto& name : listing(docs)) EXPECT_NE(name.rfind(".ostrell-split-", 0), 0u) << name;
}

TEST_F(WorkspaceExportTest, RemovedAndFullySelectedPagesGiveOneOutput) {
    SavedDocumentReview review = *AnalysisProgressStore().loadReview(job);
    review.removedPages = {1};
    AnalysisProgressStore().saveReview(review);
    SettingsStore store;
    AppSettings settings = store.load();
    settings.archiveExports = false;
    store.save(settings);
    PDFWorkspaceExportResult result = PDFWorkspaceExport::exportPages(request({0, 1, 2}));
    ASSERT_EQ(result.outputs.size(), 1u);
    EXPECT_EQ(PDFDocument::open(result.outputs[0]).pageCount(), 2);
    ASSERT_EQ(result.archives->size(), 1u);
    EXPECT_EQ((*result.archives)[0]["status"], "disabled");
}

TEST_F(WorkspaceExportTest, SearchableOutputsReportTheDeliveredFiles) {
    auto r = request({1}, false);
    r.ocrEngine = std::make_shared<PageNumbers>();
    PDFWorkspaceExportResult result = PDFWorkspaceExport::exportPages(r);
    ASSERT_TRUE(result.searchableReports);
    ASSERT_EQ(result.searchableReports->size(), 1u);
    const SearchablePDFResult& report = (*result.searchableReports)[0];
    EXPECT_EQ(report.output, target / "選取頁面.pdf");
    EXPECT_FALSE(report.archive);
    EXPECT_EQ(report.pageCount, 1);
    PDFDocument document = PDFDocument::open(result.outputs[0]);
    EXPECT_NE(PDFPageText::read(*document.page(0)).text.find("第2頁"), std::string::npos);
}

TEST_F(WorkspaceExportTest, EveryFailureLeavesNothingBehind) {
    std::stop_source cancelled;
    struct Case {
        const char* name;
        std::function<void(WorkspaceExportTest&, PDFWorkspaceExport::Request&)> change;
        std::string expected;
    };
    // Another window of this program saves under the lease the export was handed.
    std::shared_ptr<DocumentWorkLease> lease;
    auto saveReviewAgain = [&](WorkspaceExportTest& t) {
        AnalysisProgressStore store = AnalysisProgressStore().withLease(lease);
        SavedDocumentReview review = *store.loadReview(t.job);
        review.review.masks.push_back(storetest::maskOn(1, 0.4));
        store.saveReview(review);
    };
    const std::vector<Case> cases = {
        {"existing empty folder", [](auto& t, auto&) { fs::create_directory(t.target); },
         PDFWorkspaceExport::folderMessage},
        {"source not a PDF", [](auto&, auto& r) { r.source = r.source.parent_path() / "卷宗.txt"; },
         PDFWorkspaceExport::folderMessage},
        {"relative folder", [](auto&, auto& r) { r.folder = "拆分"; }, PDFWorkspaceExport::folderMessage},
        {"pick of another document", [](auto&, auto& r) { r.selection.fingerprint = std::string(64, 'a'); },
         PDFWorkspaceExport::sourceMismatchMessage},
        {"stale pick", [](auto&, auto& r) { r.selection.revision = 3; }, "頁面選取已過期，請重新選取後匯出。"},
        {"parent folder missing", [](auto& t, auto& r) { r.folder = t.docs / "沒有" / "拆分"; }, "other: "},
        {"afterOutput throws at output 2",
         [](auto&, auto& r) {
             r.afterOutput = [](int64_t done, int64_t) {
                 if (done == 2) throw RedactError("中止。");
             };
         },
         "中止。"},
        {"review saved meanwhile",
         [&](auto& t, auto& r) {
             r.lease = lease = DocumentWorkLease::open(t.fingerprint, t.data.path());
             r.afterOutput = [&](int64_t, int64_t) { saveReviewAgain(t); };
         },
         PDFWorkspaceExport::changedMessage},
        {"arrangement saved meanwhile",
         [&](auto& t, auto& r) {
             r.lease = lease = DocumentWorkLease::open(t.fingerprint, t.data.path());
             r.afterOutput = [&t, &lease](int64_t, int64_t) {
                 PageArrangementStore(t.data.path())
                     .save(t.file,
                           PDFPageArrangement(t.fingerprint, 3,
                                              {{2, 0, std::nullopt, std::nullopt},
                                               {0, 0, std::nullopt, std::nullopt},
                                               {1, 0, std::nullopt, std::nullopt}}),
                           0, lease);
             };
         },
         PDFWorkspaceExport::changedMessage},
        {"source rewritten meanwhile",
         [](auto& t, auto& r) {
             r.afterOutput = [&t](int64_t, int64_t) {
                 storetest::writeFile(t.file, storetest::readFile(t.file) + "\n%changed\n");
             };
         },
         PDFWorkspaceExport::changedMessage},
        {"cancelled during output 2",
         [&](auto&, auto& r) {
             r.stop = cancelled.get_token();
             r.progress = [&](int64_t done, int64_t) {
                 if (done == 2) cancelled.request_stop();
             };
         },
         "cancelled"},
        {"empty folder planted before the move",
         [](auto& t, auto& r) {
             r.afterOutput = [&t](int64_t done, int64_t count) {
                 if (done == count) fs::create_directory(t.target);
             };
         },
         "other: "},
        {"record folder blocked",
         [](auto& t, auto&) { storetest::writeFile(t.data.path() / "WorkspaceExports", "not a folder"); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string original = storetest::readFile(file);
        lease.reset();
        auto r = request({0, 2});
        c.change(*this, r);
        std::vector<std::string> planted = everything();
        std::string message = refusal(r);
        if (lease) lease->close();
        if (c.expected.empty())
            EXPECT_FALSE(message.empty());
        else
            EXPECT_EQ(message.substr(0, c.expected.size()), c.expected) << message;
        std::vector<std::string> after = everything();
        // What the case itself put in place may stay (a planted folder); nothing of the export does.
        std::erase(after, "拆分");
        std::erase(planted, "拆分");
        EXPECT_EQ(after, planted);
        fs::remove_all(target);
        fs::remove(data.path() / "WorkspaceExports");
        storetest::writeFile(file, original);
        fs::remove_all(data.path() / "PageArrangements");
    }
}

}  // namespace
