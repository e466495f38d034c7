#include "VelvaneCore/workers/BatchFileWorker.h"

#include <nlohmann/json.hpp>

#include "VelvaneCore/analysis-state/AnalysisReviewGate.h"
#include "VelvaneCore/cases/ProjectStore.h"
#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/foundation/LocalStateFiles.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/analysis-state/DocumentJobStore.h"
#include "VelvaneCore/analysis-state/DocumentSession.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/FileURL.h"
#include "VelvaneCore/foundation/BatchWorkerLifetime.h"

namespace velvane::core {

namespace fs = std::filesystem;

namespace {

const char* const unsupported = "不支援此檔案格式。";

template <typename Service>
const Service& require(const Service& service) {
    if (!service) throw RedactError(unsupported);
    return service;
}

fs::path sourcePath(const std::string& url) {
    auto path = fileurl::decode(url);
    if (!path) throw RedactError("批次工作要求無效。");
    return *path;
}

bool belongsToCase(const std::string& fingerprint, const UUID& project) {
    auto found = ProjectStore().project(fingerprint);
    return found && found->id == project;
}

void validateRequest(const fs::path& requestURL, const fs::path& scratch, const BatchProcessRequest& request) {
    std::error_code ec;
    const fs::path resolved = fs::canonical(scratch, ec);
    const bool valid = requestURL.filename() == "request.json" &&
                       scratch.filename().string() == "ostrell-batch-" + request.nonce.uuidString() && !ec &&
                       resolved == scratch && request.item.state == BatchState::running && request.item.attempt;
    if (!valid) throw RedactError("批次工作要求無效。");
}

struct LeaseCloser {
    std::shared_ptr<DocumentWorkLease> lease;
    ~LeaseCloser() {
        if (lease) lease->close();
    }
};

BatchOutcome analysisOutcome(bool outstanding) {
    if (outstanding) return {true, "部分內容未完成，請開啟文件檢查或接續處理", std::nullopt, std::nullopt};
    return {false, "辨識完成，可開啟檢查或另存；未自動確認或匯出", std::nullopt, std::nullopt};
}

}  // namespace

void BatchFileWorker::run(const fs::path& requestURL, const BatchFileWorkerServices& services) {
    // Intake and checks.
    const BatchProcessRequest request =
        BatchProcessRequest::fromJSON(nlohmann::json::parse(PrivateFiles::read(requestURL, requestLimit)));
    const fs::path scratch = requestURL.parent_path().lexically_normal();
    validateRequest(requestURL, scratch, request);
    if (services.arm) {
        services.arm(request.parentPID, scratch);
    } else {
        BatchWorkerLifetime::shared().arm(request.parentPID, scratch);
    }
    request.settings.validate();
    const BatchItem& item = request.item;
    if (!belongsToCase(item.fingerprint, request.project)) throw RedactError("文件不屬於這個案件。");
    fs::path source = sourcePath(item.source);
    if (FileDigest::sha256(source) != item.fingerprint) throw RedactError("來源內容已改變。");
    BatchProgressWriter writer(request.nonce, scratch / "progress.json");
    const AppSettings settings =
        item.conversion ? batchconversion::processingSettings(request.settings, *item.conversion) : request.settings;
    const bool officePrepared = item.conversion == BatchConversion::scannedPDF;
    std::string workFingerprint = item.fingerprint;

    // Office preparation.
    if (officePrepared) {
        writer.report("正在準備完整 Office 頁面…", 0, true);
        const OfficeWorkingCopy copy = require(services.officePreparation)(
            source, [&writer](int64_t done, int64_t total) { writer.reportOfficePreparation(done, total); });
        if (copy.sourceFingerprint != item.fingerprint || !belongsToCase(copy.fingerprint, request.project))
            throw RedactError("Office 工作副本的來源或案件不符。");
        source = copy.output;
        workFingerprint = copy.fingerprint;
    }

    // Work lease and reuse.
    LeaseCloser closer{DocumentWorkLease::open(workFingerprint, AppPaths::dataRoot())};
    const auto& lease = closer.lease;
    std::optional<BatchProcessingOutput> done;
    if (officePrepared) {
        auto existing = DocumentJobStore(std::nullopt, lease).job(workFingerprint);
        if (existing && existing->settings.ocr == OCRPreference::native)
            throw RedactError(
                "工作副本保存了僅讀文字層設定；請開啟該 PDF 並使用圖片辨識重新處理，再接續批次。既有人工決定未變更。");
        writer.report("讀取既有辨識與人工決定…", 0.15, true);
    } else {
        writer.report("讀取既有辨識與人工決定…", 0, true);
        if (item.conversion) {
            auto session = DocumentSession::open(source, lease);
            if (session && session->canReuseSavedReview() && session->saved)
                done = BatchProcessingOutput{session->job, *session->saved};
        }
    }

    // Analysis.
    if (!done) {
        if (!services.processing) throw RedactError("此程式尚未提供批次文件辨識，未處理文件。");
        done = services.processing(BatchProcessingInput{source, settings, lease, request.shouldRetryFailures(),
                                                        std::nullopt, writer, officePrepared});
    }

    // Finishing.
    writer.throwIfFailed();
    done->job.verifySource();
    const bool outstanding = AnalysisReviewGate::hasOutstandingWork(done->job, done->review);
    const BatchOutcome outcome =
        !item.conversion && !item.autoExport.value_or(false)
            ? analysisOutcome(outstanding)
            : exportItem(done->job, done->review, request, lease, writer, outstanding, officePrepared, services);

    // Result.
    writer.report(outcome.message, 1, true);
    writer.throwIfFailed();
    const BatchProcessResult result{request.nonce, outcome.needsAttention, outcome.message, outcome.output,
                                    outcome.exportError};
    const auto hold = BatchWorkerLifetime::shared().holdScratch();
    LocalStateFiles::write(result.toJSON().dump(), scratch / "result.json");
}

BatchOutcome BatchFileWorker::exportItem(const DocumentJob& job, const SavedDocumentReview& review,
                                         const BatchProcessRequest& request,
                                         const std::shared_ptr<DocumentWorkLease>& lease, BatchProgressWriter& writer,
                                         bool outstanding, bool officePrepared, const BatchFileWorkerServices& services) {
    writer.report("正在另存去識別化副本…", 0.95, true);
    const PageProgress progress = [&writer](int64_t done, int64_t total) { writer.reportExport(done, total); };
    const BatchProcessRequest captured = request;
    const PublishCheck check = [source = request.item.source, captured, &services] {
        checkBeforePublishing(sourcePath(source), captured, services);
    };
    const std::optional<BatchConversion>& conversion = request.item.conversion;
    try {
        BatchExportResult exported;
        if (!conversion) {
            exported = require(services.documentExport)(job, review, lease, progress);
        } else if (!batchconversion::acceptsSource(sourcePath(request.item.source), *conversion)) {
            throw RedactError("來源無法轉為所選格式。");
        } else if (officePrepared) {
            check();
            exported = require(services.documentExport)(job, review, lease, progress);
        } else if (auto format = batchconversion::transcriptFormat(*conversion)) {
            exported = require(services.transcriptExport)(job, review, *format, lease, check, progress);
        } else {
            exported = require(services.officePDFExport)(job, review, lease, check, progress);
        }
        std::string message = outstanding ? "已另存副本，仍有待處理內容；未自動確認" : "已另存副本；待檢查提醒保留，未自動確認";
        if (exported.warning) message += "；" + *exported.warning;
        return {outstanding, prefixCharacters(message, batchTextLimit), fileurl::encode(exported.output), std::nullopt};
    } catch (const OperationCancelled&) {
        throw OperationCancelled();
    } catch (const std::exception& error) {
        const std::string description =
            dynamic_cast<const RedactError*>(&error) ? static_cast<const RedactError&>(error).description() : error.what();
        return {true, "辨識進度已保存；自動另存未完成，請重試或開啟文件處理", std::nullopt,
                prefixCharacters(description, batchTextLimit)};
    }
}

void BatchFileWorker::checkBeforePublishing(const fs::path& source, const BatchProcessRequest& request,
                                            const BatchFileWorkerServices& services) {
    const char* const changed = "Office 原件或案件已變更，未另存副本。";
    if (FileDigest::sha256(source) != request.item.fingerprint) throw RedactError(changed);
    if (!belongsToCase(request.item.fingerprint, request.project)) throw RedactError(changed);
    require(services.markPublishing)(request.project, request.item);
}

}  // namespace velvane::core
