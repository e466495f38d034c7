#include "VelvaneCore/export/CompressionPreview.h"

#include <system_error>

#include "VelvaneCore/analysis-state/AnalysisProgressStore.h"
#include "VelvaneCore/cases/ProjectStore.h"
#include "VelvaneCore/export/DocumentExportProof.h"
#include "VelvaneCore/export/DocumentExporter.h"
#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/foundation/Geometry.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/output/RedactedPageArrangement.h"
#include "VelvaneCore/page-assembly/PageArrangementStore.h"
#include "VelvaneCore/pdf/PDFService.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core {

namespace fs = std::filesystem;

PDFCompression::Preview CompressionPreview::preview(const PDFCompression& compression, const DocumentJob& job,
                                                    const SavedDocumentReview& saved, int64_t page,
                                                    std::stop_token stop) {
    if (job.isText || unicode::lowercased(job.key.sourceExtension()) != "pdf")
        throw RedactError("請開啟 PDF 後再壓縮。");
    DocumentExporter::requireUnchangedSource(job.key, DocumentExporter::sourceChangedMessage);
    AnalysisProgressStore progress;
    progress.checkReviewRevisionUnderLock(saved);
    ProjectStore projects;
    SavedDocumentReview review = saved;
    if (saved.review.projectID)
        review = projects.update(
            [&](ProjectStore::Catalog& catalog) { return ProjectStore::syncMaskHistory(catalog.projects, saved); });
    for (const auto& group : review.review.groups())
        if (auto binding = review.review.binding(group.id); binding && binding->needsConfirmation)
            throw RedactError("請先指定同名人物所屬的案件人物。");
    PageArrangementStore store(AppPaths::resolvedDataRoot());
    const std::string signature = DocumentExportProof::signature(job, review, store);

    const fs::path source = *job.key.sourcePath();
    PDFDocument document = PDFService::loadDocument(source);
    const int64_t n = document.pageCount();
    auto plan = RedactedPageArrangement::make(job.key.fingerprint, n, review.removedPages, store, std::nullopt);
    if (n != job.pageCount) throw RedactError("遮蔽範圍與文件不符。");
    for (const auto& mask : review.review.masks)
        if (mask.page < 0 || mask.page >= n || !geometry::isValidRect(mask.bounds))
            throw RedactError("遮蔽範圍與文件不符。");

    PDFCompression::Preview result = compression.estimate(
        *plan, PDFCompression::masksByPage(review.review.masks),
        [&](int64_t index) { return PDFCompression::renderSourcePage(index, document, compression.dpi); }, page,
        stop);

    DocumentExporter::requireUnchangedSource(job.key, DocumentExporter::sourceChangedMessage);
    plan->recheck();
    progress.checkReviewRevisionUnderLock(saved);
    if (DocumentExportProof::signature(job, review, store) != signature)
        throw RedactError(DocumentExporter::decisionsChangedMessage);
    projects.verifyReviewForExport(review);

    std::error_code error;
    auto bytes = fs::file_size(source, error);
    result.originalBytes = error ? 0 : int64_t(bytes);
    result.proof = compression.proof(job.key.fingerprint, signature);
    return result;
}

}  // namespace velvane::core
