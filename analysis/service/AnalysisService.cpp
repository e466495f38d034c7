#include "analysis/service/AnalysisService.h"

#include <algorithm>
#include <unordered_map>

#include "VelvaneCore/analysis-state/AnalysisReviewGate.h"
#include "VelvaneCore/detection/QwenBatchRetry.h"
#include "VelvaneCore/detection/TextGeometryError.h"
#include "VelvaneCore/analysis-state/DocumentHistoryStore.h"
#include "VelvaneCore/foundation/Geometry.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/images/ImageService.h"
#include "VelvaneCore/analysis-state/DocumentJobStore.h"
#include "VelvaneCore/pdf/PDFService.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/UUID.h"
#include "VelvaneCore/review/CandidateExpansion.h"
#include "VelvaneCore/review/MaskLocationKey.h"
#include "analysis/ocr/LocalOCRPreparation.h"
#include "analysis/ocr/VisionOCR.h"
#include "analysis/service/CheckpointSaving.h"
#include "analysis/service/PageReadAhead.h"
#include "analysis/service/PageReading.h"
#include "analysis/service/PageWorkers.h"

namespace velvane::ai {

using namespace core;
namespace fs = std::filesystem;

namespace {

constexpr int64_t groupCallBudget = 31;
constexpr double groupSeconds = 180;

const char* rangeMessage = "分析頁碼超出範圍。";
const char* mismatchMessage = "分析進度暫存不符，請清除本文件暫存後重試。";
const char* failedPageReason = "此頁自動讀取或辨識未完成；已保留成功結果，請對照整頁補框或標記移除。";
const char* failedGroupReason = "此區段個資辨識未完成，請對照原頁補框或確認無須遮蔽。";

std::string describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const TextGeometryError& failure) {
        return failure.description();
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return "未知錯誤";
    }
}

bool isTextGeometryError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const TextGeometryError&) {
        return true;
    } catch (...) {
        return false;
    }
}

void checkCancellation(std::stop_token stop) {
    if (stop.stop_requested()) throw OperationCancelled();
}

bool inRange(int64_t page, PageRange range) { return page >= range.lower && page < range.upper; }

// The saved record must fit the run: same first page, next page inside the range, every page
// of its content inside the range, valid rectangles and a consistent page in progress.
void checkProgress(const PDFAnalysisProgress& progress, PageRange range) {
    bool fits = progress.firstPage() == range.lower && progress.nextPage() >= range.lower &&
                progress.nextPage() <= range.upper;
    for (const TextRegion& region : progress.regions()) fits = fits && inRange(region.page, range);
    for (const Mask& mask : progress.masks())
        fits = fits && inRange(mask.page, range) && geometry::isValidRect(mask.bounds);
    for (const AnalysisIssue& issue : progress.issues())
        fits = fits && inRange(issue.page, range) && geometry::isValidRect(issue.bounds);
    if (const auto& pending = progress.pending())
        fits = fits && pending->nextBatch >= 0 && int64_t(pending->batches.size()) >= pending->nextBatch;
    if (!fits) throw RedactError(mismatchMessage);
}

std::string newNamespace() { return UUID::random().uuidString().substr(0, 8); }

}  // namespace

std::string splitRetryMessage(int64_t page, int64_t pageCount, int64_t group, int64_t groupCount, int64_t segments) {
    return "第 " + std::to_string(page + 1) + "／" + std::to_string(pageCount) + " 頁，第 " + std::to_string(group + 1) +
           "／" + std::to_string(groupCount) + " 組：" + std::to_string(segments) + " 個區段校正未通過，正在分小批重試…";
}

std::vector<Mask> mergeDuplicateMasks(const std::vector<Mask>& masks) {
    std::vector<Mask> merged;
    std::unordered_map<MaskLocationKey, size_t> positions;
    for (const Mask& mask : masks) {
        const MaskLocationKey key(mask);
        auto found = positions.find(key);
        if (found == positions.end()) {
            positions.emplace(key, merged.size());
            merged.push_back(mask);
            continue;
        }
        Mask& kept = merged[found->second];
        if (kept.reason.find(mask.reason) != std::string::npos) continue;
        Mask joined = kept;
        joined.id = UUID::random();
        joined.reason = kept.reason + "；" + mask.reason;
        joined.padding = std::max(kept.padding, mask.padding);
        joined.enabled = true;
        kept = std::move(joined);
    }
    return merged;
}

