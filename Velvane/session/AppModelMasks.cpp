// Mask edits with their undo history, page removal, the selection and bulk tools of the page
// canvas, and saving the review progress after every change that must persist.
#include <algorithm>

#include "Velvane/session/AppModelImpl.h"
#include "VelvaneCore/jobs/DocumentFormats.h"
#include "VelvaneCore/analysis-state/AnalysisReviewGate.h"
#include "VelvaneCore/analysis-state/BulkIssueRedaction.h"
#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/foundation/Geometry.h"
#include "VelvaneCore/images/ImageService.h"
#include "VelvaneCore/page-assembly/PageArrangementStore.h"
#include "VelvaneCore/platform/Unicode.h"
#include "VelvaneCore/review/MaskSelection.h"

namespace velvane::app {

namespace {

bool acceptedRect(const core::Rect& rect) {
    return core::geometry::isValidRect(rect) && rect.width > 0.002 && rect.height > 0.002;
}

}  // namespace

// ---- Tool modes ----

void AppModel::setManual(bool value) {
    publish(manualChanged, manual_, value);
    if (value) publish(areaRemovalChanged, areaRemoval_, false);
}

void AppModel::setAreaRemoval(bool value) {
    publish(areaRemovalChanged, areaRemoval_, value);
    if (value) {
        publish(manualChanged, manual_, false);
        publish(selectedMaskIDChanged, selectedMaskID_, {});
    }
}

// ---- Page removal and history entries ----

bool AppModel::supportsPageRemoval() const {
    if (!analyzed_ || !source_) return false;
    if (core::ImageService::isSupportedImage(*source_)) return false;
    return core::documentformats::lowercasedExtension(*source_) == "pdf";
}

std::optional<core::PDFPageArrangement> AppModel::currentPageArrangement() const {
    if (!source_ || core::documentformats::lowercasedExtension(*source_) != "pdf") return std::nullopt;
    core::PageArrangementStore store(core::AppPaths::resolvedDataRoot());
    return store.load(fingerprint_, pageCount_).plan;
}

void AppModel::setPageRemoved(int64_t pageIndex, bool removed) {
    if (!supportsPageRemoval() || busy_ || uint64_t(pageIndex) >= uint64_t(pageCount_)) return;
    if (bool(removedPages_.count(pageIndex)) == removed) return;
    core::PageRemovalEdit edit{pageIndex, !removed, removed};
    auto entry = core::MaskHistoryEntry::forPageRemoval(edit);
    if (!applyHistoryEntry(entry, true)) return;
    recordHistory(entry);
    publish(manualChanged, manual_, false);
    publish(areaRemovalChanged, areaRemoval_, false);
    publish(selectedMaskIDChanged, selectedMaskID_, {});
    publish(selectedIssueIDChanged, selectedIssueID_, {});
    if (pageIndex == page_) refreshPreview();
    markPagesChanged({pageIndex});
    size_t kept = keptPages().size();
    publish(statusChanged, status_,
            kept > 0 ? "已標記移除 " + std::to_string(removedPages_.size()) + " 頁，保留 " + std::to_string(kept) +
                           " 原頁；匯出時才排除，原檔不變。"
                     : std::string("已標記移除全部原頁；頁面整理內保留的插入頁仍會匯出，原檔不變。"));
}

bool AppModel::applyHistoryEntry(const core::MaskHistoryEntry& entry, bool forward) {
    if (entry.edit && !entry.pageRemoval) {
        core::DocumentReview changed = review_;
        changed.apply(*entry.edit, forward ? core::MaskEdit::Direction::forwards : core::MaskEdit::Direction::backwards);
        setReview(std::move(changed));
        return true;
    }
    if (entry.pageRemoval && !entry.edit && entry.pageRemoval->isValid()) {
        if (!supportsPageRemoval()) {
            setError("只有 PDF 可以復原頁面移除。");
            return false;
        }
        try {
            auto arrangement = currentPageArrangement();
            auto check = [&](int64_t count, const std::set<int64_t>& removed) {
                core::AnalysisReviewGate::validatePageRecord({}, {}, {}, count, removed, arrangement);
            };
            setRemovedPages(entry.pageRemoval->apply(removedPages_, pageCount_, forward, check));
            return true;
        } catch (const std::exception& failure) {
            setError(std::string(failure.what()));
            return false;
        }
    }
    setError("復原紀錄無效，未變更文件。");
    return false;
}

void AppModel::recordHistory(core::MaskHistoryEntry entry) {
    auto undo = undoMasks_;
    auto redo = redoMasks_;
    core::MaskEditHistory::record(std::move(entry), undo, redo);
    publish(undoMasksChanged, undoMasks_, std::move(undo));
    publish(redoMasksChanged, redoMasks_, std::move(redo));
}

void AppModel::markPagesChanged(const std::set<int64_t>& pages) {
    if (pages.empty()) {
        saveReviewProgress(nullptr);
        return;
    }
    auto reviewed = reviewed_;
    for (int64_t p : pages) reviewed.erase(p);
    publish(reviewedChanged, reviewed_, std::move(reviewed));
    setOutput(std::nullopt);
    auto issues = issues_;
    for (auto& issue : issues)
        if (pages.count(issue.page)) issue.resolution = core::AnalysisIssue::Resolution::pending;
    publish(issuesChanged, issues_, std::move(issues));
    saveReviewProgress(nullptr);
    publish(statusChanged, status_,
            "已更新處理規則，請重新確認受影響的 " + std::to_string(pages.size()) + " 頁。");
}

// ---- Mask queries ----

std::vector<core::Mask> AppModel::currentPageMasks() const {
    if (removedPages_.count(page_)) return {};
    auto it = masksByPage_.find(page_);
    return it == masksByPage_.end() ? std::vector<core::Mask>{} : it->second;
}

std::optional<core::Mask> AppModel::selectedMask() const {
    if (!selectedMaskID_) return std::nullopt;
    for (const auto& mask : review_.masks)
        if (mask.id == *selectedMaskID_) return mask;
    return std::nullopt;
}

int64_t AppModel::enabledMaskCount() const {
    int64_t total = 0;
    for (const auto& [pageIndex, count] : enabledByPage_)
        if (!removedPages_.count(pageIndex)) total += count;
    return total;
}

bool AppModel::canUndoMask() const { return analyzed_ && !busy_ && !textBusy_ && !undoMasks_.empty(); }
bool AppModel::canRedoMask() const { return analyzed_ && !busy_ && !textBusy_ && !redoMasks_.empty(); }

std::string AppModel::undoMaskTitle() const {
    return undoMasks_.empty() ? "復原" : "復原「" + undoMasks_.back().title + "」";
}

std::string AppModel::redoMaskTitle() const {
    return redoMasks_.empty() ? "重做" : "重做「" + redoMasks_.back().title + "」";
}

// ---- Selection and single-mask edits ----

void AppModel::stepPage(int64_t delta) {
    if (busy_ || pageCount_ <= 0) return;
    goToPage(std::clamp<int64_t>(page_ + delta, 0, pageCount_ - 1));
}

void AppModel::selectMask(const UUID& id) {
    if (busy_) return;
    const core::Mask* mask = review_.findMask(id);
    if (!mask) return;
    if (mask->page != page_) setPage(mask->page);
    publish(selectedMaskIDChanged, selectedMaskID_, std::optional<UUID>(id));
    publish(selectedIssueIDChanged, selectedIssueID_, {});
}

void AppModel::selectMaskAt(PagePoint point) {
    if (!analyzed_ || busy_ || !previewIsCurrent() || removedPages_.count(page_) || manual_ || areaRemoval_ || !image_)
        return;
    auto hit = core::MaskSelection::maskAt(point.x, point.y, currentPageMasks(), selectedMaskID_, image_->width,
                                           image_->height);
    publish(selectedMaskIDChanged, selectedMaskID_, hit);
    publish(selectedIssueIDChanged, selectedIssueID_, {});
}

bool AppModel::removeSelectedMask() {
    if (!analyzed_ || busy_ || !previewIsCurrent() || manual_ || areaRemoval_ || removedPages_.count(page_))
        return false;
    auto mask = selectedMask();
    if (!mask || mask->page != page_ || !mask->enabled) return false;
    setSelectedMaskEnabled(false);
    return true;
}

void AppModel::setSelectedMaskEnabled(bool enabled) {
    if (!analyzed_ || busy_ || !previewIsCurrent() || removedPages_.count(page_)) return;
    auto mask = selectedMask();
    if (!mask || mask->page != page_) return;
    setMaskEnabled(mask->id, enabled);
    publish(statusChanged, status_,
            enabled ? std::string("已重新遮蔽此處，請重新確認本頁。")
                    : std::string("已取消此處遮蔽並保留操作紀錄，請重新確認本頁。若仍有黑框，請檢查其他重疊的遮蔽。"));
}

void AppModel::setMaskEnabled(const UUID& id, bool enabled) {
    if (busy_) return;
    const core::Mask* mask = review_.findMask(id);
    if (!mask || removedPages_.count(mask->page)) return;
    applyMaskEdit(enabled ? "重新遮蔽" : "取消遮蔽", true,
                  [&](core::DocumentReview& review) { review.setMaskEnabled(id, enabled); });
}

void AppModel::applyMaskEdit(const std::string& title, bool pagesChanged,
                             const std::function<void(core::DocumentReview&)>& edit) {
    core::DocumentReview copy = review_;
    std::optional<core::MaskEdit> change = copy.recordMaskEdit(edit);
    setReview(std::move(copy));
    if (!change) return;
    std::set<int64_t> pages = change->pages;
    recordHistory(core::MaskHistoryEntry::forEdit(title, std::move(*change)));
    if (pagesChanged) markPagesChanged(pages);
}

// ---- Undo and redo ----

bool AppModel::undo() { return canUndoMask() && impl_->stepHistory(*this, false); }
bool AppModel::redo() { return canRedoMask() && impl_->stepHistory(*this, true); }

// Applies the newest entry of one stack and moves it onto the other; both stay as they were
// when the entry cannot be applied.
bool AppModel::Impl::stepHistory(AppModel& m, bool forward) {
    auto from = forward ? m.redoMasks_ : m.undoMasks_;
    auto to = forward ? m.undoMasks_ : m.redoMasks_;
    core::MaskHistoryEntry entry = from.back();
    if (!m.applyHistoryEntry(entry, forward)) return false;
    from.pop_back();
    to.push_back(entry);
    m.publish(m.undoMasksChanged, m.undoMasks_, forward ? std::move(to) : std::move(from));
    m.publish(m.redoMasksChanged, m.redoMasks_, forward ? std::move(from) : std::move(to));
    finishHistoryStep(m, entry, forward ? "已重做" : "已復原");
    return true;
}

void AppModel::Impl::finishHistoryStep(AppModel& model, const core::MaskHistoryEntry& entry, const std::string& verb) {
    model.publish(model.selectedMaskIDChanged, model.selectedMaskID_, {});
    model.publish(model.selectedIssueIDChanged, model.selectedIssueID_, {});
    model.publish(model.manualChanged, model.manual_, false);
    model.publish(model.areaRemovalChanged, model.areaRemoval_, false);
    std::set<int64_t> pages = entry.affectedPages();
    if (!pages.empty()) model.goToPage(*pages.begin());
    if (entry.pageRemoval) model.refreshPreview();
    model.markPagesChanged(pages);
    model.publish(model.statusChanged, model.status_, verb + "「" + entry.title + "」，請重新確認受影響頁面。");
}

// ---- Drawing, area cancelling and bulk tools ----

void AppModel::addManualFrame(const core::Rect& rect) {
    if (!analyzed_ || busy_ || !previewIsCurrent() || removedPages_.count(page_) || areaRemoval_ || !acceptedRect(rect))
        return;
    core::Mask mask;
    mask.id = UUID::random();
    mask.page = page_;
    mask.bounds = rect;
    mask.reason = "手動補框";
    mask.enabled = true;
    mask.padding = 5;
    applyMaskEdit("補框", true, [&](core::DocumentReview& review) { review.add(mask); });
    publish(selectedMaskIDChanged, selectedMaskID_, std::optional<UUID>(mask.id));
}

void AppModel::cancelMasksInside(const core::Rect& rect) {
    if (!analyzed_ || busy_ || !previewIsCurrent() || removedPages_.count(page_) || !areaRemoval_ || !acceptedRect(rect))
        return;
    std::set<UUID> ids = core::MaskSelection::masksInside(currentPageMasks(), rect);
    if (ids.empty()) {
        publish(statusChanged, status_, std::string("選區內沒有完全包含的啟用遮蔽框；請框住整個範圍後再試。"));
        return;
    }
    std::string count = std::to_string(ids.size());
    applyMaskEdit("框選取消 " + count + " 處遮蔽", true,
                  [&](core::DocumentReview& review) { review.setMasksEnabled(ids, false); });
    publish(selectedMaskIDChanged, selectedMaskID_, {});
    publish(statusChanged, status_,
            "已取消選區內 " + count + " 處遮蔽，請重新確認本頁。可按 Ctrl＋Z 復原；只有部分相交的框仍保留。");
}

void AppModel::maskAllCandidates() {
    if (!analyzed_ || busy_) return;
    std::set<int64_t> kept = keptPages();
    applyMaskEdit("遮蔽全部候選", true, [&](core::DocumentReview& review) { review.enableMasks(kept); });
    setSolidPreview(true);
    publish(statusChanged, status_,
            std::string("已啟用所有保留頁面的候選遮蔽（含原先保留的公開機構）；待確認範圍與逐頁審核仍需處理。"));
}

void AppModel::maskAllPendingRanges() {
    if (!analyzed_ || busy_ || pendingIssues().empty()) return;
    core::DocumentReview prepared = review_;
    auto issues = issues_;
    std::set<int64_t> affected = core::BulkIssueRedaction::apply(prepared, issues, removedPages_);
    applyMaskEdit("遮蔽全部待確認範圍", false, [&](core::DocumentReview& review) { review = prepared; });
    publish(issuesChanged, issues_, std::move(issues));
    auto reviewed = reviewed_;
    for (int64_t p : affected) reviewed.erase(p);
    publish(reviewedChanged, reviewed_, std::move(reviewed));
    setOutput(std::nullopt);
    publish(selectedIssueIDChanged, selectedIssueID_, {});
    saveReviewProgress(nullptr);
    setSolidPreview(true);
    publish(statusChanged, status_,
            "已將待確認範圍整區加黑框，影響 " + std::to_string(affected.size()) +
                " 頁；整頁提醒會遮住整頁。可以直接另存，未確認項目會保留供稍後檢查。");
}

// ---- Saving the review progress ----

bool AppModel::saveReviewProgress(const std::shared_ptr<core::DocumentWorkLease>& lease) {
    publish(draftOutputChanged, draftOutput_, {});
    if (!analyzed_ || !checkpointKey_) return false;
    core::AnalysisProgressStore store = lease ? progressStore_.withLease(lease) : progressStore_;
    core::SavedDocumentReview stored;
    try {
        core::SavedDocumentReview record(*checkpointKey_, review_, issues_, reviewed_, removedPages_,
                                         maskHistory(*checkpointKey_), false);
        stored = store.saveReview(record);
    } catch (const std::exception& failure) {
        setError("人工確認進度未能保存：" + std::string(failure.what()));
        return false;
    }
    setReview(stored.review);
    publish(reviewedChanged, reviewed_, stored.reviewed);
    if (job_ && (job_->isSelectedPages() || (job_->assembly && review_.initializationID &&
                                              *review_.initializationID == job_->assembly->id))) {
        publish(canResumeAnalysisChanged, canResumeAnalysis_,
                core::AnalysisReviewGate::hasOutstandingWork(*job_, stored));
    }
    restoreMaskHistory(stored);
    if (stored.maskHistoryWasDiscarded) setError("文件對照已變更，舊復原紀錄已停用；目前處理結果已保存。");
    return true;
}

}  // namespace velvane::app
