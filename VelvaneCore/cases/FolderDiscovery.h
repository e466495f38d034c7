#pragma once
// Walks one folder tree under fixed limits and lists every file it meets, with a fingerprint for
// each one a case could take in ("ready") or the reason why not. Reads files only to fingerprint
// them; never changes anything on disk.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "VelvaneCore/cases/FolderImportReport.h"

namespace velvane::core {

class FolderDiscovery {
public:
    static constexpr int64_t maximumLimit = 10'000;
    static constexpr int64_t folderDepthLimit = 32;
    static constexpr int64_t textSizeLimit = 33'554'432;     // text, Office and OpenDocument files
    static constexpr int64_t pageSizeLimit = 2'147'483'648;  // PDFs and images

    using Progress = std::function<void(int64_t visited)>;

    // Throws RedactError for a bad limit or root, OperationCancelled when stopped, and the file
    // system's error when the root cannot be examined at all.
    static FolderImportReport scan(const std::filesystem::path& root,
                                   const std::vector<std::filesystem::path>& excluding, int64_t limit,
                                   const Progress& progress = nullptr, std::stop_token stop = {});

    static bool isSupported(const std::filesystem::path& file);
    // A name that marks one of the system's own outputs.
    static bool isGeneratedName(const std::string& name);
    // Both taken by their real paths (or their normal form when that fails).
    static bool isSameOrInside(const std::filesystem::path& path, const std::filesystem::path& folder);
    // Still a regular file (not a link) with the size and modification time the scan recorded.
    static bool isUnchanged(const FolderImportEntry& entry);
};

}  // namespace velvane::core
