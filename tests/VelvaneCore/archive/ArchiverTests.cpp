#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include "ArchiveFixtures.h"
#include "ReceiptFixtures.h"
#include "VelvaneCore/export-records/ExportArchiver.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/platform/CanonicalJSON.h"
#include "VelvaneCore/platform/FileDigest.h"

using namespace velvane::core;
using namespace archivetest;
namespace fs = std::filesystem;

namespace {

struct ArchiverTest : ::testing::Test {
    DataFolder data;
    fs::path output = data / "文件_去識別化.pdf";
    fs::path source = data / "文件.pdf";
    ExportArchiver archiver{data.path()};

    void SetUp() override {
        writeFile(source, "source");
        writeFile(output, "redacted output");
    }
    fs::path pendingFile(const ExportArchiveRecord& r) { return data / "ExportArchivePending" / (r.id + ".json"); }
    fs::path archivedFile(const ExportArchiveRecord& r) { return data / "ExportArchive" / (r.id + ".json"); }
    ExportArchiveCompletion archive(const ExportArchiveRecord& record) {
        return archiver.archive(true, [&] { return record; });
    }
};

TEST_F(ArchiverTest, CompletionTable) {
    ExportArchiveRecord record = receiptFor(output, source);
    struct Case {
        const char* name;
        bool blockPending;
        bool blockArchive;
        const char* status;
        bool pendingLeft;
        bool archived;
    };
    const Case cases[] = {
        {"both writable", false, false, "archived", false, true},
        {"pending folder blocked", true, false, "archived", false, true},
        {"archive folder blocked", false, true, "pending", true, false},
        {"both blocked", true, true, "unrecorded", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data / "ExportArchive");
        fs::remove_all(data / "ExportArchivePending");
        // A regular file where the folder belongs blocks it, also for root.
        if (c.blockPending) writeFile(data / "ExportArchivePending", "x");
        if (c.blockArchive) writeFile(data / "ExportArchive", "x");
        ExportArchiveCompletion result = archive(record);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.recordID.has_value(), std::string(c.status) != "unrecorded");
        EXPECT_EQ(fs::exists(pendingFile(record)), c.pendingLeft);
        EXPECT_EQ(fs::exists(archivedFile(record)), c.archived);
        if (c.pendingLeft) {
            EXPECT_EQ(result.warning, std::string(ExportArchiveCompletion::pendingWarning));
            EXPECT_EQ(archiver.pendingStore().readRecord(pendingFile(record)), record);
        }
        if (std::string(c.status) == "unrecorded")
            EXPECT_EQ(result.warning, std::string(ExportArchiveCompletion::unrecordedWarning));
    }
}

TEST_F(ArchiverTest, OffThrowingAndInvalidBuildersLeaveNoReceipt) {
    bool called = false;
    ExportArchiveCompletion off = archiver.archive(false, [&] {
        called = true;
        return receiptFor(output, source);
    });
    EXPECT_FALSE(called);
    EXPECT_EQ(CanonicalJSON::write(off.toJSON()), "{\"status\":\"disabled\"}");
    EXPECT_FALSE(fs::exists(data / "ExportArchive"));
    EXPECT_FALSE(fs::exists(data / "ExportArchivePending"));

    ExportArchiveCompletion thrown = archiver.archive(true, []() -> ExportArchiveRecord { throw std::runtime_error("x"); });
    EXPECT_EQ(thrown, (ExportArchiveCompletion{"unrecorded", std::nullopt, ExportArchiveCompletion::unrecordedWarning}));
    ExportArchiveRecord invalid = receiptFor(output, source);
    invalid.kind = "photocopy";
    EXPECT_EQ(archive(invalid).status, "unrecorded");
    EXPECT_EQ(ExportArchiveCompletion::fromJSON(thrown.toJSON()), thrown);
}

TEST_F(ArchiverTest, RetryRegistersOnlyUnchangedOutputs) {
    EXPECT_EQ(ExportArchiveStore::retryPending(archiver), ExportArchiveRetry{});

    ExportArchiveRecord record = receiptFor(output, source);
    archiver.pendingStore().save(record);
    writeFile(output, "edited output!!");  // same size, other content
    ExportArchiveRetry edited = ExportArchiveStore::retryPending(archiver);
    ASSERT_EQ(edited.results.size(), 1u);
    EXPECT_EQ(edited.results[0],
              (ExportArchiveCompletion{"pending", record.id, ExportArchiveCompletion::retryWarning}));
    EXPECT_TRUE(fs::exists(pendingFile(record)));
    EXPECT_FALSE(fs::exists(archivedFile(record)));

    writeFile(output, "redacted output");
    ExportArchiveRetry restored = ExportArchiveStore::retryPending(archiver);
    EXPECT_EQ(restored.results[0], (ExportArchiveCompletion{"archived", record.id, std::nullopt}));
    EXPECT_FALSE(fs::exists(pendingFile(record)));
    EXPECT_EQ(archiver.archiveStore().readRecord(archivedFile(record)), record);
    EXPECT_EQ(ExportArchiveRetry::fromJSON(restored.toJSON()), restored);
}

