#include "VelvaneCore/output/RedactedPagePlan.h"

#include "VelvaneCore/foundation/RedactError.h"

namespace velvane::core {

FixedPagePlan::FixedPagePlan(const PDFPageArrangement& arrangement, const std::set<int64_t>& removedPages,
                             std::function<void()> recheck)
    : recheck_(std::move(recheck)) {
    for (const auto& item : arrangement.pages) {
        if (removedPages.count(item.sourcePage) || (item.copied && item.copied->removed)) continue;
        pages_.push_back(item);
    }
    if (pages_.empty()) throw RedactError("沒有保留任何頁面。");
}

PagePicture FixedPagePlan::copiedPage(const CopiedPDFPage&, double) const { throw RedactError("無法讀取複製頁面。"); }

std::vector<Mask> FixedPagePlan::copiedMasks(const CopiedPDFPage&) const { return {}; }

void FixedPagePlan::recheck() const {
    if (recheck_) recheck_();
}

}  // namespace velvane::core
