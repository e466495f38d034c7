#include "VelvaneCore/export/SearchableDocumentRecords.h"

#include <system_error>

#include "VelvaneCore/analysis-state/AnalysisProgressStore.h"
#include "VelvaneCore/analysis-state/AnalysisReviewGate.h"
#include "VelvaneCore/analysis-state/ReviewConflict.h"
#include "VelvaneCore/export/DocumentExportProof.h"
#include "VelvaneCore/analysis-state/DocumentHistoryStore.h"
#include "VelvaneCore/export-records/ExportArchiver.h"
#include "VelvaneCore/export/OutputArchiveRecord.h"
#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/analysis-state/DocumentJobStore.h"
#include "VelvaneCore/output/RedactedPageArrangement.h"
#include "VelvaneCore/page-assembly/CopiedPageResolver.h"
#include "VelvaneCore/page-assembly/PageArrangementStore.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/FileURL.h"

namespace velvane::core {

namespace fs = std::filesystem;

namespace {

void resolvePastedPages(const PDFPageArrangement& plan, const fs::path& root) {
    CopiedPageResolver(plan, PageTransferStore(root)).resolve();
}

}  // namespace

SearchablePlanRecords::Snapshot SearchableDocumentRecords::load(const fs::path& source, const std::string& fingerprint,
                                                                int64_t pdfPageCount,
                                                                const std::shared_ptr<DocumentWorkLease>& lease) {
    root_ = AppPaths::resolvedDataRoot();
    source_ = source;
    std::optional<DocumentJob> job = DocumentJobStore().withLease(lease).jobFor(source);
    if (!job || job->isText || job->key.fingerprint != fingerprint || job->pageCount != pdfPageCount)
        throw RedactError(missingMessage);
    AnalysisProgressStore progress = AnalysisProgressStore().withLease(lease);
    std::optional<SavedDocumentReview> stored = progress.loadSavedReview(*job);
    if (!stored) throw RedactError(missingMessage);
    SavedDocumentReview saved = *stored;
    if (stored->review.projectID)
        saved = ProjectStore().update(
            [&](ProjectStore::Catalog& catalog) { return ProjectStore::syncMaskHistory(catalog.projects, *stored); });
    if (!(saved.key == job->key)) throw RedactError(mismatchMessage);
    for (const auto& group : saved.review.groups())
        if (auto binding = saved.review.binding(group.id); binding && binding->needsConfirmation)
            throw RedactError(mismatchMessage);

    PageArrangementStore store(root_);
    PageArrangementState state = store.load(fingerprint, pdfPageCount);
    AnalysisReviewGate::validatePageRecord(saved.issues, job->analyzedPages, saved.reviewed, pdfPageCount,
                                           saved.removedPages, state.plan);
    resolvePastedPages(state.plan, root_);

    Snapshot snapshot;
    for (int64_t page = 0; page < pdfPageCount; ++page)
        if (!saved.removedPages.count(page) && !saved.reviewed.count(page)) ++snapshot.unreviewedPages;
    for (const auto& issue : saved.issues)
        if (issue.resolution == AnalysisIssue::Resolution::pending && !saved.removedPages.count(issue.page))
            ++snapshot.pendingIssues;
    for (const auto& item : state.plan.pages) {
        if (item.copied && item.copied->removed) continue;
        if (item.sourcePage >= 0 && saved.removedPages.count(item.sourcePage)) continue;
        ++snapshot.pageCount;
        if (!item.copied) continue;
        if (!item.copied->reviewed) ++snapshot.unreviewedPages;
        for (const auto& issue : item.copied->issues)
            if (issue.resolution == "pending") ++snapshot.pendingIssues;
    }
    snapshot.masks = saved.review.masks;
    snapshot.removedPages = saved.removedPages;
    snapshot.arrangement = RedactedPageArrangement::factory(store);
    job_ = std::move(job);
    saved_ = std::move(saved);
    arrangement_ = std::move(state);
    return snapshot;
}

void SearchableDocumentRecords::validate(const std::shared_ptr<DocumentWorkLease>& lease) {
    if (!job_ || !saved_) return;
    std::optional<DocumentJob> job = DocumentJobStore().withLease(lease).jobFor(source_);
    if (!job || !(job->key == job_->key) || job->pageCount != job_->pageCount) throw ReviewConflict();
    AnalysisProgressStore progress = AnalysisProgressStore().withLease(lease);
    progress.lockReview(saved_->key, [&] { progress.checkReviewRevision(*saved_); });
    if (arrangement_) resolvePastedPages(arrangement_->plan, root_);
    if (PageArrangementStore(root_).load(job_->key.fingerprint, job->pageCount) != arrangement_)
        throw RedactError(arrangementChangedMessage);
}

std::string SearchableDocumentRecords::proof() {
    return DocumentExportProof::signature(*job_, *saved_, PageArrangementStore(root_));
}

void SearchableDocumentRecords::recordOutput(const fs::path& output, const std::string& expected) {
    const std::optional<UUID>& caseID = saved_->review.projectID;
    ProjectStore projects;
    std::optional<ProjectDocument> previous;
    if (caseID) {
        projects.verifyReviewForExport(*saved_);
        std::string outputHash = FileDigest::sha256(output);
        std::string current = proof();
        if (current != expected) throw RedactError("頁面安排或人工決定已變更，請重新匯出最新副本。");
        previous = projects.recordOutput(*caseID, job_->key.fingerprint, fileurl::encode(output), outputHash, current);
    }
    try {
        DocumentHistoryStore().recordExport(*job_, fileurl::encode(output));
    } catch (...) {
        // The output is removed after this failure: the case must not keep naming it.
        if (previous) projects.restoreOutput(*caseID, *previous);
        throw;
    }
}

SearchableArchiveReceipt SearchableDocumentRecords::archiveReceipt(
    std::shared_ptr<const SearchableDocumentRecords> records, const fs::path& source, const std::string& fingerprint) {
    return [records, source, fingerprint](const fs::path& output, const std::optional<std::string>& proof) {
        fs::path root = AppPaths::resolvedDataRoot();
        ExportArchiveCompletion completion = ExportArchiver(root).archive(true, [&] {
            const bool redacted = records && records->job_ && records->saved_;
            std::string status = "notApplicable";
            if (redacted)
                status = ExportArchiver::reviewStatus(*records->job_, *records->saved_,
                                                      records->arrangement_
                                                          ? std::optional<PDFPageArrangement>(records->arrangement_->plan)
                                                          : std::nullopt);
            return outputArchiveRecord(source, fingerprint, ProjectStore().project(fingerprint), output, redacted ? "searchable" : "original", status,
                                       redacted ? proof : std::nullopt);
        });
        return completion.toJSON();
    };
}

}  // namespace velvane::core
