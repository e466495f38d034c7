#include "VelvaneCore/output/DraftReviewCopy.h"

#include <memory>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/images/ImageService.h"
#include "VelvaneCore/output/RedactedPDFWriter.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core {

std::filesystem::path DraftReviewCopy::exportDraft(const std::filesystem::path& source, const std::string& fingerprint,
                                                   const std::vector<Mask>& masks,
                                                   const std::set<int64_t>& removedPages,
                                                   std::function<void(int64_t, int64_t)> progress,
                                                   RedactedPagePlan::Factory arrangement, std::stop_token stop) {
    if (FileDigest::sha256(source) != fingerprint) throw RedactError("原始文件已變動，請重新開啟並分析。");
    std::string extension = unicode::lowercased(source.extension().string());
    RedactedExportRequest request;
    request.source = source;
    request.fingerprint = fingerprint;
    request.masks = masks;
    request.removedPages = removedPages;
    request.draft = true;
    request.progress = std::move(progress);
    request.stop = stop;
    if (extension == ".jpg" || extension == ".jpeg" || extension == ".png") {
        auto image = std::make_shared<PageBitmap>(ImageService::loadImage(source));
        request.pageCount = 1;
        request.pageSource = [image](int64_t) {
            return PagePicture{*image, double(image->width), double(image->height)};
        };
    } else if (extension == ".pdf") {
        auto document = std::make_shared<PDFDocument>(PDFService::loadDocument(source));
        request.pageCount = document->pageCount();
        request.arrangement = std::move(arrangement);
        request.pageSource = [document](int64_t page) { return PDFService::draftPageImage(int(page), *document); };
    } else {
        throw RedactError("待檢查草稿目前支援 PDF、JPG 與 PNG。");
    }
    return RedactedPDFWriter::exportRedacted(request);
}

}  // namespace velvane::core
