#include "VelvaneCore/platform/SafeFiles.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "VelvaneCore/platform/DocumentFiles.h"
#include "VelvaneCore/platform/UUID.h"

namespace velvane::core::files {

namespace {

[[noreturn]] void fail(int error, const std::string& what, const fs::path& path) {
    throw std::system_error(error, std::generic_category(), what + " " + path.string());
}

int renameat2NoReplace(const char* from, const char* to) {
#ifdef RENAME_NOREPLACE
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
#else
    return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 1u));
#endif
}

bool lexists(const fs::path& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Removes a staging file on every way out unless dismissed.
class StagingGuard {
public:
    explicit StagingGuard(fs::path path) : path_(std::move(path)) {}
    ~StagingGuard() {
        if (armed_) ::unlink(path_.c_str());
    }
    void dismiss() { armed_ = false; }
    StagingGuard(const StagingGuard&) = delete;
    StagingGuard& operator=(const StagingGuard&) = delete;

private:
    fs::path path_;
    bool armed_ = true;
};

fs::path parentFolder(const fs::path& path) {
    fs::path parent = path.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

std::string readAll(int fd, const fs::path& path, uint64_t maxBytes) {
    struct stat st;
    if (::fstat(fd, &st) != 0) fail(errno, "stat", path);
    if (S_ISDIR(st.st_mode)) fail(EISDIR, "read", path);
    if (static_cast<uint64_t>(st.st_size) > maxBytes) throw std::length_error("file too large: " + path.string());
    std::string bytes;
    bytes.reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno, "read", path);
        }
        if (n == 0) break;
        if (bytes.size() + static_cast<uint64_t>(n) > maxBytes) throw std::length_error("file too large: " + path.string());
        bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes;
}

// Writes the bytes to a new staging file beside `path` and flushes them to stable storage.
void writeStagingFile(const fs::path& staging, std::string_view bytes, unsigned permissions) {
    FileDescriptor fd = openNoFollow(staging, OpenMode::createExclusive, permissions);
    if (::fchmod(fd.get(), permissions) != 0) fail(errno, "chmod", staging);
    writeAll(fd.get(), bytes);
    syncFile(fd.get());
    if (::close(fd.release()) != 0) fail(errno, "close", staging);
}

}  // namespace

FileDescriptor::~FileDescriptor() { reset(); }

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

int FileDescriptor::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void FileDescriptor::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

FileDescriptor openNoFollow(const fs::path& path, OpenMode mode, unsigned permissions) {
    int flags = O_CLOEXEC | O_NOFOLLOW;
    switch (mode) {
        case OpenMode::read: flags |= O_RDONLY; break;
        case OpenMode::readWrite: flags |= O_RDWR; break;
        case OpenMode::createExclusive: flags |= O_RDWR | O_CREAT | O_EXCL; break;
        case OpenMode::createOrOpen: flags |= O_RDWR | O_CREAT; break;
    }
    int fd;
    do {
        fd = ::open(path.c_str(), flags, static_cast<mode_t>(permissions));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) fail(errno, "open", path);
    return FileDescriptor(fd);
}

bool isSymbolicLink(const fs::path& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

void createPrivateDirectory(const fs::path& path) {
    if (path.empty()) throw std::invalid_argument("createPrivateDirectory: empty path");
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) fail(ELOOP, "refusing symbolic link", path);
        if (!S_ISDIR(st.st_mode)) fail(ENOTDIR, "not a folder", path);
        return;
    }
    fs::path parent = path.parent_path();
    if (!parent.empty() && parent != path && path.has_relative_path()) {
        struct stat parentStat;
        // Links above the folder itself are followed (as /tmp may be one).
        if (::stat(parent.c_str(), &parentStat) != 0) createPrivateDirectory(parent);
    }
    if (::mkdir(path.c_str(), 0700) != 0) {
        int error = errno;
        if (error == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
        fail(error, "create folder", path);
    }
    // The umask may have narrowed the mode; make it exactly 0700.
    ::chmod(path.c_str(), 0700);
}

std::string readFile(const fs::path& path, uint64_t maxBytes) {
    FileDescriptor fd = openRegularFile(path);
    return readAll(fd.get(), path, maxBytes);
}

std::string readFileNoFollow(const fs::path& path, uint64_t maxBytes) {
    FileDescriptor fd = openRegularFile(path, false);
    return readAll(fd.get(), path, maxBytes);
}

void writeAll(int fd, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "write");
        }
        done += static_cast<size_t>(n);
    }
}

void syncFile(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "fsync");
    }
}

void syncDirectory(const fs::path& directory) {
    int fd;
    do {
        fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) fail(errno, "open folder", directory);
    FileDescriptor owned(fd);
    while (::fsync(owned.get()) != 0) {
        if (errno == EINTR) continue;
        if (errno == EINVAL || errno == EROFS) return;  // file systems that cannot flush folders
        fail(errno, "fsync folder", directory);
    }
}

void moveFolderNoReplace(const fs::path& from, const fs::path& to) {
    if (renameat2NoReplace(from.c_str(), to.c_str()) != 0) fail(errno, "move " + from.string() + " to", to);
}

bool renameNoReplace(const fs::path& from, const fs::path& to) {
    if (renameat2NoReplace(from.c_str(), to.c_str()) == 0) return true;
    int error = errno;
    if (error == EEXIST) return false;
    if (error != EINVAL && error != ENOSYS && error != ENOTSUP) fail(error, "move " + from.string() + " to", to);

    // No RENAME_NOREPLACE on this file system: a hard link never replaces either.
    if (::link(from.c_str(), to.c_str()) == 0) {
        if (::unlink(from.c_str()) != 0) {
            int unlinkError = errno;
            ::unlink(to.c_str());
            fail(unlinkError, "remove after linking", from);
        }
        return true;
    }
    error = errno;
    if (error == EEXIST) return false;
    struct stat st;
    if (error == EPERM && ::lstat(from.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        // Folders cannot be linked; check then rename is the best this file system allows.
        if (lexists(to)) return false;
        if (::rename(from.c_str(), to.c_str()) != 0) fail(errno, "move " + from.string() + " to", to);
        return true;
    }
    fail(error, "move " + from.string() + " to", to);
}

fs::path stagingPathFor(const fs::path& path) {
    return path.parent_path() / ("." + path.filename().string() + "." + UUID::random().uuidString() + ".staging");
}

bool createFileNoReplace(const fs::path& path, std::string_view bytes, unsigned permissions) {
    if (lexists(path)) return false;
    fs::path staging = stagingPathFor(path);
    StagingGuard guard(staging);
    writeStagingFile(staging, bytes, permissions);
    if (readFileNoFollow(staging, bytes.size()) != bytes) fail(EIO, "verify", staging);
    if (!renameNoReplace(staging, path)) return false;
    guard.dismiss();
    syncDirectory(parentFolder(path));
    return true;
}

void replaceFileAtomically(const fs::path& path, std::string_view bytes, unsigned permissions) {
    fs::path staging = stagingPathFor(path);
    StagingGuard guard(staging);
    writeStagingFile(staging, bytes, permissions);
    if (::rename(staging.c_str(), path.c_str()) != 0) fail(errno, "replace", path);
    guard.dismiss();
    syncDirectory(parentFolder(path));
}

}  // namespace velvane::core::files
