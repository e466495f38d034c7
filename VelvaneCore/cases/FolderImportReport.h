#pragma once
// What a folder scan found: one entry per file (and per folder it did not enter) with its status,
// and the report the case import settles and keeps as the case's last folder import.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velvane::core {

struct FolderImportEntry {
    std::string source;        // absolute path as reached by the walk
    std::string relativePath;  // below the root, no leading or trailing "/"
    std::optional<std::string> fingerprint;
    std::string status;  // "ready", "added", "existing", "duplicate", "conflict", "generated", …
    std::string detail;
    std::optional<int64_t> bytes;    // size when fingerprinted
    std::optional<double> modified;  // content modification time, seconds since 2001-01-01 UTC

    bool operator==(const FolderImportEntry&) const = default;
    // The label shown for the status; an unknown status is shown as it stands.
    std::string statusLabel() const;
    nlohmann::json toJSON() const;
    static FolderImportEntry fromJSON(const nlohmann::json& value);  // throws JSONFieldError
};

struct FolderImportReport {
    std::string root;  // the scanned folder, links resolved
    std::vector<FolderImportEntry> entries;
    int64_t visited = 0;
    bool truncated = false;

    bool operator==(const FolderImportReport&) const = default;
    std::vector<FolderImportEntry> entriesWithStatus(const std::string& status) const;
    // "新增 A 份、已在案件 E 份、重複 D 份；其餘 R 項請查看匯入結果。" (+ the cap sentence).
    std::string summary() const;
    nlohmann::json toJSON() const;
    static FolderImportReport fromJSON(const nlohmann::json& value);  // throws JSONFieldError
};

}  // namespace velvane::core
