#pragma once
// The batch queue of one case: its items in processing order and the queue-wide switches, as one
// queue file holds them. Also the small values and errors that travel with the queue.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "VelvaneCore/records/BatchItem.h"
#include "VelvaneCore/platform/UUID.h"

namespace velvane::core {

enum class BatchMove { up, down, first };

namespace batchmove {
const std::string& rawValue(BatchMove move);
std::optional<BatchMove> fromRawValue(std::string_view raw);  // exact match
}  // namespace batchmove

// A case document to queue or to open.
struct BatchSource {
    std::string fingerprint;
    std::string source;  // file URL
    std::optional<AppSettings> settings;
};

// Raised where a requested pause ends the work.
struct BatchPause : std::exception {
    const char* what() const noexcept override { return "batch pause"; }
};

// Raised where a running conversion meets its cancellation.
struct BatchConversionCancelled : std::exception {
    const char* what() const noexcept override { return "batch conversion cancelled"; }
};

// The queued document's source cannot be read, or no longer has the item's fingerprint.
struct BatchSourceFailure : std::exception {
    enum class Kind { unavailable, changed };
    Kind kind;
    explicit BatchSourceFailure(Kind k) : kind(k) {}
    const char* what() const noexcept override {
        return kind == Kind::unavailable ? "batch source unavailable" : "batch source changed";
    }
};

struct BatchSnapshot {
    static constexpr size_t itemLimit = 10000;
    static constexpr const char* formatMessage = "批次紀錄格式不符，未覆蓋原紀錄。";
    static constexpr const char* itemLimitMessage = "批次佇列最多 10,000 個項目，未加入文件。";

    int64_t version = 1;
    UUID projectID;
    std::vector<BatchItem> items;
    std::optional<bool> autoExport;
    std::optional<std::string> lastReportScopeSignature;
    bool pauseRequested = false;
    double updatedAt = 0;

    bool operator==(const BatchSnapshot&) const = default;

    // A queue without a file: version 1, no items, stamped now.
    static BatchSnapshot fresh(const UUID& project);

    // Throws RedactError with the first rule that fails (structure, then each item's settings).
    void validate(const UUID& project) const;
    // Every item's scope mark set explicitly from the in-scope fingerprints; version 3.
    BatchSnapshot scoped(const std::set<std::string>& fingerprints) const;

    BatchItem* find(const UUID& id);
    const BatchItem* find(const UUID& id) const;

    nlohmann::json toJSON() const;
    // Throws JSONFieldError for a missing key, a wrong kind or an unknown raw value.
    static BatchSnapshot fromJSON(const nlohmann::json& value);
    // The queue file's bytes: compact, keys sorted.
    std::string encoded() const;
};

namespace batchitem {
// The item rules for a snapshot of the given version.
bool isValid(const BatchItem& item, int64_t version);
// True when the item has a conversion, no phase, and waits, is paused or runs.
bool canCancelConversion(const BatchItem& item);
// Not excluded by the case's scope (unset counts as in scope).
inline bool inScope(const BatchItem& item) { return !item.excludedByScope.value_or(false); }
// The source file's path, when the item's URL is a file URL.
std::optional<std::filesystem::path> sourcePath(const BatchItem& item);
}  // namespace batchitem

}  // namespace velvane::core
