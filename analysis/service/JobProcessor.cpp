#include "analysis/service/JobProcessor.h"

#include <algorithm>

#include "VelvaneCore/analysis-state/AnalysisProgressStore.h"
#include "VelvaneCore/cases/ProjectStore.h"
#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/foundation/EnvironmentReport.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/images/ImageService.h"
#include "VelvaneCore/analysis-state/DocumentJobStore.h"
#include "VelvaneCore/analysis-state/DocumentSession.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/Unicode.h"
#include "VelvaneCore/platform/UUID.h"
#include "analysis/ocr/ConfiguredProcessing.h"
#include "analysis/service/AnalysisService.h"
#include "analysis/service/DocumentRetry.h"
#include "analysis/service/FirstReview.h"
#include "analysis/service/JobSource.h"
#include "analysis/service/TextDocumentJob.h"

namespace velvane::ai {

using namespace core;
namespace fs = std::filesystem;

namespace {

constexpr uintmax_t restoreFileLimit = 33'554'432;

// Records a finished full analysis as the document's job record and saved review.
std::pair<DocumentJob, SavedDocumentReview> recordResult(const fs::path& source, const AnalysisResult& result,
                                                         const AppSettings& settings,
                                                         const std::shared_ptr<DocumentWorkLease>& lease,
                                                         const AnalysisProgressStore& progressStore) {
    DocumentJobStore jobs(std::nullopt, lease);
    // Only a missing record gets a new namespace; one that cannot be read ends the job here,
    // before the review or the record is written.
    const std::optional<DocumentJob> existing = jobs.jobFor(source);
    const std::string ns = existing ? existing->ns : UUID::random().uuidString().substr(0, 8);
    DocumentJob job(result.checkpointKey, settings, result.pageCount, result.analyzedPages, false, ns);
    std::optional<SavedDocumentReview> stored = progressStore.loadReview(result.checkpointKey);
    SavedDocumentReview review = stored ? *stored : firstSavedReview(result.checkpointKey, result.masks, result.issues, settings);
    for (const AnalysisIssue& issue : result.issues) {
        bool known = std::any_of(review.issues.begin(), review.issues.end(),
                                 [&](const AnalysisIssue& kept) { return kept.id == issue.id; });
        if (!known) throw RedactError("人工確認暫存不符，請清除後重試。");
    }
    SavedDocumentReview saved = progressStore.saveReview(review);
    jobs.save(job);
    return {job, saved};
}

}  // namespace

void JobProcessor::checkRestoreFileLimit(const fs::path& source, const std::string& fingerprint,
                                         const AppSettings& settings) {
    if (!settings.recovery) return;
    if (ProjectStore().project(fingerprint)) return;
    std::error_code error;
    const uintmax_t size = fs::file_size(source, error);
    if (!error && size > restoreFileLimit)
        throw RedactError("建立還原檔目前限原檔 32 MB，請先在設定關閉還原檔。");
}

std::pair<DocumentJob, SavedDocumentReview> JobProcessor::process(
    const fs::path& source, const AppSettings& settings, const std::shared_ptr<DocumentWorkLease>& lease,
    bool retryFailures, const std::optional<std::string>& pageRanges, bool includeAnalyzedPages,
    const Progress& progress, std::stop_token stop, const AnalysisSeams& seams) {
    const std::string fingerprint = FileDigest::sha256(source);
    const JobLease held(fingerprint, lease);
    const std::shared_ptr<DocumentWorkLease>& inUse = held.lease();

    DocumentJobStore jobs(std::nullopt, inUse);
    AnalysisProgressStore progressStore(std::nullopt, std::nullopt, inUse);
    std::optional<DocumentSession> session = DocumentSession::open(source, inUse);

    DocumentRetry retry{source, settings, inUse, progress, stop, seams};
    if (pageRanges) return retry.recognizePages(session, pageRanges, includeAnalyzedPages);
    if (session && session->job.isSelectedPages()) return retry.recognizePages(session, std::nullopt, includeAnalyzedPages);
    if (session && session->canReuseSavedReview() && session->saved) {
        const std::set<int64_t> failures = session->saved->pendingIssuePages();
        if ((!retryFailures && session->job.isFullyAnalyzed()) || failures.empty())
            return {jobs.requireJob(source), *session->saved};
        return retry.retryFailures(*session);
    }

    std::optional<DocumentJob> existing = jobs.jobFor(source);
    const AppSettings effective = existing ? existing->settings : settings;
    requireSupportedMachine();
    const std::string extension = lowerExtension(source);
    if (TextDocuments::supportedExtensions().count(extension)) {
        TextJobResult text = processText(source, effective, inUse, progress, stop, seams);
        return {std::move(text.job), std::move(text.review)};
    }
    if (!ImageService::isSupportedImage(source) && extension != "pdf") throw RedactError("不支援此檔案格式。");
    checkRestoreFileLimit(source, fingerprint, effective);

    const OCRChoice ocr = ConfiguredProcessing::choice(source, effective);
    AnalysisService service(std::nullopt, seams);
    const ModelTier tier = effective.effectiveTier(EnvironmentReport::current());
    AnalysisResult result = service.analyze(source, tier, ocr, effective.kinds, effective.mode, std::nullopt,
                                            effective, inUse, true, progress, stop);
    return recordResult(source, result, effective, inUse, progressStore);
}

}  // namespace velvane::ai
