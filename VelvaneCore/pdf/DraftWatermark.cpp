#include <cairo.h>

#include <algorithm>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/pdf/PDFService.h"
#include "VelvaneCore/pdf/TextLineLayout.h"

namespace velvane::core {

namespace {

std::string draftLabel(int sourcePageIndex, bool pasted) {
    if (pasted) return "貼入頁面";
    if (sourcePageIndex < 0) return "插入空白頁";
    return "原第 " + std::to_string(int64_t(sourcePageIndex) + 1) + " 頁";
}

}  // namespace

PageBitmap PDFService::drawDraftWatermark(const PageBitmap& picture, int sourcePageIndex, bool pasted) {
    const int width = picture.width, height = picture.height;
    const int banner = width >= 720 ? width / 18 : 40;
    std::optional<BitmapContext> context;
    try {
        if (!picture.empty()) context = BitmapContext::create(width, height + banner);
    } catch (const std::bad_alloc&) {
    }
    if (!context) throw RedactError("草稿標記記憶體不足。");
    cairo_t* cr = context->cairo();
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    context->drawImage(picture, 0, banner, width, height);

    std::string text = "待檢查草稿 · 尚未完成去識別化審核 · 請勿對外提供 · " + draftLabel(sourcePageIndex, pasted);
    TextLineLayout line(cr, text, banner * 0.35);
    double fit = std::min(width * 0.94 / std::max(line.inkWidth(), 1.0), 1.0);
    cairo_save(cr);
    // The baseline sits 0.32 banner heights above the picture.
    cairo_translate(cr, width * 0.03, banner * 0.68);
    cairo_scale(cr, fit, fit);
    cairo_set_source_rgb(cr, 1.0, 59.0 / 255, 48.0 / 255);
    line.draw(0, -line.baseline());
    cairo_restore(cr);

    auto image = context->makeImage();
    if (!image) throw RedactError("無法產生草稿標記。");
    return std::move(*image);
}

}  // namespace velvane::core
