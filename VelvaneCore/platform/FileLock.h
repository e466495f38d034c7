#pragma once
// flock(2) on a separately opened descriptor: a second lock on the same file conflicts even in
// the same process. tryAcquire never blocks: a conflict is reported at once.
#include <filesystem>
#include <optional>

#include "VelvaneCore/platform/SafeFiles.h"

namespace velvane::core {

enum class LockMode { shared, exclusive };

class FileLock {
public:
    // Opens (creating with 0600 when asked) the lock file no-follow and tries the lock.
    // nullopt when another holder conflicts (EWOULDBLOCK); throws std::system_error otherwise.
    static std::optional<FileLock> tryAcquire(const std::filesystem::path& path, LockMode mode,
                                              bool create = true);
    // Locks a descriptor the caller opened, waiting until the lock is free; throws
    // std::system_error when the lock call fails.
    static FileLock acquireWaiting(files::FileDescriptor opened, LockMode mode, std::filesystem::path path);
    FileLock(FileLock&&) noexcept = default;
    FileLock& operator=(FileLock&&) noexcept = default;
    ~FileLock() = default;  // closing the descriptor releases the lock

    void release();  // idempotent
    bool held() const { return fd_.valid(); }
    LockMode mode() const { return mode_; }
    const std::filesystem::path& path() const { return path_; }
    int descriptor() const { return fd_.get(); }

private:
    FileLock(files::FileDescriptor fd, LockMode mode, std::filesystem::path path);
    files::FileDescriptor fd_;
    LockMode mode_ = LockMode::shared;
    std::filesystem::path path_;
};

}  // namespace velvane::core
