#include "VelvaneCore/output/RedactedPagePlan.h"

#include "VelvaneCore/foundation/RedactError.h"

namespace velvane::core {

std::vector<PDFPageArrangement::Item> RedactedPagePlan::keptItems(const std::vector<PDFPageArrangement::Item>& items,
                                                                  const std::set<int64_t>& removedPages) {
    std::vector<PDFPageArrangement::Item> kept;
    for (const auto& item : items)
        if (!removedPages.count(item.sourcePage) && !(item.copied && item.copied->removed)) kept.push_back(item);
    return kept;
}

FixedPagePlan::FixedPagePlan(const PDFPageArrangement& arrangement, const std::set<int64_t>& removedPages,
                             std::function<void()> recheck)
    : pages_(keptItems(arrangement.pages, removedPages)), recheck_(std::move(recheck)) {
    if (pages_.empty()) throw RedactError("沒有保留任何頁面。");
}

PagePicture FixedPagePlan::copiedPage(const CopiedPDFPage&, double) const { throw RedactError("無法讀取複製頁面。"); }

std::vector<Mask> FixedPagePlan::copiedMasks(const CopiedPDFPage&) const { return {}; }

void FixedPagePlan::recheck() const {
    if (recheck_) recheck_();
}

}  // namespace velvane::core
