#pragma once
// The export archive as one list: every final receipt and every pending receipt not yet
// archived, each with where its output and originals are now expected. Built anew on request;
// reads receipts and relocation records only, hashes nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "VelvaneCore/records/ExportArchiveRecord.h"

namespace velvane::core {

struct ExportArchiveEntry {
    static constexpr const char* sourceWarningText = "原文件位置紀錄無法讀取，請重新指定原檔。";
    static constexpr const char* locationWarningText = "副本位置紀錄無法讀取，請重新指定位置。";

    ExportArchiveRecord record;
    bool pending = false;  // only in ExportArchivePending
    std::optional<std::vector<std::string>> locatedSources;
    std::optional<std::string> sourceWarning;
    std::optional<std::string> locatedOutput;
    std::optional<std::string> locationWarning;

    bool operator==(const ExportArchiveEntry&) const = default;

    const std::string& id() const { return record.id; }
    const std::string& outputPath() const { return locatedOutput ? *locatedOutput : record.output; }
    std::vector<std::string> sourcePaths() const;
    std::vector<std::string> currentSources() const { return sourcePaths(); }
    std::string firstSourcePath() const;

    // Case filter ("" all, "none" no case), status filter ("" all, "unregistered" pending
    // entries) and a query contained, ignoring case, in any path or name of the receipt.
    bool matches(const std::string& project, const std::string& status, const std::string& query) const;

    // The display label, or the argument itself when it has none.
    static std::string kindLabel(const std::string& kind);
    static std::string statusLabel(const std::string& status);
};

struct ExportArchiveCatalog {
    std::vector<ExportArchiveEntry> entries;  // newest createdAt first, then id ascending
    int64_t invalidCount = 0;

    static std::vector<ExportArchiveEntry> filter(const std::vector<ExportArchiveEntry>& entries,
                                                  const std::string& project, const std::string& status,
                                                  const std::string& query);
    std::vector<ExportArchiveEntry> filtered(const std::string& query, const std::string& project,
                                             const std::string& status) const {
        return filter(entries, project, status, query);
    }
};

}  // namespace velvane::core
