// Read-only questions about what has been saved for a document: the stored review and progress,
// the saved recognition summary, whether anything is saved, the newest saved analysis and the
// saved work of a data folder. Nothing here writes.
#include <system_error>

#include "VelvaneCore/analysis-state/AnalysisProgressStore.h"
#include "VelvaneCore/records/SavedDocumentReview.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/analysis-state/DocumentJobStore.h"
#include "VelvaneCore/platform/CanonicalJSON.h"
#include "VelvaneCore/platform/JSONFields.h"

namespace velvane::core {

namespace fs = std::filesystem;

namespace {

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string extensionOf(const fs::path& path) {
    std::string ext = path.extension().string();
    return ext.empty() ? ext : ext.substr(1);
}

bool isRecordFile(const fs::path& file) {
    std::string name = file.filename().string();
    std::string ext = extensionOf(file);
    return ext == "analysis" || ext == "review" || ext == "text" || endsWith(name, ".analysis.json") ||
           endsWith(name, ".review.json") || endsWith(name, ".text.json");
}

// The key stored at the start of a JSON record; nullopt for anything that does not decode as one
// (older property-list records, damaged or foreign files).
std::optional<AnalysisCheckpointKey> storedKey(const fs::path& file) {
    if (extensionOf(file) != "json") return std::nullopt;
    try {
        return AnalysisCheckpointKey::fromJSON(AnalysisProgressStore::readEnvelopeKey(file));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

constexpr int64_t maximumReadPage = 100'000;

}  // namespace

std::optional<SavedDocumentReview> AnalysisProgressStore::loadReview(const AnalysisCheckpointKey& key) const {
    return withGateAndLease(key, [&](const std::shared_ptr<DocumentWorkLease>& inUse) {
        return withLease(inUse).readReviewEnvelope(key);
    });
}

std::optional<SavedDocumentReview> AnalysisProgressStore::loadReview(const DocumentJob& job) const {
    return loadReview(job.key);
}

std::optional<PDFAnalysisProgress> AnalysisProgressStore::loadStoredAnalysisProgress(
    const AnalysisCheckpointKey& key) const {
    return withGateAndLease(key, [&](const std::shared_ptr<DocumentWorkLease>& inUse) {
        return withLease(inUse).readStoredAnalysisEnvelope(key);
    });
}

std::optional<TextAnalysisProgress> AnalysisProgressStore::readTextAnalysisProgress(
    const AnalysisCheckpointKey& key) const {
    auto progress = readTextEnvelope(key);
    if (!progress) return std::nullopt;
    if (!progress->key.matchesIgnoringSource(key)) throw RedactError("文字分析進度不符。");
    if (auto source = key.sourcePath()) return progress->withSource(*source);
    return progress;
}

std::optional<TextAnalysisProgress> AnalysisProgressStore::loadTextAnalysisProgress(
    const AnalysisCheckpointKey& key) const {
    return withGateAndLease(key, [&](const std::shared_ptr<DocumentWorkLease>& inUse) {
        return withLease(inUse).readTextAnalysisProgress(key);
    });
}

SavedRecognition AnalysisProgressStore::readSavedRecognition(const AnalysisCheckpointKey& key) const {
    std::optional<SavedDocumentReview> review = readReviewEnvelope(key);
    std::optional<PDFAnalysisProgress> progress = readStoredAnalysisEnvelope(key);
    if ((progress && !progress->key().matchesIgnoringSource(key)) || (review && !review->key.matchesIgnoringSource(key)))
        throw RedactError("保存的 OCR 或人工紀錄與文件不符。");
    if (progress && (progress->firstPage() < 0 || progress->nextPage() < progress->firstPage() ||
                     progress->nextPage() > maximumReadPage))
        throw RedactError("保存的辨識頁碼範圍無效，未採用不完整的閱讀紀錄。");

    SavedRecognition recognition;
    if (review) recognition.removedPages = review->removedPages;
    const std::vector<AnalysisIssue>* issues = review ? &review->issues : progress ? &progress->issues() : nullptr;
    if (issues)
        for (const auto& issue : *issues)
            if (issue.resolution == AnalysisIssue::Resolution::pending &&
                (!issue.kind || *issue.kind == AnalysisIssue::Kind::processingFailure))
                recognition.failurePages.insert(issue.page);
    if (progress) {
        recognition.regions = progress->regions();
        std::set<int64_t> read;
        for (int64_t page = progress->firstPage(); page < progress->nextPage(); ++page) read.insert(page);
        if (progress->unavailableRegionPages()) recognition.unavailablePages = *progress->unavailableRegionPages();
        for (int64_t page : read)
            if (!recognition.unavailablePages.count(page)) recognition.availablePages.insert(page);
        recognition.readPages = std::move(read);
    }
    return recognition;
}

SavedRecognition AnalysisProgressStore::loadSavedRecognition(const AnalysisCheckpointKey& key) const {
    return withGateAndLease(key, [&](const std::shared_ptr<DocumentWorkLease>& inUse) {
        return withLease(inUse).readSavedRecognition(key);
    });
}

bool AnalysisProgressStore::findSavedProgress(const std::string& fingerprint) const {
    for (const auto& entry : progressFolderEntries()) {
        if (!isRecordFile(entry.url)) continue;
        // Records that cannot be read belong to no document this lookup can name; they never make
        // the question about another document fail.
        auto key = storedKey(entry.url);
        if (key && key->fingerprint == fingerprint) return true;
    }
    return false;
}

bool AnalysisProgressStore::hasSavedProgress(const std::string& fingerprint) const {
    AnalysisCheckpointKey key;
    key.fingerprint = fingerprint;
    return withGateAndLease(key, [&](const std::shared_ptr<DocumentWorkLease>& inUse) {
        return withLease(inUse).findSavedProgress(fingerprint);
    });
}

std::optional<AnalysisCheckpointKey> AnalysisProgressStore::latestAnalysisKey(
    const std::string& fingerprint, std::map<std::string, AnalysisCheckpointKey>& cache, std::stop_token stop) const {
    InitializationAccess gate = DocumentInitialization::openSharedGate(gateRoot(), lease);
    std::vector<fs::path> files;
    for (const auto& entry : progressFolderEntries()) {
        std::string name = entry.url.filename().string();
        if (extensionOf(entry.url) == "analysis" || endsWith(name, ".analysis.json")) files.push_back(entry.url);
    }
    sortNewestFirst(files);
    for (const auto& file : files) {
        if (stop.stop_requested()) throw OperationCancelled();
        std::string name = file.filename().string();
        if (auto cached = cache.find(name); cached != cache.end()) {
            if (cached->second.fingerprint == fingerprint) return cached->second;
            continue;
        }
        auto key = storedKey(file);
        if (!key) continue;
        std::string stem = key->fileStem();
        if (name == stem + ".analysis.json" || endsWith(name, "-" + stem + ".analysis")) cache[name] = *key;
        if (key->fingerprint == fingerprint) return key;
    }
    return std::nullopt;
}

std::optional<PDFAnalysisProgress> AnalysisProgressStore::loadLatestAnalysisProgress(
    const fs::path& source, const std::string& fingerprint) const {
    std::map<std::string, AnalysisCheckpointKey> cache;
    auto key = latestAnalysisKey(fingerprint, cache);
    if (!key) return std::nullopt;
    return loadAnalysisProgress(key->withSource(source));
}

SavedWork AnalysisProgressStore::savedWork(const std::string& fingerprint, const fs::path& dataFolder, bool isImage) {
    std::shared_ptr<DocumentWorkLease> lease = DocumentWorkLease::open(fingerprint, dataFolder);
    struct Closer {
        DocumentWorkLease& lease;
        ~Closer() { lease.close(); }
    } closer{*lease};

    DocumentJobStore jobs(dataFolder / "Jobs", lease);
    AnalysisProgressStore progress(dataFolder / "Progress", std::nullopt, lease);
    std::optional<DocumentJob> job = jobs.job(fingerprint);
    std::optional<AnalysisCheckpointKey> key;
    if (job) {
        if (job->isText) throw RedactError("保存的工作與來源文件格式不符。");
        key = job->key;
    } else {
        std::map<std::string, AnalysisCheckpointKey> cache;
        key = progress.latestAnalysisKey(fingerprint, cache);
    }
    SavedWork work;
    if (!key) return work;
    std::string ext = key->sourceExtension();
    bool fits = isImage ? (ext == "jpg" || ext == "jpeg" || ext == "png") : ext == "pdf";
    if (!fits) throw RedactError("保存的工作與來源文件格式不符。");
    SavedRecognition recognition = progress.loadSavedRecognition(*key);
    work.regions = std::move(recognition.regions);
    work.removedPages = std::move(recognition.removedPages);
    work.availablePages = std::move(recognition.availablePages);
    work.attentionPages = recognition.failurePages;
    work.attentionPages.insert(recognition.unavailablePages.begin(), recognition.unavailablePages.end());
    work.analyzedPages = job ? std::optional<std::set<int64_t>>(job->analyzedPages) : recognition.readPages;
    return work;
}

}  // namespace velvane::core
