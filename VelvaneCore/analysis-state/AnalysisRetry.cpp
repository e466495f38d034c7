#include "VelvaneCore/analysis-state/AnalysisRetry.h"

#include <algorithm>

#include "VelvaneCore/foundation/Geometry.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/analysis-state/DocumentJobStore.h"
#include "VelvaneCore/platform/FileDigest.h"

namespace velvane::core::AnalysisRetry {

namespace fs = std::filesystem;

namespace {

const char* gateMessage = "請先接續未完成分析，再重試失敗內容。";
const char* savedJobMessage = "新工作進度已變動或不完整，請重新開啟文件。";
const char* outOfRangeMessage = "重試結果與待處理範圍不符。";

bool within(const std::set<int64_t>& pages, int64_t count) {
    return std::all_of(pages.begin(), pages.end(), [&](int64_t page) { return page >= 0 && page < count; });
}

bool subset(const std::set<int64_t>& part, const std::set<int64_t>& whole) {
    return std::includes(whole.begin(), whole.end(), part.begin(), part.end());
}

bool isOpenFailure(const AnalysisIssue& issue) {
    return issue.resolution == AnalysisIssue::Resolution::pending &&
           (!issue.kind || *issue.kind == AnalysisIssue::Kind::processingFailure);
}

bool kindsMatch(const AnalysisIssue& listed, const AnalysisIssue& incoming) {
    return listed.kind == incoming.kind ||
           (!listed.kind && incoming.kind == AnalysisIssue::Kind::processingFailure);
}

void checkCancellation(std::stop_token stop) {
    if (stop.stop_requested()) throw OperationCancelled();
}

void checkSource(const DocumentJob& job) {
    const std::optional<fs::path> source = job.key.sourcePath();
    if (!source || FileDigest::sha256(*source) != job.key.fingerprint) throw RedactError("原檔已變動，請重新分析。");
}

bool isBound(const DocumentJob& job, const SavedDocumentReview& review) {
    return job.assembly && review.review.initializationID && *review.review.initializationID == job.assembly->id;
}

void checkGate(const DocumentJob& job, const SavedDocumentReview& review, bool bound) {
    const std::set<int64_t> failures = review.pendingIssuePages();
    std::set<int64_t> all;
    for (int64_t page = 0; page < job.pageCount; ++page) all.insert(page);
    bool open = job.key == review.key && job.pageCount >= 1 && within(job.analyzedPages, job.pageCount) &&
                within(failures, job.pageCount) && subset(review.reviewed, job.analyzedPages) &&
                within(review.removedPages, job.pageCount);
    if (open && !bound && !job.isSelectedPages())
        open = job.analyzedPages == all && subset(failures, job.analyzedPages);
    if (!open) throw RedactError(gateMessage);
}

void checkSavedJob(const DocumentJob& job, const SavedDocumentReview& review, const DocumentJobStore& jobs,
                   const AnalysisProgressStore& store) {
    const RedactError changed(savedJobMessage);
    if (job.isText || job.key.sourceExtension() != "pdf") throw changed;
    const std::optional<DocumentJob> stored = jobs.job(job.key.fingerprint);
    if (!stored || !(stored->key == job.key) || stored->assembly != job.assembly ||
        stored->analyzedPages != job.analyzedPages || stored->pageCount != job.pageCount ||
        !(stored->settings == job.settings) || stored->ns != job.ns)
        throw changed;
    const std::optional<PDFAnalysisProgress> progress = store.loadAnalysisProgress(job);
    if (!progress || progress->nextPage() != job.pageCount || progress->pending()) throw changed;
    for (const AnalysisIssue& issue : progress->issues()) {
        const bool known = std::any_of(review.issues.begin(), review.issues.end(),
                                       [&](const AnalysisIssue& kept) { return kept.id == issue.id; });
        if (!known) throw changed;
    }
    if (job.assembly) job.assembly->validate(job.key.fingerprint, job.pageCount);
}

}  // namespace

SavedDocumentReview merge(const RetryPageResult& result, int64_t page, const SavedDocumentReview& review, bool force) {
    const RedactError mismatch(outOfRangeMessage);
    if (review.removedPages.count(page) || (!force && !review.pendingIssuePages().count(page))) throw mismatch;
    for (const AnalysisIssue& issue : result.issues)
        if (issue.page != page || !geometry::isValidRect(issue.bounds) ||
            issue.resolution != AnalysisIssue::Resolution::pending)
            throw mismatch;
    if (result.regions)
        for (const TextRegion& region : *result.regions)
            if (region.page != page || !geometry::isValidRect(region.bounds)) throw mismatch;

    DocumentReview record = review.review;
    record.mergeRetriedMasks(result.masks, page);

    std::vector<AnalysisIssue> issues = review.issues;
    for (AnalysisIssue& issue : issues)
        if (issue.page == page && isOpenFailure(issue)) issue.resolution = AnalysisIssue::Resolution::reanalyzed;
    for (const AnalysisIssue& incoming : result.issues) {
        auto same = std::find_if(issues.begin(), issues.end(), [&](const AnalysisIssue& listed) {
            return listed.page == incoming.page && listed.bounds == incoming.bounds && listed.text == incoming.text &&
                   listed.reason == incoming.reason && kindsMatch(listed, incoming);
        });
        if (same != issues.end()) {
            if (same->resolution == AnalysisIssue::Resolution::reanalyzed)
                same->resolution = AnalysisIssue::Resolution::pending;
            continue;
        }
        if (std::any_of(issues.begin(), issues.end(), [&](const AnalysisIssue& listed) { return listed.id == incoming.id; }))
            throw RedactError("重試問題識別碼重複。");
        issues.push_back(incoming);
    }

    std::optional<MaskEditHistory> history;
    if (review.maskHistory) {
        const auto& content = review.maskHistory->content;
        if (content.undo.size() + content.redo.size() > MaskEditHistory::entryLimit)
            throw RedactError("復原紀錄超過 200 步上限。");
        history = MaskEditHistory::capture(review.key, record, review.removedPages, content.undo, content.redo);
    }
    std::set<int64_t> reviewed = review.reviewed;
    reviewed.erase(page);
    return SavedDocumentReview(review.key, std::move(record), std::move(issues), std::move(reviewed),
                               review.removedPages, std::move(history), review.maskHistoryWasDiscarded);
}

SavedDocumentReview retryPages(const DocumentJob& job, const SavedDocumentReview& review,
                               const AnalysisProgressStore& store, const std::shared_ptr<DocumentWorkLease>& lease,
                               const std::optional<std::set<int64_t>>& pages, const StageObserver& stageObserver,
                               const PageRunner& runPage, const RetryProgress& progress, std::stop_token stop) {
    const fs::path dataRoot = store.leaseRoot();
    std::shared_ptr<DocumentWorkLease> inUse = lease ? lease : DocumentWorkLease::open(job.key.fingerprint, dataRoot);
    struct Release {
        std::shared_ptr<DocumentWorkLease> inUse, given;
        ~Release() { DocumentWorkLease::closeIfOwned(inUse, given); }
    } release{inUse, lease};
    inUse->commit(job.key.fingerprint, dataRoot, [](const std::shared_ptr<DocumentWorkLease>&) {});
    const AnalysisProgressStore bound = store.withLease(inUse);

    const bool isBoundReview = isBound(job, review);
    checkGate(job, review, isBoundReview);
    const bool defaultStore = standardizedFileURL(store.directory) == standardizedFileURL(AnalysisProgressStore().directory);
    const DocumentJobStore jobs(defaultStore ? std::nullopt : std::optional<fs::path>(dataRoot / "Jobs"), inUse);
    bool textJob = job.isText;
    if (isBoundReview || job.isSelectedPages()) {
        checkSavedJob(job, review, jobs, bound);
        textJob = false;
    }
    checkSource(job);
    bound.checkReviewRevisionUnderLock(review);

    const std::set<int64_t> requested = pages ? *pages : review.pendingIssuePages();
    if (!within(requested, job.pageCount)) throw RedactError("指定辨識頁碼超出文件範圍。");
    std::vector<int64_t> list;
    for (int64_t page : requested)
        if (!review.removedPages.count(page)) list.push_back(page);
    if (list.empty()) return review;

    std::set<int64_t> analysed = job.analyzedPages;
    SavedDocumentReview current = review;
    const int64_t total = int64_t(list.size());
    for (int64_t i = 0; i < total; ++i) {
        const int64_t page = list[size_t(i)];
        checkCancellation(stop);
        checkSource(job);
        if (progress) progress(i, total);
        const RetryPageResult result = runPage(page);
        checkCancellation(stop);
        checkSource(job);
        bound.checkReviewRevisionUnderLock(current);
        if (!analysed.count(page) && !result.regions) throw RedactError("未辨識頁面缺少 OCR 結果，未更新完成狀態。");
        SavedDocumentReview merged = merge(result, page, current, pages.has_value());

        if (!textJob && result.regions) {
            if (std::optional<PDFAnalysisProgress> saved = bound.loadAnalysisProgress(job)) {
                const bool keepEarlier = result.regions->empty() &&
                                         std::any_of(result.issues.begin(), result.issues.end(), isOpenFailure);
                if (!keepEarlier) {
                    saved->applyRetry(page, *result.regions, result.warning);
                    bound.saveAnalysisProgress(*saved);
                }
            }
        }
        if (isBoundReview && !analysed.count(page)) {
            analysed.insert(page);
            DocumentJob updated = job;
            updated.analyzedPages = analysed;
            updated.isText = false;
            jobs.save(updated);
            if (stageObserver) stageObserver("job");
        }
        current = bound.saveReview(merged);
        if (job.isSelectedPages() && !analysed.count(page)) {
            analysed.insert(page);
            DocumentJob updated = job;
            updated.analyzedPages = analysed;
            updated.isText = false;
            updated.assembly.reset();
            jobs.save(updated);
        }
        if (stageObserver) stageObserver("review");
        if (progress) progress(i + 1, total);
    }
    return current;
}

}  // namespace velvane::core::AnalysisRetry
