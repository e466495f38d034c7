// The export front end on a real PDF whose job and review are written by the test: the gate's
// refusals leave nothing behind, and a finished export is recorded.
#include <gtest/gtest.h>

#include <algorithm>

#include <cairo.h>

#include "StoreTestSupport.h"
#include "VelvaneCore/analysis-state/AnalysisProgressStore.h"
#include "VelvaneCore/analysis-state/ReviewConflict.h"
#include "VelvaneCore/analysis-state/DocumentHistoryStore.h"
#include "VelvaneCore/cases/ProjectStore.h"
#include "VelvaneCore/export/DocumentExporter.h"
#include "VelvaneCore/foundation/SettingsStore.h"
#include "VelvaneCore/analysis-state/DocumentJobStore.h"
#include "VelvaneCore/jobs/DocumentWorkLease.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/FileURL.h"
#include "../pages/PDFFixtures.h"

using namespace velvane::core;
namespace fs = std::filesystem;

namespace {

// Every file below a folder with its size, so that any change shows.
std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> entries;
    if (!fs::exists(folder)) return entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        entries.push_back(fs::relative(entry.path(), folder).string() +
                          (entry.is_regular_file() ? ":" + std::to_string(entry.file_size()) : "/"));
    std::sort(entries.begin(), entries.end());
    return entries;
}

class DocumentExporterTest : public ::testing::Test {
public:
    storetest::DataFolder data;
    fs::path folder = data.path() / "docs";
    fs::path file = folder / "合約.pdf";
    DocumentJob job;

    DocumentExporterTest() {
        fs::create_directories(folder);
        std::vector<std::vector<pagetest::TextLine>> pages;
        for (const char* text : {"姓名 王小明", "電話 0912-345-678", "地址 台北市"}) pages.push_back({{72, 100, text}});
        storetest::writeFile(file, pagetest::cairoTextPDF(pages));
        AnalysisCheckpointKey key = storetest::keyFor(file, FileDigest::sha256(file));
        job = storetest::jobFor(key, 3, {0, 1, 2});
        DocumentJobStore().save(job);
    }

    SavedDocumentReview saveReview(std::set<int64_t> reviewed = {0, 1, 2}, std::vector<AnalysisIssue> issues = {},
                                   std::optional<UUID> project = std::nullopt) {
        // Each save builds on the stored review, as a window would.
        std::optional<SavedDocumentReview> stored = AnalysisProgressStore().loadReview(job);
        SavedDocumentReview review = stored ? *stored : storetest::reviewFor(job.key, {storetest::maskOn(0, 0.1)});
        if (!project) review.review.projectBindings.reset();
        review.reviewed = std::move(reviewed);
        review.issues = std::move(issues);
        review.review.projectID = project;
        return AnalysisProgressStore().saveReview(review);
    }

    DocumentExportRequest request(const SavedDocumentReview& review) const {
        DocumentExportRequest request;
        request.job = job;
        request.review = review;
        return request;
    }

    std::string refusal(const DocumentExportRequest& request) const {
        try {
            DocumentExporter::exportDocument(request);
        } catch (const DocumentWorkBusy&) {
            return "DocumentWorkBusy";
        } catch (const RedactError& error) {
            return error.what();
        }
        return "";
    }

    std::vector<std::string> records(bool withHistory = true) const {
        std::vector<std::string> all;
        if (withHistory)
            for (const auto& entry : listing(data.path() / "History")) all.push_back("History/" + entry);
        for (const char* name : {"ExportArchive", "ExportArchivePending", "BatesNumbers"})
            for (const auto& entry : listing(data.path() / name)) all.push_back(std::string(name) + "/" + entry);
        return all;
    }
};

