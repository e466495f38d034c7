#include <cairo.h>

#include <cmath>

#include "VelvaneCore/foundation/Geometry.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/pdf/PDFService.h"
#include "VelvaneCore/pdf/TextLineLayout.h"

namespace velvane::core {

namespace {

// The burner's own rule: finite with a positive size. Boxes reaching past the page edge are
// clipped to the picture rather than refused.
bool drawableBounds(const Rect& r) {
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height) &&
           r.width > 0 && r.height > 0;
}

void checkCancellation(const std::stop_token& stop) {
    if (stop.stop_requested()) throw OperationCancelled();
}

// Rounding that ignores floating noise: a product within a billionth of a whole number is that
// number, so exact page fractions give the same pixels on every machine.
double floorPixel(double v) { return std::floor(v + 1e-9); }
double ceilPixel(double v) { return std::ceil(v - 1e-9); }

// The grown box of a mask in device pixels (origin top left), rounded outwards with one extra
// pixel to the right and at the top; false when it does not meet the page.
bool grownPixelBox(const Mask& mask, double scale, int width, int height, double box[4]) {
    double padding = mask.effectivePadding() * scale;
    Rect grown = geometry::paddedRect(mask.bounds, width, height, padding);
    if (!(grown.width > 0) || !(grown.height > 0)) return false;
    double x = floorPixel(grown.x * width);
    double bottom = floorPixel((1 - grown.maxY()) * height);  // distance from the lower edge
    double w = ceilPixel(grown.width * width) + 1;
    double h = ceilPixel(grown.height * height) + 1;
    box[0] = x;
    box[1] = height - bottom - h;
    box[2] = w;
    box[3] = h;
    return true;
}

void fillGrownBox(cairo_t* cr, const Mask& mask, double scale, int width, int height, bool white) {
    double box[4];
    if (!grownPixelBox(mask, scale, width, height, box)) return;
    double shade = white ? 1 : 0;
    cairo_set_source_rgb(cr, shade, shade, shade);
    cairo_rectangle(cr, box[0], box[1], box[2], box[3]);
    cairo_fill(cr);
}

void drawPseudonym(cairo_t* cr, const Mask& mask, int width, int height) {
    double rx = mask.bounds.x * width;
    double ry = mask.bounds.y * height;
    double rw = mask.bounds.width * width;
    double rh = mask.bounds.height * height;
    TextLineLayout line(cr, *mask.replacement, std::max(rh, 1.0));
    if (!(line.inkWidth() > 0) || !(line.inkHeight() > 0)) throw RedactError("無法繪製匿名姓名。");
    double fit = std::min(rh / line.inkHeight(), rw / line.inkWidth());
    cairo_save(cr);
    cairo_rectangle(cr, rx, ry, rw, rh);
    cairo_clip(cr);
    cairo_translate(cr, rx, ry + rh / 2 - line.inkHeight() * fit / 2);
    cairo_scale(cr, fit, fit);
    cairo_set_source_rgb(cr, 0, 0, 0);
    line.draw(-line.inkX(), -line.inkY());
    cairo_restore(cr);
}

}  // namespace

PageBitmap PDFService::redactedPageImage(const PageBitmap& picture, const std::vector<Mask>& masks, double scale,
                                         std::stop_token stop) {
    std::optional<BitmapContext> context;
    try {
        context = BitmapContext::from(picture);
    } catch (const std::bad_alloc&) {
    }
    if (!context) throw RedactError("遮蔽影像記憶體不足。");
    cairo_t* cr = context->cairo();
    const int width = context->width(), height = context->height();

    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    for (const Mask& mask : masks) {
        if (!mask.enabled) continue;
        checkCancellation(stop);
        if (!drawableBounds(mask.bounds)) throw RedactError("遮蔽座標無效，已停止匯出。");
        fillGrownBox(cr, mask, scale, width, height, mask.replacement.has_value());
    }

    cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
    for (const Mask& mask : masks) {
        if (!mask.enabled || !mask.replacement) continue;
        checkCancellation(stop);
        drawPseudonym(cr, mask, width, height);
    }

    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    for (const Mask& mask : masks) {
        if (!mask.enabled || mask.replacement) continue;
        checkCancellation(stop);
        fillGrownBox(cr, mask, scale, width, height, false);
    }

    auto image = context->makeImage();
    if (!image) throw RedactError("無法產生遮蔽影像。");
    return std::move(*image);
}

}  // namespace velvane::core
