// Opening a file in the session, binding it to its case and taking its saved work back; the case
// binding and the shared settings.
#include <algorithm>

#include "Velvane/session/AppModelImpl.h"
#include "VelvaneCore/jobs/CaseSearchHitCheck.h"
#include "VelvaneCore/jobs/DocumentFormats.h"
#include "VelvaneCore/jobs/DocumentSearch.h"
#include "VelvaneCore/analysis-state/AnalysisReviewGate.h"
#include "VelvaneCore/cases/ProjectStore.h"
#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/foundation/FriendlyProgress.h"
#include "VelvaneCore/foundation/SettingsStore.h"
#include "VelvaneCore/images/ImageService.h"
#include "VelvaneCore/analysis-state/DocumentSession.h"
#include "VelvaneCore/pdf/PDFService.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/FileURL.h"
#include "VelvaneCore/text-documents/TextDocument.h"
#include "analysis/ocr/ConfiguredProcessing.h"

namespace velvane::app {

namespace fs = std::filesystem;

namespace {

bool isOfficeExtension(const std::string& extension) {
    return extension == "docx" || extension == "xlsx" || extension == "pptx";
}

// The command-line tool's refusal of a package it cannot read as text.
constexpr const char* officeRefusal = "不支援此格式或超過 32 MB。";
constexpr const char* textRefusal = "此版本的視窗尚不能檢查文字文件，請先轉成 PDF，或改用命令列工具處理。";
constexpr const char* notOpenedStatus = "未開啟文件，既有工作保留。";

fs::path resolved(const fs::path& path) {
    std::error_code ignored;
    fs::path out = fs::weakly_canonical(fs::absolute(path, ignored), ignored);
    return out.empty() ? path.lexically_normal() : out;
}

// What the reading step of the saved-work loader answers.
struct SavedWorkReading {
    std::optional<core::DocumentSession> session;
    std::optional<core::DocumentSearchHit> located;
    std::set<int64_t> removedPages;
};

// The case-search hit placed again in the document: on the saved regions of a recognised page or
// on the text layer, only while the page text is the one that was searched.
std::optional<core::DocumentSearchHit> locate(const CaseSearchHit& focus, bool image) {
    core::SavedWork work;
    try {
        work = core::AnalysisProgressStore::savedWork(focus.fingerprint, core::AppPaths::dataRoot(), image);
    } catch (const std::exception&) {
        // Without the saved work only the text layer (or the table bounds) can place the hit.
    }
    return core::DocumentSearch::resolve(focus, work.regions, work.availablePages);
}

std::filesystem::path sourcePath(const CaseSearchHit& hit) {
    return core::fileurl::decode(hit.source).value_or(std::filesystem::path(hit.source));
}

}  // namespace

// ---- Case binding and shared settings ----

void AppModel::setActiveProject(const std::optional<UUID>& id) {
    publish(activeProjectIDChanged, activeProjectID_, id);
    if (!id) {
        publish(projectNameChanged, projectName_, std::string(singleFileName));
        return;
    }
    try {
        publish(projectNameChanged, projectName_, core::ProjectStore().project(*id).name);
    } catch (const std::exception& failure) {
        setError(std::string(failure.what()));
    }
}

void AppModel::adoptSavedWork(const core::DocumentJob& job, const core::SavedDocumentReview& saved,
                              const std::map<int64_t, std::string>& warnings) {
    job_ = job;
    checkpointKey_ = job.key;
    fingerprint_ = job.key.fingerprint;
    analyzedPages_ = job.analyzedPages;
    setReview(saved.review);
    publish(issuesChanged, issues_, saved.issues);
    publish(reviewedChanged, reviewed_, saved.reviewed);
    setRemovedPages(saved.removedPages);
    restoreMaskHistory(saved);
    publish(publicOrganizationsChanged, publicOrganizations_, saved.review.allowedOrganizations);
    publish(warningsChanged, warnings_, warnings);
    publish(analyzedChanged, analyzed_, true);
    bool assembled = job.assembly && saved.review.initializationID && *saved.review.initializationID == job.assembly->id;
    publish(canResumeAnalysisChanged, canResumeAnalysis_,
            (job.isSelectedPages() || assembled) && core::AnalysisReviewGate::hasOutstandingWork(job, saved));
    publish(progressChanged, progress_, double(analyzedPages_.size()) / double(std::max<int64_t>(1, pageCount_)));
}

bool AppModel::saveSettings(const core::AppSettings& newSettings) {
    if (busy_ || textBusy_) {
        setError("請等待目前的轉換完成後再變更設定。");
        return false;
    }
    try {
        if (newSettings.plan) {
            auto tiers = environment_.supportedTiers();
            if (std::find(tiers.begin(), tiers.end(), *newSettings.plan) == tiers.end())
                throw core::RedactError(core::unsupportedMachineMessage());
        }
        core::SettingsStore().save(newSettings);
    } catch (const std::exception& failure) {
        setError(core::FriendlyProgress::hideEngineNames(failure.what()));
        return false;
    }
    reloadSettings(true);
    return true;
}

// ---- Opening ----

bool AppModel::opensTextDocuments() const {
    return !services_.opensTextDocuments || services_.opensTextDocuments();
}

void AppModel::chooseDocument() {
    if (busy_ || vaultSession_ || !services_.openPanel) return;
    // The panel offers exactly what this build opens.
    std::vector<std::string> extensions = {"pdf", "jpg", "jpeg", "png"};
    if (opensTextDocuments())
        for (const auto& extension : core::TextDocuments::supportedExtensions()) extensions.push_back(extension);
    auto chosen = services_.openPanel(extensions);
    if (!chosen) return;
    open(OpenRequest(*chosen));
}

bool AppModel::acceptDrop(const std::vector<fs::path>& urls, BatchIntake& batch, const std::function<void()>& onBatch) {
    if (vaultSession_) return false;
    if (urls.size() <= 1 && !busy_ && !textBusy_ && !batch.running()) {
        if (urls.size() == 1) {
            std::string extension = core::documentformats::lowercasedExtension(urls[0]);
            bool known = extension == "pdf" || core::ImageService::isSupportedImage(urls[0]) ||
                         core::TextDocuments::supportedExtensions().count(extension) || extension == "vvrestore";
            std::error_code error;
            if (known && fs::is_regular_file(urls[0], error)) {
                open(OpenRequest(urls[0]));
                return true;
            }
        }
        setError("請拖入支援的本機文件；資料夾請使用案件管理匯入。");
        return false;
    }
    if (batch.accept(urls, activeProjectID_)) {
        if (onBatch) onBatch();
        return true;
    }
    setError(batch.error());
    return false;
}

void AppModel::open(OpenRequest request) {
    if (busy_) return;
    if (!reloadSettings(false)) return;
    const fs::path url = request.url;
    if (vaultSession_) {
        try {
            if (vaultContentCopy_ && vaultContentCopy_->source == url)
                vaultSession_->checkWorkingCopy(url, vaultContentCopy_->fingerprint);
            else
                vaultSession_->checkOriginal(url);
        } catch (const std::exception& failure) {
            setError(std::string(failure.what()));
            return;
        }
    }
    if (request.focus && resolved(sourcePath(*request.focus)) != resolved(url)) {
        setError("搜尋位置與文件不符。");
        return;
    }
    const std::string extension = core::documentformats::lowercasedExtension(url);
    const bool isImage = core::ImageService::isSupportedImage(url);
    const bool isPDF = !isImage && extension == "pdf";
    const bool isRestore = !isImage && !isPDF && extension == "vvrestore";
    const bool isText = !isImage && !isPDF && !isRestore && core::TextDocuments::supportedExtensions().count(extension);
    if (url.empty() || !url.is_absolute() || (!isImage && !isPDF && !isRestore && !isText)) {
        setError("請拖入 PDF、JPG、PNG、Word、ODT、Excel、PowerPoint 或支援的文字檔案。");
        return;
    }
    if (isText && !opensTextDocuments()) {
        setError(isOfficeExtension(extension) || extension == "odt" ? officeRefusal : textRefusal);
        publish(statusChanged, status_, std::string(notOpenedStatus));
        return;
    }
    if (request.resolveOfficeCopy && !vaultSession_ && !request.focus && !request.expectedFingerprint &&
        !request.pageTarget && isOfficeExtension(extension)) {
        impl_->lookUpOfficeCopy(*this, std::move(request));
        return;
    }
    if (!isRestore) {
        std::string digest;
        try {
            digest = core::FileDigest::sha256(url);
        } catch (const std::exception& failure) {
            setError(std::string(failure.what()));
            return;
        }
        if (request.expectedFingerprint && *request.expectedFingerprint != digest) {
            setError("來源文件已改變，未接續舊工作。請重新查找來源。");
            return;
        }
        if (request.focus && request.focus->fingerprint != digest) {
            setError("搜尋後原檔已變更，請重新搜尋，不套用舊位置。");
            return;
        }
        try {
            core::ProjectStore projects;
            if (auto project = projects.project(digest)) {
                projects.addDocuments({core::fileurl::encode(url)}, project->id);
                setActiveProject(project->id);
            } else if (request.preferActiveCase) {
                if (activeProjectID_) projects.addDocuments({core::fileurl::encode(url)}, *activeProjectID_);
            } else {
                setActiveProject(std::nullopt);
            }
        } catch (const std::exception& failure) {
            setError(std::string(failure.what()));
            return;
        }
    }
    publish(canResumeAnalysisChanged, canResumeAnalysis_, false);
    impl_->resetCheckpoint(*this);
    if (isText) {
        setTextSource(TextSource{url, request.focus});
        return;
    }
    if (isRestore) {
        publish(restoreSourceChanged, restoreSource_, std::optional<fs::path>(url));
        publish(showingRestoreChanged, showingRestore_, true);
        return;
    }
    std::optional<core::PDFDocument> pdf;
    Bitmap picture;
    try {
        if (isImage)
            picture = std::make_shared<const core::PageBitmap>(core::ImageService::loadImage(url));
        else
            pdf = core::PDFService::document(url);
    } catch (const std::exception& failure) {
        setError(core::FriendlyProgress::hideEngineNames(failure.what()));
        return;
    }
    publish(publicOrganizationsChanged, publicOrganizations_, {});
    previewRevision_ = UUID::random();
    publish(searchHitsChanged, searchHits_, {});
    publish(selectedSearchIDChanged, selectedSearchID_, {});
    document_ = pdf;
    sourceImage_ = picture;
    publish(sourceChanged, source_, std::optional<fs::path>(url));
    setPage(0);
    publish(pageCountChanged, pageCount_, int64_t(pdf ? pdf->pageCount() : 1));
    resetDocumentState();
    refreshPreview();
    publish(statusChanged, status_,
            picture ? "已開啟圖片（" + std::to_string(picture->width) + " × " + std::to_string(picture->height) +
                          "）。按「開始轉換」即可。"
                    : "已開啟 " + std::to_string(pageCount_) + " 頁。按「開始轉換」即可。");
    publish(undoMasksChanged, undoMasks_, {});
    publish(redoMasksChanged, redoMasks_, {});
    auto task = Impl::begin(*this, "正在比對檔案內容與處理歷史…");
    impl_->loadSavedWork(*this, task, request.focus, url, request.pageTarget, std::move(request.completion));
}

void AppModel::Impl::resetCheckpoint(AppModel& model) {
    auto reset = std::make_shared<SessionTask>();
    model.checkpointReset_ = reset;
    auto analysis = model.services_.analysis;
    offMain(model, [analysis] { analysis->discardCheckpoint(); }, [reset](AppModel& m, Outcome<Unit>) {
        if (m.checkpointReset_ != reset) return;
        m.checkpointReset_.reset();
        auto waiting = std::move(m.impl_->afterCheckpointReset);
        m.impl_->afterCheckpointReset.clear();
        for (auto& next : waiting) next();
    });
}

void AppModel::Impl::whenCheckpointReset(AppModel& model, std::function<void()> next) {
    if (!model.checkpointReset_) {
        next();
        return;
    }
    afterCheckpointReset.push_back(std::move(next));
}

void AppModel::Impl::lookUpOfficeCopy(AppModel& model, OpenRequest request) {
    std::optional<UUID> preferred = request.preferActiveCase ? model.activeProjectID_ : std::nullopt;
    auto task = begin(model, "正在查找 Office 工作副本…");
    auto lookup = model.services_.officeLookup;
    fs::path url = request.url;
    using Answer = std::optional<std::pair<OfficeWorkingCopy, std::optional<UUID>>>;
    offMain(
        model,
        [lookup, url, preferred]() -> Answer {
            auto copy = lookup->recordedWorkingCopy(url, core::AppPaths::dataRoot());
            if (!copy) return std::nullopt;
            auto project = lookup->linkWorkingCopy(url, *copy, preferred);
            return std::make_pair(*copy, project);
        },
        [task, request = std::move(request)](AppModel& m, Outcome<Answer> outcome) mutable {
            if (m.task_ != task) return;
            end(m, task);
            if (task->isCancelled() || (outcome.error && isCancellation(outcome.error))) {
                m.publish(m.statusChanged, m.status_, std::string("已停止開啟，既有工作保留。"));
                return;
            }
            if (outcome.error) {
                m.setError(message(outcome.error));
                return;
            }
            const Answer& answer = *outcome.value;
            if (!answer) {
                OpenRequest original(request.url);
                original.preferActiveCase = request.preferActiveCase;
                original.resolveOfficeCopy = false;
                original.completion = std::move(request.completion);
                m.open(std::move(original));
                return;
            }
            m.setActiveProject(answer->second);
            OpenRequest copy(answer->first.output);
            copy.expectedFingerprint = answer->first.fingerprint;
            copy.preferActiveCase = false;
            copy.completion = std::move(request.completion);
            m.open(std::move(copy));
        });
}

// ---- Loading saved work ----

void AppModel::reloadProcessingRecords() {
    if (busy_ || !source_) return;
    setOutput(std::nullopt);
    publish(undoMasksChanged, undoMasks_, {});
    publish(redoMasksChanged, redoMasks_, {});
    auto task = Impl::begin(*this, "正在比對檔案內容與處理歷史…");
    impl_->loadSavedWork(*this, task, std::nullopt, *source_, std::nullopt, nullptr);
}

template <typename Reading>
void AppModel::Impl::takeSavedWork(AppModel& m, const Reading& reading, const std::optional<CaseSearchHit>& focus,
                                   const fs::path& url, const std::optional<WorkspacePageTarget>& pageTarget) {
    if (!reading.session) {
        m.publish(m.choiceChanged, m.choice_, ai::ConfiguredProcessing::choice(url, m.settings_));
        m.publish(m.statusChanged, m.status_, std::string("首次處理這份內容。按「開始轉換」即可。"));
    } else {
        const core::DocumentSession& session = *reading.session;
        const core::DocumentJob& job = session.job;
        if (job.isText || job.pageCount != m.pageCount_) throw core::RedactError("已保存的文件格式／頁數不符。");
        m.job_ = job;
        m.checkpointKey_ = job.key;
        m.fingerprint_ = job.key.fingerprint;
        m.analyzedPages_ = job.analyzedPages;
        m.publish(m.kindsChanged, m.kinds_, job.settings.kinds);
        m.publish(m.auditModeChanged, m.auditMode_, job.settings.mode);
        m.publish(m.recoveryEnabledChanged, m.recoveryEnabled_, job.settings.recovery);
        m.publish(m.choiceChanged, m.choice_, ai::ConfiguredProcessing::choice(url, job.settings));
        PageWarnings warnings = session.progress ? session.progress->warnings() : PageWarnings{};
        m.publish(m.warningsChanged, m.warnings_, warnings);
        if (session.canReuseSavedReview() && session.saved) {
            m.adoptSavedWork(job, *session.saved, warnings);
            int64_t target = 0;
            auto pending = m.pendingIssues();
            if (!pending.empty()) {
                target = pending.front().page;
            } else if (auto unreviewed = m.firstUnreviewedPage()) {
                target = *unreviewed;
            } else {
                for (int64_t p : m.analyzedPages_)
                    if (!m.removedPages_.count(p)) {
                        target = p;
                        break;
                    }
            }
            m.setPage(target);
            m.refreshPreview();
            std::string status = "已接續既有紀錄（已辨識 " + std::to_string(m.analyzedPages_.size()) + "／" +
                                 std::to_string(m.pageCount_) + " 頁）：保留辨識結果、" +
                                 std::to_string(m.reviewed_.size()) + " 頁確認及 " +
                                 std::to_string(m.removedPages_.size()) + " 頁移除。可直接補處理單頁，沿用本文件原設定。";
            if (session.saved->maskHistoryWasDiscarded)
                status += " 復原紀錄與目前狀態不符或已損壞，已停用舊復原紀錄；處理結果保留。";
            else if (!m.undoMasks_.empty() || !m.redoMasks_.empty())
                status += " 已接續 " + std::to_string(m.undoMasks_.size()) + " 步復原、" +
                          std::to_string(m.redoMasks_.size()) + " 步重做紀錄。";
            m.publish(m.statusChanged, m.status_, status);
        } else {
            m.publish(m.canResumeAnalysisChanged, m.canResumeAnalysis_, true);
            int64_t done = session.progress ? session.progress->nextPage() : int64_t(m.analyzedPages_.size());
            m.publish(m.statusChanged, m.status_,
                      "找到未完成進度，已辨識 " + std::to_string(done) + "／" + std::to_string(m.pageCount_) +
                          " 頁；可繼續轉換，沿用上次設定。");
        }
    }
    if (focus) {
        int64_t target = focus->position;
        if (target < 0 || target >= m.pageCount_ || m.removedPages_.count(target) || reading.removedPages.count(target)) {
            m.publish(m.statusChanged, m.status_,
                      std::string("搜尋命中的頁面已移除或位置已變動，已載入最新紀錄；請重新搜尋。"));
        } else {
            m.setPage(target);
            if (reading.located && !reading.located->bounds.empty()) {
                m.publish(m.searchHitsChanged, m.searchHits_, std::vector<core::DocumentSearchHit>{*reading.located});
                m.setSelectedSearchID(reading.located->id());
                std::string page = std::to_string(target + 1);
                m.publish(m.statusChanged, m.status_,
                          focus->tableBounds ? "已標出第 " + page + " 頁的原始表格範圍（閱讀提示，非遮蔽）。"
                                             : "已標出第 " + page + " 頁的搜尋結果。" +
                                                   std::string(reading.located->estimated ? "OCR 位置為估計範圍。" : ""));
            } else {
                m.publish(m.statusChanged, m.status_,
                          "已前往第 " + std::to_string(target + 1) + " 頁，無法確認文字位置；可重新搜尋。");
            }
            m.refreshPreview();
        }
    }
    if (pageTarget) {
        if (!reading.session || pageTarget->fingerprint != m.fingerprint_)
            throw core::RedactError("原工作紀錄已變更，無法直接定位來源頁；請重新查找。");
        m.publish(m.workspacePageTargetChanged, m.workspacePageTarget_, pageTarget);
    }
}

void AppModel::Impl::loadSavedWork(AppModel& model, const TaskHandle& task, std::optional<CaseSearchHit> focus,
                                   fs::path url, std::optional<WorkspacePageTarget> pageTarget,
                                   std::function<void()> completion) {
    bool image = core::ImageService::isSupportedImage(url);
    offMain(
        model,
        [focus, url, image]() {
            SavedWorkReading reading;
            if (focus) core::casesearchhit::verifySource(*focus);
            reading.session = core::DocumentSession::open(url);
            if (reading.session) {
                if (reading.session->saved) reading.removedPages = reading.session->saved->removedPages;
            } else if (focus) {
                reading.removedPages =
                    core::AnalysisProgressStore::savedWork(focus->fingerprint, core::AppPaths::dataRoot(), image)
                        .removedPages;
            }
            if (focus) reading.located = locate(*focus, image);
            return reading;
        },
        [task, focus, url, pageTarget, completion](AppModel& m, Outcome<SavedWorkReading> outcome) {
            if (m.task_ != task) return;
            std::exception_ptr error = outcome.error;
            if (!error && task->isCancelled()) error = std::make_exception_ptr(core::OperationCancelled());
            if (!error) {
                try {
                    m.impl_->takeSavedWork(m, *outcome.value, focus, url, pageTarget);
                } catch (...) {
                    error = std::current_exception();
                }
            }
            if (error) {
                if (isCancellation(error)) {
                    m.publish(m.statusChanged, m.status_, std::string("已取消讀取處理紀錄。"));
                } else {
                    m.setError(message(error));
                    m.publish(m.statusChanged, m.status_, std::string("未能載入處理紀錄，尚未重新辨識。"));
                }
            }
            end(m, task);
            if (!error && completion) completion();
        });
}

}  // namespace velvane::app

namespace velvane::app {

void AppModel::checkPersonAssignable(const UUID& group) const {
    if (busy_ || !job_ || !pendingPersonIDs_.count(group)) throw core::RedactError("請選擇保留頁面上的待確認人物。");
}

void AppModel::checkAssignmentCurrent(const UUID& group) const {
    if (busy_ || !job_ || !pendingPersonIDs_.count(group)) throw core::RedactError("文件已變更，請重新開啟清單。");
}

void AppModel::adoptPersonAssignment(const core::SavedDocumentReview& saved) {
    if (!job_) return;
    adoptSavedWork(*job_, saved, warnings_);
    setOutput(std::nullopt);
    publish(draftOutputChanged, draftOutput_, {});
    publish(statusChanged, status_, std::string("已更新案件人物對應。"));
}

}  // namespace velvane::app