std::string AnalysisService::configuration(ModelTier tier, OCRChoice ocr, AuditMode mode,
                                           const std::set<PIIKind>& kinds, PageRange range,
                                           std::optional<VisionLanguage> languageTag) {
    std::vector<std::string> names;
    for (PIIKind kind : kinds) names.push_back(piikind::rawValue(kind));
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const std::string& name : names) joined += (joined.empty() ? "" : ",") + name;
    std::string text = "review-v2|" + modeltier::rawValue(tier) + "|" + ocrchoice::rawValue(ocr) + "|" +
                       auditmode::rawValue(mode) + "|" + joined + "|" + std::to_string(range.lower) + "..<" +
                       std::to_string(range.upper);
    if (languageTag) text += *languageTag == VisionLanguage::japanese ? "|ja-JP" : "|en-US";
    return text;
}

AnalysisService::AnalysisService(std::optional<fs::path> progressDirectory, AnalysisSeams seams)
    : seams_(std::move(seams)),
      qwen_(std::make_shared<QwenService>(seams_.chatModels ? seams_.chatModels : localChatModelLoader())),
      store_(std::move(progressDirectory)) {}

std::optional<PDFAnalysisProgress> AnalysisService::checkpoint() const {
    std::lock_guard lock(stateMutex_);
    if (live_) return *live_;
    return checkpoint_;
}

bool AnalysisService::canResume() const {
    std::lock_guard lock(stateMutex_);
    const PDFAnalysisProgress* current = live_ ? live_ : checkpoint_ ? &*checkpoint_ : nullptr;
    return current && (current->nextPage() > 0 || current->pending().has_value());
}

void AnalysisService::discardCheckpoint() { clearCheckpoint(); }

void AnalysisService::clearSavedProgress(const fs::path& source) {
    store_.clearSavedProgress(source);
    std::lock_guard lock(stateMutex_);
    const fs::path url = standardizedFileURL(source);
    if (live_ && live_->key().source == url) live_ = nullptr;
    if (checkpoint_ && checkpoint_->key().source == url) checkpoint_.reset();
}

void AnalysisService::clearCheckpoint() {
    std::lock_guard lock(stateMutex_);
    live_ = nullptr;
    checkpoint_.reset();
}

void AnalysisService::keepCheckpoint(const PDFAnalysisProgress& record) {
    std::lock_guard lock(stateMutex_);
    if (live_ != &record) return;
    live_ = nullptr;
    checkpoint_ = record;
}

// The working state of one run.
struct AnalysisRun {
    AnalysisRun(AnalysisService& service, fs::path source, ModelTier tier, OCRChoice ocr, std::set<PIIKind> kinds,
                AuditMode mode, std::optional<AppSettings> settings, bool persist, Progress progress,
                std::stop_token stop)
        : service(service), source(std::move(source)), tier(tier), ocr(ocr), kinds(std::move(kinds)), mode(mode),
          settings(std::move(settings)), persist(persist), progress(std::move(progress)), stop(stop),
          runStore(service.store_) {}
    // An unfinished run leaves a copy of its record as the service's checkpoint.
    ~AnalysisRun() {
        readAhead.reset();
        try {
            service.keepCheckpoint(record);
        } catch (...) {
        }
    }

    AnalysisService& service;
    fs::path source;
    ModelTier tier;
    OCRChoice ocr;
    std::set<PIIKind> kinds;
    AuditMode mode;
    std::optional<AppSettings> settings;
    bool persist;
    Progress progress;
    std::stop_token stop;

    std::string fingerprint;
    std::shared_ptr<DocumentWorkLease> lease;
    AnalysisProgressStore runStore;
    std::optional<PDFDocument> document;
    std::optional<PageBitmap> image;
    int64_t pageCount = 0;
    PageRange range;
    bool fallbackAllowed = false;
    VisionLanguage language = VisionLanguage::traditionalChinese;
    bool languageTag = false;
    AnalysisCheckpointKey key;
    PDFAnalysisProgress record;
    std::mutex engineMutex;
    std::shared_ptr<OCREngine> engine;
    std::string ns;
    std::optional<CheckpointSaving> saving;
    int64_t savedPages = 0;   // finished pages of the record last written
    int64_t jobPagesEnd = 0;  // the end of the analysed pages of the job record last written
    std::unique_ptr<PageReadAhead> readAhead;

    bool recordsJob() const { return persist && settings.has_value(); }

    void report(const std::string& message, double fraction) const {
        if (progress) progress(message, fraction);
    }

    std::string pagePrefix(int64_t page) const {
        return "第 " + std::to_string(page + 1) + "／" + std::to_string(pageCount) + " 頁";
    }

