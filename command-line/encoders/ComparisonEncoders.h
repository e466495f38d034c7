#pragma once
// Replies about saved comparisons: the session summary (no names, no text), the whole stored
// session only on request, and history entries.
#include <string>

#include <nlohmann/json.hpp>

#include "VelvaneCore/comparison/ComparisonHistory.h"
#include "VelvaneCore/comparison/ComparisonSession.h"

namespace velvane::cli {

// sourceCheck is "verified" or "notChecked".
nlohmann::json comparisonSessionSummaryJSON(const core::ComparisonSession& session, const std::string& sourceCheck);
nlohmann::json comparisonSessionReply(const core::ComparisonSession& session, const std::string& sourceCheck,
                                      bool includePrivate);
nlohmann::json comparisonHistoryEntryJSON(const core::ComparisonHistoryEntry& entry, bool includePrivate);

}  // namespace velvane::cli
