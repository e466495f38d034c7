#pragma once
// Where table work may keep files: every path it touches first passes checkedPath. This build
// has no case boundary; the check refuses relative paths and any symbolic link on the way.
#include <filesystem>

namespace velvane::core {

struct TableExtractionWorkflow {
    static constexpr const char* invalidPathMessage = "表格工作路徑無效。";
    static constexpr const char* missingRootMessage = "表格工作目錄不可用，未建立替代位置。";

    std::filesystem::path root;
    std::filesystem::path settingsURL;  // root/settings.json unless given

    explicit TableExtractionWorkflow(std::filesystem::path root, std::filesystem::path settings = {});

    // Throws RedactError for a relative path or one that passes through a symbolic link.
    void checkedPath(const std::filesystem::path& path) const;
    // The root passes the path check and is an existing folder; nothing is created.
    void requireRoot() const;
};

}  // namespace velvane::core
