#include "VelvaneCore/output/RedactedPageArrangement.h"

#include "VelvaneCore/foundation/RedactError.h"

namespace velvane::core {

RedactedPageArrangement::RedactedPageArrangement(std::vector<PDFPageArrangement::Item> pages,
                                                 CopiedPageResolver copies, PageArrangementState state,
                                                 PageArrangementStore store)
    : pages_(std::move(pages)), copies_(std::move(copies)), state_(std::move(state)), store_(std::move(store)) {}

std::shared_ptr<const RedactedPageArrangement> RedactedPageArrangement::make(
    const std::string& fingerprint, int64_t pageCount, const std::set<int64_t>& removedPages,
    const PageArrangementStore& store, const std::optional<PDFWorkspaceSelection>& selection) {
    for (int64_t page : removedPages)
        if (page < 0 || page >= pageCount) throw RedactError("移除頁碼無效，或沒有保留任何頁面。");
    PageArrangementState state = store.load(fingerprint, pageCount);
    // Pasted pages live beside the arrangements, in the same data folder.
    CopiedPageResolver copies(state.plan, PageTransferStore(store.root()));
    copies.resolve();
    std::vector<PDFPageArrangement::Item> pages =
        selection ? selection->partition(state.plan, state.revision, removedPages).selected
                  : keptItems(state.plan.pages, removedPages);
    if (pages.empty()) throw RedactError("沒有保留任何頁面。");
    return std::shared_ptr<const RedactedPageArrangement>(
        new RedactedPageArrangement(std::move(pages), std::move(copies), std::move(state), store));
}

RedactedPagePlan::Factory RedactedPageArrangement::factory(const PageArrangementStore& store,
                                                           std::optional<PDFWorkspaceSelection> selection) {
    return [store, selection](const std::string& fingerprint, int64_t pageCount, const std::set<int64_t>& removed) {
        return std::shared_ptr<const RedactedPagePlan>(make(fingerprint, pageCount, removed, store, selection));
    };
}

PagePicture RedactedPageArrangement::copiedPage(const CopiedPDFPage& page, double dotsPerInch) const {
    CopiedPageResolver::RenderedPage rendered = copies_.page(page, dotsPerInch);
    return PagePicture{std::move(rendered.image), rendered.width, rendered.height};
}

std::vector<Mask> RedactedPageArrangement::copiedMasks(const CopiedPDFPage& page) const { return page.rasterMasks(); }

void RedactedPageArrangement::recheck() const {
    copies_.resolve();
    if (store_.load(state_.plan.fingerprint, state_.plan.pageCount) != state_) throw RedactError(changedMessage);
}

}  // namespace velvane::core
