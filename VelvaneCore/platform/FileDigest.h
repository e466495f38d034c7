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
    static std::string sha256Hex(std::string_view bytes);
    static std::string sha256Raw(std::string_view bytes);  // 32 raw bytes
    static std::string hex(std::string_view bytes);        // lower-case
};

}  // namespace velvane::core
