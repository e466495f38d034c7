#pragma once
// The parent side of every worker run: a private run folder "ostrell-batch-<NONCE>" in
// BatchWork, request.json written into it, VelvaneCLI started with an internal command and the
// request's path, progress.json polled every 0.1 s under stall, total and size limits, and only
// a clean exit with a decodable reply accepted. Synchronous: it blocks the calling thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include <nlohmann/json.hpp>

#include "VelvaneCore/records/BatchItem.h"
#include "VelvaneCore/platform/UUID.h"
#include "VelvaneCore/workers/BatchProcessRecords.h"

namespace velvane::core {

struct BatchRun {
    std::filesystem::path executable;
    std::string command;
    UUID nonce;
    std::optional<std::filesystem::path> dataRoot;  // another data folder for the child
    int64_t replyLimit = 0;
    double stallLimit = 0;
    double totalLimit = 0;
    std::function<void()> check;                                        // may throw
    std::function<void(const std::string& message, double fraction)> progress;  // may throw
    std::stop_token stop;                                               // cancellation: OperationCancelled
};

namespace BatchProcess {

constexpr int64_t progressLimit = 8192;
constexpr int64_t stdoutLimit = 1048576;
constexpr int64_t stderrLimit = 131072;
constexpr int64_t maxReplyLimit = 33554432;
constexpr double maxTotalLimit = 86400;
constexpr double pollSeconds = 0.1;
constexpr double checkSeconds = 0.5;
constexpr double stopGraceSeconds = 3;
// A run folder nobody locks, untouched for this long and without a live guard, is a leftover.
constexpr double leftoverSeconds = 86400;

// Runs the command and returns the decoded result.json; throws RedactError with the messages
// of each failure, OperationCancelled, or the errors of files and decoding unchanged.
nlohmann::json run(const BatchRun& run, const nlohmann::json& request);

// The allowed internal commands, in their fixed order.
const std::vector<std::string>& allowedCommands();
// The sentence for a command whose child ended unsuccessfully.
std::string unsuccessfulEndMessage(const std::string& command, const std::filesystem::path& runFolder,
                                   const UUID& nonce, bool exitedNormally);
// BatchWork inside dataRoot as given, or inside the program's data folder (links resolved).
std::filesystem::path scratchRoot(const std::optional<std::filesystem::path>& dataRoot);

// "internal-batch-file" for the batch queue: reply cap 8,192 bytes, the result accepted only
// with the request's nonce, bounded texts and a file output.
BatchOutcome runBatchFile(const std::filesystem::path& executable, const BatchProcessRequest& request,
                          const std::optional<std::filesystem::path>& dataRoot, std::function<void()> check,
                          double stallLimit, double totalLimit,
                          std::function<void(const std::string&, double)> progress, std::stop_token stop = {});
// The same run for one vault document: progress only; the caller checks the result itself.
BatchProcessResult runBatchFileResult(const std::filesystem::path& executable, const BatchProcessRequest& request,
                                      const std::optional<std::filesystem::path>& dataRoot, double stallLimit,
                                      double totalLimit, std::function<void(const std::string&, double)> progress,
                                      std::stop_token stop = {});

// The typed entry points of the other commands: request and reply records with toJSON and
// fromJSON, the request carrying its nonce. The caller compares the reply's nonce.
template <typename Reply, typename Request>
Reply runTyped(BatchRun parameters, const Request& request) {
    parameters.nonce = request.nonce;
    return Reply::fromJSON(run(parameters, request.toJSON()));
}

// Default limits of the entry points.
struct EntryLimits {
    int64_t replyLimit;
    double stallLimit;
    double totalLimit;
};
constexpr EntryLimits batchFileLimits{8192, 600, 21600};
constexpr EntryLimits caseSemanticBatchLimits{131072, 120, 180};
constexpr EntryLimits documentAssistLimits{16777216, 300, 21600};
constexpr EntryLimits documentReviseAllLimits{16384, 300, 21600};
constexpr EntryLimits documentReviseLimits{131072, 300, 1800};
constexpr EntryLimits pdfTableBatchLimits{33554432, 120, 180};
constexpr EntryLimits pdfTableCandidatesLimits{524288, 45, 60};
constexpr EntryLimits pdfTablePreviewLimits{16777216, 45, 60};
constexpr EntryLimits copiedPageLimits{8192, 180, 1800};

}  // namespace BatchProcess

}  // namespace velvane::core
