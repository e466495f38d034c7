#include "VelvaneCore/analysis-state/BulkIssueRedaction.h"

#include <algorithm>

namespace velvane::core::BulkIssueRedaction {

namespace {

constexpr const char* reason = "使用者選擇待確認範圍整區遮蔽";

bool contains(const Rect& outer, const Rect& inner) {
    return outer.x <= inner.x && outer.y <= inner.y && outer.maxX() >= inner.maxX() && outer.maxY() >= inner.maxY();
}

bool coveredByPlainBox(const DocumentReview& review, const AnalysisIssue& issue) {
    return std::any_of(review.masks.begin(), review.masks.end(), [&](const Mask& mask) {
        return mask.page == issue.page && mask.enabled && !mask.replacement && contains(mask.bounds, issue.bounds);
    });
}

}  // namespace

std::set<int64_t> apply(DocumentReview& review, std::vector<AnalysisIssue>& issues,
                        const std::set<int64_t>& removedPages) {
    std::set<int64_t> settled;
    for (auto& issue : issues) {
        if (issue.resolution != AnalysisIssue::Resolution::pending || removedPages.count(issue.page)) continue;
        if (!coveredByPlainBox(review, issue)) {
            Mask box;
            box.id = UUID::random();
            box.page = issue.page;
            box.bounds = issue.bounds;
            box.reason = reason;
            box.enabled = true;
            box.padding = 5;
            review.add(box);
        }
        issue.resolution = AnalysisIssue::Resolution::regionRedacted;
        settled.insert(issue.page);
    }
    return settled;
}

}  // namespace velvane::core::BulkIssueRedaction
