#pragma once
// Heading candidates from the recognised text of one page, tuned to Taiwanese court papers.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "VelvaneCore/jobs/DocumentOutline.h"

namespace velvane::core {

struct OutlineCandidate {
    static constexpr const char* documentTitleReason = "文件標題";
    static constexpr const char* exhibitReason = "證物／附件";
    static constexpr const char* chapterReason = "章節";

    OutlineItem item;
    std::string reason;

    bool operator==(const OutlineCandidate&) const = default;
    const std::string& id() const { return item.id; }
    nlohmann::json toJSON() const;
    static OutlineCandidate fromJSON(const nlohmann::json& value);
};

struct OutlineSuggestions {
    // Never more than this many: one more than an outline may hold, so callers see there were more.
    static constexpr int64_t maximumCandidates = 2001;

    // Candidates of one page in line order; empty for a negative page or a limit below 1.
    static std::vector<OutlineCandidate> candidates(std::string_view text, int64_t page, int64_t limit);
};

}  // namespace velvane::core
