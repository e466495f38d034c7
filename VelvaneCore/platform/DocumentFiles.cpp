#include "VelvaneCore/platform/DocumentFiles.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <system_error>

namespace velvane::core::files {

namespace {

struct Pin {
    std::mutex mutex;
    std::optional<std::pair<fs::path, FileIdentity>> file;
};

Pin& pin() {
    static Pin shared;
    return shared;
}

fs::path comparable(const fs::path& path) {
    std::error_code ignored;
    fs::path absolute = fs::absolute(path, ignored);
    return (absolute.empty() ? path : absolute).lexically_normal();
}

// Regular files only, and blocking again so that reads wait for data as usual.
FileDescriptor checkedRegular(FileDescriptor fd, const fs::path& path) {
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) throw std::system_error(errno, std::generic_category(), "stat " + path.string());
    if (!S_ISREG(info.st_mode)) throw NotRegularFileError();
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        throw std::system_error(errno, std::generic_category(), "fcntl " + path.string());
    requirePinnedIdentity(path, fd.get());
    return fd;
}

int openRetrying(const fs::path& path, int flags) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

FileIdentity FileIdentity::of(int fd) {
    struct statx st {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_INO | STATX_SIZE | STATX_BTIME, &st) != 0)
        throw std::system_error(errno, std::generic_category(), "statx");
    FileIdentity identity;
    identity.device = makedev(st.stx_dev_major, st.stx_dev_minor);
    identity.inode = st.stx_ino;
    identity.size = int64_t(st.stx_size);
    if (st.stx_mask & STATX_BTIME) {
        identity.birthSeconds = st.stx_btime.tv_sec;
        identity.birthNanoseconds = st.stx_btime.tv_nsec;
    }
    return identity;
}

FileDescriptor openRegularFile(const fs::path& path, bool followFinalLink) {
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (followFinalLink ? 0 : O_NOFOLLOW);
    int fd = openRetrying(path, flags);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + path.string());
    return checkedRegular(FileDescriptor(fd), path);
}

FileDescriptor openRegularFileNoLinks(const fs::path& path) {
    open_how how {};
    how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd;
    do {
        fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    } while (fd < 0 && errno == EINTR);
    // Kernels before 5.6 and seccomp filters that hide openat2: the final component at least.
    if (fd < 0 && (errno == ENOSYS || errno == EPERM)) fd = openRetrying(path, int(how.flags));
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + path.string());
    return checkedRegular(FileDescriptor(int(fd)), path);
}

void pinFile(const fs::path& path, const FileIdentity& identity) {
    std::lock_guard lock(pin().mutex);
    pin().file = std::pair(comparable(path), identity);
}

void requirePinnedIdentity(const fs::path& path, int fd) {
    std::optional<std::pair<fs::path, FileIdentity>> pinned;
    {
        std::lock_guard lock(pin().mutex);
        pinned = pin().file;
    }
    if (!pinned || comparable(path) != pinned->first) return;
    if (!(FileIdentity::of(fd) == pinned->second)) throw ReplacedFileError();
}

}  // namespace velvane::core::files
