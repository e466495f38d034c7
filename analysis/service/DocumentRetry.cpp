#include "analysis/service/DocumentRetry.h"

#include <algorithm>

#include "VelvaneCore/analysis-state/AnalysisProgressStore.h"
#include "VelvaneCore/analysis-state/AnalysisRetry.h"
#include "VelvaneCore/foundation/EnvironmentReport.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/analysis-state/DocumentJobStore.h"
#include "VelvaneCore/page-assembly/PageRangeText.h"
#include "VelvaneCore/pdf/PDFService.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/UUID.h"
#include "VelvaneCore/text-documents/TextDocument.h"
#include "analysis/ocr/ConfiguredProcessing.h"
#include "analysis/service/AnalysisService.h"
#include "analysis/service/FirstReview.h"
#include "analysis/service/JobSource.h"
#include "analysis/service/TextAnalysis.h"

namespace velvane::ai {

using namespace core;
namespace fs = std::filesystem;

void requireSupportedMachine() {
    if (!EnvironmentReport::current().isSupported()) throw RedactError(EnvironmentReport::requirementsText());
}

void reportRetryProgress(int64_t done, int64_t total, const JobProcessor::Progress& progress, bool pageRanges) {
    if (!progress) return;
    progress(std::string(pageRanges ? "指定頁面辨識" : "重試失敗內容") + " " + std::to_string(done) + "／" +
                 std::to_string(total),
             double(done) / double(std::max<int64_t>(total, 1)));
}

namespace {

std::set<int64_t> allPages(int64_t count) {
    std::set<int64_t> pages;
    for (int64_t page = 0; page < count; ++page) pages.insert(page);
    return pages;
}

}  // namespace

DocumentRetry::Outcome DocumentRetry::recognizePages(const std::optional<DocumentSession>& session,
                                                     const std::optional<std::string>& pageRanges,
                                                     bool includeAnalyzedPages) const {
    if (lowerExtension(source) != "pdf") throw RedactError("指定頁碼辨識請選擇 PDF。");
    const int64_t pageCount = PDFService::document(source).pageCount();
    const std::set<int64_t> requested =
        pageRanges ? PDFPageOrganizer::parse(*pageRanges, pageCount) : allPages(pageCount);

    std::optional<DocumentJob> job;
    std::optional<SavedDocumentReview> review;
    if (session) {
        if (!session->canReuseSavedReview() || session->job.pageCount != pageCount || !session->saved)
            throw RedactError("這份文件有尚未完成的逐頁辨識進度。請先繼續原工作，再指定頁碼補辨識。");
        job = session->job;
        review = session->saved;
    } else {
        requireSupportedMachine();
        settings.validate();
        const std::string fingerprint = FileDigest::sha256(source);
        JobProcessor::checkRestoreFileLimit(source, fingerprint, settings);
        const AnalysisCheckpointKey key(source, fingerprint, DocumentJob::selectedPagesConfiguration);
        std::string ns = UUID::random().uuidString();
        ns.erase(std::remove(ns.begin(), ns.end(), '-'), ns.end());
        job = DocumentJob(key, settings, pageCount, {}, false, ns.substr(0, 8));
        const AnalysisProgressStore store(std::nullopt, std::nullopt, lease);
        if (!store.loadAnalysisProgress(key))
            store.saveAnalysisProgress(PDFAnalysisProgress::allPagesUnrecognized(key, pageCount));
        review = store.loadReview(key);
        if (!review) review = store.saveReview(firstSavedReview(key, {}, {}, settings));
        if (FileDigest::sha256(source) != key.fingerprint) throw RedactError("原檔已變動，請重新分析。");
        DocumentJobStore(std::nullopt, lease).save(*job);
    }

    std::set<int64_t> kept;
    for (int64_t page : requested)
        if (!review->removedPages.count(page)) kept.insert(page);
    std::set<int64_t> toRun;
    if (includeAnalyzedPages) {
        toRun = kept;
    } else {
        const std::set<int64_t> failures = review->pendingIssuePages();
        for (int64_t page : kept)
            if (!job->analyzedPages.count(page) || failures.count(page)) toRun.insert(page);
    }
    if (toRun.empty()) return {DocumentJobStore(std::nullopt, lease).requireJob(source), *review};
    return run(*job, *review, toRun);
}

DocumentRetry::Outcome DocumentRetry::retryFailures(const DocumentSession& session) const {
    return run(session.job, *session.saved, std::nullopt);
}

DocumentRetry::Outcome DocumentRetry::run(const DocumentJob& job, const SavedDocumentReview& review,
                                          const std::optional<std::set<int64_t>>& pages) const {
    const AppSettings& jobSettings = job.settings;
    requireSupportedMachine();
    jobSettings.validate();
    const ModelTier tier = jobSettings.effectiveTier(EnvironmentReport::current());
    const fs::path jobSource = job.key.sourcePath().value_or(source);

    std::optional<TextDocument> document;
    OCRChoice ocr = OCRChoice::native;
    if (job.isText) {
        document = TextDocuments::loadMatching(PrivateFiles::read(jobSource, TextDocuments::sourceByteLimit), job);
        std::set<int64_t> ids;
        for (const DocumentUnit& unit : document->units) ids.insert(unit.id);
        if (ids != job.analyzedPages) throw RedactError("文字文件範圍與保存的工作不符。");
    } else {
        ocr = ConfiguredProcessing::choice(jobSource, jobSettings, pages);
    }
    TextAnalysis textAnalysis(seams);
    AnalysisService service(std::nullopt, seams);
    const AnalysisProgressStore store;

    AnalysisRetry::PageRunner analyzeRetryPage = [&](int64_t page) {
        RetryPageResult result;
        if (document) {
            TextFindings found = textAnalysis.analyze(*document, tier, jobSettings.kinds, jobSettings.mode,
                                                      std::nullopt, lease, std::set<int64_t>{page}, progress, stop);
            result.masks = std::move(found.masks);
            result.issues = std::move(found.issues);
            return result;
        }
        AnalysisResult analysed = service.analyze(jobSource, tier, ocr, jobSettings.kinds, jobSettings.mode,
                                                  PageRange{page, page + 1}, jobSettings, lease, false, progress, stop);
        if (analysed.pageCount != job.pageCount) throw RedactError("PDF頁數與保存的工作不符。");
        result.masks = std::move(analysed.masks);
        result.issues = std::move(analysed.issues);
        result.regions = std::move(analysed.regions);
        if (auto warning = analysed.pageWarnings.find(page); warning != analysed.pageWarnings.end())
            result.warning = warning->second;
        return result;
    };
    const bool named = pages.has_value();
    const JobProcessor::Progress& report = progress;
    SavedDocumentReview updated = AnalysisRetry::prepareRetry(
        job, review, store, lease, pages, nullptr, analyzeRetryPage,
        [&](int64_t done, int64_t total) { reportRetryProgress(done, total, report, named); }, stop);
    return {DocumentJobStore(std::nullopt, lease).requireJob(source), std::move(updated)};
}

}  // namespace velvane::ai
