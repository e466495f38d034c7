#pragma once
// One-page PDFs drawn with Cairo into memory, for appearances the tool draws itself. Cairo is
// y-down; callers that think in PDF's y-up space convert with the page height.
#include <cairo.h>

#include <functional>
#include <string>

namespace velvane::pdfpages {

// Draws one page of width x height points; returns the PDF bytes. Throws std::runtime_error with
// failureMessage when the surface cannot be made or drawing fails.
std::string drawOnePagePDF(double width, double height, const std::function<void(cairo_t*)>& draw,
                           const char* failureMessage);

}  // namespace velvane::pdfpages
