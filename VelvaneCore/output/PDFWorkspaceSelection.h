#pragma once
// A pick of pages of one arrangement, named by the arrangement it was made on, and its split of
// the arrangement's items into the picked ones and the rest. A pick made on another revision is
// refused, never re-bound.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "VelvaneCore/output/PDFSearchable.h"
#include "VelvaneCore/records/PDFPageArrangement.h"

namespace velvane::core {

struct PDFWorkspaceSelection {
    std::string fingerprint;
    int64_t revision = 0;
    std::vector<int64_t> pageIDs;  // sourcePage values of the picked items, in the order picked

    struct Partition {
        std::vector<PDFPageArrangement::Item> selected;
        std::vector<PDFPageArrangement::Item> remaining;
    };

    bool operator==(const PDFWorkspaceSelection&) const = default;
    nlohmann::json toJSON() const;
    static PDFWorkspaceSelection fromJSON(const nlohmann::json& value);  // throws JSONFieldError

    // The split of a stored arrangement (its plan and revision). includeAll keeps removed source
    // pages and removed pasted pages; otherwise they take part in neither list. Throws RedactError.
    Partition partition(const PDFPageArrangement& plan, int64_t revision, const std::set<int64_t>& removed,
                        bool includeAll) const;
    Partition partitionForWork(const PDFPageArrangement& plan, int64_t revision) const {
        return partition(plan, revision, {}, true);
    }
    Partition partition(const PDFPageArrangement& plan, int64_t revision, const std::set<int64_t>& removed) const {
        return partition(plan, revision, removed, false);
    }
};

// What a workspace export returns.
struct PDFWorkspaceExportResult {
    std::filesystem::path folder;
    std::vector<std::filesystem::path> outputs;
    std::string recordID;
    bool agentVerified = false;
    std::optional<std::vector<SearchablePDFResult>> searchableReports;
    std::optional<std::vector<nlohmann::json>> archives;  // export-archive completions

    bool operator==(const PDFWorkspaceExportResult&) const = default;
    nlohmann::json toJSON() const;
    static PDFWorkspaceExportResult fromJSON(const nlohmann::json& value);  // throws JSONFieldError
};

}  // namespace velvane::core
