#include "Velvane/session/AppModel.h"

#include <stdexcept>

#include "Velvane/session/AppModelImpl.h"
#include "VelvaneCore/foundation/FriendlyProgress.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/SettingsStore.h"
#include "analysis/ocr/ConfiguredProcessing.h"

namespace velvane::app {

std::optional<std::string>& lastProblemReportError() {
    static std::optional<std::string> text;
    return text;
}

AppModel::AppModel(std::shared_ptr<core::PagePreviewRenderer> previewRenderer,
                   std::shared_ptr<VaultReviewSession> vaultSession, SessionServices services)
    : environment_(core::EnvironmentReport::current()),
      vaultSession_(std::move(vaultSession)),
      previewRenderer_(std::move(previewRenderer)),
      previewRequest_(UUID::random()),
      previewRevision_(UUID::random()),
      progressStore_(),
      services_(services.completed()),
      impl_(std::make_unique<Impl>()) {
    if (!services_.mainActor) throw std::invalid_argument("AppModel needs a main actor");
    if (!previewRenderer_) previewRenderer_ = std::make_shared<core::PagePreviewRenderer>();
    settings_ = core::AppSettings::defaults();
    kinds_ = settings_.kinds;
    review_ = core::DocumentReview({}, {}, true);
    reloadSettings(true);
}

AppModel::~AppModel() {
    // Work in flight holds the model weakly; stop what can stop so it ends soon.
    if (task_) task_->cancel();
    if (previewTask_) previewTask_->cancel();
    if (impl_ && impl_->previewTimer) services_.mainActor->cancel(*impl_->previewTimer);
}

std::string AppModel::Impl::message(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const core::OperationCancelled&) {
        return "已取消操作。";
    } catch (const std::exception& failure) {
        return core::FriendlyProgress::hideEngineNames(failure.what());
    } catch (...) {
        return "發生未預期的錯誤。";
    }
}

bool AppModel::Impl::isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const core::OperationCancelled&) {
        return true;
    } catch (...) {
        return false;
    }
}

// ---- Setters ----

void AppModel::setError(std::optional<std::string> text) {
    if (text) lastProblemReportError() = *text;
    publish(errorChanged, error_, std::move(text));
}

void AppModel::setTextBusy(bool value) { publish(textBusyChanged, textBusy_, value); }
void AppModel::setTextSource(std::optional<TextSource> value) {
    // Two text sources of one file are the same item; a new focus still replaces the old one.
    if (textSource_ && value && textSource_->url == value->url && textSource_->focus == value->focus) return;
    textSourceChanged.notify(value);
    textSource_ = std::move(value);
}
void AppModel::setShowingRestore(bool value) {
    publish(showingRestoreChanged, showingRestore_, value);
    // A restore file opened directly belongs to that one sheet.
    if (!value) publish(restoreSourceChanged, restoreSource_, std::optional<std::filesystem::path>());
}
void AppModel::setRecoverySettings(bool value) { publish(recoverySettingsChanged, recoverySettings_, value); }
void AppModel::setSelectedSearchID(std::optional<std::string> value) {
    publish(selectedSearchIDChanged, selectedSearchID_, std::move(value));
}
void AppModel::setWorkspacePageTarget(std::optional<WorkspacePageTarget> value) {
    publish(workspacePageTargetChanged, workspacePageTarget_, std::move(value));
}

void AppModel::cancelTask() {
    if (task_) task_->cancel();
}

// ---- Kernel ----

void AppModel::setOutput(std::optional<std::filesystem::path> value) {
    bool cleared = !value;
    publish(outputChanged, output_, std::move(value));
    if (cleared && timing_.exportSeconds) {
        core::ProcessingTiming timing = timing_;
        timing.exportSeconds.reset();
        publish(timingChanged, timing_, timing);
    }
}

void AppModel::setReview(core::DocumentReview value) {
    publish(reviewChanged, review_, std::move(value));
    refreshReviewViews();
}

void AppModel::setRemovedPages(std::set<int64_t> value) {
    if (value == removedPages_) return;
    publish(removedPagesChanged, removedPages_, std::move(value));
    impl_->refreshPendingPersons(*this);
}

void AppModel::refreshReviewViews() {
    reviewGroups_ = review_.groups();
    impl_->refreshPendingPersons(*this);
    masksByPage_.clear();
    for (const core::Mask& mask : review_.masks) masksByPage_[mask.page].push_back(mask);
    enabledByPage_.clear();
    for (const auto& [pageIndex, masks] : masksByPage_) {
        int64_t count = 0;
        for (const core::Mask& mask : masks) count += mask.enabled ? 1 : 0;
        enabledByPage_[pageIndex] = count;
    }
    if (solidPreview_) refreshPreview();
}

void AppModel::Impl::refreshPendingPersons(AppModel& model) {
    model.pendingPersonIDs_.clear();
    for (const core::ReviewGroup& group : model.reviewGroups_) {
        if (!model.review_.pendingIdentityLabel(group.id)) continue;
        for (const core::Mask& mask : group.occurrences) {
            if (!model.removedPages_.count(mask.page)) {
                model.pendingPersonIDs_.insert(group.id);
                break;
            }
        }
    }
}

