#pragma once
// Drawn PDFs whose lines lie in a real text layer (Pango on a Cairo PDF surface). Targets that
// include this link velvane::pangocairo and velvane::cairo.
#include <cairo-pdf.h>
#include <pango/pangocairo.h>

#include <filesystem>
#include <string>
#include <vector>

namespace velvane::testsupport {

// Where the lines go: page size and font, the first line's top left, and the step to the next.
struct TextLayerLayout {
    double width = 595.276, height = 841.89;  // A4 in points
    std::string font = "Noto Sans CJK TC 13";
    double left = 64, top = 72, lineStep = 30;
};

// Writes a PDF of the given pages, each a list of lines.
inline void writeTextLayerPDF(const std::filesystem::path& file, const std::vector<std::vector<std::string>>& pages,
                              const TextLayerLayout& where = {}) {
    cairo_surface_t* surface = cairo_pdf_surface_create(file.c_str(), where.width, where.height);
    cairo_t* cr = cairo_create(surface);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string(where.font.c_str());
    pango_layout_set_font_description(layout, font);
    for (const auto& lines : pages) {
        for (size_t line = 0; line < lines.size(); ++line) {
            pango_layout_set_text(layout, lines[line].c_str(), -1);
            cairo_move_to(cr, where.left, where.top + where.lineStep * double(line));
            pango_cairo_show_layout(cr, layout);
        }
        cairo_show_page(cr);
    }
    pango_font_description_free(font);
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
}

}  // namespace velvane::testsupport
