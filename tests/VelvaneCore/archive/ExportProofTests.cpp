#include <gtest/gtest.h>

#include "ArchiveFixtures.h"
#include "VelvaneCore/cases/ProjectStore.h"
#include "VelvaneCore/export/DocumentExportProof.h"
#include "VelvaneCore/platform/FileDigest.h"

using namespace velvane::core;
using namespace archivetest;
namespace fs = std::filesystem;

namespace {

const char* const changed = "頁面安排或人工決定已變更，請重新匯出最新副本。";
const fs::path fixtures = fs::path(VELVANE_TEST_FIXTURES) / "archive";

struct ExportProofTest : ::testing::Test {
    DataFolder data;
    fs::path source = data / "文件.pdf";
    std::string fingerprint = makeSource(source, "proof source");
    PageArrangementStore store{data.path()};
    DocumentJob job = jobFor(source, fingerprint, 3);
    SavedDocumentReview review = reviewFor(job);

    std::string reviewSignature() { return ProjectStore::reversibleOutputRecord(review); }

    // A name mark with an original text and a pending person decision, on a 612-point page.
    CopiedPDFPage decidedPastedPage() {
        auto mask = snapshotMask("m1", "name", "王小明", "e1");
        mask.bounds = PageTransferBounds{0.1, 0.7, 0.2, 0.05};
        mask.padding = 2.5;
        PageTransferAsset asset = storePage(data.path(), {mask});
        CopiedPDFPage page = pastedPage(asset, "0f8fad5b-d9cb-469f-a165-70867728950e");
        CopiedIdentityDecision pending;
        pending.groupKey = "entity:e1";
        pending.state = "pending";
        page.identityDecisions = std::vector<CopiedIdentityDecision>{pending};
        return page;
    }
    // Reordered, a turned page, a 612 × 792 blank page and a pasted page.
    PDFPageArrangement goldenPlan() {
        return planOf(fingerprint, 3, {original(2), blank(-1, 612, 792), original(0), pasted(-2, decidedPastedPage()),
                                       original(1, 90)});
    }
};

TEST_F(ExportProofTest, ArrangedPlanGivesTheGoldenCanonicalTextAndDigest) {
    store.save(source, goldenPlan(), 0);
    PageArrangementState state = store.load(fingerprint, 3);
    std::string text = DocumentExportProof::Proof{reviewSignature(), state.revision, state.plan}.canonicalJSON();
    std::string proof = DocumentExportProof::signature(job, review, store);

    // The stored record and the proof text are fixed bytes: the Python reference reads the same file.
    EXPECT_EQ(readFile(data / "PageArrangements" / (fingerprint + ".json")), readFile(fixtures / "proof-arrangement.json"));
    EXPECT_EQ(text + "\n", readFile(fixtures / "proof-canonical.json"));
    EXPECT_EQ(proof, "pdf-arrangement-v1:" + FileDigest::sha256Hex(text));
    EXPECT_EQ(reviewSignature() + "\n" + proof + "\n", readFile(fixtures / "proof-expected.txt"));
    EXPECT_EQ(proof.size(), 83u);
    EXPECT_EQ(text.find("null"), std::string::npos);
    EXPECT_NE(text.find("\"blank\":{\"height\":792,\"width\":612}"), std::string::npos);
}

TEST_F(ExportProofTest, DocumentsWithoutAnArrangementGiveTheReviewSignature) {
    // A linked arrangement folder would fail every read: these documents must not read it.
    fs::create_directories(data / "elsewhere");
    fs::create_directory_symlink(data / "elsewhere", data / "PageArrangements");
    DocumentJob text = jobFor(data / "筆記.txt", fingerprint, 1, true);
    DocumentJob image = jobFor(data / "掃描.png", fingerprint, 1);
    for (const DocumentJob& other : {text, image}) {
        SavedDocumentReview own = reviewFor(other);
        EXPECT_EQ(DocumentExportProof::signature(other, own, store), ProjectStore::reversibleOutputRecord(own));
    }
    fs::remove(data / "PageArrangements");

    DocumentJob capitals = jobFor(data / "大寫.PDF", fingerprint, 3);
    SavedDocumentReview own = reviewFor(capitals);
    EXPECT_EQ(DocumentExportProof::signature(capitals, own, store), ProjectStore::reversibleOutputRecord(own));
    EXPECT_EQ(DocumentExportProof::signature(job, review, store).size(), 64u);
}

TEST_F(ExportProofTest, AnyArrangementEditKeepsTheArrangementForm) {
    store.save(source, planOf(fingerprint, 3, {original(1), original(0), original(2)}), 0);
    std::string edited = DocumentExportProof::signature(job, review, store);
    EXPECT_EQ(edited.rfind("pdf-arrangement-v1:", 0), 0u);
    store.step(false, source, fingerprint, 3, 1);
    std::string undone = DocumentExportProof::signature(job, review, store);
    EXPECT_EQ(undone.rfind("pdf-arrangement-v1:", 0), 0u);
    EXPECT_NE(undone, edited);

    // An older revision's proof no longer verifies; the current one does.
    EXPECT_REDACT_ERROR(DocumentExportProof::verify(edited, job, review, store), changed);
    EXPECT_NO_THROW(DocumentExportProof::verify(undone, job, review, store));
    // A human decision changes it too.
    SavedDocumentReview decided = review;
    decided.reviewed.insert(0);
    EXPECT_REDACT_ERROR(DocumentExportProof::verify(undone, job, decided, store), changed);
}

TEST_F(ExportProofTest, RefusalsPassThrough) {
    DocumentJob text = jobFor(data / "筆記.txt", fingerprint, 1, true);
    SavedDocumentReview other = reviewFor(jobFor(data / "筆記.txt", fingerprint, 1, true));
    other.key.configuration = "other";
    EXPECT_REDACT_ERROR(DocumentExportProof::signature(text, other, store), "輸出證明與文件設定不符。");

    store.save(source, goldenPlan(), 0);
    PageArrangementState state = store.load(fingerprint, 3);
    fs::path manifest = data / "PageTransfers" / state.plan.pages[3].copied->snapshot / "manifest.json";
    fs::permissions(manifest, fs::perms::owner_read | fs::perms::owner_write);
    writeFile(manifest, readFile(manifest) + " ");
    EXPECT_REDACT_ERROR(DocumentExportProof::signature(job, review, store), "複製頁面的紀錄已變更，未使用內容。");
}

// --- hand-off counts ---

AnalysisIssue issueOn(int64_t page, AnalysisIssue::Resolution resolution = AnalysisIssue::Resolution::pending) {
    AnalysisIssue issue;
    issue.id = UUID::random();
    issue.page = page;
    issue.bounds = Rect{0.1, 0.1, 0.2, 0.2};
    issue.resolution = resolution;
    return issue;
}

TEST_F(ExportProofTest, HandoffRefusesRecordsOutsideTheDocument) {
    DocumentJob empty = job;
    empty.pageCount = 0;
    EXPECT_REDACT_ERROR(DocumentExportProof::copiedStatus(empty, review, store), "人工確認與文件設定不符。");
    SavedDocumentReview late = review;
    late.issues.push_back(issueOn(3));
    EXPECT_REDACT_ERROR(DocumentExportProof::copiedStatus(job, late, store), "處理紀錄的頁碼無效。");
    DocumentJob text = jobFor(source, fingerprint, 3, true);
    SavedDocumentReview removed = reviewFor(text);
    removed.removedPages.insert(1);
    EXPECT_REDACT_ERROR(DocumentExportProof::copiedStatus(text, removed, store), "只有 PDF 可以移除頁面。");
}

TEST_F(ExportProofTest, HandoffWithoutPastedPagesTouchesNoCopiedPage) {
    fs::create_directories(data / "elsewhere");
    fs::create_directory_symlink(data / "elsewhere", data / "PageTransfers");
    store.save(source, planOf(fingerprint, 3, {original(0), blank(-1), original(1), original(2)}), 0);
    SavedDocumentReview partial = review;
    partial.removedPages = {2};
    partial.reviewed = {0, 1, 2};
    partial.issues = {issueOn(1), issueOn(2), issueOn(0, AnalysisIssue::Resolution::noRedaction)};
    AgentHandoffStatus status = DocumentExportProof::copiedStatus(job, partial, store);
    EXPECT_EQ(status.units, 4);
    EXPECT_EQ(status.blankUnits, 1);
    EXPECT_EQ(status.retainedUnits, 3);  // pages 0 and 1 and the blank page
    EXPECT_EQ(status.reviewedUnits, 2);
    EXPECT_EQ(status.analyzedUnits, 2);
    EXPECT_EQ(status.pendingIssues, 1);  // the issue on the removed page does not count
    EXPECT_EQ(status.copiedUnits, 0);
    EXPECT_TRUE(status.copiedTokens.empty());
    EXPECT_EQ(status.retainedOriginalPages, (std::set<int64_t>{0, 1}));
}

TEST_F(ExportProofTest, PastedPageCountsFollowTheirMarksAndDecisions) {
    // Two name marks of one entity, a name mark of another entity, a name mark without a
    // replacement and a manual mark; the same stored page pasted twice and once removed.
    auto first = snapshotMask("n1", "name", "王小明", "e1");
    auto second = snapshotMask("n2", "name", "王小明", "e1");
    auto third = snapshotMask("n3", "name", "李大華", "e2");
    auto bare = snapshotMask("n4", "name", "陳");
    bare.replacement.reset();
    auto manual = snapshotMask("m1", "manual");
    PageTransferAsset asset = storePage(data.path(), {first, second, third, bare, manual});
    CopiedPDFPage a = pastedPage(asset, "11111111-1111-4111-8111-111111111111");
    CopiedPDFPage b = pastedPage(asset, "22222222-2222-4222-8222-222222222222");
    CopiedPDFPage gone = pastedPage(asset, "33333333-3333-4333-8333-333333333333");
    gone.removed = true;
    b.issues.push_back(PageTransferSnapshot::Issue{"i1", PageTransferBounds{0.1, 0.1, 0.1, 0.1}, "", "", "pending", std::nullopt});
    store.save(source, planOf(fingerprint, 3, {original(0), pasted(-1, a), original(1), pasted(-2, b), pasted(-3, gone), original(2)}), 0);

    AgentHandoffStatus status = DocumentExportProof::copiedStatus(job, review, store);
    EXPECT_EQ(status.copiedUnits, 3);
    EXPECT_EQ(status.retainedCopiedUnits, 2);
    EXPECT_EQ(status.candidateCount, 15);       // removed page's marks included
    EXPECT_EQ(status.pendingCopiedIdentities, 4);  // e1 and e2 on each retained page
    EXPECT_EQ(status.pendingCopiedIssues, 1);
    EXPECT_EQ(status.units, 6);
    EXPECT_EQ(status.retainedUnits, 5);
    EXPECT_EQ(status.analyzedUnits, 5);
    EXPECT_EQ(status.reviewedCopiedUnits, 0);
    EXPECT_TRUE(status.isBlocked());

    DocumentExportProof::CopiedStatus none = DocumentExportProof::countCopiedPages(std::nullopt, data.path());
    EXPECT_EQ(none, DocumentExportProof::CopiedStatus{});
}

TEST_F(ExportProofTest, AReviewedPastedPageNeedsARecognisedStoredPage) {
    PageTransferAsset asset = storePage(data.path(), {}, false);
    CopiedPDFPage page = pastedPage(asset, "44444444-4444-4444-8444-444444444444");
    page.reviewed = true;
    PDFPageArrangement plan = planOf(fingerprint, 3, {original(0), original(1), original(2), pasted(-1, page)});
    EXPECT_REDACT_ERROR(store.save(source, plan, 0), "未辨識的複製頁面不能標成已確認。");
    EXPECT_REDACT_ERROR(DocumentExportProof::countCopiedPages(plan, data.path()), "未辨識的複製頁面不能標成已確認。");
}

}  // namespace
