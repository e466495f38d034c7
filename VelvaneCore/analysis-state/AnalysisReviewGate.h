#pragma once
// What may happen next with a document: whether a page failure ends the analysis, whether the
// document may be exported, and whether work remains. Pure functions of their inputs.
#include <cstdint>
#include <exception>
#include <optional>
#include <set>
#include <stop_token>
#include <vector>

#include "VelvaneCore/records/AnalysisIssue.h"
#include "VelvaneCore/records/PDFPageArrangement.h"

namespace velvane::core {

struct DocumentJob;
struct SavedDocumentReview;

namespace PageFailurePolicy {
// Returns when the failure of one page or group may become issues and the analysis go on;
// otherwise throws: cancellation, operating-system, file and data errors, and anything that says
// memory ran out ("記憶體不足") end the analysis unchanged.
void rethrowIfFatal(std::exception_ptr error, std::stop_token stop = {});
}  // namespace PageFailurePolicy

namespace AnalysisReviewGate {
// The full export gate: a consistent page record, no pending issue on a kept page, every page
// analysed and every kept page confirmed (unless an unattended export does without the
// confirmation). Throws the first refusal.
void checkExportable(const std::vector<AnalysisIssue>& issues, const std::set<int64_t>& analyzedPages,
                     const std::set<int64_t>& reviewedPages, int64_t pageCount, const std::set<int64_t>& removedPages,
                     bool requireConfirmation = true);
// Throws "還有 N 處辨識問題需人工確認，尚不能匯出。" when any issue is pending.
void pendingIssueMessage(const std::vector<AnalysisIssue>& issues);
// Consistency only (a half-analysed document passes): pages in range, the arrangement made for
// this page count, and at least one page left in the output.
void validatePageRecord(const std::vector<AnalysisIssue>& issues, const std::set<int64_t>& analyzedPages,
                        const std::set<int64_t>& reviewedPages, int64_t pageCount,
                        const std::set<int64_t>& removedPages,
                        const std::optional<PDFPageArrangement>& arrangement = std::nullopt);
// True while the document still needs analysis or issue review; never throws.
bool hasOutstandingWork(const DocumentJob& job, const SavedDocumentReview& review);
}  // namespace AnalysisReviewGate

}  // namespace velvane::core
