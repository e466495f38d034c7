#include "ScannedDocument.h"

#include <algorithm>
#include <stdexcept>

#include <cairo-pdf.h>
#include <cairo.h>

namespace velvane::tools {

namespace {

constexpr double a4Width = 595.276, a4Height = 841.89;  // points

std::vector<std::string> texts(const ScannedPage& page, bool withValues) {
    std::vector<std::string> lines;
    for (const PlantedLine& line : page.lines) lines.push_back(withValues ? line.label + line.value : line.label);
    return lines;
}

PageLayout layout() {
    PageLayout layout;
    layout.fontPoints = 14;
    layout.lineSpacing = 2.2;
    return layout;
}

// The box of pixels that differ between two renderings inside one band of rows.
std::optional<core::Rect> difference(const core::PageBitmap& a, const core::PageBitmap& b, int top, int bottom) {
    int minX = a.width, minY = a.height, maxX = -1, maxY = -1;
    for (int y = std::max(0, top); y < std::min(a.height, bottom); ++y) {
        const uint8_t* ra = a.row(y);
        const uint8_t* rb = b.row(y);
        for (int x = 0; x < a.width; ++x) {
            if (std::equal(ra + 4 * x, ra + 4 * x + 4, rb + 4 * x)) continue;
            minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
        }
    }
    if (maxX < 0) return std::nullopt;
    return core::Rect{double(minX) / a.width, double(minY) / a.height, double(maxX - minX + 1) / a.width,
                      double(maxY - minY + 1) / a.height};
}

void drawPage(cairo_t* cr, const core::PageBitmap& bitmap) {
    paintPagePicture(cr, bitmap, a4Width, a4Height);
    cairo_show_page(cr);
}

}  // namespace

std::vector<PlantedValue> writeScannedPDF(const std::filesystem::path& path, const std::vector<ScannedPage>& pages) {
    std::vector<PlantedValue> planted;
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), a4Width, a4Height);
    cairo_t* cr = cairo_create(surface);
    for (size_t index = 0; index < pages.size(); ++index) {
        const ScannedPage& page = pages[index];
        RenderedPage full = renderTextPage(texts(page, true), layout());
        RenderedPage labels = renderTextPage(texts(page, false), layout());
        for (size_t line = 0; line < page.lines.size(); ++line) {
            if (page.lines[line].value.empty()) continue;
            const RenderedLine& box = full.lines[line];
            std::optional<core::Rect> ink = difference(full.bitmap, labels.bitmap, box.y, box.y + box.height);
            if (!ink) throw std::runtime_error("planted value left no ink");
            planted.push_back(PlantedValue{int(index), page.lines[line].value, *ink});
        }
        drawPage(cr, full.bitmap);
    }
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    const bool failed = cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    if (failed) throw std::runtime_error("cannot write the scanned PDF");
    return planted;
}

double intersectionOverUnion(const core::Rect& a, const core::Rect& b) {
    const double x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const double x1 = std::min(a.maxX(), b.maxX()), y1 = std::min(a.maxY(), b.maxY());
    const double overlap = std::max(0.0, x1 - x0) * std::max(0.0, y1 - y0);
    const double all = a.width * a.height + b.width * b.height - overlap;
    return all > 0 ? overlap / all : 0;
}

}  // namespace velvane::tools
