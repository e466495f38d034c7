#include "VelvaneCore/platform/FileLock.h"

#include <sys/file.h>

#include <cerrno>
#include <system_error>

namespace velvane::core {

FileLock::FileLock(files::FileDescriptor fd, LockMode mode, std::filesystem::path path)
    : fd_(std::move(fd)), mode_(mode), path_(std::move(path)) {}

std::optional<FileLock> FileLock::tryAcquire(const std::filesystem::path& path, LockMode mode, bool create) {
    // A descriptor of its own: flock conflicts between open file descriptions, even in one process.
    files::FileDescriptor fd =
        files::openNoFollow(path, create ? files::OpenMode::createOrOpen : files::OpenMode::read, 0600);
    const int operation = (mode == LockMode::exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    while (::flock(fd.get(), operation) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return std::nullopt;
        throw std::system_error(errno, std::generic_category(), "lock " + path.string());
    }
    return FileLock(std::move(fd), mode, path);
}

FileLock FileLock::acquireWaiting(files::FileDescriptor fd, LockMode mode, std::filesystem::path path) {
    const int operation = mode == LockMode::exclusive ? LOCK_EX : LOCK_SH;
    while (::flock(fd.get(), operation) != 0) {
        if (errno == EINTR) continue;
        throw std::system_error(errno, std::generic_category(), "lock " + path.string());
    }
    return FileLock(std::move(fd), mode, std::move(path));
}

void FileLock::release() { fd_.reset(); }

}  // namespace velvane::core
