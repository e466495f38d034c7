#include <unistd.h>

#include <gtest/gtest.h>

#include "VelvaneCore/cases/ProjectStore.h"
#include "VelvaneCore/foundation/LocalStateFiles.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/jobs/DocumentWorkLease.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/FileURL.h"
#include "VelvaneCore/platform/Unicode.h"
#include "VelvaneCore/workers/BatchFileWorker.h"
#include "WorkerTestSupport.h"

using namespace velvane::core;
namespace fs = std::filesystem;

namespace {

class BatchFileWorkerTest : public ::testing::Test {
protected:
    testsupport::TemporaryFolder folder;
    fs::path data = folder / "data";
    workertest::ScopedEnvironment dataDir{"VELVANE_DATA_DIR", data.string()};
    fs::path source = folder / "docs" / "三頁.pdf";
    std::string fingerprint;
    UUID project;
    int armed = 0;

    void SetUp() override {
        fs::create_directories(source.parent_path());
        PrivateFiles::writeNew(workertest::cairoPDF(3), source);
        fingerprint = FileDigest::sha256(source);
        project = workertest::addToNewCase(data, fingerprint, source);
    }

    BatchProcessRequest request() const {
        return BatchProcessRequest::make(project, workertest::runningItem(source, fingerprint), AppSettings::defaults());
    }

    // request.json in its run folder; returns its path.
    fs::path place(const BatchProcessRequest& r, std::string folderName = "", std::string fileName = "request.json") {
        if (folderName.empty()) folderName = "ostrell-batch-" + r.nonce.uuidString();
        const fs::path runFolder = data / "BatchWork" / folderName;
        fs::create_directories(runFolder);
        LocalStateFiles::write(r.toJSON().dump(), runFolder / fileName);
        return runFolder / fileName;
    }

    BatchFileWorkerServices services(int analysedPages = 3) {
        BatchFileWorkerServices s = workertest::fakeBatchServices(analysedPages);
        s.arm = [this](int32_t, const fs::path&) { ++armed; };
        return s;
    }

    BatchProcessResult result(const fs::path& requestPath) {
        return BatchProcessResult::fromJSON(
            nlohmann::json::parse(PrivateFiles::read(requestPath.parent_path() / "result.json", 8192)));
    }
};

}  // namespace

TEST_F(BatchFileWorkerTest, RequestAndPlaceRefusals) {
    struct Case {
        const char* name;
        std::function<fs::path(BatchProcessRequest&)> prepare;
    };
    const std::vector<Case> cases = {
        {"other file name", [&](BatchProcessRequest& r) { return place(r, "", "req.json"); }},
        {"lower-case folder",
         [&](BatchProcessRequest& r) { return place(r, "ostrell-batch-" + r.nonce.lowercaseString()); }},
        {"folder through a link",
         [&](BatchProcessRequest& r) {
             const fs::path real = place(r, "elsewhere");
             fs::create_directory_symlink(real.parent_path(), data / "BatchWork" / ("ostrell-batch-" + r.nonce.uuidString()));
             return data / "BatchWork" / ("ostrell-batch-" + r.nonce.uuidString()) / "request.json";
         }},
        {"queued item",
         [&](BatchProcessRequest& r) {
             r.item.state = BatchState::queued;
             return place(r);
         }},
        {"no attempt",
         [&](BatchProcessRequest& r) {
             r.item.attempt.reset();
             return place(r);
         }},
    };
    for (const Case& c : cases) {
        BatchProcessRequest r = request();
        const fs::path path = c.prepare(r);
        EXPECT_EQ(testsupport::thrownMessage([&] { BatchFileWorker::run(path, services()); }), "批次工作要求無效。")
            << c.name;
    }
    EXPECT_EQ(armed, 0);
}

