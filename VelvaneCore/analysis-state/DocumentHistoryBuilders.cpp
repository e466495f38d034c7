// The events that analysis, review saves and clearing leave in a document's history.
#include <algorithm>

#include "VelvaneCore/records/PDFAnalysisProgress.h"
#include "VelvaneCore/records/SavedDocumentReview.h"
#include "VelvaneCore/analysis-state/DocumentHistoryStore.h"
#include "VelvaneCore/platform/FileURL.h"

namespace velvane::core {

namespace {

constexpr const char* selectedPagesConfiguration = "selected-pages-v1";

std::string analysisDetail(const PDFAnalysisProgress& progress) {
    if (progress.key().configuration == selectedPagesConfiguration) {
        int64_t unavailable =
            progress.unavailableRegionPages() ? int64_t(progress.unavailableRegionPages()->size()) : 0;
        return "選頁工作已取得 " + std::to_string(progress.nextPage() - unavailable) + " 頁文字辨識結果";
    }
    std::string detail = "已辨識 " + std::to_string(progress.nextPage() - progress.firstPage()) + " 頁";
    if (const auto& pending = progress.pending())
        detail += "；本頁已完成 " + std::to_string(pending->nextBatch) + "／" +
                  std::to_string(pending->batches.size()) + " 個區段";
    return detail;
}

bool nothingChanged(const ReviewAudit& audit, const ReviewAudit& prior, const SavedDocumentReview& review,
                    const SavedDocumentReview& previous) {
    return audit.changedMasks.empty() && audit.removedMaskIDs.empty() && audit.changedIssues.empty() &&
           audit.removedIssueIDs.empty() && review.reviewed == previous.reviewed &&
           review.removedPages == previous.removedPages && audit.groups == prior.groups &&
           audit.allowedOrganizations == prior.allowedOrganizations && audit.decisions == prior.decisions;
}

}  // namespace

void DocumentHistoryStore::record(const std::string& kind, const std::string& detail,
                                  const AnalysisCheckpointKey& key) const {
    append(key, DocumentHistoryEvent(kind, detail, key.source, key.configuration));
}

void DocumentHistoryStore::recordAnalysis(const PDFAnalysisProgress& progress) const {
    record("analysis", analysisDetail(progress), progress.key());
}

void DocumentHistoryStore::recordReview(const SavedDocumentReview& review, const SavedDocumentReview* previous) const {
    ReviewAudit audit(previous, review);
    if (previous) {
        ReviewAudit prior(nullptr, *previous);
        if (nothingChanged(audit, prior, review, *previous)) return;
    }
    int64_t enabledMasks = std::count_if(review.review.masks.begin(), review.review.masks.end(),
                                         [](const Mask& mask) { return mask.enabled; });
    std::string detail = "已確認 " + std::to_string(review.reviewed.size()) + " 頁／區段，移除 " +
                         std::to_string(review.removedPages.size()) + " 頁，" + std::to_string(enabledMasks) +
                         " 處遮蔽";
    DocumentHistoryEvent event("review", detail, review.key.source, review.key.configuration);
    event.audit = std::move(audit);
    append(review.key, event);
}

void DocumentHistoryStore::recordClear(const std::filesystem::path& source, const std::string& fingerprint) const {
    AnalysisCheckpointKey key(source, fingerprint, "", TextExtractionVersion::legacy);
    DocumentHistoryEvent event("clear", "使用者清除接續進度；歷史紀錄保留", fileurl::encode(source), std::nullopt);
    appendClearing(key, event);
}

}  // namespace velvane::core
