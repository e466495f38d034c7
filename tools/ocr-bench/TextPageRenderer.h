#pragma once
// Renders pages of known text with Pango and Cairo (Noto Sans CJK TC unless told), for the OCR benchmark
// and the recognition tests: an A4 page at a given resolution, one laid-out line per entry,
// with each line's ink box in page pixels.
#include <string>
#include <vector>

#include "VelvaneCore/foundation/PageBitmap.h"

typedef struct _cairo cairo_t;

namespace velvane::tools {

struct RenderedLine {
    std::string text;
    int x = 0, y = 0, width = 0, height = 0;  // logical box of the line in page pixels
};

struct RenderedPage {
    core::PageBitmap bitmap;  // RGBA, premultiplied, opaque white background
    std::vector<RenderedLine> lines;
};

struct PageLayout {
    int dpi = 180;
    double fontPoints = 12;
    double lineSpacing = 1.6;  // baseline distance in font sizes
    double marginMillimetres = 20;
    std::string fontFamily = "Noto Sans CJK TC";
};

RenderedPage renderTextPage(const std::vector<std::string>& lines, const PageLayout& layout = {});

// Paints a page picture over the whole of a page of the given size (points) in cr.
void paintPagePicture(cairo_t* cr, const core::PageBitmap& bitmap, double pageWidth, double pageHeight);

// Dense Traditional Chinese lines of about charactersPerLine characters, from a fixed text;
// page selects a different stretch of it.
std::vector<std::string> denseTraditionalChineseLines(int lineCount, int charactersPerLine, int page);

// Character accuracy of recognised text against the expected text: 1 − edit distance ÷ expected
// length, over characters with white space left out (1 when nothing was expected).
double characterAccuracy(const std::string& recognised, const std::string& expected);

}  // namespace velvane::tools
