// Reading saved progress records back: the one reader of a key and kind, the analysis and text
// loads, the text-version census and the newest-first order of candidate files.
#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "VelvaneCore/analysis-state/AnalysisProgressStore.h"
#include "VelvaneCore/records/SavedDocumentReview.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/records/DocumentFileKey.h"
#include "VelvaneCore/records/DocumentJob.h"
#include "VelvaneCore/foundation/StoreRootCheck.h"
#include "VelvaneCore/platform/CanonicalJSON.h"
#include "VelvaneCore/platform/JSONFields.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr uint64_t censusByteLimit = 536'870'912;  // 512 MiB of one document's text records
constexpr size_t censusFileLimit = 10'000;

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool existsNoFollow(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

std::string extensionOf(const fs::path& path) {
    std::string ext = path.extension().string();
    return ext.empty() ? ext : ext.substr(1);
}

// Older records are property lists; their form is not read here, so they count as unreadable.
json decodeEnvelopeText(const fs::path& file, const std::string& bytes) {
    if (extensionOf(file) != "json") throw RedactError(AnalysisProgressStore::unreadableMessage);
    return CanonicalJSON::parse(bytes);
}

// Content modification time; nullopt when it cannot be read.
std::optional<struct timespec> modificationTime(const fs::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return std::nullopt;
    return info.st_mtim;
}

bool later(const std::optional<struct timespec>& a, const std::optional<struct timespec>& b) {
    if (!a) return false;
    if (!b) return true;
    if (a->tv_sec != b->tv_sec) return a->tv_sec > b->tv_sec;
    return a->tv_nsec > b->tv_nsec;
}

}  // namespace

bool AnalysisProgressStore::isNewer(const fs::path& first, const fs::path& second) {
    return later(modificationTime(first), modificationTime(second));
}

void AnalysisProgressStore::sortNewestFirst(std::vector<fs::path>& files) {
    std::stable_sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) { return isNewer(a, b); });
}

std::optional<AnalysisProgressStore::StoredEnvelope> AnalysisProgressStore::readEnvelope(
    const AnalysisCheckpointKey& key, std::string_view kind, const std::set<int64_t>& versions) const {
    InitializationAccess gate = DocumentInitialization::openSharedGate(gateRoot(), lease);
    fs::path candidate = recordPath(key, kind);
    bool canonical = existsNoFollow(candidate);
    if (!canonical) {
        std::string suffix = "-" + key.fileStem() + "." + std::string(kind);
        std::vector<fs::path> older;
        for (const auto& entry : progressFolderEntries())
            if (endsWith(entry.url.filename().string(), suffix)) older.push_back(entry.url);
        if (older.empty()) return std::nullopt;
        sortNewestFirst(older);
        candidate = older.front();
    }
    try {
        json envelope = decodeEnvelopeText(candidate, PrivateFiles::read(candidate, int64_t(recordSizeLimit)));
        StoredEnvelope stored;
        stored.version = jsonfields::requireInt(envelope, "version");
        stored.key = decodeHeader(envelope);
        stored.value = jsonfields::require(envelope, "value");
        stored.file = candidate;
        stored.canonical = canonical;
        if (!versions.count(stored.version) || !stored.key.matchesIgnoringSource(key))
            throw RedactError(unreadableMessage);
        return stored;
    } catch (const std::exception&) {
        throw RedactError(unreadableMessage);
    }
}

std::optional<PDFAnalysisProgress> AnalysisProgressStore::readStoredAnalysisEnvelope(
    const AnalysisCheckpointKey& key) const {
    auto stored = readEnvelope(key, analysisKind, {1, 2});
    if (!stored) return std::nullopt;
    try {
        return PDFAnalysisProgress::fromJSON(stored->value);
    } catch (const std::exception&) {
        throw RedactError(unreadableMessage);
    }
}

std::optional<PDFAnalysisProgress> AnalysisProgressStore::readAnalysisEnvelope(const AnalysisCheckpointKey& key) const {
    auto stored = readEnvelope(key, analysisKind, {1, 2});
    if (!stored) return std::nullopt;
    PDFAnalysisProgress progress;
    try {
        progress = PDFAnalysisProgress::fromJSON(stored->value);
    } catch (const std::exception&) {
        throw RedactError(unreadableMessage);
    }
    if (!progress.key().matchesIgnoringSource(key)) throw RedactError("分析進度不符。");
    if (auto source = key.sourcePath()) progress = progress.withSource(*source);
    if (!stored->canonical) writeEnvelope(progress, progress.key(), analysisKind);
    return progress;
}

std::optional<TextAnalysisProgress> AnalysisProgressStore::readTextEnvelope(const AnalysisCheckpointKey& key) const {
    auto stored = readEnvelope(key, textKind, {1, 2});
    if (!stored) return std::nullopt;
    try {
        return TextAnalysisProgress::fromJSON(stored->value);
    } catch (const std::exception&) {
        throw RedactError(unreadableMessage);
    }
}

