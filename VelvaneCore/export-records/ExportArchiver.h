#pragma once
// The receipt of a finished export, written in a fixed order: the pending copy first, the final
// receipt second, the pending copy removed last. Every failure is folded into the completion;
// archiving never makes an export fail. Pending receipts are registered later by the retry.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "VelvaneCore/records/ExportArchiveRecord.h"
#include "VelvaneCore/export-records/ExportArchiveRelocations.h"
#include "VelvaneCore/export-records/ExportArchiveStore.h"
#include "VelvaneCore/records/PDFPageArrangement.h"

namespace velvane::core {

struct DocumentJob;
struct SavedDocumentReview;

// What became of one receipt: "disabled", "unrecorded", "pending" or "archived".
struct ExportArchiveCompletion {
    static constexpr const char* unrecordedWarning = "已儲存文件，但無法保存歸檔紀錄。請保留此輸出路徑。";
    static constexpr const char* pendingWarning = "已儲存文件；歸檔尚未完成，待補登紀錄已保留。";
    static constexpr const char* retryWarning = "尚未補登；請確認原輸出檔仍存在且未變更，以及歸檔位置可寫入。";

    std::string status;
    std::optional<std::string> recordID;
    std::optional<std::string> warning;

    bool operator==(const ExportArchiveCompletion&) const = default;
    nlohmann::json toJSON() const;
    static ExportArchiveCompletion fromJSON(const nlohmann::json& value);  // throws JSONFieldError
};

struct ExportArchiveRetry {
    std::vector<ExportArchiveCompletion> results;  // one per readable pending receipt, listing order
    std::vector<std::string> invalidRecords;       // file names of unreadable pending receipts

    bool operator==(const ExportArchiveRetry&) const = default;
    nlohmann::json toJSON() const;
    static ExportArchiveRetry fromJSON(const nlohmann::json& value);  // throws JSONFieldError
};

// What an exporter hands back to its window or command.
struct DocumentExportCompletion {
    std::filesystem::path output;
    ExportArchiveCompletion archive;
    std::optional<std::string> firstLabel;  // the first Bates number stamped, when any
};

class ExportArchiver {
public:
    using RecordBuilder = std::function<ExportArchiveRecord()>;

    // The stores of a data folder (resolved once); creates nothing.
    explicit ExportArchiver(const std::filesystem::path& root);

    const ExportArchiveStore& archiveStore() const { return archive_; }
    const ExportArchiveStore& pendingStore() const { return pending_; }
    const ExportArchiveLocations& locations() const { return locations_; }

    // Never throws; the builder is not called when archiving is off.
    ExportArchiveCompletion archive(bool enabled, const RecordBuilder& builder) const noexcept;

    // "reviewed" when every kept page is recognised and confirmed with nothing pending, else "pending".
    static std::string reviewStatus(const DocumentJob& job, const SavedDocumentReview& review,
                                    const std::optional<PDFPageArrangement>& arrangement);
    static std::string reviewStatus(const DocumentJob& job, const SavedDocumentReview& review,
                                    const std::vector<PDFPageArrangement::Item>& pages);

private:
    ExportArchiveStore archive_;
    ExportArchiveStore pending_;
    ExportArchiveLocations locations_;
};

}  // namespace velvane::core
