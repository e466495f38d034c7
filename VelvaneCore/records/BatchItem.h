#pragma once
// One queued document of a case's batch queue, and the small values that travel with it.
// URLs are kept as their absolute URL text, dates as seconds since 2001-01-01 UTC.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "VelvaneCore/records/BatchConversion.h"
#include "VelvaneCore/foundation/AppSettings.h"
#include "VelvaneCore/platform/UUID.h"

namespace velvane::core {

enum class BatchState { queued, running, paused, completed, attention, failed, cancelled };

namespace batchstate {
const std::string& rawValue(BatchState state);
std::optional<BatchState> fromRawValue(std::string_view raw);  // exact match
}  // namespace batchstate

struct BatchItem {
    UUID id;
    std::string fingerprint;
    std::string source;  // file URL
    std::optional<bool> excludedByScope;
    std::optional<bool> autoExport;
    std::optional<BatchConversion> conversion;
    std::optional<BatchConversionPhase> conversionPhase;
    std::optional<std::string> output;  // file URL
    std::optional<std::string> exportError;
    std::optional<AppSettings> settings;
    BatchState state = BatchState::queued;
    std::optional<UUID> attempt;
    int64_t attempts = 0;
    double fraction = 0;
    std::string message;
    double elapsedSeconds = 0;
    double updatedAt = 0;

    bool operator==(const BatchItem&) const = default;

    // Compact record, optionals only when present; the reader takes null as absent and throws
    // JSONFieldError for a missing key, a wrong type or an unknown raw value.
    nlohmann::ordered_json toJSON() const;
    static BatchItem fromJSON(const nlohmann::json& value);
};

// The result of one queue step, built from an accepted worker result.
struct BatchOutcome {
    bool needsAttention = false;
    std::string message;
    std::optional<std::string> output;  // file URL
    std::optional<std::string> exportError;
    bool operator==(const BatchOutcome&) const = default;
};

// Longest message or export error a queue item or worker record may carry, in user-perceived
// characters.
constexpr int64_t batchTextLimit = 1000;
// The first `limit` user-perceived characters of text.
std::string prefixCharacters(const std::string& text, int64_t limit);

// Text that reads as an absolute URL: a scheme ("file", "https", ...) followed by ":".
bool looksLikeURL(std::string_view text);

}  // namespace velvane::core
