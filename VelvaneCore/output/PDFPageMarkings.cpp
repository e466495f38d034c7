#include "VelvaneCore/output/PDFPageMarkings.h"

#include <cairo.h>
#include <unicode/uchar.h>

#include <cmath>
#include <stdexcept>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/pdf/BitmapContext.h"
#include "VelvaneCore/pdf/TextLineLayout.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core {

namespace {

bool singleLine(const std::string& text) {
    if (unicode::utf16Length(text) > 160) return false;
    for (char32_t c : unicode::toUTF32(text)) {
        int type = u_charType(UChar32(c));
        if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR) return false;
        if ((c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029) return false;
    }
    return true;
}

// Leading and trailing space separators (line breaks are already refused).
std::string trimSpaces(const std::string& text) {
    std::u32string s = unicode::toUTF32(text);
    auto space = [](char32_t c) { return u_charType(UChar32(c)) == U_SPACE_SEPARATOR || c == U'\t'; };
    size_t start = 0, end = s.size();
    while (start < end && space(s[start])) ++start;
    while (end > start && space(s[end - 1])) --end;
    return unicode::fromUTF32(s.substr(start, end - start));
}

void replaceAll(std::string& text, const std::string& token, const std::string& value) {
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size()))
        text.replace(at, token.size(), value);
}

}  // namespace

const char* bandFontFace(BandFont font) {
    switch (font) {
        case BandFont::serif: return "Noto Serif CJK TC";
        case BandFont::mono: return "Noto Sans Mono CJK TC";
        case BandFont::sans: break;
    }
    return "Noto Sans CJK TC";
}

PDFPageMarkings::PDFPageMarkings(std::string header, std::string footer, std::string watermark, Alignment headerAlign,
                                 Alignment footerAlign, BandFont font, int64_t size, Placement placement,
                                 int64_t watermarkSize, int64_t opacity)
    : headerAlign_(headerAlign),
      footerAlign_(footerAlign),
      font_(font),
      size_(size),
      placement_(placement),
      watermarkSize_(watermarkSize),
      opacity_(opacity) {
    for (const std::string* field : {&header, &footer, &watermark})
        if (!singleLine(*field)) throw RedactError("頁面標示限單行，每欄最多 160 字元。");
    header_ = trimSpaces(header);
    footer_ = trimSpaces(footer);
    watermark_ = trimSpaces(watermark);
    if (header_.empty() && footer_.empty() && watermark_.empty()) throw RedactError("請填寫頁首、頁尾或浮水印。");
    if (size < 8 || size > 36 || watermarkSize < 8 || watermarkSize > 96 || opacity < 5 || opacity > 80)
        throw RedactError("頁緣字級為 8–36，浮水印字級為 8–96，不透明度為 5–80%。");
}

std::string PDFPageMarkings::text(const std::string& text, int64_t page, int64_t pages) {
    std::string result = text;
    replaceAll(result, "{page}", std::to_string(page));
    replaceAll(result, "{pages}", std::to_string(pages));
    return result;
}

std::string PDFPageMarkings::alignmentValue(Alignment a) {
    return a == Alignment::left ? "left" : a == Alignment::center ? "center" : "right";
}
std::optional<PDFPageMarkings::Alignment> PDFPageMarkings::alignment(const std::string& value) {
    for (Alignment a : {Alignment::left, Alignment::center, Alignment::right})
        if (alignmentValue(a) == value) return a;
    return std::nullopt;
}
std::string PDFPageMarkings::alignmentTitle(Alignment a) {
    return a == Alignment::left ? "靠左" : a == Alignment::center ? "置中" : "靠右";
}
std::string PDFPageMarkings::placementValue(Placement p) {
    switch (p) {
        case Placement::diagonal: return "diagonal";
        case Placement::center: return "center";
        case Placement::upper: return "upper";
        case Placement::lower: break;
    }
    return "lower";
}
std::optional<PDFPageMarkings::Placement> PDFPageMarkings::placement(const std::string& value) {
    for (Placement p : {Placement::diagonal, Placement::center, Placement::upper, Placement::lower})
        if (placementValue(p) == value) return p;
    return std::nullopt;
}
std::string PDFPageMarkings::placementTitle(Placement p) {
    switch (p) {
        case Placement::diagonal: return "斜向中央";
        case Placement::center: return "中央";
        case Placement::upper: return "上方";
        case Placement::lower: break;
    }
    return "下方";
}

