#pragma once
// PDFs with a real text layer for the analysis tests.
#include <cairo-pdf.h>
#include <pango/pangocairo.h>

#include <filesystem>

#include "StubRecognizer.h"

namespace velvane::analysistest {

namespace fs = std::filesystem;

// A PDF with a text layer that holds the stub recogniser's lines where it reports them.
inline void writeTextPDF(const fs::path& path, int pages) {
    const double width = 595.276, height = 841.89;
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), width, height);
    cairo_t* cr = cairo_create(surface);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("Noto Sans CJK TC 12");
    pango_layout_set_font_description(layout, font);
    for (int page = 0; page < pages; ++page) {
        const auto lines = analysistest::stubLines(page);
        for (size_t line = 0; line < lines.size(); ++line) {
            pango_layout_set_text(layout, lines[line].c_str(), -1);
            cairo_move_to(cr, width * 0.1 + 2, height * (0.1 + 0.05 * double(line)));
            pango_cairo_show_layout(cr, layout);
        }
        cairo_show_page(cr);
    }
    pango_font_description_free(font);
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

}  // namespace velvane::analysistest
