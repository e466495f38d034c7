#pragma once
// Masks the whole area of every pending issue on the kept pages in one step and settles the
// issues as region-redacted; page suggestions covering a whole page mask the whole page.
#include <cstdint>
#include <set>
#include <vector>

#include "VelvaneCore/records/AnalysisIssue.h"
#include "VelvaneCore/records/DocumentReview.h"

namespace velvane::core::BulkIssueRedaction {

// Adds a plain black box for each pending issue on a kept page unless an enabled plain box
// already covers it; returns the pages whose issues were settled. Never fails.
std::set<int64_t> apply(DocumentReview& review, std::vector<AnalysisIssue>& issues,
                        const std::set<int64_t>& removedPages);

}  // namespace velvane::core::BulkIssueRedaction
