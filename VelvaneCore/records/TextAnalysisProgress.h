#pragma once
// The resumable state of a text document's analysis: how many groups the text is divided into,
// how many are done, and the masks and issues found so far. Stored as the "text" record.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "VelvaneCore/records/AnalysisCheckpointKey.h"
#include "VelvaneCore/records/AnalysisIssue.h"
#include "VelvaneCore/foundation/Mask.h"

namespace velvane::core {

struct TextAnalysisProgress {
    AnalysisCheckpointKey key;
    int64_t batchCount = 0;
    int64_t nextBatch = 0;
    std::vector<Mask> masks;
    std::optional<std::vector<AnalysisIssue>> storedIssues;  // absent in records written before issues were kept

    TextAnalysisProgress() = default;
    TextAnalysisProgress(AnalysisCheckpointKey key, int64_t batchCount, std::vector<Mask> masks);

    std::vector<AnalysisIssue> issues() const { return storedIssues.value_or(std::vector<AnalysisIssue>{}); }
    // Records the group just finished; throws "文字分析區段進度不符。" when none is left.
    void completeBatch(const std::vector<Mask>& newMasks, const std::vector<AnalysisIssue>& newIssues);
    TextAnalysisProgress withSource(const std::filesystem::path& source) const;

    bool operator==(const TextAnalysisProgress&) const = default;
    nlohmann::json toJSON() const;
    static TextAnalysisProgress fromJSON(const nlohmann::json& value);  // throws JSONFieldError or RedactError
};

}  // namespace velvane::core
