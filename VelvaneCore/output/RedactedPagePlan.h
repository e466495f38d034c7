#pragma once
// The pages of one redacted PDF output and what the writer needs of the stored page
// arrangement: pictures and masks of pasted pages, and the re-check before the output is kept.
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "VelvaneCore/foundation/Mask.h"
#include "VelvaneCore/records/PDFPageArrangement.h"
#include "VelvaneCore/pdf/PDFService.h"

namespace velvane::core {

class RedactedPagePlan {
public:
    virtual ~RedactedPagePlan() = default;
    // The kept pages in output order.
    virtual const std::vector<PDFPageArrangement::Item>& pages() const = 0;
    // A pasted page rendered at dotsPerInch with its displayed size; its own masks (page 0).
    virtual PagePicture copiedPage(const CopiedPDFPage& page, double dotsPerInch) const = 0;
    virtual std::vector<Mask> copiedMasks(const CopiedPDFPage& page) const = 0;
    // Resolves the pasted pages again and compares the stored arrangement with the one the
    // pages were taken from; throws RedactError when either changed.
    virtual void recheck() const = 0;

    // The items an output keeps: neither a removed source page nor a pasted page marked removed.
    static std::vector<PDFPageArrangement::Item> keptItems(const std::vector<PDFPageArrangement::Item>& items,
                                                           const std::set<int64_t>& removedPages);

    // Builds the plan of a document: fingerprint, source page count, removed source pages.
    using Factory = std::function<std::shared_ptr<const RedactedPagePlan>(const std::string& fingerprint,
                                                                          int64_t pageCount,
                                                                          const std::set<int64_t>& removedPages)>;
};

// A fixed plan held in memory: the arrangement's pages minus the removed ones, pasted pages
// refused. Its re-check runs the given function (nothing when none is given).
class FixedPagePlan : public RedactedPagePlan {
public:
    FixedPagePlan(const PDFPageArrangement& arrangement, const std::set<int64_t>& removedPages,
                  std::function<void()> recheck = {});
    const std::vector<PDFPageArrangement::Item>& pages() const override { return pages_; }
    PagePicture copiedPage(const CopiedPDFPage& page, double dotsPerInch) const override;
    std::vector<Mask> copiedMasks(const CopiedPDFPage& page) const override;
    void recheck() const override;

private:
    std::vector<PDFPageArrangement::Item> pages_;
    std::function<void()> recheck_;
};

}  // namespace velvane::core
