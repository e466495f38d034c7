#pragma once
// The three records of a batch-file worker run: the parent's request, the child's progress
// (shared by every internal command) and the child's result. Compact JSON, keys in table
// order, UUIDs upper-case, dates as seconds since 2001; readers accept any key order.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "VelvaneCore/records/BatchItem.h"
#include "VelvaneCore/foundation/AppSettings.h"
#include "VelvaneCore/platform/UUID.h"

namespace velvane::core {

struct BatchProcessRequest {
    UUID nonce;
    UUID project;
    BatchItem item;
    AppSettings settings;
    int32_t parentPID = 0;
    std::optional<bool> retryFailures;

    // A fresh random nonce and this process's identifier.
    static BatchProcessRequest make(const UUID& project, BatchItem item, AppSettings settings,
                                    std::optional<bool> retryFailures = std::nullopt);
    // retryFailures when given, else whether this is at least the second attempt.
    bool shouldRetryFailures() const { return retryFailures.value_or(item.attempts > 1); }

    nlohmann::ordered_json toJSON() const;
    static BatchProcessRequest fromJSON(const nlohmann::json& value);  // throws JSONFieldError
};

struct BatchProcessProgress {
    UUID nonce;
    int64_t sequence = 0;
    double fraction = 0;
    std::string message;

    // Throws JSONFieldError for a fraction that is not finite.
    nlohmann::ordered_json toJSON() const;
    static BatchProcessProgress fromJSON(const nlohmann::json& value);
};

struct BatchProcessResult {
    UUID nonce;
    bool needsAttention = false;
    std::string message;
    std::optional<std::string> output;  // file URL
    std::optional<std::string> exportError;

    nlohmann::ordered_json toJSON() const;
    static BatchProcessResult fromJSON(const nlohmann::json& value);
    // The parent's acceptance; throws "批次工作結果不符。" and returns the queue's outcome.
    BatchOutcome accepted(const UUID& requestNonce) const;
};

}  // namespace velvane::core
