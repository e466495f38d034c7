#include "pdf-pages/annotations/ReviewMarkupAppearance.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "pdf-pages/annotations/MarkupNumbers.h"

namespace velvane::pdfpages {

namespace {

constexpr double kCircleArc = 0.5522847498307936;
constexpr const char* kStampFont = "Noto Sans CJK TC";
constexpr int kInkThreshold = 159;

using Body = MarkupTokens;

void inkBody(Body& b, const nlohmann::json& item, double x0, double y0, double lw) {
    for (const auto& stroke : item["strokes"]) {
        std::vector<double> pts = markupNumbers(stroke);
        if (pts.size() == 2) {
            double x = pts[0] - x0, y = pts[1] - y0, r = lw / 2, k = r * kCircleArc;
            b.n(x + r).n(y).op("m");
            b.n(x + r).n(y + k).n(x + k).n(y + r).n(x).n(y + r).op("c");
            b.n(x - k).n(y + r).n(x - r).n(y + k).n(x - r).n(y).op("c");
            b.n(x - r).n(y - k).n(x - k).n(y - r).n(x).n(y - r).op("c");
            b.n(x + k).n(y - r).n(x + r).n(y - k).n(x + r).n(y).op("c").op("f");
            continue;
        }
        for (size_t i = 0; i < pts.size(); i += 2) b.n(pts[i] - x0).n(pts[i + 1] - y0).op(i == 0 ? "m" : "l");
        b.op("S");
    }
}

void noteBody(Body& b, double w, double h, double o) {
    double f = std::min(w, h) * 0.25;
    b.n(o).n(o).op("m").n(w - o).n(o).op("l").n(w - o).n(h - f).op("l").n(w - f).n(h - o).op("l");
    b.n(o).n(h - o).op("l").op("h").op("S");
    b.n(w - f).n(h - o).op("m").n(w - f).n(h - f).op("l").n(w - o).n(h - f).op("l").op("S");
    for (double t : {0.28, 0.45, 0.62}) b.n(w * 0.2).n(h * t).op("m").n(w * 0.7).n(h * t).op("l").op("S");
}

void stampBody(Body& b, const std::string& stamp, double w, double h, double l) {
    b.n(l / 2).n(l / 2).n(w - l).n(h - l).op("re").op("S");
    if (stamp == "custom") return;
    std::string word = stamp;
    for (char& c : word) c = char(std::toupper(static_cast<unsigned char>(c)));
    double n = double(word.size());
    double size = std::max(1.0, std::min((h - 2 * (l + 3)) / 0.8, (w - 2 * (l + 3)) / (0.6 * n)));
    double x = (w - 0.6 * size * n) / 2, y = (h - 0.6 * size) / 2;
    b.op("BT").op("/FStamp").n(size).op("Tf").op("1").op("0").op("0").op("1").n(x).n(y).op("Tm");
    b.op("(" + word + ")").op("Tj").op("ET");
}

template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Surface = std::unique_ptr<cairo_surface_t, Deleter<cairo_surface_t, cairo_surface_destroy>>;
using Context = std::unique_ptr<cairo_t, Deleter<cairo_t, cairo_destroy>>;
void unrefObject(PangoLayout* layout) { g_object_unref(layout); }
using Layout = std::unique_ptr<PangoLayout, Deleter<PangoLayout, unrefObject>>;
using FontDescription = std::unique_ptr<PangoFontDescription, Deleter<PangoFontDescription, pango_font_description_free>>;

// True when every glyph of the line comes from a font that has it.
bool allGlyphsShown(PangoLayoutLine* line) {
    for (GSList* run = line->runs; run; run = run->next) {
        auto* glyphs = static_cast<PangoGlyphItem*>(run->data)->glyphs;
        for (int i = 0; i < glyphs->num_glyphs; ++i) {
            PangoGlyph glyph = glyphs->glyphs[i].glyph;
            if (glyph == 0 || (glyph & PANGO_GLYPH_UNKNOWN_FLAG)) return false;
        }
    }
    return true;
}

}  // namespace

double reducedMarkupLineWidth(double width, double w, double h) { return std::min(width, std::min(w, h) / 6); }

std::string reviewMarkupBody(const nlohmann::json& item) {
    std::vector<double> rect = markupNumbers(item["rect"]);
    std::vector<double> color = markupNumbers(item["color"]);
    double x0 = rect[0], y0 = rect[1], w = rect[2] - rect[0], h = rect[3] - rect[1];
    double lw = item["width"].get<double>();
    const std::string kind = item["kind"].get<std::string>();
    Body b;
    b.op("0").op("0").n(w).n(h).op("re").op("W").op("n");
    b.n(color[0]).n(color[1]).n(color[2]).op("RG").n(color[0]).n(color[1]).n(color[2]).op("rg");
    b.n(lw).op("w").op("1").op("J").op("1").op("j");
    if (kind == "ink") {
        inkBody(b, item, x0, y0, lw);
    } else if (kind == "rectangle") {
        b.n(lw / 2).n(lw / 2).n(w - lw).n(h - lw).op("re").op("S");
    } else if (kind == "note" || kind == "stamp") {
        double l = reducedMarkupLineWidth(lw, w, h);
        b.n(l).op("w");
        if (kind == "note") {
            noteBody(b, w, h, l / 2);
        } else {
            stampBody(b, item["stamp"].get<std::string>(), w, h, l);
        }
    }
    return b.text;
}

std::optional<std::string> reviewStampName(const std::string& stamp) {
    if (stamp == "approved") return "Approved";
    if (stamp == "confidential") return "Confidential";
    if (stamp == "custom") return "OstrellCustom";
    if (stamp == "draft") return "Draft";
    if (stamp == "review") return "ForComment";
    return std::nullopt;
}

bool StampBits::ink(int x, int y) const {
    size_t row = size_t(width + 7) / 8;
    auto byte = static_cast<unsigned char>(bytes.at(size_t(y) * row + size_t(x) / 8));
    return (byte >> (7 - x % 8)) & 1;
}

StampBits renderCustomStamp(const std::string& text, double w, double h, double lineWidth) {
    // Layout first: its bounds decide the scale; a 1x1 surface serves as the measuring context.
    Surface measure(cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1));
    Context measureContext(cairo_create(measure.get()));
    Layout layout(pango_cairo_create_layout(measureContext.get()));
    FontDescription font(pango_font_description_from_string(kStampFont));
    pango_font_description_set_absolute_size(font.get(), 100 * PANGO_SCALE);
    pango_layout_set_font_description(layout.get(), font.get());
    pango_layout_set_text(layout.get(), text.data(), int(text.size()));
    PangoLayoutLine* line = pango_layout_get_line_readonly(layout.get(), 0);
    if (!line || pango_layout_get_line_count(layout.get()) != 1) throw std::runtime_error("Unsupported custom stamp glyphs");
    PangoRectangle ink{};
    pango_layout_line_get_extents(line, &ink, nullptr);
    double x = ink.x / double(PANGO_SCALE), y = ink.y / double(PANGO_SCALE);
    double bw = ink.width / double(PANGO_SCALE), bh = ink.height / double(PANGO_SCALE);
    if (!(bw > 0) || !(bh > 0) || !std::isfinite(bw) || !std::isfinite(bh) || !allGlyphsShown(line)) {
        throw std::runtime_error("Unsupported custom stamp glyphs");
    }