std::optional<PageBand> PDFPageMarkings::band(const std::string& line, Alignment alignment, int64_t page,
                                              int64_t pages, double width) const {
    if (line.empty()) return std::nullopt;
    if (!renderer_) throw std::logic_error("page markings need a band renderer for their header and footer");
    return renderer_->render(text(line, page, pages), alignment, font_, size_, width);
}

std::optional<PageBand> PDFPageMarkings::top(int64_t page, int64_t pages, double width) const {
    return band(header_, headerAlign_, page, pages, width);
}

std::optional<PageBand> PDFPageMarkings::bottom(int64_t page, int64_t pages, double width) const {
    return band(footer_, footerAlign_, page, pages, width);
}

PageBitmap PDFPageMarkings::applyWatermark(PageBitmap picture, int64_t rotation, int64_t page, int64_t pages,
                                           double width, double height) const {
    if (watermark_.empty()) return picture;
    std::optional<BitmapContext> context;
    try {
        if (!picture.empty()) context = BitmapContext::from(picture);
    } catch (const std::bad_alloc&) {
    }
    if (!context) throw RedactError("繪製浮水印的記憶體不足。");
    picture = PageBitmap();
    cairo_t* cr = context->cairo();
    // Points with the origin at the lower left, y upwards.
    cairo_scale(cr, context->width() / width, context->height() / height);
    cairo_translate(cr, 0, height);
    cairo_scale(cr, 1, -1);
    const bool turned = rotation % 180 != 0;
    if (rotation == 90) {
        cairo_translate(cr, width, 0);
        cairo_rotate(cr, M_PI / 2);
    } else if (rotation == 180) {
        cairo_translate(cr, width, height);
        cairo_rotate(cr, M_PI);
    } else if (rotation == 270) {
        cairo_translate(cr, 0, height);
        cairo_rotate(cr, -M_PI / 2);
    }
    const double W = turned ? height : width, H = turned ? width : height;
    TextLineLayout line(cr, text(watermark_, page, pages), double(watermarkSize_), bandFontFace(font_));
    if (line.inkWidth() <= 0 || line.inkHeight() <= 0) throw RedactError("無法繪製浮水印文字。");
    double angle = 0, q = 0.5;
    if (placement_ == Placement::diagonal) angle = M_PI / 6;
    if (placement_ == Placement::upper) q = 0.78;
    if (placement_ == Placement::lower) q = 0.22;
    const double turnedWidth = std::abs(line.inkWidth() * std::cos(angle)) + std::abs(line.inkHeight() * std::sin(angle));
    const double turnedHeight = std::abs(line.inkWidth() * std::sin(angle)) + std::abs(line.inkHeight() * std::cos(angle));
    const double s = std::min({1.0, 0.9 * W / turnedWidth, 1.8 * H * std::min(q, 1 - q) / turnedHeight});
    if (s * double(watermarkSize_) < 6) throw RedactError("浮水印超過頁面大小，請縮短文字。");
    cairo_translate(cr, 0.5 * W, q * H);
    cairo_rotate(cr, angle);
    cairo_scale(cr, s, -s);  // back to y downwards for the glyphs
    cairo_push_group(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    line.draw(-(line.inkX() + line.inkWidth() / 2), -(line.inkY() + line.inkHeight() / 2));
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, double(opacity_) / 100);
    auto image = context->makeImage();
    if (!image) throw RedactError("無法產生浮水印影像。");
    return std::move(*image);
}

}  // namespace velvane::core
