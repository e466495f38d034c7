#pragma once
// The one gate every reader of a document's pasted pages passes first: proves that each stored
// page is still there and unchanged, belongs to the target's case, agrees with the record's marks
// and person decisions, and that the case did not change since the resolver was built.
// Reads only; built for one use and thrown away.
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "VelvaneCore/records/CaseProject.h"
#include "VelvaneCore/foundation/PageBitmap.h"
#include "VelvaneCore/records/CopiedPDFPage.h"
#include "VelvaneCore/records/PDFPageArrangement.h"
#include "VelvaneCore/page-transfer/PageTransferStore.h"

namespace velvane::core {

class CopiedPageResolver {
public:
    struct Context {
        std::optional<std::string> projectId;  // lower-case UUID text
        std::optional<std::string> signature;
        bool operator==(const Context&) const = default;
    };

    // A rendered pasted page with its displayed size in points.
    struct RenderedPage {
        PageBitmap image;
        double width = 0;
        double height = 0;
    };

    // Validates the plan and takes its pasted pages in plan order.
    CopiedPageResolver(const PDFPageArrangement& arrangement, const PageTransferStore& store);
    CopiedPageResolver(const std::string& fingerprint, std::vector<CopiedPDFPage> copies,
                       const PageTransferStore& store);

    const std::string& fingerprint() const { return fingerprint_; }
    const std::vector<CopiedPDFPage>& copies() const { return copies_; }
    const PageTransferStore& store() const { return store_; }
    const Context& context() const { return context_; }
    const std::optional<CaseProject>& project() const { return project_; }

    // Checks one pasted page against its stored page and answers that page.
    PageTransferAsset snapshot(const CopiedPDFPage& page, std::stop_token stop = {}) const;
    // Checks every pasted page again, each stored page and outline loaded once.
    void resolve(std::stop_token stop = {}) const;
    // Renders the stored page at dotsPerInch.
    RenderedPage page(const CopiedPDFPage& page, double dotsPerInch) const;

private:
    void checkAgainst(const CopiedPDFPage& page, const PageTransferSnapshot& stored) const;
    void checkOutlines() const;

    std::string fingerprint_;
    std::vector<CopiedPDFPage> copies_;
    PageTransferStore store_;
    Context context_;
    std::optional<CaseProject> project_;
};

}  // namespace velvane::core
