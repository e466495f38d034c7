#pragma once
// SHA-256 digests (OpenSSL) as lower-case hexadecimal.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace velvane::core {

struct FileDigest {
    // The document fingerprint: SHA-256 of the whole file, read in 1 MiB chunks.
    // Open and read failures throw std::system_error.
    // beforeRead, when given, runs before every chunk and may throw to stop the read.
    static std::string sha256(const std::filesystem::path& path, const std::function<void()>& beforeRead = {});
    // The same for a file met while walking a folder: a link or anything but a regular file is
    // refused (std::system_error) without waiting, and `beforeEachRead` runs before every read
    // (it may throw to stop).
    static std::string sha256OfRegularFile(const std::filesystem::path& path,
                                           const std::function<void()>& beforeEachRead);
    // The rest of an opened file from its current offset.
    static std::string sha256OfDescriptor(int fd, const std::filesystem::path& path,
                                          const std::function<void()>& beforeEachRead = {});
    static std::string sha256Hex(std::string_view bytes);
    static std::string sha256Raw(std::string_view bytes);  // 32 raw bytes
    static std::string hex(std::string_view bytes);        // lower-case
};

}  // namespace velvane::core
