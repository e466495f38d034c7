#pragma once
// The exclusive right to run the queues of one queue folder, or to change what a running queue
// depends on (a case's scope, the auto-export switch, a retry). Held exactly as long as the
// object lives; never waits: a second lease on the folder, in this or another process, fails.
#include <filesystem>
#include <memory>

#include "VelvaneCore/platform/FileLock.h"
#include "VelvaneCore/platform/UUID.h"

namespace velvane::core {

class BatchRunLease {
public:
    static constexpr const char* lockFileName = "runner.lock";

    // Takes the lease or throws RedactError ("無法取得批次處理鎖。" when runner.lock cannot be
    // opened, "另一個批次處理仍在執行，請稍後再試。" when another lease holds the folder).
    static std::shared_ptr<const BatchRunLease> acquire(const std::filesystem::path& directory,
                                                        const UUID& project);

    const std::filesystem::path& directory() const { return directory_; }
    const UUID& project() const { return project_; }
    int fd() const { return lock_.descriptor(); }

    // True when this lease grants the run right over `directory` for `project`.
    bool covers(const std::filesystem::path& directory, const UUID& project) const;

    BatchRunLease(const BatchRunLease&) = delete;
    BatchRunLease& operator=(const BatchRunLease&) = delete;

private:
    BatchRunLease(std::filesystem::path directory, UUID project, FileLock lock);
    std::filesystem::path directory_;
    UUID project_;
    FileLock lock_;
};

// The queue folder that sits beside the case catalog folder ("Projects" → "BatchQueues").
std::filesystem::path batchQueueFolderBeside(const std::filesystem::path& projectsFolder);

}  // namespace velvane::core
