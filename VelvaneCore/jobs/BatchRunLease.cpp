#include "VelvaneCore/jobs/BatchRunLease.h"

#include <system_error>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/SafeFiles.h"

namespace velvane::core {

BatchRunLease::BatchRunLease(std::filesystem::path directory, UUID project, FileLock lock)
    : directory_(std::move(directory)), project_(project), lock_(std::move(lock)) {}

std::shared_ptr<const BatchRunLease> BatchRunLease::acquire(const std::filesystem::path& directory,
                                                            const UUID& project) {
    files::createPrivateDirectory(directory);
    std::optional<FileLock> lock;
    try {
        lock = FileLock::tryAcquire(directory / lockFileName, LockMode::exclusive);
    } catch (const std::system_error&) {
        throw RedactError("無法取得批次處理鎖。");
    }
    if (!lock) throw RedactError("另一個批次處理仍在執行，請稍後再試。");
    return std::shared_ptr<const BatchRunLease>(new BatchRunLease(directory, project, std::move(*lock)));
}

bool BatchRunLease::covers(const std::filesystem::path& directory, const UUID& project) const {
    return directory_.lexically_normal() == directory.lexically_normal() && project_ == project;
}

std::filesystem::path batchQueueFolderBeside(const std::filesystem::path& projectsFolder) {
    std::filesystem::path folder = projectsFolder.lexically_normal();
    if (folder.filename().empty()) folder = folder.parent_path();  // "…/Projects/"
    return folder.parent_path() / "BatchQueues";
}

}  // namespace velvane::core
