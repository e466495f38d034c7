// Single-store behaviour: job store rules, session refusals, history records and events, the
// text-version census, the case sync of saved reviews and the cost of saving long progress.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "StoreTestSupport.h"
#include "VelvaneCore/analysis-state/AnalysisProgressStore.h"
#include "VelvaneCore/cases/ProjectStore.h"
#include "VelvaneCore/analysis-state/DocumentHistoryStore.h"
#include "VelvaneCore/foundation/SettingsStore.h"
#include "VelvaneCore/analysis-state/DocumentJobStore.h"
#include "VelvaneCore/analysis-state/DocumentSession.h"
#include "VelvaneCore/platform/CanonicalJSON.h"
#include "VelvaneCore/platform/Clock.h"

using namespace velvane::core;
namespace fs = std::filesystem;
using namespace storetest;

TEST(JobStore, storeRootsFollowTheFolderName) {
    TemporaryFolder root;
    fs::path source = root.path() / "a.pdf";
    std::string fingerprint = makeDocument(source, "%PDF a");
    DocumentJobStore upper(root.path() / "data" / "JOBS");
    upper.save(jobFor(keyFor(source, fingerprint), 1, {0}));
    EXPECT_TRUE(fs::exists(root.path() / "data" / "new-document.gate"));
    EXPECT_TRUE(fs::exists(root.path() / "data" / "DocumentWork"));
    EXPECT_FALSE(fs::exists(root.path() / "data" / "History"));  // a chosen folder keeps no history

    DocumentJobStore custom(root.path() / "my-jobs");
    custom.save(jobFor(keyFor(source, fingerprint), 1, {0}));
    EXPECT_TRUE(fs::exists(root.path() / "my-jobs" / "new-document.gate"));
    EXPECT_TRUE(fs::exists(root.path() / "my-jobs" / "DocumentWork"));
}

TEST(JobStore, reopeningChecksTheFormatAndRebindsTheSource) {
    DataFolder data;
    fs::path photo = data.path() / "scan.jpg";
    std::string fingerprint = makeDocument(photo, "jpeg bytes");
    DocumentJobStore().save(jobFor(keyFor(photo, fingerprint), 1, {0}));
    fs::copy_file(photo, data.path() / "scan.JPEG");
    fs::copy_file(photo, data.path() / "scan.png");
    auto asJPEG = DocumentJobStore().jobFor(data.path() / "scan.JPEG");
    ASSERT_TRUE(asJPEG);
    EXPECT_EQ(asJPEG->key.source, standardizedFileURL(data.path() / "scan.JPEG"));
    EXPECT_REDACT_ERROR(DocumentJobStore().jobFor(data.path() / "scan.png"), "內容相同但檔案格式不同，請使用原副檔名開啟。");
    makeDocument(data.path() / "unknown.pdf", "%PDF never analysed");
    EXPECT_REDACT_ERROR(DocumentJobStore().requireJob(data.path() / "unknown.pdf"),
                        "找不到此內容的處理進度，請先 analyze。");
}

TEST(JobStore, savesRefuseChangesThatWouldCorruptSavedWork) {
    DataFolder data;
    fs::path source = data.path() / "a.pdf";
    std::string fingerprint = makeDocument(source, "%PDF sizes");
    AnalysisCheckpointKey key = keyFor(source, fingerprint);
    DocumentJobStore store(data.path() / "Jobs");  // no history: its record would outgrow 1 MiB here

    DocumentJob job = jobFor(key, 1, {0});
    job.ns.clear();
    size_t base = job.encoded().size();
    job.ns = std::string(DocumentJobStore::recordLimit - base, 'n');
    ASSERT_EQ(job.encoded().size(), size_t(DocumentJobStore::recordLimit));
    EXPECT_NO_THROW(store.save(job));
    job.ns.push_back('n');
    EXPECT_REDACT_ERROR(store.save(job), "文件紀錄超過讀取上限，未覆寫原有進度。");

    DocumentJob text = jobFor(key, 1, {0});
    text.key.extractionVersion = TextExtractionVersion::wordControlsV1;
    EXPECT_REDACT_ERROR(store.save(text), "文字座標版本與文件格式不符，未變更既有紀錄。");

    fs::path foreignFile = store.jobPath(fingerprintOf('e'));
    writeFile(foreignFile, readFile(store.jobPath(fingerprint)));
    EXPECT_REDACT_ERROR(store.job(fingerprintOf('e')), "文件紀錄識別不符。");

    InitialDocumentAssembly assembly{UUID::random(), {AssemblyPageOrigin{fingerprintOf('c'), 0, UUID::random().uuidString(), false}}};
    DocumentJob assembled = jobFor(key, 1, {});
    assembled.assembly = assembly;
    store.save(assembled);
    DocumentJob later = jobFor(key, 1, {0});
    store.save(later);
    EXPECT_EQ(store.job(fingerprint)->assembly, assembly);  // kept from the stored record
    later.assembly = InitialDocumentAssembly{UUID::random(), assembly.pages};
    EXPECT_REDACT_ERROR(store.save(later), "新工作的來源頁紀錄不可被後續辨識覆寫。");
}

