// make-sample OUT.pdf: a fictitious civil complaint for trying the redaction road. Pages 1 and 2
// carry a text layer; page 3 is a 200 dpi picture of text only, so it must be recognised. The
// plaintiff's name also stands in the document title and its outline.
#include <cairo-pdf.h>
#include <pango/pangocairo.h>

#include <cstdio>
#include <string>
#include <vector>

#include "TextPageRenderer.h"

namespace {

constexpr double pageWidth = 595.276, pageHeight = 841.89;  // A4 in points

void drawLines(cairo_t* cr, const std::vector<std::string>& lines) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("Noto Sans CJK TC 13");
    pango_layout_set_font_description(layout, font);
    double y = 72;
    for (const auto& line : lines) {
        pango_layout_set_text(layout, line.c_str(), -1);
        cairo_move_to(cr, 64, y);
        pango_cairo_show_layout(cr, layout);
        y += 30;
    }
    pango_font_description_free(font);
    g_object_unref(layout);
}

void drawScannedPage(cairo_t* cr, const std::vector<std::string>& lines) {
    velvane::tools::PageLayout layout;
    layout.dpi = 200;
    layout.fontPoints = 13;
    velvane::tools::RenderedPage page = velvane::tools::renderTextPage(lines, layout);
    velvane::tools::paintPagePicture(cr, page.bitmap, pageWidth, pageHeight);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-sample OUT.pdf\n");
        return 64;
    }
    cairo_surface_t* surface = cairo_pdf_surface_create(argv[1], pageWidth, pageHeight);
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, "民事起訴狀（原告王小明）");
    cairo_t* cr = cairo_create(surface);
    cairo_pdf_surface_add_outline(surface, CAIRO_PDF_OUTLINE_ROOT, "原告王小明之起訴狀", "page=1", CAIRO_PDF_OUTLINE_FLAG_OPEN);

    drawLines(cr, {"民事起訴狀", "原告：王小明", "身分證字號：A123456789", "行動電話：0912-345-678",
                   "電子郵件：xiaoming.wang@example.com", "住所：臺北市中正區重慶南路一段122號"});
    cairo_show_page(cr);
    drawLines(cr, {"被告：陳美玲", "身分證字號：B234567890", "行動電話：0987-654-321",
                   "電子郵件：meiling.chen@example.org", "訴之聲明：被告應給付原告新臺幣十萬元。"});
    cairo_show_page(cr);
    drawScannedPage(cr, {"證人：林志明", "行動電話：0922-111-333", "電子郵件：zhiming.lin@example.net",
                         "以上證據請求鈞院調查。"});
    cairo_show_page(cr);

    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_status_t status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "make-sample: %s\n", cairo_status_to_string(status));
        return 1;
    }
    return 0;
}
