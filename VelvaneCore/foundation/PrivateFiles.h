#pragma once
// The file primitives for private material: reads never follow links, take only regular files
// and never more than the caller's limit; writes never replace anything, are owner-only and
// leave no partial file behind. Every failure is a RedactError.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "VelvaneCore/platform/SafeFiles.h"

namespace velvane::core {

struct PrivateFiles {
    // The whole regular file at path, at most limit bytes.
    static std::string read(const std::filesystem::path& path, int64_t limit);
    // Writes bytes to a new file (exclusive create, 0600, flushed); refuses an existing name.
    static void writeNew(std::string_view data, const std::filesystem::path& path);
    // An anonymous owner-only scratch file in folder: created as "ostrell-private-<UUID>" and
    // unlinked at once, so only the returned descriptor reaches it.
    static files::FileDescriptor makeTemporaryPDF(const std::filesystem::path& folder);
    // The first free name beside base: stem + suffix [+ "_n"] + "." + extension (base's own
    // extension when none is given).
    static std::filesystem::path availableURL(const std::filesystem::path& base, std::string_view suffix,
                                              std::optional<std::string> extension = std::nullopt);
};

// SHA-256 of bytes as 64 lower-case hexadecimal characters.
std::string sha256Hex(std::string_view data);

}  // namespace velvane::core
