#include "VelvaneCore/jobs/NewDocumentJournalValidation.h"

#include <sys/stat.h>

#include <cmath>
#include <set>
#include <unordered_set>

#include "VelvaneCore/records/PDFAnalysisProgress.h"
#include "VelvaneCore/records/SavedDocumentReview.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/records/DocumentFileKey.h"
#include "VelvaneCore/jobs/DocumentOutline.h"
#include "VelvaneCore/foundation/StoreRootCheck.h"
#include "VelvaneCore/platform/FileURL.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core::initialization {

namespace fs = std::filesystem;

namespace {

const InitializationWrite* findWrite(const Intent& intent, const std::string& path) {
    for (const InitializationWrite& write : intent.files) {
        if (write.path == path) return &write;
    }
    return nullptr;
}

// The `after` bytes of the write at a path; a missing one fails the journal.
const std::string& recordAt(const Intent& intent, const std::string& path) {
    const InitializationWrite* write = findWrite(intent, path);
    if (!write || !write->after) throw RedactError("新工作紀錄缺漏。");
    return *write->after;
}

bool keyMatches(const AnalysisCheckpointKey& key, const DocumentJob& job) {
    return key.fingerprint == job.key.fingerprint && key.configuration == job.key.configuration &&
           key.extractionVersion == job.key.extractionVersion;
}

bool isSubset(const std::set<int64_t>& pages, const std::set<int64_t>& of) {
    for (int64_t page : pages) {
        if (!of.count(page)) return false;
    }
    return true;
}

bool allWithin(const std::set<int64_t>& pages, int64_t count) {
    return pages.empty() || (*pages.begin() >= 0 && *pages.rbegin() < count);
}

bool boundsInsideUnitSquare(const Rect& r) {
    if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.width) || !std::isfinite(r.height))
        return false;
    if (r.width <= 0 || r.height <= 0) return false;
    return r.x >= 0 && r.y >= 0 && r.x + r.width <= 1 && r.y + r.height <= 1;
}

bool hasPDFExtension(const std::string& sourceURL) {
    std::optional<fs::path> path = fileurl::decode(sourceURL);
    if (!sourceURL.starts_with("file://") || !path) return false;
    return unicode::lowercased(path->extension().string()) == ".pdf";
}

// Decodes one record's JSON, turning a parse failure into the decoder's error.
nlohmann::json decodeRecord(const std::string& bytes) { return parseJournal(bytes); }

void checkShape(const Intent& intent) {
    const RedactError invalid("新工作交易格式無效。");
    const DocumentJob& job = intent.job;
    if (intent.version != 1) throw invalid;
    if (!digest::isSHA256HexDigest(job.key.fingerprint)) throw invalid;
    if (job.isText) throw invalid;
    if (job.pageCount < 1 || job.pageCount > 20000) throw invalid;
    if (!hasPDFExtension(job.key.source)) throw invalid;
    if (!allWithin(job.analyzedPages, job.pageCount)) throw invalid;
    if (!job.assembly) throw invalid;
}

void checkFileSet(const Intent& intent) {
    const DocumentJob& job = intent.job;
    const std::string& f = job.key.fingerprint;
    const std::string& c = job.key.configuration;
    const std::set<std::string> expected = {jobPath(f),           analysisPath(f, c),
                                            reviewPath(f, c),     outlinePath(f),
                                            historyRecordPath(f), historyEventPath(f, intent.id),
                                            catalogPath};
    const RedactError foreign("新工作交易含有無關檔案。");
    if (intent.files.size() != expected.size()) throw foreign;
    std::set<std::string> paths;
    for (const InitializationWrite& write : intent.files) paths.insert(write.path);
    if (paths != expected) throw foreign;
    for (const InitializationWrite& write : intent.files) {
        if (write.path == catalogPath) continue;
        if (write.before || !write.after) throw foreign;
    }
    for (const InitializationWrite& write : intent.files) {
        int64_t limit = recordSizeLimit(write.path);
        bool tooLarge = (write.before && static_cast<int64_t>(write.before->size()) > limit) ||
                        (write.after && static_cast<int64_t>(write.after->size()) > limit);
        if (tooLarge) throw RedactError("新工作紀錄超過讀取上限。");
    }
}

void checkJob(const Intent& intent) {
    const RedactError mismatch("工作與交易識別不符。");
    DocumentJob stored;
    try {
        stored = DocumentJob::fromJSON(decodeRecord(recordAt(intent, jobPath(intent.job.key.fingerprint))));
    } catch (const RedactError& error) {
        if (error.description() == "新工作紀錄缺漏。") throw;
        throw mismatch;
    } catch (const std::exception&) {
        throw mismatch;
    }
    if (!(stored == intent.job) || stored.key.source != intent.job.key.source) throw mismatch;
}

SavedDocumentReview checkReview(const Intent& intent) {
    const DocumentJob& job = intent.job;
    const std::string& bytes = recordAt(intent, reviewPath(job.key.fingerprint, job.key.configuration));
    nlohmann::json envelope = decodeRecord(bytes);
    const RedactError mismatch("新工作人工決定不符。");
    if (!envelope.is_object()) throw mismatch;
    int64_t version = jsonfields::requireInt(envelope, "version");
    AnalysisCheckpointKey envelopeKey = AnalysisCheckpointKey::fromJSON(jsonfields::require(envelope, "key"));
    SavedDocumentReview saved = SavedDocumentReview::fromJSON(jsonfields::require(envelope, "value"));
    if (version != 4 || !keyMatches(envelopeKey, job) || !keyMatches(saved.key, job)) throw mismatch;
    const DocumentReview& review = saved.review;
    if (!review.initializationID || *review.initializationID != job.assembly->id) throw mismatch;
    if (!review.storageToken || saved.maskHistory) throw mismatch;
    for (const Mask& mask : review.masks) {
        if (mask.page < 0 || mask.page >= job.pageCount || !boundsInsideUnitSquare(mask.bounds)) throw mismatch;
    }
    if (!isSubset(saved.reviewed, job.analyzedPages)) throw mismatch;
    if (!allWithin(saved.removedPages, job.pageCount)) throw mismatch;
    return saved;
}

