#pragma once
// The one long-lived session model behind the main window: the open PDF or image, its case and
// saved work, analysis and supplementary processing, preview, masks, issues, persons, confirmed
// and removed pages with a 200-step undo history, drafts and de-identified copies.
//
// Every field lives on the main actor (services.mainActor): read and call it there only. Long
// operations run one at a time (`busy`), keep their handle in `task` (cancel it through
// `cancelTask()`), do their heavy steps on worker threads and apply results back on the main
// actor only while the model still exists. Each published field has one change callback list
// (`<field>Changed`), called with the new value before it is stored.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "Velvane/session/PersonAssignment.h"
#include "VelvaneCore/records/AnalysisCheckpointKey.h"
#include "VelvaneCore/records/AnalysisIssue.h"
#include "VelvaneCore/analysis-state/AnalysisProgressStore.h"
#include "VelvaneCore/records/SavedDocumentReview.h"
#include "VelvaneCore/foundation/AppSettings.h"
#include "VelvaneCore/foundation/DetachedWork.h"
#include "VelvaneCore/foundation/EnvironmentReport.h"
#include "VelvaneCore/foundation/Mask.h"
#include "VelvaneCore/foundation/PageBitmap.h"
#include "VelvaneCore/foundation/PIIKind.h"
#include "VelvaneCore/foundation/ProcessingOptions.h"
#include "VelvaneCore/foundation/ProcessingTiming.h"
#include "VelvaneCore/records/DocumentJob.h"
#include "VelvaneCore/jobs/DocumentSearch.h"
#include "VelvaneCore/jobs/DocumentWorkLease.h"
#include "VelvaneCore/records/PDFPageArrangement.h"
#include "VelvaneCore/page-transfer/PagePreviewRenderer.h"
#include "VelvaneCore/pdf/PDFDocument.h"
#include "VelvaneCore/records/DocumentReview.h"
#include "VelvaneCore/review/KeywordRedaction.h"
#include "VelvaneCore/records/MaskEditHistory.h"
#include "VelvaneCore/records/ReviewGroup.h"
#include "Velvane/session/ChangeCallbacks.h"
#include "Velvane/session/SessionServices.h"
#include "Velvane/session/SessionValues.h"

