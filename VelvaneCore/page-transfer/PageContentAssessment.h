#pragma once
// A cheap local look at one page for what no text finding covers: photographs and colourful
// content in a small thumbnail, pages with almost no text, and signature words. What it finds
// becomes one page suggestion for the reviewer; it never changes masks.
#include <cstdint>
#include <optional>
#include <vector>

#include "VelvaneCore/records/AnalysisIssue.h"
#include "VelvaneCore/foundation/PageBitmap.h"
#include "VelvaneCore/foundation/TextRegion.h"

namespace velvane::core::PageContentAssessment {

// Throws "無法完成頁面影像檢查。" when the thumbnail cannot be made.
std::optional<AnalysisIssue> issue(const PageBitmap& image, const std::vector<TextRegion>& regions, int64_t page);

}  // namespace velvane::core::PageContentAssessment
