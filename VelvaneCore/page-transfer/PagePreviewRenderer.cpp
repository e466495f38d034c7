#include "VelvaneCore/page-transfer/PagePreviewRenderer.h"

#include <algorithm>

#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/pdf/PDFService.h"

namespace velvane::core {

namespace {

int64_t byteSize(const PageBitmap& bitmap) { return int64_t(bitmap.width) * 4 * int64_t(bitmap.height); }

void checkCancelled(const std::stop_token& stop) {
    if (stop.stop_requested()) throw OperationCancelled();
}

}  // namespace

PagePreviewRenderer::PagePreviewRenderer(int64_t cacheLimitBytes, Rasterize rasterize)
    : cacheLimit_(std::max<int64_t>(0, cacheLimitBytes)), rasterize_(std::move(rasterize)) {
    if (!rasterize_) {
        rasterize_ = [](const PDFPage& page) { return PDFService::renderPageImage(page, previewResolution); };
    }
}

PagePreviewRenderer::Result PagePreviewRenderer::render(const std::optional<std::filesystem::path>& source,
                                                        Bitmap image, const UUID& revision, int64_t page,
                                                        const std::optional<std::vector<Mask>>& masks,
                                                        std::stop_token stop) {
    std::lock_guard lock(mutex_);
    checkCancelled(stop);
    if (revision_ != revision) {
        revision_ = revision;
        document_.reset();
        cache_.clear();
        order_.clear();
        cacheBytes_ = 0;
    }
    Bitmap originalImage = image ? image : original(source, page);
    checkCancelled(stop);
    Bitmap displayed = originalImage;
    if (masks) displayed = std::make_shared<const PageBitmap>(PDFService::redactedPageImage(*originalImage, *masks, 1, stop));
    checkCancelled(stop);
    return Result{originalImage, displayed};
}

PagePreviewRenderer::Bitmap PagePreviewRenderer::original(const std::optional<std::filesystem::path>& source,
                                                          int64_t page) {
    if (auto hit = cache_.find(page); hit != cache_.end()) {
        order_.erase(std::remove(order_.begin(), order_.end(), page), order_.end());
        order_.push_back(page);
        return hit->second;
    }
    if (!source) throw RedactError("尚未開啟文件。");
    if (!document_) document_ = PDFService::loadDocument(*source);
    if (page < 0 || page >= document_->pageCount()) throw RedactError("無法讀取此頁。");
    auto pdfPage = document_->page(int(page));
    if (!pdfPage) throw RedactError("無法讀取此頁。");
    auto bitmap = std::make_shared<const PageBitmap>(rasterize_(*pdfPage));
    int64_t size = byteSize(*bitmap);
    if (size > cacheLimit_) return bitmap;
    while (cacheBytes_ + size > cacheLimit_ && !order_.empty()) {
        int64_t oldest = order_.front();
        order_.erase(order_.begin());
        cacheBytes_ -= byteSize(*cache_[oldest]);
        cache_.erase(oldest);
    }
    cache_[page] = bitmap;
    order_.push_back(page);
    cacheBytes_ += size;
    return bitmap;
}

int64_t PagePreviewRenderer::cacheBytes() const {
    std::lock_guard lock(mutex_);
    return cacheBytes_;
}

std::vector<int64_t> PagePreviewRenderer::cachedPages() const {
    std::lock_guard lock(mutex_);
    return order_;
}

}  // namespace velvane::core
