#include "command-line/commands/AgentExport.h"

#include "VelvaneCore/agent/AgentReceipts.h"
#include "VelvaneCore/analysis-state/AnalysisProgressStore.h"
#include "VelvaneCore/export/DocumentExportProof.h"
#include "VelvaneCore/export/DocumentExporter.h"
#include "VelvaneCore/export/TextDocumentExport.h"
#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/foundation/LocalStateFiles.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/analysis-state/DocumentJobStore.h"
#include "VelvaneCore/jobs/DocumentWorkLease.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/UUID.h"
#include "command-line/dispatcher/Replies.h"

namespace velvane::cli {

namespace fs = std::filesystem;
using core::RedactError;

namespace {

constexpr int64_t copyLimit = 536'870'912;
constexpr const char* unverified = "unverified";
constexpr const char* stale = "stale";

void requireHandoff(const core::DocumentJob& job, const core::SavedDocumentReview& review) {
    core::DocumentExportProof::copiedStatus(job, review, agentArrangementStore()).validate();
}

std::string signatureOf(const core::DocumentJob& job, const core::SavedDocumentReview& review) {
    return core::DocumentExportProof::signature(job, review, agentArrangementStore());
}

bool isRestorable(const core::DocumentJob& job, const core::SavedDocumentReview& saved) {
    return job.isText && core::TextDocuments::exportsReversibly(saved.review, job.settings.recovery);
}

// Closes the lease on every way out.
struct LeaseHold {
    std::shared_ptr<core::DocumentWorkLease> lease;
    ~LeaseHold() {
        if (lease) lease->close();
    }
};

// Removes the export folder unless the export went through.
struct ExportFolder {
    fs::path path;
    bool keep = false;
    ~ExportFolder() {
        if (keep) return;
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

}  // namespace

core::PageArrangementStore agentArrangementStore() {
    return core::PageArrangementStore(core::AppPaths::resolvedDataRoot());
}

void exportAgentCopy(const fs::path& file, const core::DocumentJob& job, const core::SavedDocumentReview& review,
                     std::stop_token stop) {
    requireHandoff(job, review);
    const std::string first = signatureOf(job, review);
    const std::string id = core::UUID::random().uuidString();
    ExportFolder folder{core::AgentReceipts::shareFolder() / id};
    core::createOwnerOnlyDirectories(folder.path);
    const bool restorable = isRestorable(job, review);
    const fs::path dataRoot = core::AppPaths::dataRoot();
    core::createOwnerOnlyDirectories(dataRoot / "Recovery");
    const bool withRestoreFile = restorable && !review.review.projectID;

    core::DocumentExportRequest request;
    request.job = job;
    request.review = review;
    request.reversible = withRestoreFile;
    if (withRestoreFile) request.restoreFile = dataRoot / "Recovery" / (id + ".vvrestore");
    request.stop = stop;
    core::DocumentExportCompletion completion = core::DocumentExporter::exportDocument(request);

    LeaseHold hold{core::DocumentWorkLease::open(job.key.fingerprint, dataRoot)};
    core::DocumentExporter::requireUnchangedSource(job.key, core::DocumentExporter::sourceChangedMessage);
    core::AnalysisProgressStore(std::nullopt, std::nullopt, hold.lease).checkReviewRevision(review);
    if (signatureOf(job, review) != first) throw RedactError(core::DocumentExporter::decisionsChangedMessage);
    std::string data = core::PrivateFiles::read(completion.output, copyLimit);
    const fs::path copy = folder.path / ("document" + completion.output.extension().string());
    core::PrivateFiles::writeNew(data, copy);
    const std::string hash = core::sha256Hex(data);
    if (signatureOf(job, review) != first) throw RedactError(core::DocumentExporter::decisionsChangedMessage);
    requireHandoff(job, review);
    core::AgentReceipts::write({id, hash, job.key.fingerprint, first, file, copy, restorable});
    folder.keep = true;
    printJSON({{"status", "exported"},
               {"artifactId", id},
               {"path", copy.string()},
               {"sha256", hash},
               {"readable", true},
               {"restorable", restorable}});
}

void checkAgentCopy(const fs::path& file) {
    std::vector<core::AgentReceipt> receipts = core::AgentReceipts::load();
    const std::string digest = core::FileDigest::sha256(file);
    if (receipts.empty()) throw RedactError(unverified);
    std::optional<core::AgentReceipt> receipt = core::AgentReceipts::matching(file, digest, receipts);
    if (!receipt) throw RedactError(unverified);
    LeaseHold hold{core::DocumentWorkLease::open(receipt->fingerprint, core::AppPaths::dataRoot())};
    core::DocumentJob job = core::DocumentJobStore(std::nullopt, hold.lease).requireJob(receipt->source);
    auto saved = core::AnalysisProgressStore(std::nullopt, std::nullopt, hold.lease).loadSavedReview(job);
    if (!saved) throw RedactError(stale);
    core::DocumentExporter::requireUnchangedSource(job.key, core::DocumentExporter::sourceChangedMessage);
    requireHandoff(job, *saved);
    if (core::FileDigest::sha256(file) != digest) throw RedactError(unverified);
    if (receipt->fingerprint != job.key.fingerprint) throw RedactError(stale);
    if (signatureOf(job, *saved) != receipt->signature) throw RedactError(stale);
    printJSON({{"status", "verified"},
               {"readable", true},
               {"restorable", receipt->restorable},
               {"path", file.string()},
               {"sha256", digest}});
}

}  // namespace velvane::cli
