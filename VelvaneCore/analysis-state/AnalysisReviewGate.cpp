#include "VelvaneCore/analysis-state/AnalysisReviewGate.h"

#include <algorithm>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>

#include "VelvaneCore/records/SavedDocumentReview.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/records/DocumentJob.h"
#include "VelvaneCore/platform/JSONFields.h"

namespace velvane::core {

namespace {

bool inRange(int64_t page, int64_t pageCount) { return page >= 0 && page < pageCount; }

bool allInRange(const std::set<int64_t>& pages, int64_t pageCount) {
    return std::all_of(pages.begin(), pages.end(), [&](int64_t page) { return inRange(page, pageCount); });
}

bool issuesInRange(const std::vector<AnalysisIssue>& issues, int64_t pageCount) {
    return std::all_of(issues.begin(), issues.end(),
                       [&](const AnalysisIssue& issue) { return inRange(issue.page, pageCount); });
}

}  // namespace

namespace PageFailurePolicy {

void rethrowIfFatal(std::exception_ptr error, std::stop_token stop) {
    if (stop.stop_requested()) throw OperationCancelled();
    if (!error) return;
    try {
        std::rethrow_exception(error);
    } catch (const OperationCancelled&) {
        throw;
    } catch (const std::system_error&) {  // operating-system and file errors
        throw;
    } catch (const JSONFieldError&) {  // data that cannot be decoded
        throw;
    } catch (const nlohmann::json::exception&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& other) {
        if (std::string(other.what()).find("記憶體不足") != std::string::npos) throw;
    } catch (...) {
        throw;
    }
}

}  // namespace PageFailurePolicy

namespace AnalysisReviewGate {

void pendingIssueMessage(const std::vector<AnalysisIssue>& issues) {
    auto pending = std::count_if(issues.begin(), issues.end(), [](const AnalysisIssue& issue) {
        return issue.resolution == AnalysisIssue::Resolution::pending;
    });
    if (pending > 0) throw RedactError("還有 " + std::to_string(pending) + " 處辨識問題需人工確認，尚不能匯出。");
}

void checkExportable(const std::vector<AnalysisIssue>& issues, const std::set<int64_t>& analyzedPages,
                     const std::set<int64_t>& reviewedPages, int64_t pageCount, const std::set<int64_t>& removedPages,
                     bool requireConfirmation) {
    if (pageCount < 1) throw RedactError("文件沒有頁面。");
    const char* pageMessage = "移除頁碼無效，或沒有保留任何頁面。";
    if (!allInRange(removedPages, pageCount) || !allInRange(reviewedPages, pageCount) ||
        int64_t(removedPages.size()) >= pageCount)
        throw RedactError(pageMessage);
    if (!issuesInRange(issues, pageCount)) throw RedactError(pageMessage);
    std::vector<AnalysisIssue> kept;
    for (const auto& issue : issues)
        if (!removedPages.count(issue.page)) kept.push_back(issue);
    pendingIssueMessage(kept);
    bool complete = int64_t(analyzedPages.size()) == pageCount && allInRange(analyzedPages, pageCount);
    for (int64_t page = 0; complete && page < pageCount; ++page)
        if (requireConfirmation && !removedPages.count(page) && !reviewedPages.count(page)) complete = false;
    if (!complete) throw RedactError("請完成整份文件的分析，並確認所有保留頁面，再匯出。");
}

void validatePageRecord(const std::vector<AnalysisIssue>& issues, const std::set<int64_t>& analyzedPages,
                        const std::set<int64_t>& reviewedPages, int64_t pageCount,
                        const std::set<int64_t>& removedPages, const std::optional<PDFPageArrangement>& arrangement) {
    if (pageCount < 1) throw RedactError("文件沒有頁面。");
    if (!allInRange(analyzedPages, pageCount) || !allInRange(reviewedPages, pageCount) ||
        !allInRange(removedPages, pageCount) || !issuesInRange(issues, pageCount))
        throw RedactError("處理紀錄的頁碼無效。");
    if (arrangement) {
        arrangement->validate();
        if (arrangement->pageCount != pageCount) throw RedactError("頁面安排與原頁數不符。");
        for (const auto& item : arrangement->pages) {
            bool removedOriginal = item.sourcePage >= 0 && removedPages.count(item.sourcePage);
            bool removedPaste = item.copied && item.copied->removed;
            if (!removedOriginal && !removedPaste) return;
        }
        throw RedactError("沒有保留任何頁面。");
    }
    if (int64_t(removedPages.size()) >= pageCount) throw RedactError("沒有保留任何頁面。");
}

bool hasOutstandingWork(const DocumentJob& job, const SavedDocumentReview& review) {
    int64_t pageCount = job.pageCount;
    if (pageCount < 1) return true;
    if (!(job.key == review.key)) return true;
    if (!allInRange(job.analyzedPages, pageCount)) return true;
    if (!allInRange(review.removedPages, pageCount)) return true;
    for (int64_t page = 0; page < pageCount; ++page)
        if (!review.removedPages.count(page) && !job.analyzedPages.count(page)) return true;
    return !review.pendingIssuePages().empty();
}

}  // namespace AnalysisReviewGate

}  // namespace velvane::core
