#pragma once
// The one entry through which the batch window and the command-line `batch` command read and
// change a case's batch queue. Holds no queue state: every operation opens the stores afresh
// from the data folder, does one checked step and returns. run() works through the queue, one
// worker child of the command-line tool per claimed document.
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "VelvaneCore/batch/BatchQueueStore.h"

namespace velvane::core {

class BatchProcessing {
public:
    // Called after each progress record of the worker was written into the queue.
    using Observer = std::function<void(const UUID& item, double fraction, const std::string& message)>;

    explicit BatchProcessing(std::filesystem::path executable);
    const std::filesystem::path& executable() const { return executable_; }

    BatchSnapshot snapshot(const UUID& project) const;
    BatchSnapshot enqueue(const UUID& project, const std::optional<std::set<std::string>>& fingerprints) const;
    std::vector<UUID> addFiles(const std::vector<std::filesystem::path>& files, const UUID& project) const;
    void setIncluded(const UUID& project, const std::set<UUID>& items, bool included) const;
    void move(const UUID& project, const std::set<UUID>& items, BatchMove direction) const;
    void setConversion(const UUID& project, const std::set<UUID>& items, BatchConversion conversion) const;
    void cancelConversion(const UUID& project, const std::set<UUID>& items) const;
    void setAutoExport(const UUID& project, bool enabled) const;
    void requestPause(const UUID& project) const;
    void retry(const UUID& project, const std::set<UUID>& items) const;
    // What the window opens for review of one queued document (settings absent).
    BatchSource openForReview(const UUID& project, const UUID& item, const std::filesystem::path& dataRoot) const;

    // Runs the queue until nothing is left, a pause or the stop token; the final queue. A run
    // that was stopped records the current item paused, writes the report and then throws
    // OperationCancelled, so that an interrupted run never reads as success.
    BatchSnapshot run(const UUID& project, const Observer& observer, std::stop_token stop = {}) const;

    // The fingerprints of the case's processing-and-sharing scope.
    std::set<std::string> scopeFingerprints(const UUID& project) const;
    // The worker's stop check: a publishing copy goes on; a cancelled conversion or a pause stops.
    static void shouldContinue(const BatchQueueStore& store, const UUID& project, const UUID& item);

    // Worker limits of one item run.
    static constexpr int64_t replyLimit = 8192;
    static constexpr double stallLimit = 600;
    static constexpr double totalLimit = 21600;

private:
    std::filesystem::path executable_;
};

}  // namespace velvane::core
