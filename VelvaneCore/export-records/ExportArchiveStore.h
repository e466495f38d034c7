#pragma once
// Export receipts, one JSON file per record (<id>.json) in a private folder: ExportArchive for
// registered receipts, ExportArchivePending while registration is incomplete. Records are placed
// with a create-only hard link and never changed; only a pending record that still equals the
// caller's copy is ever removed. No lock: concurrent writers of one receipt both succeed.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "VelvaneCore/export-records/ExportArchiveRecord.h"

namespace velvane::core {

struct ExportArchiveListing {
    std::vector<ExportArchiveRecord> records;  // newest first
    std::vector<std::string> invalidRecords;   // file names, ascending
};

enum class ExportArchiveAvailability { available, missing, changed, unavailable };
const char* rawValue(ExportArchiveAvailability availability);

class ExportArchiveStore {
public:
    static constexpr int64_t recordLimit = 67'108'864;  // 64 MiB
    static constexpr const char* archiveFolderName = "ExportArchive";
    static constexpr const char* pendingFolderName = "ExportArchivePending";

    // Without a folder: ExportArchive in the data folder. Creates nothing.
    explicit ExportArchiveStore(std::optional<std::filesystem::path> directory = std::nullopt);
    // The pending-receipt store of the data folder.
    static ExportArchiveStore pending(const std::filesystem::path& dataRoot);

    const std::filesystem::path& directory() const { return directory_; }
    const std::filesystem::path& requestedDirectory() const { return requestedDirectory_; }

    std::filesystem::path prepareDirectory() const;
    ExportArchiveRecord readRecord(const std::filesystem::path& file) const;
    void save(const ExportArchiveRecord& record) const;
    // As save, honouring cancellation between staging and placing.
    void saveRetried(const ExportArchiveRecord& record, std::stop_token stop = {}) const;
    void removePending(const ExportArchiveRecord& record) const;
    ExportArchiveListing list(const std::optional<std::string>& projectID = std::nullopt,
                              const std::optional<std::string>& reviewStatus = std::nullopt,
                              std::stop_token stop = {}) const;
    ExportArchiveAvailability availability(const ExportArchiveRecord& record,
                                           const std::optional<std::filesystem::path>& location = std::nullopt,
                                           std::stop_token stop = {}) const;
    void registerRecord(const ExportArchiveRecord& record,
                        const std::optional<std::filesystem::path>& location = std::nullopt,
                        std::stop_token stop = {}) const;
    std::vector<ExportArchiveRecord> records(const std::filesystem::path& outputLocation,
                                             std::stop_token stop = {}) const;

    // The stored bytes of a record: compact, keys sorted, "/" escaped.
    static std::string encode(const ExportArchiveRecord& record);

private:
    void place(const ExportArchiveRecord& record, const std::stop_token* stop) const;

    std::filesystem::path requestedDirectory_;
    std::filesystem::path directory_;
};

}  // namespace velvane::core
