#pragma once
// The summary of one saved comparison for the history list, and one listing of them.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "VelvaneCore/comparison/ComparisonSession.h"

namespace velvane::core {

struct ComparisonHistoryEntry {
    int64_t version = 1;
    std::string id;
    std::string createdAt;
    std::string mode;
    std::string beforeName;
    std::string afterName;
    int64_t beforePages = 0;
    int64_t afterPages = 0;
    bool operator==(const ComparisonHistoryEntry&) const = default;

    explicit ComparisonHistoryEntry(const ComparisonSession& session);
    ComparisonHistoryEntry() = default;
    void validate() const;  // "比較歷史摘要無效。"
    nlohmann::json toJSON() const;
    static ComparisonHistoryEntry fromJSON(const nlohmann::json& value);
};

struct ComparisonHistory {
    std::vector<ComparisonHistoryEntry> entries;
    int64_t unreadable = 0;
    bool hasMore = false;
};

}  // namespace velvane::core