namespace velvane::app {

// Digits grouped by threes with commas, as Traditional Chinese (Taiwan) writes them.
std::string groupedDecimal(uintmax_t value);
// The public-organisation list of a sheet's text: one name a line, trimmed, blank lines dropped;
// none when it holds more than 1,000 names or a name longer than 200 characters.
std::optional<std::set<std::string>> parsePublicOrganizations(const std::string& text);

// The process-wide last error text that a problem report offers (main thread only).
std::optional<std::string>& lastProblemReportError();

// The handle of one running long operation or preview render.
class SessionTask {
public:
    void cancel() { stop_.request_stop(); }
    bool isCancelled() const { return stop_.stop_requested(); }
    std::stop_token token() const { return stop_.get_token(); }

private:
    std::stop_source stop_;
};

// The result of an asynchronous operation that answers: a value or the error it failed with.
template <typename T>
using Outcome = core::DetachedOutcome<T>;

// What the presentation reader window is built from: the kept pages and a page loader that
// re-checks the source's content before every page and renders with a renderer of its own.
struct PresentationReader {
    std::string title;
    std::string note;
    std::vector<int64_t> originalPages;
    std::vector<int64_t> outputPages;
    bool output = false;
    int64_t index = 0;
    // A page (an index of the document) as shown, or as output when the flag is set; throws.
    std::function<std::shared_ptr<const core::PageBitmap>(int64_t page, bool output)> loader;
};

#define VELVANE_PUBLISHED(Type, name)              \
public:                                            \
    const Type& name() const { return name##_; }   \
    ChangeCallbacks<Type> name##Changed;           \
                                                   \
private:                                           \
    Type name##_

class AppModel : public std::enable_shared_from_this<AppModel> {
public:
    using Bitmap = std::shared_ptr<const core::PageBitmap>;
    using TaskHandle = std::shared_ptr<SessionTask>;
    using PageWarnings = std::map<int64_t, std::string>;
    static constexpr const char* initialStatus =
        "選擇 PDF、JPG、PNG、Word、ODT、Excel、PowerPoint 或文字文件，開始本機去識別化";
    static constexpr const char* singleFileName = "單檔模式";
    static constexpr int64_t previewPauseMilliseconds = 60;

    // Create it with std::make_shared: its background steps hold it weakly. services.mainActor is
    // required; every other empty service becomes the real one.
    AppModel(std::shared_ptr<core::PagePreviewRenderer> previewRenderer,
             std::shared_ptr<VaultReviewSession> vaultSession, SessionServices services = {});
    ~AppModel();
    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    // ---- Published fields (declaration order of the model) ----
    VELVANE_PUBLISHED(core::AppSettings, settings);
    VELVANE_PUBLISHED(std::optional<WorkspacePageTarget>, workspacePageTarget);
    VELVANE_PUBLISHED(bool, textBusy) = false;
    VELVANE_PUBLISHED(std::optional<UUID>, activeProjectID);
    VELVANE_PUBLISHED(std::string, projectName) = singleFileName;
    VELVANE_PUBLISHED(std::optional<std::filesystem::path>, source);
    VELVANE_PUBLISHED(std::optional<TextSource>, textSource);
    VELVANE_PUBLISHED(bool, showingRestore) = false;
    VELVANE_PUBLISHED(std::optional<std::filesystem::path>, restoreSource);
    VELVANE_PUBLISHED(bool, recoveryEnabled) = true;
    VELVANE_PUBLISHED(bool, recoverySettings) = false;
    VELVANE_PUBLISHED(Bitmap, image);
    VELVANE_PUBLISHED(Bitmap, previewImage);
    VELVANE_PUBLISHED(bool, previewLoading) = false;
    VELVANE_PUBLISHED(std::optional<std::string>, previewError);
    VELVANE_PUBLISHED(std::optional<int64_t>, previewPage);
    VELVANE_PUBLISHED(bool, solidPreview) = false;
    VELVANE_PUBLISHED(int64_t, page) = 0;
    VELVANE_PUBLISHED(std::vector<core::DocumentSearchHit>, searchHits);
    VELVANE_PUBLISHED(std::optional<std::string>, selectedSearchID);
    VELVANE_PUBLISHED(int64_t, pageCount) = 0;
    VELVANE_PUBLISHED(std::set<core::PIIKind>, kinds);
    VELVANE_PUBLISHED(core::OCRChoice, choice) = core::OCRChoice::paddle;
    VELVANE_PUBLISHED(core::AuditMode, auditMode) = core::AuditMode::standard;
    VELVANE_PUBLISHED(core::DocumentReview, review);
    VELVANE_PUBLISHED(std::set<std::string>, publicOrganizations);
    VELVANE_PUBLISHED(std::optional<UUID>, selectedMaskID);
    VELVANE_PUBLISHED(std::vector<core::AnalysisIssue>, issues);
    VELVANE_PUBLISHED(std::optional<UUID>, selectedIssueID);
    VELVANE_PUBLISHED(std::set<int64_t>, reviewed);
    VELVANE_PUBLISHED(std::set<int64_t>, removedPages);
    VELVANE_PUBLISHED(PageWarnings, warnings);
    VELVANE_PUBLISHED(std::string, status) = initialStatus;
    VELVANE_PUBLISHED(core::ProcessingTiming, timing);
    VELVANE_PUBLISHED(double, progress) = 0;
    VELVANE_PUBLISHED(bool, busy) = false;
    VELVANE_PUBLISHED(bool, analyzed) = false;
    VELVANE_PUBLISHED(bool, canResumeAnalysis) = false;
    VELVANE_PUBLISHED(std::optional<std::filesystem::path>, draftOutput);
    VELVANE_PUBLISHED(std::optional<std::filesystem::path>, output);
    VELVANE_PUBLISHED(std::optional<std::string>, error);
    VELVANE_PUBLISHED(bool, manual) = false;
    VELVANE_PUBLISHED(bool, areaRemoval) = false;
    VELVANE_PUBLISHED(std::vector<core::MaskHistoryEntry>, undoMasks);
    VELVANE_PUBLISHED(std::vector<core::MaskHistoryEntry>, redoMasks);

public:
    // ---- Plain state ----
    const core::EnvironmentReport& environment() const { return environment_; }
    const std::shared_ptr<VaultReviewSession>& vaultSession() const { return vaultSession_; }
    const std::optional<VaultContentCopy>& vaultContentCopy() const { return vaultContentCopy_; }
    const std::optional<core::DocumentJob>& job() const { return job_; }
    const UUID& previewRequest() const { return previewRequest_; }
    const UUID& previewRevision() const { return previewRevision_; }
    const std::vector<core::ReviewGroup>& reviewGroups() const { return reviewGroups_; }
    const std::set<UUID>& pendingPersonIDs() const { return pendingPersonIDs_; }
    const std::map<int64_t, std::vector<core::Mask>>& masksByPage() const { return masksByPage_; }
    const std::map<int64_t, int64_t>& enabledByPage() const { return enabledByPage_; }
    const std::set<int64_t>& analyzedPages() const { return analyzedPages_; }
    const std::optional<core::AnalysisCheckpointKey>& checkpointKey() const { return checkpointKey_; }
    const core::AnalysisProgressStore& progressStore() const { return progressStore_; }
    const std::string& fingerprint() const { return fingerprint_; }
    bool hasDocument() const { return document_.has_value(); }
    const Bitmap& sourceImage() const { return sourceImage_; }
    const TaskHandle& task() const { return task_; }
    const SessionServices& services() const { return services_; }

    // ---- Setters the windows use ----
    void setError(std::optional<std::string> text);
    void setTextBusy(bool value);
    void setTextSource(std::optional<TextSource> value);
    void setShowingRestore(bool value);
    void setRecoverySettings(bool value);
    void setPage(int64_t value);
    void setSolidPreview(bool value);
    void setManual(bool value);
    void setAreaRemoval(bool value);
    void setSelectedSearchID(std::optional<std::string> value);
    void setWorkspacePageTarget(std::optional<WorkspacePageTarget> value);
    // The main window's stop control.
    void cancelTask();

    // ---- Kernel ----
    void setOutput(std::optional<std::filesystem::path> value);
    void setReview(core::DocumentReview value);
    void setRemovedPages(std::set<int64_t> value);
    void refreshReviewViews();
    std::vector<core::AnalysisIssue> pendingIssues() const;
    std::vector<core::AnalysisIssue> currentPageIssues() const;
    std::optional<core::AnalysisIssue> selectedIssue() const;
    bool currentPageHasPendingIssue() const;
    std::set<int64_t> keptPages() const;
    std::optional<int64_t> firstUnreviewedPage() const;
    bool allKeptPagesReviewed() const;
    std::optional<core::MaskEditHistory> maskHistory(const core::AnalysisCheckpointKey& key) const;
    void restoreMaskHistory(const core::SavedDocumentReview& saved);
    bool reloadSettings(bool updatingChoice);
    void resetDocumentState();

    // ---- Case binding and shared settings ----
    void setActiveProject(const std::optional<UUID>& id);
    void adoptSavedWork(const core::DocumentJob& job, const core::SavedDocumentReview& saved,
                        const std::map<int64_t, std::string>& warnings);
    bool saveSettings(const core::AppSettings& settings);
    // Guards of the two person-assignment wrappers, which come with the review panel's
    // PersonAssignment: preparing needs a pending person on a kept page ("請選擇保留頁面上的待確認人物。"),
    // applying needs it still pending ("文件已變更，請重新開啟清單。"); both refuse while busy or
    // without a job. adoptPersonAssignment takes the review the assignment saved.
    void checkPersonAssignable(const UUID& group) const;
    void checkAssignmentCurrent(const UUID& group) const;
    void adoptPersonAssignment(const core::SavedDocumentReview& saved);
    // The two steps of assigning a pending person to a case person, behind those guards.
    PersonAssignment personAssignment(const core::ReviewGroup& group) const;
    void applyPersonAssignment(const PersonAssignment& assignment, const std::optional<UUID>& identity);

    // ---- Page navigation and preview ----
    void refreshPreview();
    bool previewIsCurrent() const;
    void goToPage(int64_t page);
    std::vector<core::DocumentSearchHit> visibleSearchHits() const;
    std::optional<core::DocumentSearchHit> selectedSearchHit() const;
    int64_t selectedSearchPosition() const;
    std::vector<core::Rect> selectedSearchBounds() const;
    void stepSearchHit(int step);
    void showSearchHit(const core::DocumentSearchHit& hit, const std::vector<core::DocumentSearchHit>& hits);
    std::optional<PresentationReader> makePresentationReader() const;

    // ---- Page removal, history entries and page changes ----
    bool supportsPageRemoval() const;
    std::optional<core::PDFPageArrangement> currentPageArrangement() const;
    void setPageRemoved(int64_t page, bool removed);
    bool applyHistoryEntry(const core::MaskHistoryEntry& entry, bool forward);
    void recordHistory(core::MaskHistoryEntry entry);
    void markPagesChanged(const std::set<int64_t>& pages);

    // ---- Mask edits, undo and redo ----
    std::vector<core::Mask> currentPageMasks() const;
    std::optional<core::Mask> selectedMask() const;
    int64_t enabledMaskCount() const;
    bool canUndoMask() const;
    bool canRedoMask() const;
    std::string undoMaskTitle() const;
    std::string redoMaskTitle() const;
    void stepPage(int64_t delta);
    void selectMask(const UUID& id);
    void selectMaskAt(PagePoint point);
    bool removeSelectedMask();
    void setSelectedMaskEnabled(bool enabled);
    void setMaskEnabled(const UUID& id, bool enabled);
    void applyMaskEdit(const std::string& title, bool markPagesChanged,
                       const std::function<void(core::DocumentReview&)>& edit);
    bool undo();
    bool redo();

    // ---- Keyword, selection and bulk redaction ----
    void searchKeyword(const std::string& query, core::PIIKind kind,
                       std::function<void(Outcome<core::KeywordRedactionSession>)> done);
    void applyKeywordRedaction(const core::KeywordRedactionSession& session, const std::set<std::string>& selected,
                               std::function<void(Outcome<int64_t>)> done);
    void addManualFrame(const core::Rect& rect);
    void cancelMasksInside(const core::Rect& rect);
    void maskAllCandidates();
    void maskAllPendingRanges();

    // ---- Cross-page supplementary marks ----
    void fixCurrentPageSupplementaryMarks();
    void fixSupplementaryMarks(const std::set<int64_t>& pages, const std::string& title, const std::string& scope);
    static std::set<UUID> unreliableSupplementaryMarks(const core::AnalysisCheckpointKey& key,
                                                       const core::DocumentReview& review,
                                                       const std::set<int64_t>& pages);

    // ---- Opening documents and saved work ----
    void chooseDocument();
    // Whether text and Office documents have a window to open in (the open panel offers them only then).
    bool opensTextDocuments() const;
    bool acceptDrop(const std::vector<std::filesystem::path>& urls, BatchIntake& batch,
                    const std::function<void()>& onBatch);
    void open(OpenRequest request);
    void reloadProcessingRecords();
    void openEditedCopy(const PDFContentExport& copy);
    void continueEditedCopy(const PDFContentExport& copy, const std::filesystem::path& url);

    // ---- Analysis, supplementary processing, drafts, saving ----
    void startAnalysis(const std::optional<std::string>& expectedFingerprint);
    void processUnfinishedPages(const std::optional<std::string>& range, bool force);
    void exportReviewDraft();
    // Whether the review was stored; a refusal is reported in error.
    bool saveReviewProgress(const std::shared_ptr<core::DocumentWorkLease>& lease);

    // ---- Organisations, persons, issues and page confirmation ----
    void setPublicOrganizations(const std::string& text);
    void mergeGroup(const core::ReviewGroup& group, const UUID& into);
    void separateMask(const UUID& mask);
    void selectIssue(const UUID& id);
    void resolveIssue(const UUID& id, core::AnalysisIssue::Resolution resolution);
    void confirmCurrentPage();

    // ---- Output and clearing ----
    void exportDeidentifiedCopy(ExportOptions options = {});
    std::pair<core::DocumentJob, core::SavedDocumentReview> compressionInputs() const;
    void reportExportProgress(int64_t done, int64_t total, const std::optional<core::PDFTranscriptFormat>& format);
    void restartDocument();

private:
    void reportExportProgressNow(int64_t done, int64_t total, const std::optional<core::PDFTranscriptFormat>& format);
    struct Impl;
    template <typename T>
    void publish(ChangeCallbacks<T>& callbacks, T& field, T value) {
        if (field == value) return;
        callbacks.notify(value);
        field = std::move(value);
    }

    core::EnvironmentReport environment_;
    std::shared_ptr<VaultReviewSession> vaultSession_;
    std::optional<VaultContentCopy> vaultContentCopy_;
    std::optional<core::DocumentJob> job_;
    std::shared_ptr<core::PagePreviewRenderer> previewRenderer_;
    TaskHandle previewTask_;
    UUID previewRequest_;
    UUID previewRevision_;
    std::vector<core::ReviewGroup> reviewGroups_;
    std::set<UUID> pendingPersonIDs_;
    std::map<int64_t, std::vector<core::Mask>> masksByPage_;
    std::map<int64_t, int64_t> enabledByPage_;
    std::set<int64_t> analyzedPages_;
    std::optional<core::AnalysisCheckpointKey> checkpointKey_;
    core::AnalysisProgressStore progressStore_;
    std::optional<core::PDFDocument> document_;
    Bitmap sourceImage_;
    std::string fingerprint_;
    TaskHandle task_;
    TaskHandle checkpointReset_;
    SessionServices services_;
    std::unique_ptr<Impl> impl_;
};

#undef VELVANE_PUBLISHED

}  // namespace velvane::app
