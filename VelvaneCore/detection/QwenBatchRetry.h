#pragma once
// Detection of one batch of regions with retries: a batch whose answer fails validation is split
// in two (one long region into two overlapping halves) and each piece is tried again, within one
// attempt budget and one deadline. Whatever cannot be completed becomes issues (collecting form)
// or the validation error (throwing form).
#include <cstdint>
#include <functional>
#include <stop_token>
#include <utility>
#include <vector>

#include "VelvaneCore/records/AnalysisIssue.h"
#include "VelvaneCore/detection/QwenValidationError.h"
#include "VelvaneCore/foundation/Mask.h"
#include "VelvaneCore/foundation/TextRegion.h"

namespace velvane::core::QwenBatchRetry {

// The detection of one batch; throws QwenValidationError for an answer that fails validation.
using Operation = std::function<std::vector<Mask>(const std::vector<TextRegion>&)>;
// Receives the number of regions of a batch about to be split.
using SplitNotice = std::function<void(int64_t)>;
// A monotonic clock in seconds; the system uptime unless a test gives its own.
using Clock = std::function<double()>;

struct Result {
    std::vector<Mask> masks;
    std::vector<AnalysisIssue> issues;
};

// Throws only cancellation (OperationCancelled) and errors of the operation that are not
// QwenValidationError.
Result runCollectingIssues(const std::vector<TextRegion>& regions, int64_t maxAttempts, double timeBudget,
                           const SplitNotice& onSplit, const Operation& operation, std::stop_token stop = {},
                           const Clock& clock = {});
// The deadline is 180 seconds; a batch that cannot be completed throws its QwenValidationError.
std::vector<Mask> run(const std::vector<TextRegion>& regions, int64_t maxAttempts, const SplitNotice& onSplit,
                      const Operation& operation, std::stop_token stop = {}, const Clock& clock = {});

}  // namespace velvane::core::QwenBatchRetry
