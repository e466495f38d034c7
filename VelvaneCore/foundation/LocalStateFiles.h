#pragma once
// Crash-safe replacement of a small state file: a complete new copy beside it, renamed over the
// old one, so a reader sees either the old or the new content.
#include <filesystem>
#include <string_view>

namespace velvane::core {

struct LocalStateFiles {
    // Creates missing folders (0700), writes ".state-<UUID>" with the private new-file writer,
    // renames it over path. Fails with "無法儲存本機設定或工作進度。" when the rename fails;
    // no staging file is left behind in any case.
    static void write(std::string_view content, const std::filesystem::path& path);
    static void replace(std::string_view content, const std::filesystem::path& path) { write(content, path); }
};

// Creates folder and its missing parents with permissions 0700; existing folders keep theirs.
// Throws std::system_error.
void createOwnerOnlyDirectories(const std::filesystem::path& folder);

}  // namespace velvane::core
