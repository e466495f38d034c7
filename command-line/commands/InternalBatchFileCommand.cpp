// "internal-batch-file": the child side of one batch-queue item. The result goes to
// result.json in the run folder; standard output only carries an empty object.
#include "VelvaneCore/workers/BatchFileWorker.h"
#include "command-line/dispatcher/CommandTable.h"
#include "command-line/dispatcher/PathArgument.h"

namespace velvane::cli {

namespace {

// The work of other subsystems the worker calls. Document processing (the job processor) is
// installed here; until it is, a run ends with a clear error before anything is analysed.
core::BatchFileWorkerServices batchFileServices() { return core::BatchFileWorkerServices{}; }

nlohmann::json internalBatchFile(const std::vector<std::string>& arguments) {
    core::BatchFileWorker::run(singlePathArgument(arguments), batchFileServices());
    return nlohmann::json::object();
}

const CommandRegistration registration("internal-batch-file", internalBatchFile, true);

}  // namespace

}  // namespace velvane::cli