TEST_F(ArchiverTest, RetryFollowsRelocationsButNotDrivePaths) {
    ExportArchiveRecord moved = receiptFor(output, source, "2026-03-01T08:15:30.250Z");
    archiver.pendingStore().save(moved);
    fs::path elsewhere = data / "案件" / "副本.pdf";
    writeFile(elsewhere, readFile(output));
    fs::remove(output);
    archiver.locations().relocate(moved, elsewhere.string());

    writeFile(data / "other.pdf", "other output");
    ExportArchiveRecord drive = receiptFor(data / "other.pdf", source, "2026-03-01T08:15:29.250Z");
    archiver.pendingStore().save(drive);
    ExportArchiveLocation handWritten{1, drive.id, drive.outputHash, drive.bytes, "C:\\outputs\\other.pdf"};
    writeFile(data / "ExportArchiveLocations" / (drive.id + ".json"), CanonicalJSON::write(handWritten.toJSON()));

    ExportArchiveRetry retry = ExportArchiveStore::retryPending(archiver);
    ASSERT_EQ(retry.results.size(), 2u);
    EXPECT_EQ(retry.results[0].status, "archived");
    EXPECT_EQ(retry.results[0].recordID, moved.id);
    EXPECT_EQ(retry.results[1].status, "pending");
    EXPECT_TRUE(fs::exists(pendingFile(drive)));
}

TEST_F(ArchiverTest, CancellingKeepsEarlierRegistrations) {
    ExportArchiveRecord first = receiptFor(output, source, "2026-03-02T00:00:00.000Z");
    // A large second output keeps the retry hashing long enough to be cancelled inside it.
    fs::path large = data / "large.pdf";
    { std::ofstream(large, std::ios::binary).write(std::string(96 << 20, 'x').data(), 96 << 20); }
    ExportArchiveRecord second = receiptFor(large, source, "2026-03-01T00:00:00.000Z");
    archiver.pendingStore().save(first);
    archiver.pendingStore().save(second);

    std::stop_source stop;
    std::thread watcher([&] {
        while (fs::exists(pendingFile(first))) std::this_thread::yield();
        stop.request_stop();
    });
    EXPECT_THROW(ExportArchiveStore::retryPending(archiver, stop.get_token()), OperationCancelled);
    watcher.join();
    EXPECT_TRUE(fs::exists(archivedFile(first)));
    EXPECT_TRUE(fs::exists(pendingFile(second)));
    EXPECT_FALSE(fs::exists(archivedFile(second)));
}

TEST_F(ArchiverTest, ReviewStatusTable) {
    DocumentJob job = jobFor(source, FileDigest::sha256(source), 3);
    SavedDocumentReview review = reviewFor(job);
    review.reviewed = {0, 1, 2};
    PageTransferAsset asset = storePage(data.path());
    CopiedPDFPage reviewedPaste = pastedPage(asset, "11111111-1111-4111-8111-111111111111");
    reviewedPaste.reviewed = true;
    CopiedPDFPage unreviewedPaste = pastedPage(asset, "22222222-2222-4222-8222-222222222222");
    auto issue = [](int64_t page, AnalysisIssue::Resolution resolution) {
        AnalysisIssue i;
        i.page = page;
        i.resolution = resolution;
        return i;
    };
    using Items = std::vector<PDFPageArrangement::Item>;
    struct Case {
        const char* name;
        std::function<void(DocumentJob&, SavedDocumentReview&, Items&)> change;
        const char* expected;
    };
    const std::vector<Case> cases{
        {"all pages confirmed", [](auto&, auto&, auto&) {}, "reviewed"},
        {"no pages", [](auto&, auto&, Items& p) { p.clear(); }, "pending"},
        {"blank pages only", [](auto&, auto&, Items& p) { p = {blank(-1)}; }, "reviewed"},
        {"page not analysed", [](DocumentJob& j, auto&, auto&) { j.analyzedPages.erase(1); }, "pending"},
        {"page not confirmed", [](auto&, SavedDocumentReview& r, auto&) { r.reviewed.erase(2); }, "pending"},
        {"pending issue", [&](auto&, SavedDocumentReview& r, auto&) { r.issues.push_back(issue(0, AnalysisIssue::Resolution::pending)); }, "pending"},
        {"settled issue", [&](auto&, SavedDocumentReview& r, auto&) { r.issues.push_back(issue(0, AnalysisIssue::Resolution::noRedaction)); }, "reviewed"},
        {"removed unconfirmed page", [](auto&, SavedDocumentReview& r, auto&) { r.reviewed.erase(2); r.removedPages.insert(2); }, "reviewed"},
        {"confirmed paste", [&](auto&, auto&, Items& p) { p.push_back(pasted(-1, reviewedPaste)); }, "reviewed"},
        {"unconfirmed paste", [&](auto&, auto&, Items& p) { p.push_back(pasted(-1, unreviewedPaste)); }, "pending"},
        {"removed unconfirmed paste", [&](auto&, auto&, Items& p) { CopiedPDFPage gone = unreviewedPaste; gone.removed = true; p.push_back(pasted(-1, gone)); }, "reviewed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DocumentJob j = job;
        SavedDocumentReview r = review;
        Items pages = PDFPageArrangement::identity(j.key.fingerprint, 3).pages;
        c.change(j, r, pages);
        PDFPageArrangement plan(j.key.fingerprint, 3, pages);
        EXPECT_EQ(ExportArchiver::reviewStatus(j, r, std::optional<PDFPageArrangement>(plan)), c.expected);
    }
    EXPECT_EQ(ExportArchiver::reviewStatus(job, review, std::optional<PDFPageArrangement>()), "reviewed");
}

}  // namespace