TEST_F(BatchFileWorkerTest, AParentThatIsNotOursStopsBeforeAnythingIsWritten) {
    BatchProcessRequest r = request();
    r.parentPID = 1;
    const fs::path path = place(r);
    BatchFileWorkerServices s = workertest::fakeBatchServices();
    EXPECT_EQ(testsupport::thrownMessage([&] { BatchFileWorker::run(path, s); }), "批次父程序已結束。");
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(BatchFileWorkerTest, CaseAndSourceChecks) {
    BatchProcessRequest other = request();
    other.project = UUID::random();
    EXPECT_EQ(testsupport::thrownMessage([&] { BatchFileWorker::run(place(other), services()); }), "文件不屬於這個案件。");

    BatchProcessRequest edited = request();
    const fs::path path = place(edited);
    fs::remove(source);
    PrivateFiles::writeNew(workertest::cairoPDF(3, "edited"), source);
    workertest::addToNewCase(data, FileDigest::sha256(source), source);
    EXPECT_EQ(testsupport::thrownMessage([&] { BatchFileWorker::run(path, services()); }), "來源內容已改變。");
}

TEST_F(BatchFileWorkerTest, AHeldDocumentIsBusyBeforeAnyAnalysis) {
    auto lease = DocumentWorkLease::open(fingerprint, data);
    bool analysed = false;
    BatchFileWorkerServices s = services();
    s.processing = [&](const BatchProcessingInput&) -> BatchProcessingOutput {
        analysed = true;
        throw RedactError("unexpected");
    };
    const fs::path path = place(request());
    EXPECT_THROW(BatchFileWorker::run(path, s), DocumentWorkBusy);
    EXPECT_FALSE(analysed);
    EXPECT_FALSE(fs::exists(path.parent_path() / "result.json"));
}

TEST_F(BatchFileWorkerTest, OutcomeWithoutExport) {
    const fs::path complete = place(request());
    BatchFileWorker::run(complete, services(3));
    EXPECT_EQ(armed, 1);
    const BatchProcessResult done = result(complete);
    EXPECT_FALSE(done.needsAttention);
    EXPECT_EQ(done.message, "辨識完成，可開啟檢查或另存；未自動確認或匯出");
    EXPECT_FALSE(done.output);
    EXPECT_FALSE(done.exportError);

    const fs::path partial = place(request());
    BatchFileWorker::run(partial, services(2));
    EXPECT_TRUE(result(partial).needsAttention);
    EXPECT_EQ(result(partial).message, "部分內容未完成，請開啟文件檢查或接續處理");
}

TEST_F(BatchFileWorkerTest, RetryFollowsTheRequestAndAMissingProcessingIsAClearError) {
    for (auto [attempts, retry, expected] : std::vector<std::tuple<int, std::optional<bool>, bool>>{
             {2, std::nullopt, true}, {2, false, false}, {1, std::nullopt, false}}) {
        BatchProcessRequest r = request();
        r.item.attempts = attempts;
        r.retryFailures = retry;
        BatchFileWorkerServices s = services();
        auto analyse = s.processing;
        std::optional<bool> seen;
        s.processing = [&](const BatchProcessingInput& input) {
            seen = input.retryFailures;
            return analyse(input);
        };
        BatchFileWorker::run(place(r), s);
        EXPECT_EQ(seen, expected) << attempts;
    }
    BatchFileWorkerServices none = services();
    none.processing = nullptr;
    const fs::path path = place(request());
    EXPECT_EQ(testsupport::thrownMessage([&] { BatchFileWorker::run(path, none); }),
              "此程式尚未提供批次文件辨識，未處理文件。");
}

TEST_F(BatchFileWorkerTest, ScannedOfficeItemIsPreparedThenAnalysedWithRecognition) {
    const fs::path office = folder / "docs" / "信件.docx";
    PrivateFiles::writeNew("an office package", office);
    const std::string officeFingerprint = FileDigest::sha256(office);
    // The Office document joins the case that holds its working copy (the three-page PDF).
    ProjectStore(data / "Projects").update([&](ProjectStore::Catalog& catalog) {
        for (auto& p : catalog.projects)
            if (p.id == project)
                p.documents.push_back(ProjectDocument{officeFingerprint, fileurl::encode(office), {}, {}, {}});
    });
    BatchProcessRequest r = request();
    r.item = workertest::runningItem(office, officeFingerprint);
    r.item.conversion = BatchConversion::scannedPDF;
    r.settings.ocr = OCRPreference::native;
    BatchFileWorkerServices s = services();
    s.officePreparation = [&](const fs::path& given, const PageProgress& progress) {
        EXPECT_EQ(given, office);
        progress(3, 12);
        return OfficeWorkingCopy{source, officeFingerprint, fingerprint, false};
    };
    auto analyse = s.processing;
    s.processing = [&](const BatchProcessingInput& input) {
        EXPECT_EQ(input.settings.ocr, OCRPreference::vision);
        EXPECT_TRUE(input.officePrepared);
        EXPECT_EQ(input.source, source);
        return analyse(input);
    };
    s.markPublishing = [](const UUID&, const BatchItem&) {};
    s.documentExport = [&](const DocumentJob&, const SavedDocumentReview&, const std::shared_ptr<DocumentWorkLease>&,
                           const PageProgress&) { return BatchExportResult{folder / "out.pdf", std::nullopt}; };
    const fs::path path = place(r);
    BatchFileWorker::run(path, s);
    const BatchProcessResult done = result(path);
    EXPECT_EQ(done.message, "已另存副本；待檢查提醒保留，未自動確認");
    EXPECT_EQ(done.output, fileurl::encode(folder / "out.pdf"));
}

namespace {

// The export step with fake exporters: which route ran, what the outcome says.
class BatchItemExportTest : public BatchFileWorkerTest {
protected:
    std::string route;
    std::optional<PDFTranscriptFormat> format;
    std::function<BatchExportResult()> exporter = [this] { return BatchExportResult{folder / "out.pdf", std::nullopt}; };

    BatchFileWorkerServices exporters() {
        BatchFileWorkerServices s = services();
        s.documentExport = [this](const DocumentJob&, const SavedDocumentReview&, const std::shared_ptr<DocumentWorkLease>&,
                                  const PageProgress& progress) {
            route = "copy";
            progress(1, 2);
            return exporter();
        };
        s.transcriptExport = [this](const DocumentJob&, const SavedDocumentReview&, PDFTranscriptFormat f,
                                    const std::shared_ptr<DocumentWorkLease>&, const PublishCheck& check,
                                    const PageProgress&) {
            route = "transcript";
            format = f;
            check();
            return exporter();
        };
        s.officePDFExport = [this](const DocumentJob&, const SavedDocumentReview&, const std::shared_ptr<DocumentWorkLease>&,
                                   const PublishCheck& check, const PageProgress&) {
            route = "office";
            check();
            return exporter();
        };
        s.markPublishing = [](const UUID&, const BatchItem&) {};
        return s;
    }

    BatchOutcome exportFor(const fs::path& itemSource, std::optional<BatchConversion> conversion, bool outstanding,
                           const BatchFileWorkerServices& s) {
        BatchProcessRequest r = request();
        r.item.source = fileurl::encode(itemSource);
        r.item.conversion = conversion;
        BatchProgressWriter writer(r.nonce, folder / "run" / "progress.json");
        return BatchFileWorker::exportItem(DocumentJob{}, SavedDocumentReview{}, r, nullptr, writer, outstanding, false, s);
    }
};

std::string characters(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += "錯";
    return out;
}

}  // namespace

TEST_F(BatchItemExportTest, OutcomeTable) {
    const std::string output = fileurl::encode(folder / "out.pdf");
    BatchOutcome plain = exportFor(source, std::nullopt, false, exporters());
    EXPECT_EQ(route, "copy");
    EXPECT_EQ(plain, (BatchOutcome{false, "已另存副本；待檢查提醒保留，未自動確認", output, std::nullopt}));

    BatchOutcome open = exportFor(source, std::nullopt, true, exporters());
    EXPECT_EQ(open, (BatchOutcome{true, "已另存副本，仍有待處理內容；未自動確認", output, std::nullopt}));

    exporter = [this] { return BatchExportResult{folder / "out.pdf", "已儲存文件；歸檔尚未完成，待補登紀錄已保留。"}; };
    EXPECT_EQ(exportFor(source, std::nullopt, false, exporters()).message,
              "已另存副本；待檢查提醒保留，未自動確認；已儲存文件；歸檔尚未完成，待補登紀錄已保留。");
    exporter = [this] { return BatchExportResult{folder / "out.pdf", characters(1200)}; };
    EXPECT_EQ(unicode::graphemeCount(exportFor(source, std::nullopt, false, exporters()).message), 1000);
}

TEST_F(BatchItemExportTest, RoutesByConversionAndSource) {
    const fs::path word = folder / "docs" / "letter.docx";
    const fs::path upper = folder / "docs" / "SCAN.PDF";
    const fs::path odt = folder / "docs" / "text.odt";
    BatchOutcome refused = exportFor(word, BatchConversion::docx, false, exporters());
    EXPECT_EQ(refused, (BatchOutcome{true, "辨識進度已保存；自動另存未完成，請重試或開啟文件處理", std::nullopt,
                                     "來源無法轉為所選格式。"}));
    EXPECT_EQ(route, "");

    // The check before publishing reads the item's source: it must still be the queued file.
    fs::copy_file(source, upper);
    exportFor(upper, BatchConversion::docx, false, exporters());
    EXPECT_EQ(route, "transcript");
    EXPECT_EQ(format, PDFTranscriptFormat::word);

    exportFor(odt, BatchConversion::pdf, false, exporters());
    EXPECT_EQ(route, "office");
}

TEST_F(BatchItemExportTest, FailuresFoldIntoTheOutcomeButCancellationEndsTheRun) {
    const fs::path upper = folder / "docs" / "SCAN.PDF";
    PrivateFiles::writeNew("changed content", upper);
    EXPECT_EQ(exportFor(upper, BatchConversion::html, false, exporters()).exportError,
              "Office 原件或案件已變更，未另存副本。");

    fs::remove(upper);
    fs::copy_file(source, upper);
    BatchFileWorkerServices paused = exporters();
    paused.markPublishing = [](const UUID&, const BatchItem&) { throw RedactError("轉檔工作已變更。"); };
    EXPECT_EQ(exportFor(upper, BatchConversion::epub, false, paused).exportError, "轉檔工作已變更。");

    exporter = []() -> BatchExportResult { throw RedactError(characters(1500)); };
    EXPECT_EQ(unicode::graphemeCount(*exportFor(source, std::nullopt, false, exporters()).exportError), 1000);

    BatchFileWorkerServices missing = exporters();
    missing.documentExport = nullptr;
    EXPECT_EQ(exportFor(source, std::nullopt, false, missing).exportError, "不支援此檔案格式。");

    exporter = []() -> BatchExportResult { throw OperationCancelled(); };
    EXPECT_THROW(exportFor(source, std::nullopt, false, exporters()), OperationCancelled);
}