    DocumentJob jobRecord() const {
        std::set<int64_t> analysed;
        for (int64_t page = range.lower; page < record.nextPage(); ++page) analysed.insert(page);
        return DocumentJob(key, *settings, pageCount, analysed, false, ns);
    }

    void saveJob() const {
        if (recordsJob()) DocumentJobStore(std::nullopt, lease).save(jobRecord());
    }

    // The record on disk, then the job record whose analysed pages it backs, when they changed.
    void writeRecord() {
        runStore.saveAnalysisProgress(record);
        savedPages = record.nextPage() - record.firstPage();
        if (record.nextPage() == jobPagesEnd) return;
        saveJob();
        jobPagesEnd = record.nextPage();
    }

    // A step of the record, published at once as the service's checkpoint.
    template <typename Step>
    void change(Step&& step) {
        std::lock_guard lock(service.stateMutex_);
        step();
        service.live_ = &record;
    }

    // Save: the store when the coalesced saving says so. The job record goes with the progress
    // record, so it never counts a page that the saved progress lacks.
    void publishAndSave() {
        if (saving) saving->changed();
    }

    void flushSaving() {
        if (saving) saving->flush();
    }

    std::shared_ptr<OCREngine> localEngine() {
        std::lock_guard lock(engineMutex);
        if (engine) return engine;
        if (service.seams().ocrEngines) {
            engine = service.seams().ocrEngines(OCRChoice::paddle, tier, language);
            return engine;
        }
        return prepareLocalOCR(engine, tier, progress, stop, language);
    }

    std::shared_ptr<OCREngine> platformEngine() const {
        if (service.seams().ocrEngines) return service.seams().ocrEngines(OCRChoice::vision, tier, language);
        return std::make_shared<VisionOCR>(language);
    }

    void prepareModel() {
        const fs::path folder = languageModelFolder(service.seams(), tier, progress, stop);
        report("載入本機 Qwen 模型…", 0);
        service.qwen().load(folder);
    }

    void recordHistory(const char* kind, const char* detail) const {
        if (!recordsJob()) return;
        try {
            DocumentHistoryStore().record(kind, detail, key);
        } catch (...) {
        }
    }

    AnalysisResult run(std::optional<PageRange> pages, const std::shared_ptr<DocumentWorkLease>& given);
    void startReadAhead();
    PageReading readPageNow(int64_t v, bool fallback, const PageSource& pageSource, std::stop_token token);
    void openSource();
    void checkRange(std::optional<PageRange> pages);
    void loadProgress();
    void pageLoop();
    void readNextPage();
    void runGroup();
    [[noreturn]] void stopRun(std::exception_ptr error);
    AnalysisResult complete();
};

void AnalysisRun::openSource() {
    if (ImageService::isSupportedImage(source)) {
        if (ocr == OCRChoice::native) throw RedactError("圖片沒有 PDF 文字層，請選擇 PaddleOCR 或 Tesseract。");
        image = ImageService::loadImage(source);
        pageCount = 1;
    } else {
        document = PDFService::document(source);
        pageCount = document->pageCount();
    }
}

void AnalysisRun::checkRange(std::optional<PageRange> pages) {
    if (!pages) {
        if (pageCount == 0) throw RedactError(rangeMessage);
        range = PageRange{0, pageCount};
        return;
    }
    if (pages->upper <= pages->lower || pages->lower < 0 || pages->upper > pageCount) throw RedactError(rangeMessage);
    range = *pages;
}

void AnalysisRun::loadProgress() {
    std::optional<PDFAnalysisProgress> loaded;
    if (persist) loaded = runStore.loadAnalysisProgress(key);
    PDFAnalysisProgress start = loaded ? std::move(*loaded) : PDFAnalysisProgress(key, range.lower);
    checkProgress(start, range);
    change([&] { record = std::move(start); });
}

PageReading AnalysisRun::readPageNow(int64_t v, bool fallback, const PageSource& pageSource, std::stop_token token) {
    PageReadingOptions options;
    options.page = v;
    options.isFallbackPage = fallback;
    options.ocr = ocr;
    options.visionLanguage = language;
    options.otherVisionLanguage = languageTag;
    options.kinds = kinds;
    options.mode = mode;
    PageEngines engines{[this] { return localEngine(); }, [this] { return platformEngine(); }};
    return readPage(options, pageSource, engines, token);
}