std::vector<core::AnalysisIssue> AppModel::pendingIssues() const {
    std::vector<core::AnalysisIssue> out;
    for (const auto& issue : issues_) {
        if (issue.resolution == core::AnalysisIssue::Resolution::pending && !removedPages_.count(issue.page))
            out.push_back(issue);
    }
    return out;
}

std::vector<core::AnalysisIssue> AppModel::currentPageIssues() const {
    std::vector<core::AnalysisIssue> out;
    if (removedPages_.count(page_)) return out;
    for (const auto& issue : issues_) {
        if (issue.page != page_) continue;
        if (issue.resolution == core::AnalysisIssue::Resolution::pending || issue.id == selectedIssueID_)
            out.push_back(issue);
    }
    return out;
}

std::optional<core::AnalysisIssue> AppModel::selectedIssue() const {
    if (!selectedIssueID_) return std::nullopt;
    for (const auto& issue : issues_)
        if (issue.id == *selectedIssueID_) return issue;
    return std::nullopt;
}

bool AppModel::currentPageHasPendingIssue() const {
    for (const auto& issue : pendingIssues())
        if (issue.page == page_) return true;
    return false;
}

std::set<int64_t> AppModel::keptPages() const {
    std::set<int64_t> out;
    for (int64_t index = 0; index < pageCount_; ++index)
        if (!removedPages_.count(index)) out.insert(index);
    return out;
}

std::optional<int64_t> AppModel::firstUnreviewedPage() const {
    for (int64_t index : analyzedPages_)
        if (!reviewed_.count(index) && !removedPages_.count(index)) return index;
    return std::nullopt;
}

bool AppModel::allKeptPagesReviewed() const {
    auto kept = keptPages();
    if (kept.empty()) return false;
    for (int64_t index : kept)
        if (!reviewed_.count(index)) return false;
    return true;
}

std::optional<core::MaskEditHistory> AppModel::maskHistory(const core::AnalysisCheckpointKey& key) const {
    if (undoMasks_.empty() && redoMasks_.empty()) return std::nullopt;
    return core::MaskEditHistory::capture(key, review_, removedPages_, undoMasks_, redoMasks_);
}

void AppModel::restoreMaskHistory(const core::SavedDocumentReview& saved) {
    if (saved.maskHistory) {
        publish(undoMasksChanged, undoMasks_, saved.maskHistory->content.undo);
        publish(redoMasksChanged, redoMasks_, saved.maskHistory->content.redo);
    } else {
        publish(undoMasksChanged, undoMasks_, {});
        publish(redoMasksChanged, redoMasks_, {});
    }
}

bool AppModel::reloadSettings(bool updatingChoice) {
    if (busy_ || textBusy_) return true;
    core::AppSettings read;
    try {
        read = core::SettingsStore().load();
    } catch (const std::exception& failure) {
        setError(core::FriendlyProgress::hideEngineNames(failure.what()));
        return false;
    }
    if (read != settings_) {
        publish(settingsChanged, settings_, read);
        if (!job_) resetDocumentState();
    }
    const core::AppSettings& effective = job_ ? job_->settings : settings_;
    publish(kindsChanged, kinds_, effective.kinds);
    publish(auditModeChanged, auditMode_, effective.mode);
    publish(recoveryEnabledChanged, recoveryEnabled_, effective.recovery);
    if (!updatingChoice || !source_) return true;
    try {
        publish(choiceChanged, choice_, ai::ConfiguredProcessing::choice(*source_, effective));
    } catch (const std::exception& failure) {
        setError(core::FriendlyProgress::hideEngineNames(failure.what()));
        return false;
    }
    return true;
}

void AppModel::resetDocumentState() {
    publish(workspacePageTargetChanged, workspacePageTarget_, {});
    publish(undoMasksChanged, undoMasks_, {});
    publish(redoMasksChanged, redoMasks_, {});
    publish(timingChanged, timing_, core::ProcessingTiming{});
    setRemovedPages({});
    publish(draftOutputChanged, draftOutput_, {});
    publish(canResumeAnalysisChanged, canResumeAnalysis_, false);
    job_.reset();
    publish(issuesChanged, issues_, {});
    publish(selectedIssueIDChanged, selectedIssueID_, {});
    analyzedPages_.clear();
    checkpointKey_.reset();
    publish(analyzedChanged, analyzed_, false);
    setReview(core::DocumentReview({}, publicOrganizations_, true));
    publish(selectedMaskIDChanged, selectedMaskID_, {});
    publish(reviewedChanged, reviewed_, {});
    publish(warningsChanged, warnings_, {});
    setOutput(std::nullopt);
    fingerprint_.clear();
    publish(manualChanged, manual_, false);
    publish(areaRemovalChanged, areaRemoval_, false);
}

}  // namespace velvane::app
