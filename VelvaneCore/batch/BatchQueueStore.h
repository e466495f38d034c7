#pragma once
// The batch queues of every case that shares one queue folder: one file per case and one
// catalog.lock for the folder. Every read and change is one locked read-modify-write that
// validates the queue before and after the change and writes only when the bytes change.
// Lock order: the run lease (runner.lock) before catalog.lock; never catalog.lock together with
// the case catalog's lock. A change must not call the store again: the lock would wait for itself.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "VelvaneCore/jobs/BatchRunLease.h"
#include "VelvaneCore/batch/BatchSnapshot.h"
#include "VelvaneCore/platform/FileLock.h"

namespace velvane::core {

class BatchQueueStore {
public:
    static constexpr int64_t fileLimit = 33'554'432;  // 32 MiB, reading and writing
    static constexpr const char* catalogLockName = "catalog.lock";
    static constexpr const char* leaseMismatchMessage = "批次執行權不符。";

    // Without a folder: BatchQueues in the data folder. Touches nothing on disk.
    explicit BatchQueueStore(std::optional<std::filesystem::path> directory = std::nullopt);
    const std::filesystem::path& directory() const { return directory_; }
    std::filesystem::path queueFile(const UUID& project) const;

    // Runs the change on the case's locked, validated queue; unless read-only, writes the result
    // when its encoding differs from the stored bytes (always when there was no file).
    template <typename Change>
    auto update(const UUID& project, bool readOnly, Change&& change) const
        -> std::invoke_result_t<Change, BatchSnapshot&> {
        using Result = std::invoke_result_t<Change, BatchSnapshot&>;
        Session session = begin(project);
        if constexpr (std::is_void_v<Result>) {
            std::forward<Change>(change)(session.snapshot);
            finish(session, project, readOnly);
        } else {
            Result result = std::forward<Change>(change)(session.snapshot);
            finish(session, project, readOnly);
            return result;
        }
    }

    BatchSnapshot snapshot(const UUID& project) const;
    void requestPause(const UUID& project) const;
    std::shared_ptr<const BatchRunLease> acquireLease(const UUID& project) const;
    // Require the run right of this folder for this case.
    void applyScope(const UUID& project, const std::set<std::string>& fingerprints, const BatchRunLease& lease) const;
    void setLastReportScopeSignature(const UUID& project, const std::string& signature, const BatchRunLease& lease) const;
    void resetInterrupted(const UUID& project) const;
    // Under a lease of its own: the scope (when a scope function is given), then the switch.
    using ScopeFunction = std::function<std::set<std::string>(const BatchRunLease&)>;
    void setAutoExport(const UUID& project, bool enabled, const ScopeFunction& scope = {}) const;

    struct Enqueued {
        BatchSnapshot snapshot;
        std::vector<UUID> appended;
    };
    Enqueued enqueue(const UUID& project, const std::vector<BatchSource>& sources) const;
    void move(const UUID& project, const std::set<UUID>& items, BatchMove direction) const;
    void retry(const UUID& project, const std::set<UUID>& items) const;
    void setConversion(const UUID& project, const std::set<UUID>& items, BatchConversion conversion) const;
    void cancelConversion(const UUID& project, const std::set<UUID>& items) const;
    void beginPublishing(const UUID& project, const BatchItem& item) const;

    // Throws "批次執行權不符。" unless the lease is of this folder and this case.
    void checkLease(const UUID& project, const BatchRunLease& lease) const;

private:
    struct Session {
        FileLock lock;
        std::optional<std::string> storedBytes;
        BatchSnapshot snapshot;
    };
    Session begin(const UUID& project) const;
    void finish(Session& session, const UUID& project, bool readOnly) const;

    std::filesystem::path directory_;
};

}  // namespace velvane::core
