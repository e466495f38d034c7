#include "analysis/ocr/SearchablePDFConverter.h"

#include <cmath>

#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/foundation/EnvironmentReport.h"
#include "VelvaneCore/jobs/DocumentWorkLease.h"
#include "VelvaneCore/analysis-state/AnalysisProgressStore.h"
#include "VelvaneCore/analysis-state/AnalysisReviewGate.h"
#include "VelvaneCore/analysis-state/ReviewConflict.h"
#include "VelvaneCore/export/DocumentExportProof.h"
#include "VelvaneCore/export/DocumentExporter.h"
#include "VelvaneCore/export/PDFWorkspaceExport.h"
#include "VelvaneCore/analysis-state/DocumentJobStore.h"
#include "VelvaneCore/page-assembly/PageArrangementStore.h"
#include "VelvaneCore/pdf/PDFService.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/Unicode.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/ChildProcess.h"
#include "VelvaneCore/updates/ModelCatalog.h"
#include "VelvaneCore/updates/ModelStore.h"
#include "analysis/ocr/VisionOCR.h"

namespace velvane::ai {

using core::RedactError;

core::SearchablePDFResult SearchablePDFConverter::convert(const core::SearchablePDFPlan& plan,
                                                         const core::AppSettings& settings, int64_t pageTimeout,
                                                         const Progress& progress,
                                                         const core::SearchableArchiveReceipt& archive,
                                                         std::stop_token stop) {
    auto lease = core::DocumentWorkLease::open(plan.fingerprint(), core::AppPaths::dataRoot());
    struct Closer {
        std::shared_ptr<core::DocumentWorkLease>& lease;
        ~Closer() { lease->close(); }
    } closer{lease};
    plan.validate(lease);
    std::shared_ptr<IsolatedOCR> ocr = makeOCR(settings, pageTimeout, std::nullopt, progress, stop);
    auto pages = [&progress](int64_t done, int64_t total) {
        if (progress) progress(pageMessage(done, total), pageFraction(done, total));
    };
    return plan.exportSearchable(std::move(ocr), lease, pages, archive, stop);
}

core::PDFWorkspaceExportResult SearchablePDFConverter::exportWorkspace(
    const std::filesystem::path& source, const core::PDFWorkspaceSelection& selection, bool includeRemaining,
    const std::filesystem::path& folder, const core::AppSettings& settings, int64_t pageTimeout,
    std::optional<std::filesystem::path> executable, const Progress& progress, std::stop_token stop) {
    const char* missing = "找不到文件處理紀錄，請先辨識或補框。";
    auto lease = core::DocumentWorkLease::open(selection.fingerprint, core::AppPaths::dataRoot());
    struct Closer {
        std::shared_ptr<core::DocumentWorkLease>& lease;
        ~Closer() { lease->close(); }
    } closer{lease};
    if (core::unicode::lowercased(source.extension().string()) != ".pdf" ||
        core::FileDigest::sha256(source) != selection.fingerprint)
        throw RedactError(core::PDFWorkspaceExport::sourceMismatchMessage);
    core::DocumentJobStore jobs = core::DocumentJobStore().withLease(lease);
    core::AnalysisProgressStore reviews = core::AnalysisProgressStore().withLease(lease);
    std::optional<core::DocumentJob> job = jobs.job(selection.fingerprint);
    if (!job || job->isText) throw RedactError(missing);
    std::optional<core::SavedDocumentReview> saved = reviews.loadReview(*job);
    if (!saved) throw RedactError(missing);
    const int64_t pageCount = core::PDFService::loadDocument(source).pageCount();
    if (pageCount != job->pageCount) throw RedactError(core::PDFWorkspaceExport::pageCountMessage);
    core::PageArrangementStore arrangements(core::AppPaths::resolvedDataRoot());
    core::PageArrangementState state = arrangements.load(selection.fingerprint, pageCount);
    core::AnalysisReviewGate::validatePageRecord(saved->issues, job->analyzedPages, saved->reviewed, pageCount,
                                                 saved->removedPages, state.plan);
    selection.partition(state.plan, state.revision, saved->removedPages);
    const std::string signature = core::DocumentExportProof::signature(*job, *saved, arrangements);
    std::error_code error;
    if (!folder.is_absolute() || std::filesystem::symlink_status(folder, error).type() !=
                                     std::filesystem::file_type::not_found)
        throw RedactError(core::PDFWorkspaceExport::folderMessage);

    std::shared_ptr<IsolatedOCR> ocr = makeOCR(settings, pageTimeout, std::move(executable), progress, stop);

    reviews.lockReview(saved->key, [&] { reviews.checkReviewRevision(*saved); });
    std::optional<core::DocumentJob> again = jobs.job(selection.fingerprint);
    if (!again || !(again->key == job->key) || again->pageCount != pageCount || !(again->settings == job->settings) ||
        again->analyzedPages != job->analyzedPages || again->isText || again->ns != job->ns)
        throw core::ReviewConflict();
    if (core::DocumentExportProof::signature(*job, *saved, arrangements) != signature)
        throw RedactError(core::DocumentExporter::decisionsChangedMessage);

    core::PDFWorkspaceExport::Request request;
    request.source = source;
    request.selection = selection;
    request.includeRemaining = includeRemaining;
    request.folder = folder;
    request.ocrEngine = std::move(ocr);
    request.lease = lease;
    request.progress = [&progress](int64_t done, int64_t total) {
        if (progress) progress(pageMessage(done, total), pageFraction(done, total));
    };
    request.stop = stop;
    return core::PDFWorkspaceExport::exportPages(request);
}

std::shared_ptr<IsolatedOCR> SearchablePDFConverter::makeOCR(const core::AppSettings& settings, int64_t pageTimeout,
                                                             std::optional<std::filesystem::path> executable,
                                                             const Progress& progress, std::stop_token stop) {
    settings.validate();
    if (stop.stop_requested()) throw core::OperationCancelled();
    if (pageTimeout < 10 || pageTimeout > 600) throw RedactError("每頁 OCR 時間請設為 10～600 秒。");
    if (settings.ocr == core::OCRPreference::native)
        throw RedactError("可搜尋 PDF 需重新 OCR，請在設定將文字讀取改成自動、系統或精細文字辨識。");
    auto environment = core::EnvironmentReport::current();
    if (!environment.isSupported()) throw RedactError(core::EnvironmentReport::requirementsText());
    const std::string family = settings.effectiveTier(environment) == core::ModelTier::quality ? "medium" : "small";
    if (!executable) {
        std::filesystem::path running = core::currentExecutablePath();
        if (running.empty()) throw RedactError("找不到 OCR 工作程序，請重新安裝完整 App。");
        executable = running.parent_path() / "VelvaneCLI";
    }
    const bool vision = settings.ocr == core::OCRPreference::vision;
    std::optional<std::filesystem::path> detector, recognizer;
    if (vision) {
        VisionOCR::checkRecognitionLanguage(settings.visionLanguage.value_or(core::VisionLanguage::traditionalChinese));
    } else {
        auto prepare = [&](const std::string& id) {
            auto spec = core::ModelCatalog::spec(id);
            auto report = [&](const std::string& label, double fraction) {
                if (progress) progress(preparationMessage(label, fraction), 0);
            };
            return core::ModelStore::shared().install(spec, report, stop) / "inference.onnx";
        };
        detector = prepare(family + "-det");
        recognizer = prepare(family + "-rec");
    }
    return std::make_shared<IsolatedOCR>(*executable, detector, recognizer, settings.visionLanguage, vision, family,
                                         double(pageTimeout));
}

std::string SearchablePDFConverter::pageMessage(int64_t done, int64_t total) {
    if (done == total) return "正在驗證搜尋文字與輸出文件…";
    return "第 " + std::to_string(done + 1) + "／" + std::to_string(total) + " 頁：建立搜尋文字…";
}

double SearchablePDFConverter::pageFraction(int64_t done, int64_t total) {
    return double(done) / double(total < 2 ? 1 : total);
}

std::string SearchablePDFConverter::preparationMessage(const std::string& label, double fraction) {
    double clamped = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
    return "準備文字辨識：" + label + "（" + std::to_string(int64_t(clamped * 100)) + "%）";
}

}  // namespace velvane::ai
