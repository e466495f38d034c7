#pragma once
// The review panel's derived texts and enabling rules: the confirm button, the counts, the issue
// and occurrence rows, the batch menu and the export menu.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VelvaneCore/records/AnalysisIssue.h"
#include "VelvaneCore/foundation/Mask.h"
#include "VelvaneCore/records/DocumentReview.h"
#include "VelvaneCore/records/ReviewGroup.h"

namespace velvane::app::reviewpanel {

// The page state the confirm button reads.
struct PageProgress {
    int64_t page = 0;
    core::PageSet removedPages;
    core::PageSet analyzedPages;
    core::PageSet reviewed;
    core::PageSet keptPages;
    bool hasOutput = false;
};

// First rule that applies: "已儲存", "本頁尚未辨識", "確認並自動儲存", "跳至下一個保留原頁", "確認本頁".
std::string confirmLabel(const PageProgress& progress);
bool confirmEnabled(const PageProgress& progress, bool hasPendingIssueOnCurrentPage, bool previewIsCurrent);

// "G 組 · 已確認 C／K 個保留原頁".
std::string groupCountLine(size_t groups, const PageProgress& progress);
std::string maskCountText(int64_t enabledMasksOnKeptPages);  // "N 處遮蔽"

// Group rows.
std::string groupName(const core::ReviewGroup& group);
std::string groupCode(const core::ReviewGroup& group);
std::string groupSummary(const core::ReviewGroup& group);
int64_t keptOccurrenceCount(const core::ReviewGroup& group, const core::PageSet& removedPages);
// "合併為同一人…" needs two person groups.
bool canMerge(const std::vector<core::ReviewGroup>& groups);
// Occurrence rows.
std::string occurrenceState(const core::Mask& mask);
bool offersSeparation(const core::Mask& mask, const core::ReviewGroup& group);

// Issue rows.
std::string issueStatus(const core::AnalysisIssue& issue, const core::PageSet& removedPages);
bool issueIsResolved(const core::AnalysisIssue& issue);

// Batch menu: "啟用全部候選遮蔽" needs a disabled mask on a kept page.
bool canEnableAllCandidates(const std::vector<core::Mask>& masks, const core::PageSet& removedPages);
struct BatchConfirmation {
    std::string title;
    std::string button;
    std::string message;
};
BatchConfirmation batchConfirmation(int batchAction);

// Export menu "其他輸出".
enum class ExportItem { draft, word, excel, slides, html, epub, compression, pageMarkings, numbering };
struct ExportMenuEntry {
    ExportItem item;
    std::string label;
    std::string tooltip;
    bool enabled = true;
};
// The draft item always; the eight PDF items only for a source whose extension is "pdf" in any
// case, enabled once the analysis is complete.
std::vector<ExportMenuEntry> exportMenu(const std::optional<std::string>& sourcePath, bool analyzed);

}  // namespace velvane::app::reviewpanel
