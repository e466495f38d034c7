#pragma once
// Crash-safe file operations. New files: staging name, flush, verify, no-replace rename.
// Small state files: atomic replacement by rename. Private files are 0600 in 0700 folders.
// Opens are close-on-exec; paths that must not be links are opened no-follow.
// Failures throw std::system_error (errno kept) unless a function says otherwise.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velvane::core::files {

namespace fs = std::filesystem;

// An owned file descriptor, closed exactly once.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept;
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();
    void reset();

private:
    int fd_ = -1;
};

enum class OpenMode { read, readWrite, createExclusive, createOrOpen };

// open(2) with O_CLOEXEC | O_NOFOLLOW; new files get `permissions` (0600 by default).
FileDescriptor openNoFollow(const fs::path& path, OpenMode mode, unsigned permissions = 0600);

// Creates the folder and missing parents with 0700 (existing folders are left as they are).
// Refuses when the folder itself is a symbolic link.
void createPrivateDirectory(const fs::path& path);
// True when the path exists and is a symbolic link (lstat).
bool isSymbolicLink(const fs::path& path);

// Whole-file reads; readFile refuses files larger than maxBytes (std::length_error).
std::string readFile(const fs::path& path, uint64_t maxBytes = UINT64_MAX);
std::string readFileNoFollow(const fs::path& path, uint64_t maxBytes = UINT64_MAX);
void writeAll(int fd, std::string_view bytes);
void syncFile(int fd);
void syncDirectory(const fs::path& directory);

// rename with RENAME_NOREPLACE (renameat2), falling back to link + unlink where the file
// system lacks it. Returns false (and changes nothing) when `to` exists.
bool renameNoReplace(const fs::path& from, const fs::path& to);
// A folder moved in one rename that never replaces anything, not even an empty folder (plain
// rename would); no fallback. Throws std::system_error (EEXIST when `to` exists).
void moveFolderNoReplace(const fs::path& from, const fs::path& to);

// A new file that must not replace anything: written under a hidden staging name in the same
// folder, flushed, read back and compared, then moved into place with renameNoReplace.
// Returns false when `path` already exists (the staging file is removed).
bool createFileNoReplace(const fs::path& path, std::string_view bytes, unsigned permissions = 0600);

// Atomic replacement of a small state file: staging file beside it, flush, rename over the
// old one, flush the folder. No staging file is left behind on failure.
void replaceFileAtomically(const fs::path& path, std::string_view bytes, unsigned permissions = 0600);

// A unique hidden staging name beside `path`: ".<name>.<UUID>.staging".
fs::path stagingPathFor(const fs::path& path);

}  // namespace velvane::core::files
