#include "Velvane/review/rules/ReviewPanelRules.h"

#include <algorithm>
#include <filesystem>

#include "Velvane/review/rules/ReviewListRules.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::app::reviewpanel {

using core::AnalysisIssue;
using core::Mask;
using core::PIIKind;
using core::ReviewGroup;

std::string confirmLabel(const PageProgress& progress) {
    bool removed = progress.removedPages.contains(progress.page);
    if (progress.hasOutput) return "已儲存";
    if (!removed && !progress.analyzedPages.contains(progress.page)) return "本頁尚未辨識";
    bool completes = std::all_of(progress.keptPages.begin(), progress.keptPages.end(), [&](int64_t page) {
        return progress.reviewed.contains(page) || page == progress.page;
    });
    if (completes) return "確認並自動儲存";
    if (removed) return "跳至下一個保留原頁";
    return "確認本頁";
}

bool confirmEnabled(const PageProgress& progress, bool hasPendingIssueOnCurrentPage, bool previewIsCurrent) {
    if (progress.hasOutput || hasPendingIssueOnCurrentPage || !previewIsCurrent) return false;
    return progress.analyzedPages.contains(progress.page) || progress.removedPages.contains(progress.page);
}

std::string groupCountLine(size_t groups, const PageProgress& progress) {
    size_t confirmed = std::count_if(progress.keptPages.begin(), progress.keptPages.end(),
                                     [&](int64_t page) { return progress.reviewed.contains(page); });
    return std::to_string(groups) + " 組 · 已確認 " + std::to_string(confirmed) + "／" +
           std::to_string(progress.keptPages.size()) + " 個保留原頁";
}

std::string maskCountText(int64_t enabledMasksOnKeptPages) {
    return std::to_string(enabledMasksOnKeptPages) + " 處遮蔽";
}

std::string groupName(const ReviewGroup& group) {
    std::string joined = reviewlist::joinedOriginalTexts(group);
    return joined.empty() ? group.canonical : joined;
}

std::string groupCode(const ReviewGroup& group) {
    return group.replacement ? *group.replacement : reviewlist::kindLabel(group);
}

std::string groupSummary(const ReviewGroup& group) {
    int64_t all = static_cast<int64_t>(group.occurrences.size());
    int64_t enabled = group.enabledCount();
    return "共 " + std::to_string(all) + " 處 · " + std::to_string(enabled) + " 遮蔽／" +
           std::to_string(all - enabled) + " 保留";
}

int64_t keptOccurrenceCount(const ReviewGroup& group, const core::PageSet& removedPages) {
    return std::count_if(group.occurrences.begin(), group.occurrences.end(),
                         [&](const Mask& mask) { return !removedPages.contains(mask.page); });
}

bool canMerge(const std::vector<ReviewGroup>& groups) {
    return std::count_if(groups.begin(), groups.end(), [](const ReviewGroup& g) { return g.kind == PIIKind::name; }) >= 2;
}

std::string occurrenceState(const Mask& mask) {
    if (!mask.enabled) return "保留原文";
    return mask.replacement ? *mask.replacement : std::string("黑框遮蔽");
}

bool offersSeparation(const Mask& mask, const ReviewGroup& group) {
    return mask.kind == PIIKind::name && group.occurrences.size() >= 2;
}

std::string issueStatus(const AnalysisIssue& issue, const core::PageSet& removedPages) {
    using Resolution = AnalysisIssue::Resolution;
    if (removedPages.contains(issue.page)) return "已標記移除";
    switch (issue.resolution) {
        case Resolution::pending: return "待確認";
        case Resolution::regionRedacted: return "已整區遮蔽";
        case Resolution::reanalyzed: return "已重新辨識，未人工確認";
        case Resolution::noRedaction:
        case Resolution::manuallyRedacted: break;
    }
    return "已檢查";
}

bool issueIsResolved(const AnalysisIssue& issue) { return issue.resolution != AnalysisIssue::Resolution::pending; }

bool canEnableAllCandidates(const std::vector<Mask>& masks, const core::PageSet& removedPages) {
    return std::any_of(masks.begin(), masks.end(),
                       [&](const Mask& mask) { return !mask.enabled && !removedPages.contains(mask.page); });
}

BatchConfirmation batchConfirmation(int batchAction) {
    if (batchAction == 0)
        return {"啟用全部候選遮蔽？", "啟用全部候選",
                "作用於整份文件的保留頁面，包含目前篩選未顯示及原先指定保留的候選。黃色待確認範圍不會因此消失。"};
    return {"將全部待確認範圍加黑框？", "全部範圍加黑框",
            "將所有保留頁面的黃色待確認範圍完整遮黑；照片或整頁提醒可能遮掉整頁文字。已移除頁面不處理。操作後可以直接匯出；未檢查項目仍會保留。"};
}

std::vector<ExportMenuEntry> exportMenu(const std::optional<std::string>& sourcePath, bool analyzed) {
    std::vector<ExportMenuEntry> entries{
        {ExportItem::draft, "另存待檢查草稿 PDF…", "可在審核完成前試匯出；每頁附上待檢查標記，不會將文件標為已完成。", true}};
    if (!sourcePath) return entries;
    std::string extension = std::filesystem::path(*sourcePath).extension().string();
    if (core::unicode::lowercased(extension) != ".pdf") return entries;
    std::vector<ExportMenuEntry> pdf{
        {ExportItem::word, "另存 Word 文字稿", "將遮蔽後頁面上的文字辨識成可編輯段落。保留頁序，圖片及表格排版請對照 PDF。", analyzed},
        {ExportItem::excel, "另存 Excel 表格", "依目前保留的頁序，每頁建立一張工作表。請對照 PDF 核對辨識出的列與欄。", analyzed},
        {ExportItem::slides, "另存 PowerPoint…", "", analyzed},
        {ExportItem::html, "另存 HTML 網頁", "", analyzed},
        {ExportItem::epub, "另存 EPUB 電子書", "", analyzed},
        {ExportItem::compression, "壓縮遮蔽 PDF…", "", analyzed},
        {ExportItem::pageMarkings, "頁首、頁尾與浮水印…", "", analyzed},
        {ExportItem::numbering, "另存卷證編號副本…", "", analyzed}};
    entries.insert(entries.end(), pdf.begin(), pdf.end());
    return entries;
}

}  // namespace velvane::app::reviewpanel