std::optional<PDFAnalysisProgress> AnalysisProgressStore::loadAnalysisProgress(const AnalysisCheckpointKey& key) const {
    return withGateAndLease(key, [&](const std::shared_ptr<DocumentWorkLease>& inUse) {
        return withLease(inUse).readAnalysisEnvelope(key);
    });
}

std::optional<PDFAnalysisProgress> AnalysisProgressStore::loadAnalysisProgress(const DocumentJob& job) const {
    return loadAnalysisProgress(job.key);
}

TextProgressCensus AnalysisProgressStore::loadTextProgress(const std::string& fingerprint, std::stop_token stop) const {
    if (!digest::isSHA256HexDigest(fingerprint)) throw RedactError("文字進度的文件識別無效。");
    fs::path standardized = storeroot::standardized(directory);
    std::error_code error;
    fs::path parent = fs::weakly_canonical(standardized.parent_path(), error);
    if (error) parent = standardized.parent_path();
    fs::path expected = parent / standardized.filename();
    fs::path resolved = fs::weakly_canonical(expected, error);
    if (!error && resolved != expected) throw RedactError("文字進度資料夾不可使用連結。");

    std::vector<fs::path> candidates;
    for (const auto& entry : progressFolderEntries()) {
        std::string name = entry.url.filename().string();
        std::string ext = extensionOf(entry.url);
        if (ext == "text" || ext == "review" || endsWith(name, ".text.json") || endsWith(name, ".review.json"))
            candidates.push_back(entry.url);
    }

    TextProgressCensus census;
    size_t ownFiles = 0;
    uint64_t ownBytes = 0;
    for (const auto& file : candidates) {
        if (stop.stop_requested()) throw OperationCancelled();
        // The fingerprint comes from the key at the file's start. A file that cannot be read or
        // decoded cannot be told to be this document's, so it is passed over: another document's
        // damaged record must not stop the census of this one.
        std::string storedFingerprint;
        try {
            storedFingerprint = jsonfields::requireString(readEnvelopeKey(file, recordSizeLimit), "fingerprint");
        } catch (const std::exception&) {
            continue;
        }
        if (storedFingerprint != fingerprint) continue;
        if (++ownFiles > censusFileLimit) throw RedactError("文字進度紀錄過多，無法確認來源版本。");
        std::string bytes = PrivateFiles::read(file, int64_t(recordSizeLimit));
        ownBytes += bytes.size();
        if (ownBytes > censusByteLimit) throw RedactError("文字進度紀錄過大，無法確認來源版本。");
        json envelope = CanonicalJSON::parse(bytes);
        AnalysisCheckpointKey header = decodeHeader(envelope);
        std::string ext = header.sourceExtension();
        static const std::set<std::string> textExtensions = {"txt", "md",  "csv", "tsv",  "log",  "dat",
                                                             "json", "xml", "html", "htm", "yaml", "yml",
                                                             "docx", "xlsx", "pptx", "odt"};
        if (!textExtensions.count(ext)) continue;
        std::string name = file.filename().string();
        bool review = endsWith(name, ".review.json") || extensionOf(file) == "review";
        std::string kind = review ? reviewKind : textKind;
        bool nameFits = name == header.fileStem() + "." + kind + ".json" ||
                        (extensionOf(file) != "json" && endsWith(name, "-" + header.fileStem() + "." + kind));
        if (!nameFits) throw RedactError("文字進度名稱與來源不符，未重新建立工作。");
        int64_t version = jsonfields::requireInt(envelope, "version");
        const json& value = jsonfields::require(envelope, "value");
        if (!review) {
            TextAnalysisProgress progress = TextAnalysisProgress::fromJSON(value);
            bool accepted = (version == 1 || version == 2) && progress.key.matchesIgnoringSource(header) &&
                            progress.batchCount >= 0 && progress.nextBatch >= 0 &&
                            progress.nextBatch <= progress.batchCount;
            if (!accepted) throw RedactError("文字辨識進度與來源不符，未重新建立工作。");
        } else {
            SavedDocumentReview saved = SavedDocumentReview::fromJSON(value);
            bool accepted = version >= 1 && version <= 4 && saved.key.matchesIgnoringSource(header);
            if (!accepted) throw RedactError("審核進度與來源不符，未重新建立工作。");
            census.hasReview = true;
        }
        census.versions.insert(header.extractionVersion);
    }
    return census;
}

void AnalysisProgressStore::requireTextProgress(const std::string& fingerprint) const {
    if (loadTextProgress(fingerprint).hasReview)
        throw RedactError("找到既有文字審核，但缺少完整工作紀錄。請還原本機工作備份；未重新辨識或覆寫人工決定。");
}

}  // namespace velvane::core
