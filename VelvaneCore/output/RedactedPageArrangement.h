#pragma once
// The page plan of a redacted PDF output taken from the document's stored arrangement: the kept
// items in plan order (or a workspace pick of them), the resolver of its pasted pages, and the
// state and store it came from, so the writer can check both once more before it keeps the file.
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VelvaneCore/output/PDFWorkspaceSelection.h"
#include "VelvaneCore/output/RedactedPagePlan.h"
#include "VelvaneCore/page-assembly/CopiedPageResolver.h"
#include "VelvaneCore/page-assembly/PageArrangementState.h"
#include "VelvaneCore/page-assembly/PageArrangementStore.h"

namespace velvane::core {

class RedactedPageArrangement : public RedactedPagePlan {
public:
    static constexpr const char* changedMessage = "頁面安排已變動，請重新匯出；尚未儲存副本。";

    // Loads the stored state, resolves its pasted pages once and keeps the output's items.
    // Throws RedactError; writes nothing.
    static std::shared_ptr<const RedactedPageArrangement> make(const std::string& fingerprint, int64_t pageCount,
                                                               const std::set<int64_t>& removedPages,
                                                               const PageArrangementStore& store,
                                                               const std::optional<PDFWorkspaceSelection>& selection);
    // The writers' plan factory over one store and an optional pick.
    static Factory factory(const PageArrangementStore& store,
                           std::optional<PDFWorkspaceSelection> selection = std::nullopt);

    const std::vector<PDFPageArrangement::Item>& pages() const override { return pages_; }
    PagePicture copiedPage(const CopiedPDFPage& page, double dotsPerInch) const override;
    std::vector<Mask> copiedMasks(const CopiedPDFPage& page) const override;
    void recheck() const override;

    const CopiedPageResolver& copies() const { return copies_; }
    const PageArrangementState& state() const { return state_; }
    const PageArrangementStore& store() const { return store_; }

private:
    RedactedPageArrangement(std::vector<PDFPageArrangement::Item> pages, CopiedPageResolver copies,
                            PageArrangementState state, PageArrangementStore store);

    std::vector<PDFPageArrangement::Item> pages_;
    CopiedPageResolver copies_;
    PageArrangementState state_;
    PageArrangementStore store_;
};

}  // namespace velvane::core
