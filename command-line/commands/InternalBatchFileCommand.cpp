// "internal-batch-file": the child side of one batch-queue item. The result goes to result.json
// in the run folder; standard output stays empty.
#include "VelvaneCore/batch/BatchDocumentExport.h"
#include "VelvaneCore/batch/BatchQueueStore.h"
#include "VelvaneCore/workers/BatchFileWorker.h"
#include "analysis/service/JobProcessor.h"
#include "command-line/dispatcher/CommandTable.h"

namespace velvane::cli {

namespace {

core::BatchProcessingOutput processDocument(const core::BatchProcessingInput& input) {
    core::BatchProgressWriter& writer = input.writer;
    bool officePrepared = input.officePrepared;
    auto [job, review] = ai::JobProcessor::process(
        input.source, input.settings, input.lease, input.retryFailures, input.pages, false,
        [&writer, officePrepared](const std::string& message, double fraction) {
            writer.reportAnalysis(message, fraction, officePrepared);
        });
    return {std::move(job), std::move(review)};
}

// The work of other subsystems the worker calls; those not yet part of the system refuse.
core::BatchFileWorkerServices batchFileServices() {
    core::BatchFileWorkerServices services;
    services.processing = processDocument;
    services.documentExport = [](const core::DocumentJob& job, const core::SavedDocumentReview& review,
                                 const std::shared_ptr<core::DocumentWorkLease>& lease, const core::PageProgress& progress) {
        core::BatchDocumentExportResult result = core::BatchDocumentExport::exportDocument(job, review, lease, progress);
        return core::BatchExportResult{result.output, result.warning};
    };
    services.markPublishing = [](const core::UUID& project, const core::BatchItem& item) {
        core::BatchQueueStore().beginPublishing(project, item);
    };
    return services;
}

void internalBatchFile(const std::filesystem::path& request) { core::BatchFileWorker::run(request, batchFileServices()); }

const WorkerCommandRegistration registration("internal-batch-file", internalBatchFile);

}  // namespace

}  // namespace velvane::cli
