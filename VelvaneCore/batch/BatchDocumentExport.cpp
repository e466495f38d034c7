#include "VelvaneCore/batch/BatchDocumentExport.h"

#include "VelvaneCore/analysis-state/AnalysisProgressStore.h"
#include "VelvaneCore/cases/ProjectStore.h"
#include "VelvaneCore/export/DocumentExportProof.h"
#include "VelvaneCore/export/DocumentExporter.h"
#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/jobs/DocumentWorkLease.h"
#include "VelvaneCore/page-assembly/PageArrangementStore.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/FileURL.h"
#include "VelvaneCore/platform/SafeFiles.h"

namespace velvane::core::BatchDocumentExport {

namespace fs = std::filesystem;

namespace {

// The case's earlier copy of exactly this review, when it is still intact.
std::optional<fs::path> reusableCopy(const CaseProject& project, const std::string& fingerprint,
                                     const std::string& signature) {
    for (const auto& document : project.documents) {
        if (document.fingerprint != fingerprint) continue;
        if (document.reviewSignature != signature || !document.output || !document.outputHash) return std::nullopt;
        auto output = fileurl::decode(*document.output);
        if (!output) return std::nullopt;
        std::error_code error;
        const fs::file_status status = fs::symlink_status(*output, error);
        if (error || fs::is_symlink(status)) return std::nullopt;
        try {
            if (FileDigest::sha256(*output) != *document.outputHash) return std::nullopt;
        } catch (const std::exception&) {
            return std::nullopt;
        }
        return output;
    }
    return std::nullopt;
}

}  // namespace

BatchDocumentExportResult exportDocument(const DocumentJob& job, const SavedDocumentReview& review,
                                         const std::shared_ptr<DocumentWorkLease>& lease,
                                         const std::function<void(int64_t done, int64_t total)>& progress) {
    const fs::path root = AppPaths::resolvedDataRoot();
    lease->commit(job.key.fingerprint, root, [](const std::shared_ptr<DocumentWorkLease>&) {});
    const AnalysisProgressStore store = AnalysisProgressStore().withLease(lease);
    store.lockReview(review.key, [&] { store.checkReviewRevision(review); });
    auto source = job.key.sourcePath();
    if (!source || FileDigest::sha256(*source) != job.key.fingerprint) throw RedactError("原檔已變動，請重新分析。");

    const ProjectStore projects;
    const SavedDocumentReview synced = projects.update(
        [&](ProjectStore::Catalog& catalog) { return ProjectStore::syncMaskHistory(catalog.projects, review); });
    if (!synced.review.projectID) throw RedactError("批次匯出必須使用案件內文件。");
    if (synced.review.projectBindings)
        for (const auto& group : synced.review.groups()) {
            auto binding = synced.review.projectBindings->find(group.id);
            if (binding != synced.review.projectBindings->end() && binding->second.needsConfirmation)
                throw RedactError("請先指定同名人物所屬的案件人物。");
        }
    const CaseProject project = projects.project(*synced.review.projectID);
    const std::string signature = DocumentExportProof::signature(job, synced, PageArrangementStore(root));
    if (auto existing = reusableCopy(project, job.key.fingerprint, signature)) return {*existing, std::nullopt};

    // The exporter merges the case's persons into the stored review itself; it is handed the
    // review as stored so that its revision checks compare like with like.
    DocumentExportRequest request;
    request.job = job;
    request.review = review;
    request.lease = lease;
    request.progress = progress;
    request.unattended = true;
    DocumentExportCompletion completion = DocumentExporter::exportDocument(request);
    return {completion.output, completion.archive.warning};
}

}  // namespace velvane::core::BatchDocumentExport
