#pragma once
// The processing history of one document: one record (History/<K>/record.json) and one file per
// event (History/<K>/Events/<id>.json). Dates are seconds since 2001-01-01 UTC, URLs absolute
// URL texts, UUIDs upper case; absent optionals are left out and null reads as absent.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "VelvaneCore/records/ReviewAudit.h"
#include "VelvaneCore/records/DocumentJob.h"
#include "VelvaneCore/platform/UUID.h"

namespace velvane::core {

struct DocumentHistoryRecord {
    std::string fingerprint;
    double createdAt = 0;
    double updatedAt = 0;
    std::vector<std::string> sources;  // each once, in the order first seen
    std::optional<DocumentJob> job;     // absent after the resumable progress was cleared
    std::optional<std::string> lastOutput;

    // The one-line status of the history window.
    std::string progressSummary() const;

    nlohmann::json toJSON() const;
    static DocumentHistoryRecord fromJSON(const nlohmann::json& value);  // throws JSONFieldError
};

struct DocumentHistoryEvent {
    UUID id;
    double date = 0;
    std::string kind;  // "analysis", "review", "clear", "resume", "export", "pause", "failure", "assembly"
    std::string detail;
    std::string source;
    std::optional<std::string> configuration;
    std::optional<std::string> output;
    std::optional<ReviewAudit> audit;

    DocumentHistoryEvent() = default;
    // A new event: a fresh id, the current date, no output and no audit.
    DocumentHistoryEvent(std::string kind, std::string detail, std::string source,
                         std::optional<std::string> configuration);

    nlohmann::json toJSON() const;
    static DocumentHistoryEvent fromJSON(const nlohmann::json& value);  // throws JSONFieldError
};

}  // namespace velvane::core
