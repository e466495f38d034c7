// Searchable copies of the redacted form over a document whose job and review are written by
// the test: what the plan counts, what it refuses, and what a run records or takes back.
#include <gtest/gtest.h>

#include <algorithm>

#include "../archive/ArchiveFixtures.h"
#include "../output/FakeEngines.h"
#include "ReviewedDocument.h"
#include "StoreTestSupport.h"
#include "VelvaneCore/analysis-state/AnalysisProgressStore.h"
#include "VelvaneCore/analysis-state/ReviewConflict.h"
#include "VelvaneCore/cases/ProjectStore.h"
#include "VelvaneCore/analysis-state/DocumentHistoryStore.h"
#include "VelvaneCore/export/SearchableDocumentRecords.h"
#include "VelvaneCore/analysis-state/DocumentJobStore.h"
#include "VelvaneCore/page-assembly/PageArrangementStore.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/FileURL.h"
#include "../pages/PDFFixtures.h"

using namespace velvane::core;
using outputtest::NoText;
namespace fs = std::filesystem;

namespace {


std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(folder)) entries.push_back(entry.path().filename().string());
    std::sort(entries.begin(), entries.end());
    return entries;
}

AnalysisIssue issueOn(int64_t page, AnalysisIssue::Resolution resolution) {
    AnalysisIssue issue = storetest::issueOn(page, Rect{0.1, 0.1, 0.2, 0.05});
    issue.resolution = resolution;
    return issue;
}

class SearchableRecordsTest : public ::testing::Test, public exporttest::ReviewedDocument {
public:
    SearchablePDFPlan plan() {
        return SearchablePDFPlan::make(file, SearchablePDFMode::redacted,
                                       std::make_shared<SearchableDocumentRecords>());
    }
    static std::string refusal(const std::function<void()>& body) {
        try {
            body();
        } catch (const RedactError& error) {
            return error.what();
        }
        return "";
    }
};

TEST_F(SearchableRecordsTest, CountsFollowTheArrangementAndTheReview) {
    using R = AnalysisIssue::Resolution;
    saveReview({0}, {1}, {issueOn(0, R::pending), issueOn(1, R::pending), issueOn(2, R::noRedaction)});
    PageTransferAsset asset = archivetest::storePage(data.path());
    CopiedPDFPage kept = archivetest::pastedPage(asset, "11111111-1111-4111-8111-111111111111");
    CopiedPDFPage gone = archivetest::pastedPage(asset, "22222222-2222-4222-8222-222222222222");
    gone.removed = true;
    PageArrangementStore(data.path())
        .save(file,
              archivetest::planOf(fingerprint, 3,
                                  {archivetest::original(0), archivetest::blank(-1), archivetest::pasted(-2, kept),
                                   archivetest::original(1), archivetest::pasted(-3, gone), archivetest::original(2)}),
              0);
    SearchablePDFPlan made = plan();
    EXPECT_EQ(made.pageCount(), 4);        // pages 0 and 2, the blank, the kept paste
    EXPECT_EQ(made.unreviewedPages(), 2);  // page 2 and the kept paste
    EXPECT_EQ(made.pendingIssues(), 1);    // the one on removed page 1 does not count

    SearchablePDFResult result = made.exportSearchable(std::make_shared<NoText>(), nullptr, {});
    EXPECT_EQ(result.pageCount, 4);
    bool recorded = false;
    for (const auto& event : DocumentHistoryStore().events(fingerprint))
        recorded |= event.kind == "export" && event.output == fileurl::encode(result.output);
    EXPECT_TRUE(recorded);
}

TEST_F(SearchableRecordsTest, PlansWithoutUsableRecordsAreRefused) {
    EXPECT_EQ(refusal([&] { plan(); }), SearchableDocumentRecords::missingMessage);  // no saved review
    saveReview({0, 1, 2}, {}, {});
    DocumentJob text = job;
    text.isText = true;
    DocumentJobStore().save(text);
    EXPECT_EQ(refusal([&] { plan(); }), SearchableDocumentRecords::missingMessage);
    DocumentJob longer = job;
    longer.pageCount = 4;
    longer.analyzedPages = {0, 1, 2, 3};
    DocumentJobStore().save(longer);
    EXPECT_EQ(refusal([&] { plan(); }), SearchableDocumentRecords::missingMessage);
}

TEST_F(SearchableRecordsTest, ChangesBetweenMakingAndRunningWriteNothing) {
    struct Case {
        const char* name;
        std::function<void(SearchableRecordsTest&)> change;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"arrangement edited",
         [](auto& t) {
             PageArrangementStore(t.data.path())
                 .save(t.file,
                       archivetest::planOf(t.fingerprint, 3,
                                           {archivetest::original(2), archivetest::original(1),
                                            archivetest::original(0)}),
                       PageArrangementStore(t.data.path()).load(t.fingerprint, 3).revision);
         },
         SearchableDocumentRecords::arrangementChangedMessage},
        {"review saved again", [](auto& t) { t.saveReview({0, 1}, {}, {}); }, ReviewConflict::text},
        {"source replaced",
         [](auto& t) { storetest::writeFile(t.file, storetest::readFile(t.file) + "\n%changed\n"); },
         "原檔已變動，請重新開啟。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string original = storetest::readFile(file);
        saveReview({0, 1, 2}, {}, {});
        SearchablePDFPlan made = plan();
        c.change(*this);
        std::vector<std::string> before = names(docs);
        EXPECT_EQ(refusal([&] { made.exportSearchable(std::make_shared<NoText>(), nullptr, {}); }), c.expected);
        EXPECT_EQ(names(docs), before);
        storetest::writeFile(file, original);
        fs::remove_all(data.path() / "PageArrangements");
    }
}

// The history cannot be written after the case already names the copy: the copy is removed and
// the case's output record goes back to what it was.
TEST_F(SearchableRecordsTest, FailedHistoryTakesTheCaseRecordBack) {
    ProjectStore projects;
    CaseProject project = projects.create("測試案件", false);
    projects.addDocuments({fileurl::encode(file)}, project.id);
    saveReview({0, 1, 2}, {}, {}, project.id);
    auto records = std::make_shared<SearchableDocumentRecords>();
    SearchablePDFPlan made = SearchablePDFPlan::make(file, SearchablePDFMode::redacted, records);
    auto caseDocument = [&] {
        for (const auto& document : ProjectStore().project(project.id).documents)
            if (document.fingerprint == fingerprint) return document;
        return ProjectDocument{};
    };
    ProjectDocument before = caseDocument();
    ASSERT_EQ(before.fingerprint, fingerprint);
    fs::path copy = docs / "副本.pdf";
    storetest::writeFile(copy, "written");
    fs::path history = data.path() / "History";
    fs::path moved = data.path() / "History.saved";
    fs::rename(history, moved);
    storetest::writeFile(history, "blocked");
    EXPECT_THROW(records->recordOutput(copy, records->proof()), std::exception);
    EXPECT_EQ(caseDocument(), before);
    fs::remove(copy);

    fs::remove(history);
    fs::rename(moved, history);
    SearchablePDFResult result = made.exportSearchable(std::make_shared<NoText>(), nullptr, {});
    EXPECT_EQ(caseDocument().output, fileurl::encode(result.output));
    EXPECT_EQ(caseDocument().outputHash, FileDigest::sha256(result.output));
}

}  // namespace
