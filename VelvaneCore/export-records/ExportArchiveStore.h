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

#include "VelvaneCore/records/ExportArchiveRecord.h"

namespace velvane::core {

struct ExportArchiveListing {
    std::vector<ExportArchiveRecord> records;  // newest first
    std::vector<std::string> invalidRecords;   // file names, ascending
};

class ExportArchiver;
struct ExportArchiveRetry;
struct ExportArchiveCatalog;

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
    // The file at path against a content hash (and a size when given): opened once without
    // following links, checked through that descriptor. Only a cancellation is thrown.
    static ExportArchiveAvailability contentAvailability(const std::filesystem::path& path, const std::string& hash,
                                                         std::optional<int64_t> bytes, std::stop_token stop = {});
    void registerRecord(const ExportArchiveRecord& record,
                        const std::optional<std::filesystem::path>& location = std::nullopt,
                        std::stop_token stop = {}) const;
    std::vector<ExportArchiveRecord> records(const std::filesystem::path& outputLocation,
                                             std::stop_token stop = {}) const;

    // Registers every pending receipt whose output is still there and unchanged. Throws only a
    // cancellation or the error of listing the pending folder.
    static ExportArchiveRetry retryPending(const ExportArchiver& archiver, std::stop_token stop = {});
    // Final and pending receipts of a data folder with their located paths. Reads only receipts
    // and relocation records; throws when a receipt folder cannot be listed.
    static ExportArchiveCatalog catalog(const std::filesystem::path& root, std::stop_token stop = {});

    // The stored bytes of a record: compact, keys sorted, "/" escaped.
    static std::string encode(const ExportArchiveRecord& record);

private:
    void place(const ExportArchiveRecord& record, const std::stop_token* stop) const;

    std::filesystem::path requestedDirectory_;
    std::filesystem::path directory_;
};

}  // namespace velvane::core
