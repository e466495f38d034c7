#pragma once
// Writes every de-identified PDF: each output page is a picture (rendered, masks and pseudonyms
// burnt in, optional draft banner or watermark) with optional case-number or header and footer
// bands. The file is written under a hidden staging name beside its target, read back and
// checked, the source and its page arrangement are checked again, and only then is it moved to
// a name that nothing holds. Any failure leaves neither staging file nor output.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "VelvaneCore/foundation/Mask.h"
#include "VelvaneCore/output/OutputStaging.h"
#include "VelvaneCore/output/PDFCompression.h"
#include "VelvaneCore/output/PageBands.h"
#include "VelvaneCore/output/RedactedPagePlan.h"
#include "VelvaneCore/pdf/PDFService.h"

namespace velvane::core {

struct RedactedExportRequest {
    std::filesystem::path source;  // a PDF when its extension is "pdf" (any case)
    std::string fingerprint;       // SHA-256 of the source as analysed
    std::vector<Mask> masks;       // all pages, enabled or not
    int64_t pageCount = 1;         // 1 for an image
    std::set<int64_t> removedPages;
    bool draft = false;
    std::optional<std::filesystem::path> output;  // none: automatic name beside the source
    std::shared_ptr<const PageBandSource> numbering;
    std::shared_ptr<const PageMarkingSource> markings;
    std::optional<PDFCompression> compression;
    std::function<void(int64_t done, int64_t total)> progress;
    // The picture of a source page (0-based) with its displayed size in points.
    std::function<PagePicture(int64_t sourcePage)> pageSource;
    // Builds the page plan of a PDF source from the stored arrangement; without one the
    // document's own pages in order are used and nothing is re-checked.
    RedactedPagePlan::Factory arrangement;
    std::function<void()> beforeCommit;
    std::optional<int64_t> progressOffset;
    std::optional<int64_t> progressTotal;
    std::stop_token stop;
};

struct RedactedPDFWriter {
    static constexpr const char* stagingPrefix = ".velvane-";

    // Returns the written file. Throws RedactError with the writer's messages, OperationCancelled,
    // or the error of the operation that failed.
    static std::filesystem::path exportRedacted(const RedactedExportRequest& request);

    // Masks grouped by page, order kept, disabled ones included.
    static std::map<int64_t, std::vector<Mask>> masksByPage(const std::vector<Mask>& masks) {
        return PDFCompression::masksByPage(masks);
    }
    // The output name suffix for the options given.
    static std::string suffix(const RedactedExportRequest& request);
    // Opens the written file again: it must be a PDF of `pages` pages without any text or
    // annotation. Throws RedactError("輸出 PDF 驗證失敗，沒有儲存結果。").
    static void verifyPictureOnly(const OutputStaging& staging, int64_t pages);
};

}  // namespace velvane::core
