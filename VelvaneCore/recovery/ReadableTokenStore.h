#pragma once
// The codebooks of readable codes on disk, one per scope: "<sha256(scope)>.json" beside its lock
// file "<sha256(scope)>.lock". Every update waits for the scope's lock, so windows, workers and
// the command-line tool hand out each code once.
#include <filesystem>
#include <string>
#include <vector>

#include "VelvaneCore/codebook/ReadableCodebook.h"

namespace velvane::core {

struct ReadableTokenStore {
    static constexpr int64_t fileLimit = 67'108'864;
    std::filesystem::path directory;

    explicit ReadableTokenStore(std::filesystem::path folder) : directory(std::move(folder)) {}

    // Adds codes for new requests, refuses texts that already hold a requested code, writes the
    // codebook back when its bytes changed, and returns it.
    ReadableCodebook update(const std::string& scope, const std::vector<ReadableRequest>& requests,
                            const std::vector<std::string>& texts, bool retainNameEnding) const;

    std::filesystem::path codebookPath(const std::string& scope) const;
    std::filesystem::path lockPath(const std::string& scope) const;

    // The stored form: compact, keys sorted, "role" only when set.
    static std::string encode(const ReadableCodebook& codebook);
    // Throws JSONFieldError for anything but a codebook object.
    static ReadableCodebook decode(std::string_view bytes);
};

}  // namespace velvane::core
