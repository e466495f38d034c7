#pragma once
// Opening a document for reading. The open never waits on a FIFO or a device (O_NONBLOCK, then
// blocking again for the reads), and anything but a regular file is refused. A process that was
// handed one checked file (the agent's tool child) pins it: every later open of that path must
// meet the very same file, so a name swapped for a link or another file between two opens is
// refused instead of read.
#include <cstdint>
#include <filesystem>
#include <stdexcept>

#include "VelvaneCore/platform/SafeFiles.h"

namespace velvane::core::files {

// What tells one file from another that later takes its name.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t birthSeconds = -1;  // -1 where the file system does not report it
    uint32_t birthNanoseconds = 0;

    bool operator==(const FileIdentity&) const = default;
    // Throws std::system_error when the descriptor cannot be read.
    static FileIdentity of(int fd);
};

// A FIFO, device, socket or folder given where a document belongs.
class NotRegularFileError : public std::runtime_error {
public:
    NotRegularFileError() : std::runtime_error("檔案必須是一般檔案。") {}
};

// The pinned path now names another file than the one checked.
class ReplacedFileError : public std::runtime_error {
public:
    ReplacedFileError() : std::runtime_error("檔案已被替換，未讀取。") {}
};

// Read-only, close-on-exec, no-follow when asked; throws std::system_error when the open fails,
// NotRegularFileError or ReplacedFileError.
FileDescriptor openRegularFile(const fs::path& path, bool followFinalLink = true);

// Opens with every component refused when it is a symbolic link (openat2 RESOLVE_NO_SYMLINKS,
// or a no-follow open where the kernel lacks it), never blocking, regular files only.
FileDescriptor openRegularFileNoLinks(const fs::path& path);

// Binds this process's reads of `path` to the file with `identity`; once set it stays.
void pinFile(const fs::path& path, const FileIdentity& identity);
// Throws ReplacedFileError when `path` is the pinned one and `fd` is not that file.
void requirePinnedIdentity(const fs::path& path, int fd);

}  // namespace velvane::core::files