void checkReceipt(const Intent& intent, const SavedDocumentReview& saved) {
    if (!intent.archive) return;
    const ExportArchiveRecord& receipt = *intent.archive;
    receipt.validate();
    const RedactError mismatch("新工作歸檔收據與輸出不符。");
    std::optional<fs::path> output = fileurl::decode(intent.job.key.source);
    if (receipt.kind != "original" || receipt.reviewStatus != "notApplicable" || receipt.proof) throw mismatch;
    if (!output || receipt.output != output->string()) throw mismatch;
    if (receipt.outputHash != intent.job.key.fingerprint) throw mismatch;
    std::optional<std::string> caseID;
    if (saved.review.projectID) caseID = saved.review.projectID->lowercaseString();
    if (receipt.projectID != caseID) throw mismatch;
}

void checkProgress(const Intent& intent) {
    const DocumentJob& job = intent.job;
    const std::string& bytes = recordAt(intent, analysisPath(job.key.fingerprint, job.key.configuration));
    nlohmann::json envelope = decodeRecord(bytes);
    const RedactError mismatch("新工作辨識進度不符。");
    if (!envelope.is_object()) throw mismatch;
    int64_t version = jsonfields::requireInt(envelope, "version");
    AnalysisCheckpointKey envelopeKey = AnalysisCheckpointKey::fromJSON(jsonfields::require(envelope, "key"));
    PDFAnalysisProgress progress = PDFAnalysisProgress::fromJSON(jsonfields::require(envelope, "value"));
    if (version != 2 || !keyMatches(envelopeKey, job) || !keyMatches(progress.key(), job)) throw mismatch;
    if (progress.pending() || progress.firstPage() != 0 || progress.nextPage() > job.pageCount) throw mismatch;
    std::set<int64_t> unavailable = progress.unavailableRegionPages().value_or(std::set<int64_t>{});
    const RedactError gaps("新工作 OCR 缺漏紀錄不符。");
    if (!allWithin(unavailable, progress.nextPage())) throw gaps;
    for (const TextRegion& region : progress.regions()) {
        if (unavailable.count(region.page)) throw gaps;
    }
}

void checkOutline(const Intent& intent) {
    const DocumentJob& job = intent.job;
    DocumentOutline outline = DocumentOutline::fromJSON(decodeRecord(recordAt(intent, outlinePath(job.key.fingerprint))));
    outline.validate();
    if (outline.fingerprint != job.key.fingerprint || outline.pageCount != job.pageCount || outline.revision != 1)
        throw RedactError("新工作目錄不符。");
}

fs::path resolvedFolder(const fs::path& folder) {
    fs::path standard = storeroot::standardized(folder);
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(standard, ec);
    return ec ? standard : storeroot::standardized(resolved);
}

}  // namespace

void validateIntent(const Intent& intent) {
    checkShape(intent);
    intent.job.assembly->validate(intent.job.key.fingerprint, intent.job.pageCount);
    checkFileSet(intent);
    checkJob(intent);
    SavedDocumentReview saved = checkReview(intent);
    checkReceipt(intent, saved);
    checkProgress(intent);
    checkOutline(intent);
}

void validateGroup(const GroupIntent& group) {
    const RedactError invalid("拆分工作交易格式無效。");
    if (group.version != 2 || group.parts.empty() || group.parts.size() > 2) throw invalid;
    std::optional<fs::path> folder = group.folderPath();
    if (!group.folder.starts_with("file://") || !folder || storeroot::standardized(*folder) == "/") throw invalid;
    std::set<UUID> ids;
    std::set<std::string> fingerprints;
    std::set<std::string> names;
    for (const Intent& part : group.parts) {
        std::optional<fs::path> source = fileurl::decode(part.job.key.source);
        std::string name = source ? unicode::lowercased(source->filename().string()) : "";
        if (!ids.insert(part.id).second || !fingerprints.insert(part.job.key.fingerprint).second ||
            !names.insert(name).second)
            throw invalid;
    }
    std::set<std::string> receipts;
    for (const Intent& part : group.parts) {
        if (part.archive && !receipts.insert(part.archive->id).second) throw RedactError("拆分工作歸檔識別碼重複。");
    }
    fs::path standardFolder = storeroot::standardized(*folder);
    fs::path groupFolder = resolvedFolder(standardFolder);
    storeroot::validate(standardFolder, groupFolder);

    const InitializationWrite* firstCatalog = findWrite(group.parts.front(), catalogPath);
    for (const Intent& part : group.parts) {
        validateIntent(part);
        std::optional<fs::path> source = fileurl::decode(part.job.key.source);
        const RedactError outside("拆分工作不在指定資料夾內。");
        if (!source) throw outside;
        fs::path standardSource = storeroot::standardized(*source);
        if (resolvedFolder(standardSource.parent_path()) != groupFolder) throw outside;
        struct stat info{};
        if (::lstat(standardSource.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) throw outside;
        const InitializationWrite* catalog = findWrite(part, catalogPath);
        if (!catalog || !firstCatalog || catalog->before != firstCatalog->before || catalog->after != firstCatalog->after)
            throw RedactError("拆分工作的案件目錄不一致。");
    }
}

}  // namespace velvane::core::initialization