TEST(JobStore, aJobAtItsSizeLimitStillSavesWithItsHistory) {
    DataFolder data;
    fs::path source = data.path() / "big.pdf";
    std::string fingerprint = makeDocument(source, "%PDF large job");
    DocumentJob job = jobFor(keyFor(source, fingerprint), 1, {0});
    job.ns.clear();
    job.ns = std::string(DocumentJobStore::recordLimit - job.encoded().size(), 'n');
    DocumentJobStore store;  // the default store writes the document's history too
    EXPECT_NO_THROW(store.save(job));
    EXPECT_NO_THROW(store.save(job));  // the history record holding the large job reads back
    EXPECT_TRUE(fs::exists(data.path() / "History"));
}

TEST(JobStore, legacyProgressRebuildsAJobOnlyForKnownConfigurations) {
    DataFolder data;
    SettingsStore().save(AppSettings::defaults());
    fs::path source = data.path() / "old.pdf";
    std::string fingerprint = makeDocument(source, "%PDF legacy");
    std::string configuration = "review-v2|balanced|vision|standard|name,phone,unknown,|0..<12|ja-JP";
    AnalysisProgressStore().saveAnalysisProgress(finishedProgress(keyFor(source, fingerprint, configuration), 5));

    auto job = DocumentJobStore().jobFor(source);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->pageCount, 12);
    EXPECT_EQ(job->analyzedPages, (std::set<int64_t>{0, 1, 2, 3, 4}));
    EXPECT_FALSE(job->isText);
    EXPECT_EQ(job->settings.plan, ModelTier::balanced);
    EXPECT_EQ(job->settings.ocr, OCRPreference::vision);
    EXPECT_EQ(job->settings.visionLanguage, VisionLanguage::japanese);
    EXPECT_EQ(job->settings.mode, AuditMode::standard);
    EXPECT_EQ(job->settings.kinds, (std::set<PIIKind>{PIIKind::name, PIIKind::phone}));
    EXPECT_EQ(job->ns.size(), 8u);
    EXPECT_TRUE(fs::exists(DocumentJobStore().jobPath(fingerprint)));

    for (const char* refused : {"review-v2|balanced|native|standard|name|0..<12|ja-JP",
                                "review-v2|balanced|vision|standard|name|0..<0"}) {
        fs::path other = data.path() / (std::string(refused).substr(18, 6) + std::to_string(std::strlen(refused)) + ".pdf");
        std::string otherFingerprint = makeDocument(other, refused);
        AnalysisProgressStore().saveAnalysisProgress(finishedProgress(keyFor(other, otherFingerprint, refused), 1));
        EXPECT_FALSE(DocumentJobStore().jobFor(other)) << refused;
    }
}