// With more than one worker, the pages of a PDF after the one in hand are read ahead; a page
// switched to the fallback reading is still read here, in turn.
void AnalysisRun::startReadAhead() {
    const int workers = configuredPageWorkers(ocr, service.seams().pageWorkers);
    if (workers < 2 || !document) return;
    const int64_t first = record.nextPage() + (record.pending() || record.currentPageIsFallback() ? 1 : 0);
    if (range.upper - first < 2) return;
    readAhead = std::make_unique<PageReadAhead>(
        workers, document->bytes(), first, range.upper,
        [this](int64_t page, const PageSource& pageSource, std::stop_token token) {
            return readPageNow(page, false, pageSource, token);
        },
        stop, [ocr = ocr, workers] { return pageWorkerThreads(ocr, workers); });
}

void AnalysisRun::readNextPage() {
    const int64_t v = record.nextPage();
    const bool fallback = record.currentPageIsFallback();
    report(pagePrefix(v) + "：" + (fallback ? "改用獨立 OCR" : "讀取文字") + "…", double(v) / double(pageCount));
    std::optional<PageReading> reading;
    try {
        if (readAhead && !fallback) {
            reading = readAhead->take(v);
            // As when the page is read here: a reading that ends after a cancel is not used.
            checkCancellation(stop);
        } else {
            reading = readPageNow(v, fallback, PageSource{image ? &*image : nullptr, document ? &*document : nullptr},
                                  stop);
        }
    } catch (...) {
        std::exception_ptr error = std::current_exception();
        PageFailurePolicy::rethrowIfFatal(error, stop);
        if (fallbackAllowed && !fallback) {
            change([&] { record.fallBackCurrentPage(); });
            report(pagePrefix(v) + "：文字定位失敗，改用獨立 OCR…", double(v) / double(pageCount));
            publishAndSave();
            return;
        }
        change([&] { record.failCurrentPage(failedPageReason); });
        publishAndSave();
        return;
    }
    change([&] {
        record.beginPage(std::move(reading->regions), std::move(reading->batches), std::move(reading->masks),
                         std::move(reading->warning), std::move(reading->issues));
    });
    publishAndSave();
}

void AnalysisRun::runGroup() {
    const int64_t v = record.nextPage();
    const auto& pending = *record.pending();
    const int64_t b = pending.nextBatch, n = int64_t(pending.batches.size());
    const double fraction = (double(b) / double(n) + double(v)) / double(pageCount);
    report(pagePrefix(v) + "：Qwen 第 " + std::to_string(b + 1) + "／" + std::to_string(n) + " 組…（進度自動保存於本機）",
           fraction);
    const std::vector<TextRegion> group = pending.batches[size_t(b)];
    Progress notify = progress;
    const int64_t pages = pageCount;
    QwenBatchRetry::SplitNotice notice = [notify, v, pages, b, n, fraction](int64_t segments) {
        if (notify) notify(splitRetryMessage(v, pages, b, n, segments), fraction);
    };
    try {
        QwenBatchRetry::Result found = QwenBatchRetry::runCollectingIssues(
            group, groupCallBudget, groupSeconds, notice, service.qwen().findingsOperation(kinds, mode, stop), stop);
        checkCancellation(stop);
        change([&] { record.completeBatch(std::move(found.masks), std::move(found.issues)); });
    } catch (...) {
        std::exception_ptr error = std::current_exception();
        PageFailurePolicy::rethrowIfFatal(error, stop);
        if (isTextGeometryError(error) && fallbackAllowed && !record.currentPageIsFallback()) {
            change([&] { record.fallBackCurrentPage(); });
            publishAndSave();
            return;
        }
        DetectionReviewResult failed = DetectionReviewResult::processingFailures(group, failedGroupReason);
        checkCancellation(stop);
        change([&] { record.completeBatch({}, std::move(failed.issues)); });
    }
    publishAndSave();
}

void AnalysisRun::pageLoop() {
    while (record.nextPage() < range.upper) {
        checkCancellation(stop);
        const auto& pending = record.pending();
        if (!pending) readNextPage();
        else if (pending->nextBatch < int64_t(pending->batches.size())) runGroup();
        else {
            change([&] { record.finishPage(); });
            publishAndSave();
        }
    }
}

void AnalysisRun::stopRun(std::exception_ptr error) {
    readAhead.reset();
    // What the message and the history event call kept must be on disk; a write that fails
    // again leaves the count at what was written.
    try {
        flushSaving();
    } catch (...) {
    }
    try {
        std::rethrow_exception(error);
    } catch (const OperationCancelled&) {
        recordHistory("pause", "辨識已暫停；完成的頁面與區段已保存");
        throw OperationCancelled();
    } catch (...) {
    }
    recordHistory("failure", "辨識未完成；保留進度供稍後接續");
    std::string message = "第 " + std::to_string(std::min(pageCount, record.nextPage() + 1)) + "／" +
                          std::to_string(pageCount) + " 頁";
    if (const auto& pending = record.pending())
        message += "，第 " + std::to_string(pending->nextBatch + 1) + "／" + std::to_string(pending->batches.size()) + " 組";
    const int64_t kept = saving ? savedPages : record.nextPage() - record.firstPage();
    message += "未完成：" + describe(error) + "\n已保留 " + std::to_string(kept) +
               " 頁及本頁完成的區段。可按「繼續未完成分析」重試；重新開啟同一檔案並使用相同設定，也可接續。仍未輸出文件。";
    throw RedactError(message);
}

