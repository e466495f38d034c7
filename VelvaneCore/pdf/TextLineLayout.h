#pragma once
// One line of text laid out with Pango in the Traditional Chinese face that stands in for the
// platform's PingFang TC. Hinting is off so that measured outlines scale exactly.
#include <string>

typedef struct _cairo cairo_t;
typedef struct _PangoLayout PangoLayout;

namespace velvane::core {

constexpr const char* traditionalChineseFace = "Noto Sans CJK TC";

class TextLineLayout {
public:
    // Lays text out as a single line at fontSize pixels for drawing into cr.
    TextLineLayout(cairo_t* cr, const std::string& text, double fontSize,
                   const char* face = traditionalChineseFace);
    ~TextLineLayout();
    TextLineLayout(const TextLineLayout&) = delete;
    TextLineLayout& operator=(const TextLineLayout&) = delete;

    // Bounds of the glyph outlines relative to the layout's top-left corner, in pixels.
    double inkX() const { return inkX_; }
    double inkY() const { return inkY_; }
    double inkWidth() const { return inkWidth_; }
    double inkHeight() const { return inkHeight_; }
    double baseline() const { return baseline_; }  // from the layout's top

    // Draws with the layout's top-left corner at (x, y) in cr's current user space.
    void draw(double x, double y);

private:
    cairo_t* cr_;
    PangoLayout* layout_;
    double inkX_ = 0, inkY_ = 0, inkWidth_ = 0, inkHeight_ = 0, baseline_ = 0;
};

}  // namespace velvane::core
