// The review panel's decisions (public organisations, persons, issues, page confirmation), the
// de-identified copy and clearing a document's records.
#include <algorithm>

#include "Velvane/session/AppModelImpl.h"
#include "VelvaneCore/analysis-state/AnalysisReviewGate.h"
#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/foundation/FriendlyProgress.h"
#include "VelvaneCore/foundation/Geometry.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/review/AllowedOrganizationList.h"

namespace velvane::app {

namespace fs = std::filesystem;

namespace {

const char* formatLabel(core::PDFTranscriptFormat format) {
    switch (format) {
        case core::PDFTranscriptFormat::word: return "Word 文字稿";
        case core::PDFTranscriptFormat::excel: return "Excel 表格";
        case core::PDFTranscriptFormat::slidePages: return "PowerPoint 原版面";
        case core::PDFTranscriptFormat::slideText: return "PowerPoint 可編輯文字";
        case core::PDFTranscriptFormat::html: return "HTML 網頁";
        case core::PDFTranscriptFormat::epub: return "EPUB 電子書";
    }
    return "";
}

}  // namespace

// Digits grouped by threes with commas, as Traditional Chinese (Taiwan) writes them.
std::string groupedDecimal(uintmax_t value) {
    std::string digits = std::to_string(value);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::optional<std::set<std::string>> parsePublicOrganizations(const std::string& text) {
    // Every Unicode line break splits, canonically equal names count once (the review's own rules).
    try {
        return core::allowedorganizations::parse(text);
    } catch (const core::RedactError&) {
        return std::nullopt;
    }
}

// ---- Organisations and persons ----

void AppModel::setPublicOrganizations(const std::string& text) {
    if (busy_) return;
    auto names = parsePublicOrganizations(text);
    if (!names) {
        setError("保留名單最多 1,000 項，每項完整名稱最多 200 字。");
        return;
    }
    publish(undoMasksChanged, undoMasks_, {});
    publish(redoMasksChanged, redoMasks_, {});
    publish(publicOrganizationsChanged, publicOrganizations_, *names);
    core::DocumentReview copy = review_;
    core::PageSet pages = copy.setAllowedOrganizations(*names);
    setReview(std::move(copy));
    markPagesChanged(pages);
}

void AppModel::mergeGroup(const core::ReviewGroup& group, const UUID& into) {
    if (busy_) return;
    publish(undoMasksChanged, undoMasks_, {});
    publish(redoMasksChanged, redoMasks_, {});
    core::DocumentReview copy = review_;
    core::PageSet pages = copy.mergePerson(group.id, into);
    setReview(std::move(copy));
    markPagesChanged(pages);
}

void AppModel::separateMask(const UUID& mask) {
    if (busy_) return;
    publish(undoMasksChanged, undoMasks_, {});
    publish(redoMasksChanged, redoMasks_, {});
    core::DocumentReview copy = review_;
    core::PageSet pages = copy.splitOccurrence(mask);
    setReview(std::move(copy));
    markPagesChanged(pages);
    selectMask(mask);
}

// ---- Issues and page confirmation ----

void AppModel::selectIssue(const UUID& id) {
    if (busy_) return;
    auto it = std::find_if(issues_.begin(), issues_.end(), [&](const auto& issue) { return issue.id == id; });
    if (it == issues_.end()) return;
    int64_t target = it->page;
    publish(selectedMaskIDChanged, selectedMaskID_, {});
    publish(selectedIssueIDChanged, selectedIssueID_, std::optional<UUID>(id));
    setPage(target);
}

void AppModel::resolveIssue(const UUID& id, core::AnalysisIssue::Resolution resolution) {
    if (!analyzed_ || busy_) return;
    auto it = std::find_if(issues_.begin(), issues_.end(), [&](const auto& issue) { return issue.id == id; });
    if (it == issues_.end()) return;
    const core::AnalysisIssue issue = *it;
    if (resolution == core::AnalysisIssue::Resolution::manuallyRedacted) {
        bool framed = std::any_of(review_.masks.begin(), review_.masks.end(), [&](const core::Mask& mask) {
            if (mask.page != issue.page || mask.kind || !mask.enabled) return false;
            core::Rect overlap = core::geometry::intersection(mask.bounds, issue.bounds);
            return overlap.width > 0 && overlap.height > 0;
        });
        if (!framed) {
            setError("請先在此黃色範圍內手動補框，檢查整個區段後再按「已補框並檢查」。");
            return;
        }
    }
    auto issues = issues_;
    for (auto& entry : issues)
        if (entry.id == id) entry.resolution = resolution;
    publish(issuesChanged, issues_, std::move(issues));
    auto reviewed = reviewed_;
    reviewed.erase(issue.page);
    publish(reviewedChanged, reviewed_, std::move(reviewed));
    setOutput(std::nullopt);
    saveReviewProgress(nullptr);
    auto pending = pendingIssues();
    publish(statusChanged, status_, "尚有 " + std::to_string(pending.size()) + " 處待確認；可直接另存，稍後繼續檢查。");
    if (resolution != core::AnalysisIssue::Resolution::pending && !pending.empty()) selectIssue(pending.front().id);
}

void AppModel::confirmCurrentPage() {
    if (!analyzed_ || busy_ || !previewIsCurrent()) return;
    if (currentPageHasPendingIssue()) {
        setError("本頁仍有辨識問題待確認，請先逐項檢查黃色範圍。");
        return;
    }
    bool removed = removedPages_.count(page_);
    if (!analyzedPages_.count(page_) && !removed) {
        setError("此頁尚未辨識，可先補處理或直接另存副本。");
        return;
    }
    const std::set<int64_t> before = reviewed_;
    if (!removed) {
        auto reviewed = reviewed_;
        reviewed.insert(page_);
        publish(reviewedChanged, reviewed_, std::move(reviewed));
    }
    if (!saveReviewProgress(nullptr)) {
        // Another window or the command line holds the document: a confirmation that was not
        // stored is not shown as made, and the page stays where the user is.
        publish(reviewedChanged, reviewed_, before);
        publish(statusChanged, status_, std::string("本頁未確認，已保存的確認與人工決定保留。"));
        return;
    }
    if (allKeptPagesReviewed()) {
        try {
            core::AnalysisReviewGate::checkExportable(issues_, analyzedPages_, reviewed_, pageCount_, removedPages_);
        } catch (const std::exception& failure) {
            setError(core::FriendlyProgress::hideEngineNames(failure.what()));
            return;
        }
        exportDeidentifiedCopy();
        return;
    }
    if (auto next = firstUnreviewedPage()) {
        goToPage(*next);
        return;
    }
    auto kept = keptPages();
    if (kept.empty()) return;
    int64_t unanalysed = 0;
    for (int64_t p : kept) unanalysed += analyzedPages_.count(p) ? 0 : 1;
    publish(statusChanged, status_,
            "已確認目前辨識的頁面。尚有 " + std::to_string(unanalysed) + " 頁未辨識，可繼續補處理或直接匯出。");
}

// ---- The de-identified copy ----

void AppModel::exportDeidentifiedCopy(ExportOptions options) {
    if (!source_ || !analyzed_ || busy_) return;
    try {
        core::AnalysisReviewGate::validatePageRecord(issues_, analyzedPages_, reviewed_, pageCount_, removedPages_,
                                                     currentPageArrangement());
    } catch (const std::exception& failure) {
        setError(core::FriendlyProgress::hideEngineNames(failure.what()));
        return;
    }
    auto task = Impl::begin(*this, "建立去識別化副本…");
    if (!job_ || !checkpointKey_) {
        Impl::end(*this, task);
        return;
    }
    core::ProcessingTiming timing = timing_;
    timing.exportSeconds.reset();
    publish(timingChanged, timing_, timing);
    double start = core::ProcessingTiming::now();
    core::DocumentExportRequest request;
    request.job = *job_;
    try {
        request.review = impl_->reviewSnapshot(*this);
    } catch (const std::exception& failure) {
        setError(core::FriendlyProgress::hideEngineNames(failure.what()));
        Impl::end(*this, task);
        return;
    }
    request.numbering = options.bates;
    request.compression = options.compression;
    request.reversible = options.password.has_value();
    request.restoreFile = options.restoreLocation;
    request.password = options.password.value_or("");
    // "匯出目前結果" may run before every page is confirmed; the status then says what is left.
    request.partialReview = true;
    request.stop = task->token();
    auto format = options.format;
    auto report = Impl::reporter(*this, [format](AppModel& m, int64_t done, int64_t total) {
        m.reportExportProgressNow(done, total, format);
    });
    request.progress = [report](int64_t done, int64_t total) { report(done, total); };
    auto exporter = services_.exporter;
    bool compressed = options.compression.has_value();
    Impl::offMain(
        *this, [exporter, request, options] { return exporter(request, options); },
        [task, start, compressed](AppModel& m, Outcome<core::DocumentExportCompletion> outcome) {
            if (m.task_ != task) return;
            if (outcome.value) {
                core::ProcessingTiming done = m.timing_;
                done.exportSeconds = core::ProcessingTiming::elapsed(start);
                m.publish(m.timingChanged, m.timing_, done);
                std::error_code error;
                uintmax_t size = fs::file_size(outcome.value->output, error);
                if (error) size = 0;
                m.setOutput(outcome.value->output);
                std::string text = compressed ? "已另存壓縮副本，檔案大小 " + groupedDecimal(size) + " 位元組。"
                                              : std::string("已另存文件，原檔與檢查進度保留。");
                if (!(m.allKeptPagesReviewed() && m.pendingIssues().empty())) text += "尚有未檢查內容，可稍後繼續補遮。";
                if (outcome.value->archive.warning) text += " " + *outcome.value->archive.warning;
                m.publish(m.statusChanged, m.status_, text);
                m.publish(m.progressChanged, m.progress_, 1.0);
            } else if (Impl::isCancellation(outcome.error)) {
                m.publish(m.statusChanged, m.status_, std::string("已取消，未儲存文件。"));
            } else {
                m.setError(Impl::message(outcome.error));
                m.publish(m.statusChanged, m.status_, std::string("儲存失敗，原始文件未變更。"));
            }
            Impl::end(m, task);
        });
}

std::pair<core::DocumentJob, core::SavedDocumentReview> AppModel::compressionInputs() const {
    if (!job_ || !checkpointKey_ || !analyzed_ || busy_) throw core::RedactError("請先開啟已辨識的 PDF。");
    return {*job_, impl_->reviewSnapshot(*this)};
}

void AppModel::reportExportProgress(int64_t done, int64_t total, const std::optional<core::PDFTranscriptFormat>& format) {
    auto report = Impl::reporter(*this, [format](AppModel& m, int64_t d, int64_t t) {
        m.reportExportProgressNow(d, t, format);
    });
    report(done, total);
}

void AppModel::reportExportProgressNow(int64_t done, int64_t total,
                                       const std::optional<core::PDFTranscriptFormat>& format) {
    publish(progressChanged, progress_, total != 0 ? double(done) / double(total) : 0.0);
    if (!format) {
        publish(statusChanged, status_, "儲存第 " + std::to_string(done) + "／" + std::to_string(total) + " 頁…");
        return;
    }
    int64_t half = total / 2;
    publish(statusChanged, status_,
            done <= half ? "套用遮蔽 " + std::to_string(done) + "／" + std::to_string(half) + " 頁…"
                         : "轉為 " + std::string(formatLabel(*format)) + " " + std::to_string(done - half) + "／" +
                               std::to_string(half) + " 頁…");
}

// The review as the store holds it after the last save. The history goes with it: the exporter
// compares whole revisions, history included, against the stored review.
core::SavedDocumentReview AppModel::Impl::reviewSnapshot(const AppModel& m) {
    return core::SavedDocumentReview(*m.checkpointKey_, m.review_, m.issues_, m.reviewed_, m.removedPages_,
                                     m.maskHistory(*m.checkpointKey_));
}

// ---- Clearing a document's records ----

void AppModel::restartDocument() {
    if (!source_ || busy_ || textBusy_) return;
    setError(std::nullopt);
    auto task = Impl::begin(*this, "正在清除本文件舊有處理紀錄…");
    fs::path source = *source_;
    impl_->whenCheckpointReset(*this, [this, task, source] {
        if (task_ != task) return;
        auto analysis = services_.analysis;
        auto restart = services_.restart;
        // Once started, the wipe runs to its end: it gets no stop token.
        Impl::offMain(
            *this,
            [analysis, restart, source] {
                analysis->discardCheckpoint();
                restart(source, core::AppPaths::dataRoot());
            },
            [task](AppModel& m, Outcome<Unit> outcome) {
                if (m.task_ != task) return;
                if (outcome.error) {
                    m.setError(Impl::message(outcome.error));
                    m.publish(m.statusChanged, m.status_, std::string("未能完成重新處理；請檢查錯誤後重試。"));
                    Impl::end(m, task);
                    return;
                }
                m.publish(m.publicOrganizationsChanged, m.publicOrganizations_, {});
                m.resetDocumentState();
                m.setPage(0);
                m.publish(m.selectedIssueIDChanged, m.selectedIssueID_, {});
                m.refreshPreview();
                Impl::end(m, task);
                if (task->isCancelled()) {
                    m.publish(m.statusChanged, m.status_,
                              std::string("舊紀錄已清除；已暫停，可按「開始轉換」從頭處理。"));
                    return;
                }
                m.publish(m.statusChanged, m.status_, std::string("已清除舊紀錄，準備從頭轉換。"));
                m.startAnalysis(std::nullopt);
            });
    });
}

}  // namespace velvane::app