TEST(Session, refusesSavedWorkThatDoesNotFitTheJob) {
    DataFolder data;
    fs::path source = data.path() / "doc.pdf";
    std::string fingerprint = makeDocument(source, "%PDF session");
    AnalysisCheckpointKey key = keyFor(source, fingerprint);
    AnalysisProgressStore store;

    EXPECT_FALSE(DocumentSession::open(source));
    EXPECT_FALSE(fs::exists(DocumentHistoryStore().folder(fingerprint)));

    DocumentJobStore().save(jobFor(key, 2, {0, 1}));
    Mask flat = maskOn(1, 0.2);
    flat.bounds.width = 0;
    SavedDocumentReview badMask = store.saveReview(reviewFor(key, {flat}));
    EXPECT_REDACT_ERROR(DocumentSession::open(source), "人工檢查進度不符。");

    SavedDocumentReview fine = badMask;
    fine.review.masks = {maskOn(1, 0.2)};
    fine = store.saveReview(fine);
    PDFAnalysisProgress unfinished = finishedProgress(key, 1);
    store.saveAnalysisProgress(unfinished);
    EXPECT_REDACT_ERROR(DocumentSession::open(source), "完整分析紀錄不符，無法直接接續檢查。");
    store.saveAnalysisProgress(finishedProgress(key, 2));
    auto session = DocumentSession::open(source);
    ASSERT_TRUE(session);
    EXPECT_TRUE(session->canReuseSavedReview());
    EXPECT_NO_THROW(DocumentWorkLease::open(fingerprint, data.path())->close());

    fs::path text = data.path() / "notes.txt";
    std::string textFingerprint = makeDocument(text, "純文字");
    AnalysisCheckpointKey textKey = keyFor(text, textFingerprint);
    DocumentJobStore().save(jobFor(textKey, 1, {}, true));
    store.saveAnalysisProgress(finishedProgress(textKey, 1));
    SavedDocumentReview allRemoved = reviewFor(textKey, {});
    allRemoved.removedPages = {0};
    store.saveReview(allRemoved);
    EXPECT_REDACT_ERROR(DocumentSession::open(text), "人工檢查進度不符。");
}

TEST(History, recordsEventsAndListsJobOnlyDocuments) {
    DataFolder data;
    fs::path source = data.path() / "a.pdf";
    std::string fingerprint = makeDocument(source, "%PDF history");
    AnalysisCheckpointKey key = keyFor(source, fingerprint);
    DocumentHistoryStore history;

    SavedDocumentReview review = reviewFor(key, {maskOn(0, 0.1), maskOn(0, 0.4)}, {0});
    review.review.masks[1].enabled = false;
    history.recordReview(review, nullptr);
    history.recordReview(review, &review);  // nothing changed: no event
    SavedDocumentReview more = review;
    more.reviewed = {0, 1};
    history.recordReview(more, &review);
    auto events = history.events(fingerprint);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].detail, "已確認 1 頁／區段，移除 0 頁，1 處遮蔽");
    EXPECT_TRUE(events[0].audit);
    EXPECT_LE(events[0].date, events[1].date);

    PDFAnalysisProgress progress = finishedProgress(key, 4);
    history.recordAnalysis(progress);
    EXPECT_EQ(history.events(fingerprint).back().detail, "已辨識 4 頁");

    auto record = history.readRecord(fingerprint);
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->job);
    EXPECT_EQ(record->progressSummary(), "接續進度已清除，歷史仍保留");
    record->job = jobFor(key, 30, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    EXPECT_EQ(record->progressSummary(), "12／30 頁已辨識");
    record->job = jobFor(key, 3, {0, 1, 2, 5}, true);
    EXPECT_EQ(record->progressSummary(), "辨識進度 99%；可接續未完成內容");
    record->job = jobFor(key, 3, {0}, true);
    EXPECT_EQ(record->progressSummary(), "辨識進度 33%；可接續未完成內容");

    nlohmann::json stored = nlohmann::json::parse(readFile(history.folder(fingerprint) / "record.json"));
    stored.erase("sources");
    EXPECT_THROW(DocumentHistoryRecord::fromJSON(stored), JSONFieldError);

    fs::path other = data.path() / "b.pdf";
    std::string otherFingerprint = makeDocument(other, "%PDF job only");
    fs::create_directories(data.path() / "Jobs");
    writeFile(DocumentJobStore().jobPath(otherFingerprint), jobFor(keyFor(other, otherFingerprint), 1, {}).encoded());
    auto records = history.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].fingerprint, otherFingerprint);
    EXPECT_DOUBLE_EQ(records[1].createdAt, -63'114'076'800.0);

    history.clear(fingerprint);
    EXPECT_FALSE(history.readRecord(fingerprint));
    EXPECT_NO_THROW(history.clear(fingerprint));
}

