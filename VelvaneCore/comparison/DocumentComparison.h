#pragma once
// Line alignment of two documents: common head and tail, patience anchors on lines unique to
// both sides, and a bounded longest-common-subsequence table for the rest. One operation budget
// is shared by every table of a comparison; a block that would exceed it is reported coarse.
#include <cstdint>
#include <stop_token>

#include "VelvaneCore/comparison/ComparisonRecords.h"

namespace velvane::core {

struct DocumentComparison {
    static constexpr int64_t maximumOperationLimit = 2000000;
    static constexpr int maximumDepth = 32;

    // Validates before, then after, then the limit; throws RedactError, or OperationCancelled
    // once the token asks to stop.
    static DocumentComparisonResult compare(const ComparisonDocument& before, const ComparisonDocument& after,
                                            int64_t operationLimit, std::stop_token stop = {});
    // The same with a caller's checkpoint, whose error ends the comparison.
    static DocumentComparisonResult compare(const ComparisonDocument& before, const ComparisonDocument& after,
                                            int64_t operationLimit, const ComparisonCheckpoint& checkpoint);
};

}  // namespace velvane::core