AnalysisResult AnalysisRun::complete() {
    if (FileDigest::sha256(source) != fingerprint) {
        service.clearCheckpoint();
        throw RedactError("分析期間原始文件已變動，請重新開啟。");
    }
    report(std::to_string(range.upper - range.lower) + " 頁辨識完成，整理跨頁個資清單…", 1);
    CandidateExpansion::Result expanded = CandidateExpansion::expand(record.masks(), record.regions(), true, stop);
    change([&] { record.mergeIssues(expanded.issues); });
    if (saving) {
        saving->write();
        if (service.seams().savingObserved) service.seams().savingObserved(saving->writes(), saving->secondsWriting());
    }
    AnalysisResult result;
    result.checkpointKey = key;
    result.issues = record.issues();
    for (int64_t page = range.lower; page < range.upper; ++page) result.analyzedPages.insert(page);
    result.fingerprint = fingerprint;
    result.regions = record.regions();
    result.masks = mergeDuplicateMasks(expanded.masks);
    result.pageWarnings = record.warnings();
    result.pageCount = pageCount;
    service.clearCheckpoint();
    return result;
}

AnalysisResult AnalysisRun::run(std::optional<PageRange> pages, const std::shared_ptr<DocumentWorkLease>& given) {
    if (kinds.empty()) throw RedactError("請至少選擇一種遮蔽對象。");
    fingerprint = FileDigest::sha256(source);
    const fs::path leaseRoot = service.store_.leaseRoot();
    lease = given ? given : DocumentWorkLease::open(fingerprint, leaseRoot);
    struct Release {
        std::shared_ptr<DocumentWorkLease> own;
        ~Release() {
            if (own) own->close();
        }
    } release{given ? nullptr : lease};
    lease->validate(fingerprint, leaseRoot);
    runStore = service.store_.withLease(lease);

    openSource();
    checkRange(pages);
    if (settings && settings->visionLanguage) language = *settings->visionLanguage;
    languageTag = ocr == OCRChoice::vision && language != VisionLanguage::traditionalChinese;
    fallbackAllowed = ocr != OCRChoice::paddle && !languageTag;
    if (languageTag && !service.seams().ocrEngines) VisionOCR::checkRecognitionLanguage(language);
    key = AnalysisCheckpointKey(source, fingerprint,
                                AnalysisService::configuration(tier, ocr, mode, kinds, range,
                                                               languageTag ? std::optional(language) : std::nullopt));
    loadProgress();
    savedPages = record.nextPage() - record.firstPage();
    if (recordsJob()) {
        // Only a missing record gets a new namespace: one that cannot be read ends the run here,
        // before anything is written over it.
        std::optional<DocumentJob> existing = DocumentJobStore(std::nullopt, lease).job(fingerprint);
        ns = existing ? existing->ns : newNamespace();
        saveJob();
        jobPagesEnd = record.nextPage();
    } else {
        ns = newNamespace();
    }
    if (persist) saving.emplace([this] { writeRecord(); });
    try {
        if (record.nextPage() < range.upper) {
            if (ocr == OCRChoice::paddle) localEngine();
            if (mode != AuditMode::rules) prepareModel();
            startReadAhead();
        }
        pageLoop();
        readAhead.reset();
        flushSaving();
    } catch (...) {
        stopRun(std::current_exception());
    }
    return complete();
}

AnalysisResult AnalysisService::analyze(const fs::path& source, ModelTier tier, OCRChoice ocr,
                                        const std::set<PIIKind>& kinds, AuditMode mode, std::optional<PageRange> pages,
                                        const std::optional<AppSettings>& settings,
                                        const std::shared_ptr<DocumentWorkLease>& lease, bool persist,
                                        const Progress& progress, std::stop_token stop) {
    std::lock_guard running(runMutex_);
    AnalysisRun run(*this, source, tier, ocr, kinds, mode, settings, persist, progress, stop);
    return run.run(pages, lease);
}

}  // namespace velvane::ai
