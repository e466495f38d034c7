#include "Velvane/main-window/AppModelAdapter.h"

#include <QTimer>

namespace velvane::desktop {

AppModelAdapter::AppModelAdapter(std::shared_ptr<app::AppModel> model, QObject* parent)
    : SessionHandle(parent), model_(std::move(model)) {
    auto& m = *model_;
    auto hook = [this](auto& callbacks) {
        callbacks.connect([this](const auto&) { schedule(); });
    };
    hook(m.settingsChanged);
    hook(m.workspacePageTargetChanged);
    hook(m.textBusyChanged);
    hook(m.activeProjectIDChanged);
    hook(m.projectNameChanged);
    hook(m.sourceChanged);
    hook(m.textSourceChanged);
    hook(m.showingRestoreChanged);
    hook(m.restoreSourceChanged);
    hook(m.recoveryEnabledChanged);
    hook(m.recoverySettingsChanged);
    hook(m.imageChanged);
    hook(m.previewImageChanged);
    hook(m.previewLoadingChanged);
    hook(m.previewErrorChanged);
    hook(m.previewPageChanged);
    hook(m.solidPreviewChanged);
    hook(m.pageChanged);
    hook(m.searchHitsChanged);
    hook(m.selectedSearchIDChanged);
    hook(m.pageCountChanged);
    hook(m.kindsChanged);
    hook(m.choiceChanged);
    hook(m.auditModeChanged);
    hook(m.reviewChanged);
    hook(m.publicOrganizationsChanged);
    hook(m.selectedMaskIDChanged);
    hook(m.issuesChanged);
    hook(m.selectedIssueIDChanged);
    hook(m.reviewedChanged);
    hook(m.removedPagesChanged);
    hook(m.warningsChanged);
    hook(m.statusChanged);
    hook(m.timingChanged);
    hook(m.progressChanged);
    hook(m.busyChanged);
    hook(m.analyzedChanged);
    hook(m.canResumeAnalysisChanged);
    hook(m.draftOutputChanged);
    hook(m.outputChanged);
    hook(m.errorChanged);
    hook(m.manualChanged);
    hook(m.areaRemovalChanged);
    hook(m.undoMasksChanged);
    hook(m.redoMasksChanged);
}

void AppModelAdapter::schedule() {
    if (scheduled_) return;
    scheduled_ = true;
    QTimer::singleShot(0, this, [this] { flush(); });
}

void AppModelAdapter::flush() {
    scheduled_ = false;
    emit changed();
}

void AppModelAdapter::open(const DocumentOpenRequest& request) {
    app::OpenRequest open;
    open.url = request.url;
    open.expectedFingerprint = request.expectedFingerprint;
    open.preferActiveCase = request.preferActiveCase;
    model_->open(std::move(open));
}

}  // namespace velvane::desktop
