#include "VelvaneCore/cases/PDFTextBand.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/pdf/BitmapContext.h"
#include "VelvaneCore/pdf/TextLineLayout.h"

namespace velvane::core {

namespace {

constexpr double margin = 2;      // points of white around the ink
constexpr double sideInset = 8;   // points between the label and the page edge
constexpr double bandPadding = 16;

struct Ink {
    double x = 0, y = 0, width = 0, height = 0;
};

// Outline bounds of the line in points, measured on a scratch surface.
std::optional<Ink> measure(const std::string& text, const std::string& face, double size) {
    std::optional<BitmapContext> scratch = BitmapContext::create(1, 1);
    if (!scratch) throw RedactError(PDFTextBand::drawingMessage);
    TextLineLayout line(scratch->cairo(), text, size, face.c_str());
    if (!(line.inkWidth() > 0) || !(line.inkHeight() > 0)) return std::nullopt;
    return Ink{line.inkX(), line.inkY(), line.inkWidth(), line.inkHeight()};
}

}  // namespace

PDFTextBand PDFTextBand::render(const std::string& text, TextAlignment alignment, BatesNumbering::Font font,
                                int64_t size, double pageWidth) {
    const std::string face = BatesNumbering::typefaceName(font);
    const double points = double(size);
    std::optional<Ink> ink = measure(text, face, points);
    if (!ink) throw RedactError(tooWideMessage);
    const double w = std::ceil(ink->width) + 2 * margin;
    const double h = std::ceil(ink->height) + 2 * margin;
    if (!(w + 2 * sideInset <= pageWidth)) throw RedactError(tooWideMessage);

    std::optional<BitmapContext> bitmap =
        BitmapContext::create(int(w * pixelsPerPoint), int(h * pixelsPerPoint));
    if (!bitmap) throw RedactError(drawingMessage);
    cairo_t* cr = bitmap->cairo();
    cairo_scale(cr, pixelsPerPoint, pixelsPerPoint);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_fill(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    TextLineLayout line(cr, text, points, face.c_str());
    line.draw(margin - line.inkX(), margin - line.inkY());

    std::optional<PageBitmap> image = bitmap->makeImage();
    if (!image) throw RedactError(imageMessage);

    double x = sideInset;
    if (alignment == TextAlignment::center) x = (pageWidth - w) / 2;
    if (alignment == TextAlignment::right) x = pageWidth - sideInset - w;
    const double bandHeight = std::max(2 * points, h) + bandPadding;

    PDFTextBand band;
    band.image = std::move(*image);
    band.rect = Rect{x, (bandHeight - h) / 2, w, h};
    band.height = bandHeight;
    return band;
}

}  // namespace velvane::core
