#pragma once
// What the session model works through, in one struct handed to its constructor. Every member
// left empty means the real object of the core; tests put scripted ones in. Neighbours that do
// not exist yet (batch intake, vault, Office lookup) are interfaces that answer "none".
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "VelvaneCore/records/PDFAnalysisProgress.h"
#include "VelvaneCore/records/SavedDocumentReview.h"
#include "VelvaneCore/export-records/ExportArchiver.h"
#include "VelvaneCore/export/DocumentExporter.h"
#include "VelvaneCore/foundation/AppSettings.h"
#include "VelvaneCore/foundation/MainActorExecutor.h"
#include "VelvaneCore/records/DocumentJob.h"
#include "VelvaneCore/jobs/DocumentWorkLease.h"
#include "VelvaneCore/review/KeywordRedaction.h"
#include "VelvaneCore/foundation/BackgroundWork.h"
#include "Velvane/session/SessionValues.h"
#include "analysis/service/AnalysisService.h"

namespace velvane::app {

using core::BackgroundWork;

// The analysis actor as the session uses it.
class SessionAnalysis {
public:
    struct Request {
        std::filesystem::path source;
        core::ModelTier tier = core::ModelTier::compact;
        core::OCRChoice ocr = core::OCRChoice::paddle;
        std::set<core::PIIKind> kinds;
        core::AuditMode mode = core::AuditMode::standard;
        core::AppSettings settings;
        std::shared_ptr<core::DocumentWorkLease> lease;
    };
    using Progress = std::function<void(const std::string& message, double fraction)>;

    virtual ~SessionAnalysis() = default;
    // One run (persisted, whole document). Cancellation ends in OperationCancelled.
    virtual ai::AnalysisResult analyze(const Request& request, const Progress& progress, std::stop_token stop) = 0;
    virtual bool canResume() const = 0;
    virtual void discardCheckpoint() = 0;

    // The real service on the default progress folder.
    static std::shared_ptr<SessionAnalysis> real(ai::AnalysisSeams seams = {});
};

// The batch window's intake of dropped files.
class BatchIntake {
public:
    virtual ~BatchIntake() = default;
    virtual bool running() const = 0;
    virtual std::optional<std::string> error() const = 0;
    virtual bool accept(const std::vector<std::filesystem::path>& urls, const std::optional<UUID>& preferredProject) = 0;
};

// The review session of the isolated vault-review process.
class VaultReviewSession {
public:
    virtual ~VaultReviewSession() = default;
    virtual std::filesystem::path source() const = 0;
    virtual std::string fingerprint() const = 0;
    virtual UUID project() const = 0;
    // Throws "保管庫審核只允許開啟此次選取的原件，文件內容與位置必須相符。".
    virtual void checkOriginal(const std::filesystem::path& url) const = 0;
    virtual void checkWorkingCopy(const std::filesystem::path& url, const std::string& fingerprint) const = 0;
    // The file under which the edited copy is to be opened.
    virtual std::filesystem::path registerEditedCopy(const PDFContentExport& copy) = 0;
};

// An Office original's recorded image-PDF working copy.
struct OfficeWorkingCopy {
    std::filesystem::path output;
    std::string sourceFingerprint;
    std::string fingerprint;
};

class OfficeWorkingCopyLookup {
public:
    virtual ~OfficeWorkingCopyLookup() = default;
    // None when the file is no Office file or has no recorded working copy; throws on read errors.
    virtual std::optional<OfficeWorkingCopy> recordedWorkingCopy(const std::filesystem::path& url,
                                                                 const std::filesystem::path& dataRoot) = 0;
    // The case the working copy was recorded in, or none.
    virtual std::optional<UUID> linkWorkingCopy(const std::filesystem::path& source, const OfficeWorkingCopy& copy,
                                                const std::optional<UUID>& preferredProject) = 0;
};

struct SessionServices {
    // The main actor every field belongs to; required.
    std::shared_ptr<core::MainActorExecutor> mainActor;
    // Worker threads of the background steps.
    std::shared_ptr<BackgroundWork> background;
    std::shared_ptr<SessionAnalysis> analysis;

    using JobProcess = std::function<std::pair<core::DocumentJob, core::SavedDocumentReview>(
        const std::filesystem::path& source, const core::AppSettings& settings,
        const std::shared_ptr<core::DocumentWorkLease>& lease, bool retryFailures,
        const std::optional<std::string>& pageRanges, bool includeAnalyzedPages,
        const std::function<void(const std::string&, double)>& progress, std::stop_token stop)>;
    JobProcess jobProcessor;

    // The de-identified copy (the options the core exporter does not take yet are handed along).
    using Export = std::function<core::DocumentExportCompletion(const core::DocumentExportRequest& request,
                                                                const ExportOptions& options)>;
    Export exporter;

    using DraftWrite = std::function<std::filesystem::path(
        const std::filesystem::path& source, const std::string& fingerprint, const std::vector<core::Mask>& masks,
        const std::set<int64_t>& removedPages, std::function<void(int64_t, int64_t)> progress, std::stop_token stop)>;
    DraftWrite draftWriter;

    using Restart = std::function<void(const std::filesystem::path& source, const std::filesystem::path& dataRoot)>;
    Restart restart;

    using KeywordSearch = std::function<core::KeywordRedactionSession(
        const std::string& query, core::PIIKind kind, const core::DocumentJob& job,
        const std::optional<core::DocumentReview>& review, const std::filesystem::path& directory,
        std::stop_token stop)>;
    using KeywordApply = std::function<core::KeywordRedactionApplied(
        const core::KeywordRedactionSession& session, const std::set<std::string>& selected,
        const std::filesystem::path& directory, std::stop_token stop)>;
    KeywordSearch keywordSearch;
    KeywordApply keywordApply;

    std::shared_ptr<BatchIntake> batchIntake;
    std::shared_ptr<OfficeWorkingCopyLookup> officeLookup;
    // The open panel: the chosen file, or none when cancelled.
    std::function<std::optional<std::filesystem::path>(const std::vector<std::string>& extensions)> openPanel;
    // Whether a window that checks text and Office documents is present; without one such files
    // are refused with a sentence instead of being handed to nobody. Unset means present.
    std::function<bool()> opensTextDocuments;

    // Fills every empty member with the real object (the main actor stays as given).
    SessionServices completed() const;
};

}  // namespace velvane::app
