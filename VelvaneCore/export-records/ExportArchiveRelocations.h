#pragma once
// Relocation records: where a receipt's output (ExportArchiveLocations/<id>.json) or one of its
// originals (ExportArchiveSources/<id>.json, or <id>-<n>.json for a merged output) is now. A
// record is written only after the file at the new place was proven to hold the same content;
// the receipt itself never changes. Records are 0600 in 0700 folders, read capped at 64 KiB.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "VelvaneCore/records/ExportArchiveRecord.h"
#include "VelvaneCore/export-records/ExportArchiveStore.h"

namespace velvane::core {

// Where a receipt's output now lies.
struct ExportArchiveLocation {
    int64_t version = 1;
    std::string recordId;
    std::string outputHash;
    int64_t bytes = 0;
    std::string path;

    bool operator==(const ExportArchiveLocation&) const = default;
    // Throws the receipt's own error, else the location message when this record is not its.
    void validate(const ExportArchiveRecord& record) const;
    nlohmann::json toJSON() const;
    static ExportArchiveLocation fromJSON(const nlohmann::json& value);  // throws JSONFieldError
};

// Where one original of a receipt now lies.
struct ExportArchiveSource {
    int64_t version = 1;
    std::optional<int64_t> sourceIndex;  // present exactly for a receipt with an inputs list
    std::string recordId;
    std::string sourceHash;
    std::string path;

    bool operator==(const ExportArchiveSource&) const = default;
    void validate(const ExportArchiveRecord& record, std::optional<int64_t> index) const;
    nlohmann::json toJSON() const;
    static ExportArchiveSource fromJSON(const nlohmann::json& value);  // throws JSONFieldError
};

using LocatedFile = std::pair<std::string, ExportArchiveAvailability>;

class ExportArchiveLocations {
public:
    static constexpr int64_t recordLimit = 65'536;
    static constexpr const char* folderName = "ExportArchiveLocations";

    // The data folder; its links are resolved once here.
    explicit ExportArchiveLocations(const std::filesystem::path& root);
    const std::filesystem::path& root() const { return root_; }

    std::filesystem::path recordURL(const ExportArchiveRecord& record) const;
    // The relocated path, or the receipt's own output.
    std::string locate(const ExportArchiveRecord& record) const;
    LocatedFile outputStatus(const ExportArchiveRecord& record, std::stop_token stop = {}) const;
    // `chosen` is an absolute path or a file URL.
    void relocate(const ExportArchiveRecord& record, const std::string& chosen, std::stop_token stop = {}) const;

private:
    std::filesystem::path root_;
};

class ExportArchiveSources {
public:
    static constexpr int64_t recordLimit = 65'536;
    static constexpr const char* folderName = "ExportArchiveSources";

    explicit ExportArchiveSources(const std::filesystem::path& root);
    const std::filesystem::path& root() const { return root_; }

    std::filesystem::path recordURL(const ExportArchiveRecord& record, std::optional<int64_t> index) const;
    std::string locate(const ExportArchiveRecord& record, std::optional<int64_t> index) const;
    LocatedFile sourceStatus(const ExportArchiveRecord& record, std::optional<int64_t> index,
                             std::stop_token stop = {}) const;
    void relocate(const ExportArchiveRecord& record, const std::string& chosen, std::optional<int64_t> index,
                  std::stop_token stop = {}) const;
    // Throws when the stored receipt of that id is gone or differs.
    void requireCurrent(const ExportArchiveRecord& record) const;
    static ExportArchiveAvailability sourceAvailability(const std::string& hash, const std::filesystem::path& path,
                                                        std::stop_token stop = {});

private:
    std::filesystem::path root_;
};

namespace exportrecords {
// The data folder with "." and ".." removed and its links resolved: links above it are the
// user's own arrangement; only links inside it are refused by the stores.
std::filesystem::path resolvedDataFolder(const std::filesystem::path& root);
// True when the archive or, failing that, the pending folder holds exactly this receipt.
bool isCurrentReceipt(const std::filesystem::path& root, const ExportArchiveRecord& record);
}  // namespace exportrecords

}  // namespace velvane::core