TEST(Census, countsOnlyTextDocumentsAndRefusesOrphanedReviews) {
    DataFolder data;
    AnalysisProgressStore store;
    fs::path pdf = data.path() / "a.pdf";
    std::string fingerprint = makeDocument(pdf, "shared bytes");
    fs::path docx = data.path() / "a.docx";
    makeDocument(docx, "shared bytes");
    store.saveTextProgress(TextAnalysisProgress(keyFor(pdf, fingerprint, "t"), 3, {}));
    EXPECT_TRUE(store.loadTextProgress(fingerprint).versions.empty());

    AnalysisCheckpointKey wordKey(docx, fingerprint, "w", TextExtractionVersion::wordControlsV1);
    store.saveReview(reviewFor(wordKey, {}));
    auto census = store.loadTextProgress(fingerprint);
    EXPECT_EQ(census.versions, (std::set<TextExtractionVersion>{TextExtractionVersion::wordControlsV1}));
    EXPECT_TRUE(census.hasReview);
    EXPECT_REDACT_ERROR(store.requireTextProgress(fingerprint),
                        "找到既有文字審核，但缺少完整工作紀錄。請還原本機工作備份；未重新辨識或覆寫人工決定。");
    EXPECT_REDACT_ERROR(store.loadTextProgress(std::string(64, 'A')), "文字進度的文件識別無效。");

    // A new text job with another version than the saved review is refused.
    DocumentJob job = jobFor(keyFor(docx, fingerprint, "legacy"), 1, {}, true);
    EXPECT_REDACT_ERROR(DocumentJobStore().save(job), "既有改稿或引用使用不同文字版本，未建立新工作。");

    // A record under a name that does not fit its key stops the census.
    fs::path record = store.recordPath(wordKey, "review");
    fs::rename(record, data.path() / "Progress" / (fingerprintOf('9') + ".review.json"));
    EXPECT_REDACT_ERROR(store.loadTextProgress(fingerprint), "文字進度名稱與來源不符，未重新建立工作。");
}

TEST(ProgressRecords, olderFormsAreFoundButNotReadAndBadRecordsAreReported) {
    DataFolder data;
    fs::path source = data.path() / "a.pdf";
    std::string fingerprint = makeDocument(source, "%PDF forms");
    AnalysisCheckpointKey key = keyFor(source, fingerprint);
    AnalysisProgressStore store;
    EXPECT_FALSE(store.loadAnalysisProgress(key));

    writeFile(data.path() / "Progress" / (fingerprintOf('7') + "-" + key.fileStem() + ".analysis"), "bplist00");
    EXPECT_REDACT_ERROR(store.loadAnalysisProgress(key), AnalysisProgressStore::unreadableMessage);

    store.saveAnalysisProgress(finishedProgress(key, 2));
    EXPECT_EQ(store.loadAnalysisProgress(key)->nextPage(), 2);  // the current record is found first
    AnalysisCheckpointKey moved = key.withSource(data.path() / "moved.pdf");
    EXPECT_EQ(store.loadAnalysisProgress(moved)->key().source, moved.source);

    nlohmann::json envelope = nlohmann::json::parse(readFile(store.recordPath(key, "analysis")));
    envelope["version"] = 3;
    writeFile(store.recordPath(key, "analysis"), envelope.dump());
    EXPECT_REDACT_ERROR(store.loadAnalysisProgress(key), AnalysisProgressStore::unreadableMessage);

    SavedRecognition empty = store.loadSavedRecognition(keyFor(source, fingerprint, "other"));
    EXPECT_FALSE(empty.readPages);
}

