#include "VelvaneCore/pdf/TextLineLayout.h"

#include <pango/pangocairo.h>

#include <algorithm>

namespace velvane::core {

TextLineLayout::TextLineLayout(cairo_t* cr, const std::string& text, double fontSize, const char* face)
    : cr_(cr) {
    layout_ = pango_cairo_create_layout(cr);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(pango_layout_get_context(layout_), options);
    cairo_font_options_destroy(options);
    pango_layout_context_changed(layout_);

    PangoFontDescription* description = pango_font_description_from_string(face);
    double size = std::clamp(fontSize, 1.0, 100000.0);
    pango_font_description_set_absolute_size(description, size * PANGO_SCALE);
    pango_layout_set_font_description(layout_, description);
    pango_font_description_free(description);
    pango_layout_set_single_paragraph_mode(layout_, TRUE);
    pango_layout_set_text(layout_, text.data(), int(text.size()));

    PangoRectangle ink{}, logical{};
    pango_layout_get_extents(layout_, &ink, &logical);
    inkX_ = double(ink.x) / PANGO_SCALE;
    inkY_ = double(ink.y) / PANGO_SCALE;
    inkWidth_ = double(ink.width) / PANGO_SCALE;
    inkHeight_ = double(ink.height) / PANGO_SCALE;
    baseline_ = double(pango_layout_get_baseline(layout_)) / PANGO_SCALE;
}

TextLineLayout::~TextLineLayout() { g_object_unref(layout_); }

void TextLineLayout::draw(double x, double y) {
    pango_cairo_update_layout(cr_, layout_);
    cairo_move_to(cr_, x, y);
    pango_cairo_show_layout(cr_, layout_);
}

}  // namespace velvane::core