    double u = std::min({4096 / w, 1024 / h, 4.0});
    StampBits bits;
    bits.width = std::max(1, int(std::ceil(w * u)));
    bits.height = std::max(1, int(std::ceil(h * u)));
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_A8, bits.width, bits.height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) throw std::runtime_error("Cannot render custom stamp");
    Context cr(cairo_create(surface.get()));
    cairo_scale(cr.get(), bits.width / w, bits.height / h);
    double l = lineWidth;
    double d = std::min((h - 2 * (l + 3)) / bh, (w - 2 * (l + 3)) / bw);
    if (!(d > 0)) throw std::runtime_error("Custom stamp text too small");  // no room inside the margin
    cairo_translate(cr.get(), (w - bw * d) / 2 - x * d, (h - bh * d) / 2 - y * d);
    cairo_scale(cr.get(), d, d);
    cairo_move_to(cr.get(), 0, 0);
    cairo_set_source_rgba(cr.get(), 0, 0, 0, 1);
    pango_cairo_show_layout_line(cr.get(), line);
    cairo_surface_flush(surface.get());
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) throw std::runtime_error("Cannot render custom stamp");

    // Alpha a is grey 255 - a: ink where the grey is at most the threshold.
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    int stride = cairo_image_surface_get_stride(surface.get());
    size_t rowBytes = size_t(bits.width + 7) / 8;
    bits.bytes.assign(rowBytes * size_t(bits.height), '\0');
    bool any = false;
    for (int row = 0; row < bits.height; ++row) {
        for (int col = 0; col < bits.width; ++col) {
            if (255 - data[size_t(row) * size_t(stride) + size_t(col)] > kInkThreshold) continue;
            bits.bytes[size_t(row) * rowBytes + size_t(col) / 8] |= char(0x80 >> (col % 8));
            any = true;
        }
    }
    if (!any) throw std::runtime_error("Custom stamp text too small");
    return bits;
}

QPDFObjectHandle customStampImage(QPDF& pdf, const nlohmann::json& item, double w, double h) {
    double l = reducedMarkupLineWidth(item["width"].get<double>(), w, h);
    StampBits bits = renderCustomStamp(item["stampText"].get<std::string>(), w, h, l);
    QPDFObjectHandle image = pdf.newStream(bits.bytes);
    QPDFObjectHandle dict = image.getDict();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    dict.replaceKey("/Width", QPDFObjectHandle::newInteger(bits.width));
    dict.replaceKey("/Height", QPDFObjectHandle::newInteger(bits.height));
    dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(1));
    dict.replaceKey("/ImageMask", QPDFObjectHandle::newBool(true));
    dict.replaceKey("/Decode", QPDFObjectHandle::parse("[1 0]"));
    return image;
}

}  // namespace velvane::pdfpages