TEST_F(DocumentExporterTest, GateRefusalsLeaveNothingBehind) {
    struct Case {
        const char* name;
        std::function<DocumentExportRequest(DocumentExporterTest&)> prepare;
        std::string expected;
        bool savesReview = false;  // the case's own save adds a review event to History
    };
    const std::vector<Case> cases = {
        {"unconfirmed page", [](DocumentExporterTest& t) { return t.request(t.saveReview({0, 2})); },
         "請完成整份文件的分析，並確認所有保留頁面，再匯出。"},
        {"pending issue",
         [](DocumentExporterTest& t) {
             return t.request(t.saveReview({0, 1, 2}, {storetest::issueOn(1, Rect{0.1, 0.1, 0.2, 0.05})}));
         },
         "還有 1 處辨識問題需人工確認，尚不能匯出。"},
        {"binding to confirm",
         [](DocumentExporterTest& t) {
             SavedDocumentReview review = t.saveReview();
             std::vector<ReviewGroup> groups = review.review.groups();
             EXPECT_FALSE(groups.empty());
             review.review.projectBindings = std::map<UUID, ProjectBinding>{
                 {groups.front().id, ProjectBinding{UUID::random(), "P1", "王小明", "人物一", true}}};
             return t.request(AnalysisProgressStore().saveReview(review));
         },
         "請先指定同名人物所屬的案件人物，再確認文件。"},
        {"changed source",
         [](DocumentExporterTest& t) {
             DocumentExportRequest r = t.request(t.saveReview());
             std::string bytes = storetest::readFile(t.file);
             storetest::writeFile(t.file, bytes + "\n% changed\n");
             return r;
         },
         "原檔已變動，請重新分析。"},
        {"decisions changed during the write",
         [](DocumentExporterTest& t) {
             // The caller holds the document's lock and saves a change while the copy is written.
             DocumentExportRequest r = t.request(t.saveReview());
             r.lease = DocumentWorkLease::open(t.job.key.fingerprint, fs::weakly_canonical(t.data.path()));
             r.beforeCommit = [&t, lease = r.lease] {
                 AnalysisProgressStore store = AnalysisProgressStore().withLease(lease);
                 SavedDocumentReview changed = *store.loadReview(t.job);
                 changed.review.masks.push_back(storetest::maskOn(1, 0.3));
                 store.saveReview(changed);
             };
             return r;
         },
         "頁面安排或人工決定已變更，請重新匯出最新副本。", true},
        {"stale review", [](DocumentExporterTest& t) {
             SavedDocumentReview shown = t.saveReview();
             t.saveReview({0, 1});
             return t.request(shown);
         },
         ReviewConflict::text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string original = storetest::readFile(file);
        DocumentExportRequest r = c.prepare(*this);
        std::vector<std::string> sources = listing(folder);
        std::vector<std::string> before = records(), recordsWithoutHistory = records(false);
        std::string message = refusal(r);
        EXPECT_EQ(message, c.expected);
        EXPECT_EQ(listing(folder), sources);
        if (c.savesReview) {
            EXPECT_EQ(records(false), recordsWithoutHistory);
            for (const auto& event : DocumentHistoryStore().events(job.key.fingerprint)) EXPECT_NE(event.kind, "export");
        } else {
            EXPECT_EQ(records(), before);
        }
        storetest::writeFile(file, original);
    }
}

TEST_F(DocumentExporterTest, HeldLeaseRefusesWithoutWriting) {
    DocumentExportRequest r = request(saveReview());
    std::vector<std::string> sources = listing(folder), before = records();
    auto lease = DocumentWorkLease::open(job.key.fingerprint, fs::weakly_canonical(data.path()));
    EXPECT_EQ(refusal(r), "DocumentWorkBusy");
    lease->close();
    EXPECT_EQ(listing(folder), sources);
    EXPECT_EQ(records(), before);
}

TEST_F(DocumentExporterTest, TwoExportsTakeFreeNamesAndAreRecorded) {
    DocumentExportRequest r = request(saveReview());
    DocumentExportCompletion first = DocumentExporter::exportDocument(r);
    DocumentExportCompletion second = DocumentExporter::exportDocument(r);
    EXPECT_EQ(first.output, folder / "合約_去識別化.pdf");
    EXPECT_EQ(second.output, folder / "合約_去識別化_2.pdf");
    EXPECT_EQ(first.archive.status, "archived");
    ASSERT_TRUE(first.archive.recordID);
    EXPECT_TRUE(fs::exists(data.path() / "ExportArchive" / (*first.archive.recordID + ".json")));
    auto events = DocumentHistoryStore().events(job.key.fingerprint);
    int64_t exports = std::count_if(events.begin(), events.end(), [](const auto& e) { return e.kind == "export"; });
    EXPECT_EQ(exports, 2);
    EXPECT_EQ(listing(folder).size(), 3u);
}

TEST_F(DocumentExporterTest, ArchivingOffReadsDisabledAndWritesNoReceipt) {
    AppSettings settings = SettingsStore().load();
    settings.archiveExports = false;
    SettingsStore().save(settings);
    DocumentExportCompletion done = DocumentExporter::exportDocument(request(saveReview()));
    EXPECT_EQ(done.archive, (ExportArchiveCompletion{"disabled", std::nullopt, std::nullopt}));
    EXPECT_TRUE(fs::exists(done.output));
    EXPECT_TRUE(listing(data.path() / "ExportArchive").empty());
    EXPECT_TRUE(listing(data.path() / "ExportArchivePending").empty());
}

TEST_F(DocumentExporterTest, ArchiveFolderBlockedLeavesAPendingReceipt) {
    storetest::writeFile(data.path() / "ExportArchive", "a file where the folder belongs");
    DocumentExportCompletion done = DocumentExporter::exportDocument(request(saveReview()));
    EXPECT_EQ(done.archive.status, "pending");
    EXPECT_EQ(done.archive.warning, std::string(ExportArchiveCompletion::pendingWarning));
    EXPECT_TRUE(fs::exists(done.output));
}

TEST_F(DocumentExporterTest, NumberingOutsideAPdfAndTextOutputAreRefused) {
    DocumentExportRequest r = request(saveReview());
    r.reversible = true;
    EXPECT_EQ(refusal(r), DocumentExporter::textOutputMessage);
    DocumentExportRequest text = request(saveReview());
    text.job.isText = true;
    text.numbering = BatesNumbering();
    EXPECT_EQ(refusal(text), DocumentExporter::pdfOptionsMessage);
    EXPECT_EQ(listing(folder).size(), 1u);
}

TEST_F(DocumentExporterTest, CaseDocumentNumberedTwiceContinuesTheLedger) {
    ProjectStore projects;
    CaseProject project = projects.create("測試案件", false);
    projects.addDocuments({fileurl::encode(file)}, project.id);
    // Joining the case reopens the page whose name became a case person; confirm it again.
    saveReview({0, 1, 2}, {}, project.id);
    DocumentExportRequest r = request(saveReview({0, 1, 2}, {}, project.id));
    ASSERT_EQ(r.review.reviewed, (std::set<int64_t>{0, 1, 2}));
    ASSERT_EQ(r.review.review.projectID, project.id);
    r.numbering = BatesNumbering::make("證-", "", 1, true, 4, "", BatesNumbering::Position::bottomRight,
                                       BatesNumbering::Font::sans, 12);
    DocumentExportCompletion first = DocumentExporter::exportDocument(r);
    DocumentExportCompletion second = DocumentExporter::exportDocument(r);
    EXPECT_EQ(first.firstLabel, std::string("證-0001"));
    EXPECT_EQ(second.firstLabel, std::string("證-0004"));
    // A numbered copy leaves the case document's output alone.
    for (const auto& document : ProjectStore().project(project.id).documents) EXPECT_FALSE(document.output);
    DocumentExporter::exportDocument(request(*AnalysisProgressStore().loadReview(job)));
    bool plainRecorded = false;
    for (const auto& document : ProjectStore().project(project.id).documents) plainRecorded |= document.output.has_value();
    EXPECT_TRUE(plainRecorded);
}

TEST_F(DocumentExporterTest, ImageCopyIsWrittenAndWithdrawnWhenDecisionsChange) {
    fs::path image = folder / "掃描.png";
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 200, 100);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_destroy(cr);
    ASSERT_EQ(cairo_surface_write_to_png(surface, image.c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(surface);
    job = storetest::jobFor(storetest::keyFor(image, FileDigest::sha256(image)), 1, {0});
    DocumentJobStore().save(job);
    DocumentExportRequest r = request(saveReview({0}));

    r.lease = DocumentWorkLease::open(job.key.fingerprint, fs::weakly_canonical(data.path()));
    r.beforeCommit = [this, lease = r.lease] {
        AnalysisProgressStore store = AnalysisProgressStore().withLease(lease);
        SavedDocumentReview changed = *store.loadReview(job);
        changed.review.masks.push_back(storetest::maskOn(0, 0.5));
        store.saveReview(changed);
    };
    std::vector<std::string> before = listing(folder);
    EXPECT_EQ(refusal(r), DocumentExporter::decisionsChangedMessage);
    EXPECT_EQ(listing(folder), before);
    r.lease->close();

    DocumentExportCompletion done = DocumentExporter::exportDocument(request(*AnalysisProgressStore().loadReview(job)));
    EXPECT_EQ(done.output, folder / "掃描_去識別化.png");
    EXPECT_EQ(done.archive.status, "archived");
}

}  // namespace
