#pragma once
// The receipt of one export: the output and its content hash, the source document or documents,
// the case, the kind of output and the state of the review. Validated before every write and
// after every read, so no store ever holds or hands out a record that breaks its rules.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "VelvaneCore/records/ExportPageLineage.h"
#include "VelvaneCore/records/ExportTableOrigin.h"

namespace velvane::core {

struct ExportArchiveInput {
    std::string source;
    std::string sourceHash;
    int64_t pageCount = 0;

    bool operator==(const ExportArchiveInput&) const = default;
    nlohmann::json toJSON() const;
    static ExportArchiveInput fromJSON(const nlohmann::json& value);  // throws JSONFieldError
};

struct ExportArchiveRecord {
    int64_t version = 1;
    std::optional<std::vector<ExportArchiveInput>> inputs;
    std::optional<ExportPageLineage> pageLineage;
    std::optional<std::vector<ExportTableOrigin>> tableOrigins;
    std::string id;         // lower-case UUID text; also the file name in the store
    std::string createdAt;  // ISO 8601 UTC with three fractional digits and "Z"
    std::string source;
    std::string sourceHash;
    std::optional<std::string> projectID;  // JSON key "projectId"
    std::optional<std::string> projectName;
    std::string output;
    std::string outputHash;
    int64_t bytes = 0;
    std::string kind;          // permanent, reversible, searchable, original, restored
    std::string reviewStatus;  // pending, reviewed, notApplicable
    std::optional<std::string> proof;

    bool operator==(const ExportArchiveRecord&) const = default;

    // Throws RedactError with the record's own messages, or the lineage's and origins' errors.
    void validate() const;
    // The input of a source number (validates first).
    ExportArchiveInput sourceIndex(std::optional<int64_t> number) const;
    std::vector<ExportArchiveInput> resolvedInputs() const;
    std::string inputSummary(size_t index) const;
    std::string tableOriginLabel(size_t index) const;

    // A moment as the record writes it: "2026-03-01T08:15:30.250Z".
    static std::string timestamp(double unixSeconds);

    nlohmann::json toJSON() const;
    static ExportArchiveRecord fromJSON(const nlohmann::json& value);  // throws JSONFieldError
};

namespace exportrecords {
// Absolute here, or a drive path written on another system; no NUL, at most 32,768 bytes.
bool isStoredPath(const std::string& path);
}  // namespace exportrecords

}  // namespace velvane::core
