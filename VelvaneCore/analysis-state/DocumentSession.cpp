#include "VelvaneCore/analysis-state/DocumentSession.h"

#include <algorithm>

#include "VelvaneCore/analysis-state/AnalysisProgressStore.h"
#include "VelvaneCore/analysis-state/DocumentHistoryStore.h"
#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/foundation/Geometry.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/analysis-state/DocumentJobStore.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core {

namespace fs = std::filesystem;

namespace {

std::string lowercasedExtension(const fs::path& path) {
    std::string ext = path.extension().string();
    return unicode::lowercased(ext.empty() ? ext : ext.substr(1));
}

bool isAssembled(const DocumentJob& job) {
    return job.key.configuration.rfind(DocumentJob::assembledConfigurationPrefix, 0) == 0;
}

bool onDocumentPage(int64_t page, int64_t pageCount) { return page >= 0 && page < pageCount; }

void checkSavedReview(const DocumentJob& job, const SavedDocumentReview& saved, const fs::path& source) {
    const char* mismatch = "人工檢查進度不符。";
    for (int64_t page : saved.reviewed)
        if (!job.analyzedPages.count(page)) throw RedactError(mismatch);
    for (int64_t page : saved.removedPages)
        if (!onDocumentPage(page, job.pageCount)) throw RedactError(mismatch);
    if (int64_t(saved.removedPages.size()) == job.pageCount && (job.isText || lowercasedExtension(source) != "pdf"))
        throw RedactError(mismatch);
    for (const auto& mask : saved.review.masks)
        if (!onDocumentPage(mask.page, job.pageCount) || !geometry::isValidRect(mask.bounds))
            throw RedactError(mismatch);
    for (const auto& issue : saved.issues)
        if (!onDocumentPage(issue.page, job.pageCount) || !geometry::isValidRect(issue.bounds))
            throw RedactError(mismatch);
}

void checkCompleteness(const DocumentJob& job, const SavedDocumentReview& saved,
                       const std::optional<PDFAnalysisProgress>& progress) {
    bool fullyAnalyzed = job.isFullyAnalyzed();
    if (job.isText) return;
    if (!fullyAnalyzed && !job.isSelectedPages() && !saved.review.initializationID) return;
    bool agrees = progress && progress->nextPage() == job.pageCount && !progress->pending();
    if (agrees)
        for (const auto& issue : progress->issues())
            agrees = agrees && std::any_of(saved.issues.begin(), saved.issues.end(),
                                           [&](const AnalysisIssue& own) { return own.id == issue.id; });
    if (!agrees) throw RedactError("完整分析紀錄不符，無法直接接續檢查。");
}

std::optional<DocumentSession> openWithLease(const fs::path& source, const std::shared_ptr<DocumentWorkLease>& lease) {
    DocumentJobStore jobs(std::nullopt, lease);
    std::optional<DocumentJob> job = jobs.jobFor(source);
    if (!job) return std::nullopt;
    AnalysisProgressStore store(std::nullopt, std::nullopt, lease);
    std::optional<SavedDocumentReview> saved = store.loadSavedReview(*job);
    std::optional<PDFAnalysisProgress> progress;
    if (!job->isText) progress = store.loadAnalysisProgress(*job);

    if (job->pageCount <= 0 ||
        std::any_of(job->analyzedPages.begin(), job->analyzedPages.end(),
                    [&](int64_t page) { return !onDocumentPage(page, job->pageCount); }))
        throw RedactError("保存的頁碼不符。");
    if (isAssembled(*job) &&
        !(job->assembly && saved && saved->review.initializationID && *saved->review.initializationID == job->assembly->id))
        throw RedactError("新工作的人工決定紀錄遺失或不符，請保留現有工作並檢查，未重新辨識。");
    if (job->isSelectedPages() && (job->assembly || lowercasedExtension(source) != "pdf" || !saved))
        throw RedactError("選頁工作的人工紀錄遺失，請先檢查本機進度。");
    if (saved) {
        checkSavedReview(*job, *saved, source);
        if (saved->review.initializationID) {
            if (!job->assembly || job->assembly->id != *saved->review.initializationID)
                throw RedactError("新工作與人工決定的來源識別不符。");
            job->assembly->validate(job->key.fingerprint, job->pageCount);
        }
        checkCompleteness(*job, *saved, progress);
    }
    DocumentHistoryStore(AppPaths::dataRoot() / "History").recordResume(*job);
    return DocumentSession{*job, std::move(saved), std::move(progress)};
}

}  // namespace

std::optional<DocumentSession> DocumentSession::open(const fs::path& source,
                                                     const std::shared_ptr<DocumentWorkLease>& lease) {
    std::shared_ptr<DocumentWorkLease> inUse = lease;
    if (!inUse) inUse = DocumentWorkLease::open(FileDigest::sha256(source), AppPaths::dataRoot());
    struct Closer {
        std::shared_ptr<DocumentWorkLease> own;
        ~Closer() {
            if (own) own->close();
        }
    } closer{lease ? nullptr : inUse};
    return openWithLease(source, inUse);
}

bool DocumentSession::canReuseSavedReview() const {
    if (!saved) return false;
    if (job.isFullyAnalyzed() || job.isSelectedPages()) return true;
    return job.assembly && saved->review.initializationID && *saved->review.initializationID == job.assembly->id;
}

}  // namespace velvane::core
