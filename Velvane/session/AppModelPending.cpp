// Operations whose bodies are still to come: each does nothing yet.
#include "Velvane/session/AppModelImpl.h"

namespace velvane::app {

void AppModel::Impl::failed(AppModel& model, const std::string& message, const std::string& kept) {
    model.setError(message);
    model.publish(model.statusChanged, model.status_, kept);
}
std::string AppModel::Impl::message(const std::exception_ptr&) { return {}; }
bool AppModel::Impl::isCancellation(const std::exception_ptr&) { return false; }

void AppModel::setPage(int64_t value) { publish(pageChanged, page_, value); }
void AppModel::setSolidPreview(bool value) { publish(solidPreviewChanged, solidPreview_, value); }
void AppModel::setManual(bool value) { publish(manualChanged, manual_, value); }
void AppModel::setAreaRemoval(bool value) { publish(areaRemovalChanged, areaRemoval_, value); }

void AppModel::setActiveProject(const std::optional<UUID>&) {}
void AppModel::adoptSavedWork(const core::DocumentJob&, const core::SavedDocumentReview&,
                              const std::map<int64_t, std::string>&) {}
bool AppModel::saveSettings(const core::AppSettings&) { return false; }

void AppModel::refreshPreview() {}
bool AppModel::previewIsCurrent() const { return false; }
void AppModel::goToPage(int64_t) {}
std::vector<core::DocumentSearchHit> AppModel::visibleSearchHits() const { return {}; }
std::optional<core::DocumentSearchHit> AppModel::selectedSearchHit() const { return std::nullopt; }
int64_t AppModel::selectedSearchPosition() const { return 0; }
std::vector<core::Rect> AppModel::selectedSearchBounds() const { return {}; }
void AppModel::stepSearchHit(int) {}
void AppModel::showSearchHit(const core::DocumentSearchHit&, const std::vector<core::DocumentSearchHit>&) {}

bool AppModel::supportsPageRemoval() const { return false; }
std::optional<core::PDFPageArrangement> AppModel::currentPageArrangement() const { return std::nullopt; }
void AppModel::setPageRemoved(int64_t, bool) {}
bool AppModel::applyHistoryEntry(const core::MaskHistoryEntry&, bool) { return false; }
void AppModel::recordHistory(core::MaskHistoryEntry) {}
void AppModel::markPagesChanged(const std::set<int64_t>&) {}

std::vector<core::Mask> AppModel::currentPageMasks() const { return {}; }
std::optional<core::Mask> AppModel::selectedMask() const { return std::nullopt; }
int64_t AppModel::enabledMaskCount() const { return 0; }
bool AppModel::canUndoMask() const { return false; }
bool AppModel::canRedoMask() const { return false; }
std::string AppModel::undoMaskTitle() const { return "復原"; }
std::string AppModel::redoMaskTitle() const { return "重做"; }
void AppModel::stepPage(int64_t) {}
void AppModel::selectMask(const UUID&) {}
void AppModel::selectMaskAt(PagePoint) {}
bool AppModel::removeSelectedMask() { return false; }
void AppModel::setSelectedMaskEnabled(bool) {}
void AppModel::setMaskEnabled(const UUID&, bool) {}
void AppModel::applyMaskEdit(const std::string&, bool, const std::function<void(core::DocumentReview&)>&) {}
bool AppModel::undo() { return false; }
bool AppModel::redo() { return false; }

void AppModel::searchKeyword(const std::string&, core::PIIKind, std::function<void(Outcome<core::KeywordRedactionSession>)>) {}
void AppModel::applyKeywordRedaction(const core::KeywordRedactionSession&, const std::set<std::string>&,
                                     std::function<void(Outcome<int64_t>)>) {}
void AppModel::addManualFrame(const core::Rect&) {}
void AppModel::cancelMasksInside(const core::Rect&) {}
void AppModel::maskAllCandidates() {}
void AppModel::maskAllPendingRanges() {}

void AppModel::fixCurrentPageSupplementaryMarks() {}
void AppModel::fixSupplementaryMarks(const std::set<int64_t>&, const std::string&, const std::string&) {}
std::set<UUID> AppModel::unreliableSupplementaryMarks(const core::AnalysisCheckpointKey&, const core::DocumentReview&,
                                                      const std::set<int64_t>&) {
    return {};
}

void AppModel::chooseDocument() {}
bool AppModel::acceptDrop(const std::vector<std::filesystem::path>&, BatchIntake&, const std::function<void()>&) {
    return false;
}
void AppModel::open(OpenRequest) {}
void AppModel::reloadProcessingRecords() {}
void AppModel::openEditedCopy(const PDFContentExport&) {}
void AppModel::continueEditedCopy(const PDFContentExport&, const std::filesystem::path&) {}

void AppModel::startAnalysis(const std::optional<std::string>&) {}
void AppModel::processUnfinishedPages(const std::optional<std::string>&, bool) {}
void AppModel::exportReviewDraft() {}
void AppModel::saveReviewProgress(const std::shared_ptr<core::DocumentWorkLease>&) {}

void AppModel::setPublicOrganizations(const std::string&) {}
void AppModel::mergeGroup(const core::ReviewGroup&, const UUID&) {}
void AppModel::separateMask(const UUID&) {}
void AppModel::selectIssue(const UUID&) {}
void AppModel::resolveIssue(const UUID&, core::AnalysisIssue::Resolution) {}
void AppModel::confirmCurrentPage() {}

void AppModel::exportDeidentifiedCopy(ExportOptions) {}
std::pair<core::DocumentJob, core::SavedDocumentReview> AppModel::compressionInputs() const {
    throw core::RedactError("請先開啟已辨識的 PDF。");
}
void AppModel::reportExportProgress(int64_t, int64_t, const std::optional<core::PDFTranscriptFormat>&) {}
void AppModel::restartDocument() {}

void CaseSearchHit::verifySource() const {}

}  // namespace velvane::app