TEST(CaseSync, bindsGroupsToCasePersonsAndRecordsAssignments) {
    DataFolder data;
    fs::path source = data.path() / "a.pdf";
    std::string fingerprint = makeDocument(source, "%PDF case");
    AnalysisCheckpointKey key = keyFor(source, fingerprint);
    ProjectStore projects;
    CaseProject project = projects.appendNewCase("案件", false, true);
    UUID knownPerson;
    projects.update([&](ProjectStore::Catalog& catalog) {
        CaseProject& stored = catalog.projects[0];
        stored.documents.push_back(ProjectDocument{fingerprint, standardizedFileURL(source), {}, {}, {}});
        knownPerson = stored.appendIdentity(PIIKind::name, "王小明", "sheet").id;
        stored.appendIdentity(PIIKind::name, "李四", "sheet");
        stored.appendIdentity(PIIKind::name, "李四", "sheet");
    });

    SavedDocumentReview review = reviewFor(key, {maskOn(0, 0.1, "姓名", std::string("王小明")),
                                                 maskOn(0, 0.4, "姓名", std::string("李四")),
                                                 maskOn(1, 0.1, "姓名", std::nullopt)},
                                           {0, 1});
    SavedDocumentReview saved = AnalysisProgressStore().saveReview(review);
    ASSERT_TRUE(saved.review.projectID);
    EXPECT_EQ(*saved.review.projectID, project.id);
    ASSERT_TRUE(saved.review.projectBindings);

    CaseProject stored = projects.project(project.id);
    size_t bound = 0;
    for (const auto& [group, binding] : *saved.review.projectBindings) {
        std::string assignmentKey = CaseProject::assignmentKey(fingerprint, group);
        ASSERT_TRUE(stored.assignments.count(assignmentKey));
        EXPECT_EQ(stored.assignments[assignmentKey], binding.identity);
        if (binding.original == "王小明") {
            EXPECT_EQ(binding.identity, knownPerson);
            EXPECT_FALSE(binding.needsConfirmation);
            EXPECT_EQ(binding.display, "王○○①");
        } else {
            EXPECT_TRUE(binding.needsConfirmation);  // two persons named 李四: a new one, to confirm
            EXPECT_TRUE(stored.ambiguous.count(assignmentKey));
        }
        ++bound;
    }
    EXPECT_EQ(bound, 2u);
    EXPECT_EQ(stored.identities.size(), 4u);
    EXPECT_EQ(saved.reviewed, std::set<int64_t>{1});  // page 0's masks changed and must be confirmed again

    // A review that names a case its document no longer belongs to is refused.
    fs::path loose = data.path() / "b.pdf";
    std::string looseFingerprint = makeDocument(loose, "%PDF loose");
    SavedDocumentReview orphan = reviewFor(keyFor(loose, looseFingerprint), {});
    orphan.review.projectID = project.id;
    EXPECT_REDACT_ERROR(AnalysisProgressStore().saveReview(orphan), "此文件的案件對照已遺失，停止處理。");
}

TEST(ProgressCost, savingALongDocumentAfterEveryGroup) {
    DataFolder data;
    fs::path source = data.path() / "long.pdf";
    std::string fingerprint = makeDocument(source, "%PDF long");
    AnalysisCheckpointKey key = keyFor(source, fingerprint);
    PDFAnalysisProgress progress = finishedProgress(key, 300, 40);
    AnalysisProgressStore store;
    auto start = std::chrono::steady_clock::now();
    store.saveAnalysisProgress(progress);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    auto encodeStart = std::chrono::steady_clock::now();
    std::string encoded = AnalysisProgressStore::encodeEnvelope(2, key, progress.toJSON());
    double encoding = std::chrono::duration<double>(std::chrono::steady_clock::now() - encodeStart).count();
    auto bytes = fs::file_size(store.recordPath(key, "analysis"));
    std::printf("300-page progress record (%ju bytes, 12000 regions): one save took %.1f ms, of which encoding %.1f ms\n",
                uintmax_t(bytes), seconds * 1000, encoding * 1000);
    EXPECT_LT(seconds, 10.0);
    EXPECT_EQ(store.loadAnalysisProgress(key)->nextPage(), 300);
}
