// The analysis run of the open document, supplementary processing of unfinished pages, and the
// review draft.
#include <algorithm>

#include "Velvane/session/AppModelImpl.h"
#include "VelvaneCore/jobs/DocumentFormats.h"
#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/foundation/FriendlyProgress.h"
#include "VelvaneCore/foundation/Geometry.h"
#include "VelvaneCore/images/ImageService.h"
#include "VelvaneCore/analysis-state/DocumentJobStore.h"
#include "VelvaneCore/analysis-state/DocumentSession.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/text-documents/TextDocument.h"

namespace velvane::app {

namespace fs = std::filesystem;

namespace {

constexpr uintmax_t restoreFileSizeLimit = 33'554'432;

// The off-main part of one analysis run: the content check, the work lock and the service.
struct AnalysisRunOutcome {
    std::optional<ai::AnalysisResult> result;
    std::shared_ptr<core::DocumentWorkLease> lease;
    std::exception_ptr error;
    bool canResume = false;
};

// Whether a stored review may be taken over by a new result.
bool savedReviewFits(const core::SavedDocumentReview& saved, const ai::AnalysisResult& result,
                     const fs::path& source) {
    std::set<core::UUID> savedIssues;
    for (const auto& issue : saved.issues) savedIssues.insert(issue.id);
    for (const auto& issue : result.issues)
        if (!savedIssues.count(issue.id)) return false;
    for (int64_t p : saved.reviewed)
        if (!result.analyzedPages.count(p)) return false;
    for (int64_t p : saved.removedPages)
        if (!result.analyzedPages.count(p)) return false;
    if (int64_t(saved.removedPages.size()) >= result.pageCount && core::documentformats::lowercasedExtension(source) != "pdf") return false;
    if (!saved.removedPages.empty() && core::ImageService::isSupportedImage(source)) return false;
    for (const auto& mask : saved.review.masks)
        if (!result.analyzedPages.count(mask.page) || !core::geometry::isValidRect(mask.bounds)) return false;
    return true;
}

}  // namespace

void AppModel::startAnalysis(const std::optional<std::string>& expectedFingerprint) {
    if (!source_ || !environment_.isSupported() || busy_) return;
    if (!reloadSettings(true)) return;
    // A restore file is written for text documents only, so only they meet its size limit.
    if (recoveryEnabled_ && !activeProjectID_ &&
        core::TextDocuments::supportedExtensions().count(core::documentformats::lowercasedExtension(*source_))) {
        std::error_code error;
        uintmax_t size = fs::file_size(*source_, error);
        if (!error && size > restoreFileSizeLimit) {
            setError("這份檔案超過目前加密原檔還原的 32 MB 上限。請先取消「建立加密還原檔」再分析，即可輸出不可逆的去識別化副本，原檔仍會保留。");
            return;
        }
    }
    if (job_ && (job_->isSelectedPages() ||
                 (job_->assembly && review_.initializationID && *review_.initializationID == job_->assembly->id))) {
        impl_->beginSupplementary(*this, job_->settings, std::nullopt, false);
        return;
    }
    core::AppSettings runSettings = job_ ? job_->settings : settings_;
    SessionAnalysis::Request request;
    request.source = *source_;
    request.tier = runSettings.effectiveTier(environment_);
    request.ocr = choice_;
    request.kinds = kinds_;
    request.mode = auditMode_;
    request.settings = runSettings;
    resetDocumentState();
    auto task = Impl::begin(*this, "準備轉換…");
    double start = core::ProcessingTiming::now();
    impl_->whenCheckpointReset(*this, [this, task, request, runSettings, expectedFingerprint, start] {
        if (task_ != task) return;
        impl_->runAnalysis(*this, task, request, runSettings, expectedFingerprint, start);
    });
}

void AppModel::Impl::runAnalysis(AppModel& model, const TaskHandle& task, SessionAnalysis::Request request,
                                 const core::AppSettings& runSettings, const std::optional<std::string>& expected,
                                 double start) {
    auto analysis = model.services_.analysis;
    auto report = reporter(model, [](AppModel& m, std::string message, double fraction) {
        m.publish(m.statusChanged, m.status_, core::FriendlyProgress::text(message));
        m.publish(m.progressChanged, m.progress_, std::max(m.progress_, core::FriendlyProgress::fraction(message, fraction)));
    });
    std::stop_token stop = task->token();
    offMain(
        model,
        [analysis, request, expected, report, stop]() mutable {
            AnalysisRunOutcome run;
            try {
                std::string digest = core::FileDigest::sha256(request.source);
                if (expected && *expected != digest)
                    throw core::RedactError("編輯副本已變更，未開始辨識。請重新開啟目前的文件。");
                run.lease = core::DocumentWorkLease::open(digest, core::AppPaths::dataRoot());
                request.lease = run.lease;
                run.result = analysis->analyze(
                    request, [report](const std::string& message, double fraction) { report(message, fraction); },
                    stop);
            } catch (...) {
                run.error = std::current_exception();
                if (run.lease) run.lease->close();
                run.lease.reset();
                run.canResume = analysis->canResume();
            }
            return run;
        },
        [task, runSettings, start](AppModel& m, Outcome<AnalysisRunOutcome> outcome) {
            if (m.task_ != task) return;
            AnalysisRunOutcome& run = *outcome.value;
            std::exception_ptr error = run.error;
            if (!error) {
                try {
                    if (task->isCancelled()) throw core::OperationCancelled();
                    m.impl_->completeAnalysis(m, *run.result, run.lease, runSettings, start);
                } catch (...) {
                    error = std::current_exception();
                    run.canResume = m.services_.analysis->canResume();
                }
                if (run.lease) run.lease->close();
            }
            if (error) {
                m.publish(m.canResumeAnalysisChanged, m.canResumeAnalysis_, run.canResume);
                if (isCancellation(error)) {
                    m.publish(m.statusChanged, m.status_,
                              std::string(run.canResume ? "已暫停，完成的區段已保存於本機。重新開啟同一文件並使用相同設定可接續。"
                                                        : "已取消，未儲存文件。"));
                } else {
                    m.setError(message(error));
                    m.publish(m.statusChanged, m.status_,
                              std::string(run.canResume ? "分析未完成，可繼續未完成分析；未儲存文件。"
                                                        : "分析未完成，未儲存文件。"));
                }
            }
            end(m, task);
        });
}

void AppModel::Impl::completeAnalysis(AppModel& m, const ai::AnalysisResult& result,
                                      const std::shared_ptr<core::DocumentWorkLease>& lease,
                                      const core::AppSettings& runSettings, double start) {
    const fs::path source = *m.source_;
    if (core::ImageService::isSupportedImage(source)) {
        auto picture = std::make_shared<const core::PageBitmap>(core::ImageService::loadImage(source));
        if (core::FileDigest::sha256(source) != result.fingerprint)
            throw core::RedactError("原始圖片已變動，請重新開啟並分析。");
        m.sourceImage_ = picture;
    }
    m.setReview(core::DocumentReview(result.masks, m.publicOrganizations_, true));
    m.publish(m.warningsChanged, m.warnings_, result.pageWarnings);
    m.fingerprint_ = result.fingerprint;
    m.checkpointKey_ = result.checkpointKey;
    m.analyzedPages_ = result.analyzedPages;
    m.publish(m.issuesChanged, m.issues_, result.issues);
    core::AnalysisProgressStore store = m.progressStore_.withLease(lease);
    if (auto saved = store.refreshReview(result.checkpointKey)) {
        if (!savedReviewFits(*saved, result, source))
            throw core::RedactError("人工確認暫存不符，請清除本文件暫存後重試。");
        m.setReview(saved->review);
        m.publish(m.issuesChanged, m.issues_, saved->issues);
        m.publish(m.reviewedChanged, m.reviewed_, saved->reviewed);
        m.setRemovedPages(saved->removedPages);
        m.restoreMaskHistory(*saved);
        m.publish(m.publicOrganizationsChanged, m.publicOrganizations_, saved->review.allowedOrganizations);
    }
    // Only a missing record gets a new pseudonym scope; a record that cannot be read ends the run.
    core::DocumentJobStore jobs(std::nullopt, lease);
    std::optional<core::DocumentJob> existing = jobs.jobFor(source);
    std::string ns = existing ? existing->ns : UUID::random().uuidString().substr(0, 8);
    core::DocumentJob job(result.checkpointKey, runSettings, result.pageCount, result.analyzedPages, false, ns);
    jobs.save(job);
    m.job_ = job;
    m.publish(m.analyzedChanged, m.analyzed_, true);
    int64_t target = 0;
    auto pending = m.pendingIssues();
    if (!pending.empty()) {
        target = pending.front().page;
    } else {
        for (int64_t p : result.analyzedPages)
            if (!m.reviewed_.count(p) && !m.removedPages_.count(p)) {
                target = p;
                break;
            }
    }
    m.setPage(target);
    m.refreshPreview();
    m.publish(m.progressChanged, m.progress_, 1.0);
    m.saveReviewProgress(lease);
    core::ProcessingTiming timing = m.timing_;
    timing.analysisSeconds = core::ProcessingTiming::elapsed(start);
    m.publish(m.timingChanged, m.timing_, timing);
    m.publish(m.statusChanged, m.status_,
              std::to_string(result.analyzedPages.size()) + " 頁轉換分析完成，找到 " +
                  std::to_string(m.enabledMaskCount()) + " 個候選範圍；" + std::to_string(m.pendingIssues().size()) +
                  " 處需人工確認。");
}

// ---- Supplementary processing ----

void AppModel::processUnfinishedPages(const std::optional<std::string>& range, bool force) {
    if (!source_ || busy_ || !environment_.isSupported()) return;
    if (!reloadSettings(true)) return;
    impl_->beginSupplementary(*this, job_ ? job_->settings : settings_, range, force);
}

void AppModel::Impl::beginSupplementary(AppModel& m, const core::AppSettings& runSettings,
                                        const std::optional<std::string>& range, bool force) {
    m.setError(std::nullopt);
    m.setOutput(std::nullopt);
    m.publish(m.draftOutputChanged, m.draftOutput_, {});
    auto task = begin(m, "補處理未完成頁面…");
    double start = core::ProcessingTiming::now();
    fs::path source = *m.source_;
    auto processor = m.services_.jobProcessor;
    auto report = reporter(m, [](AppModel& model, std::string message, double fraction) {
        model.publish(model.statusChanged, model.status_, core::FriendlyProgress::text(message));
        model.publish(model.progressChanged, model.progress_, fraction);
    });
    std::stop_token stop = task->token();
    offMain(
        m,
        [=] {
            processor(source, runSettings, nullptr, true, range, force,
                      [report](const std::string& message, double fraction) { report(message, fraction); }, stop);
        },
        [=](AppModel& model, Outcome<Unit> outcome) {
            if (model.task_ != task) return;
            std::string text = "補處理完成，原有人工決定及移除頁面已保留。";
            if (outcome.error && isCancellation(outcome.error)) {
                text = "已暫停，完成的頁面已保存；可繼續補處理。";
            } else if (outcome.error) {
                model.setError(message(outcome.error));
                text = "補處理未完成，已保存的結果仍可接續。";
            }
            offMain(
                model, [source] { return core::DocumentSession::open(source); },
                [=](AppModel& again, Outcome<std::optional<core::DocumentSession>> reload) {
                    if (again.task_ != task) return;
                    std::string finalText = text;
                    if (reload.error) {
                        again.setError(message(reload.error));
                    } else if (reload.value->has_value() && (*reload.value)->canReuseSavedReview() &&
                               (*reload.value)->saved) {
                        const core::DocumentSession& session = **reload.value;
                        again.adoptSavedWork(session.job, *session.saved,
                                             session.progress ? session.progress->warnings() : PageWarnings{});
                        int64_t unfinished = 0;
                        for (int64_t p = 0; p < session.job.pageCount; ++p)
                            if (!session.job.analyzedPages.count(p) && !session.saved->removedPages.count(p))
                                ++unfinished;
                        if (range && (!again.analyzedPages_.count(again.page_) || again.removedPages_.count(again.page_)))
                            if (auto first = again.firstUnreviewedPage()) again.setPage(*first);
                        if (unfinished > 0) finalText += " 尚有 " + std::to_string(unfinished) + " 頁未辨識。";
                        again.refreshPreview();
                    } else if (!again.error_ && !task->isCancelled()) {
                        again.setError(std::string("無法重新載入補處理進度。"));
                    }
                    core::ProcessingTiming timing = again.timing_;
                    timing.analysisSeconds = core::ProcessingTiming::elapsed(start);
                    again.publish(again.timingChanged, again.timing_, timing);
                    again.publish(again.statusChanged, again.status_, finalText);
                    end(again, task);
                });
        });
}

// ---- Review draft ----

void AppModel::exportReviewDraft() {
    if (!analyzed_ || busy_ || !source_ || fingerprint_.empty()) return;
    std::vector<core::Mask> masks = review_.masks;
    std::set<int64_t> removed = removedPages_;
    publish(draftOutputChanged, draftOutput_, {});
    auto task = Impl::begin(*this, "另存待檢查草稿…");
    double start = core::ProcessingTiming::now();
    auto writer = services_.draftWriter;
    fs::path source = *source_;
    std::string fingerprint = fingerprint_;
    auto report = Impl::reporter(*this, [](AppModel& m, int64_t done, int64_t total) {
        m.publish(m.progressChanged, m.progress_, total > 0 ? double(done) / double(total) : 0.0);
        m.publish(m.statusChanged, m.status_,
                  "草稿：儲存第 " + std::to_string(done) + "／" + std::to_string(total) + " 頁…");
    });
    std::stop_token stop = task->token();
    Impl::offMain(
        *this,
        [=] {
            return writer(source, fingerprint, masks, removed, [report](int64_t done, int64_t total) { report(done, total); },
                          stop);
        },
        [=](AppModel& m, Outcome<fs::path> outcome) {
            if (m.task_ != task) return;
            if (outcome.value && !task->isCancelled()) {
                m.publish(m.draftOutputChanged, m.draftOutput_, std::optional<fs::path>(*outcome.value));
                m.publish(m.progressChanged, m.progress_, 1.0);
                m.publish(m.statusChanged, m.status_,
                          "已另存待檢查草稿，耗時 " + core::ProcessingTiming::format(core::ProcessingTiming::elapsed(start)) +
                              "。尚未完成審核，請勿對外提供。");
            } else if (task->isCancelled() || Impl::isCancellation(outcome.error)) {
                m.publish(m.statusChanged, m.status_, std::string("已取消草稿匯出，未儲存文件。"));
            } else {
                m.setError(Impl::message(outcome.error));
                m.publish(m.statusChanged, m.status_, std::string("草稿匯出失敗，原檔保留。"));
            }
            Impl::end(m, task);
        });
}

}  // namespace velvane::app
