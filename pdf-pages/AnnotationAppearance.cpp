#include "pdf-pages/AnnotationAppearance.h"

#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pdf-pages/ToolSupport.h"

namespace velvane::pdfpages {

namespace {

constexpr double kMaxSide = 14'400;
constexpr size_t kMaxInkPaths = 10'000;
constexpr size_t kMaxNumbers = 100'000;
constexpr double kMaxMagnitude = 1'000'000'000;
constexpr double kBezierKappa = 0.5522847498;

const std::set<std::string> kDrawnSubtypes = {"/Square",    "/Circle",    "/Ink",     "/Highlight",
                                              "/Underline", "/StrikeOut", "/Squiggly"};

// Numbers of an array: count at least minimum, a multiple of `multiple`, at most 100,000, each
// finite with magnitude at most 10^9.
std::optional<std::vector<double>> numberArray(QPDFObjectHandle value, size_t multiple, size_t minimum) {
    if (!value.isArray()) return std::nullopt;
    size_t count = size_t(value.getArrayNItems());
    if (count < minimum || count % multiple != 0 || count > kMaxNumbers) return std::nullopt;
    std::vector<double> numbers;
    numbers.reserve(count);
    for (QPDFObjectHandle item : value.aitems()) {
        if (!item.isNumber()) return std::nullopt;
        double v = item.getNumericValue();
        if (!std::isfinite(v) || std::fabs(v) > kMaxMagnitude) return std::nullopt;
        numbers.push_back(v);
    }
    return numbers;
}

struct Colour {
    double r = 0, g = 0, b = 0;
};

// /C or /IC as RGB: one number is grey, three RGB, four CMYK; empty means none.
std::optional<Colour> colour(QPDFObjectHandle value) {
    auto numbers = numberArray(value, 1, 1);
    if (!numbers) return std::nullopt;
    auto clamp = [](double v) { return std::min(1.0, std::max(0.0, v)); };
    const auto& n = *numbers;
    if (n.size() == 1) return Colour{clamp(n[0]), clamp(n[0]), clamp(n[0])};
    if (n.size() == 3) return Colour{clamp(n[0]), clamp(n[1]), clamp(n[2])};
    if (n.size() == 4) {
        double k = clamp(n[3]);
        return Colour{(1 - clamp(n[0])) * (1 - k), (1 - clamp(n[1])) * (1 - k), (1 - clamp(n[2])) * (1 - k)};
    }
    return std::nullopt;
}

struct Border {
    double width = 1;
    std::vector<double> dashes;
};

Border border(QPDFObjectHandle annotation) {
    Border result;
    QPDFObjectHandle style = annotation.getKey("/BS");
    QPDFObjectHandle legacy = annotation.getKey("/Border");
    if (style.isDictionary()) {
        QPDFObjectHandle width = style.getKey("/W");
        if (width.isNumber()) result.width = width.getNumericValue();
        if (style.getKey("/S").isNameAndEquals("/D")) {
            auto dashes = numberArray(style.getKey("/D"), 1, 1);
            result.dashes = dashes ? *dashes : std::vector<double>{3};
        }
    } else if (legacy.isArray() && legacy.getArrayNItems() >= 3) {
        QPDFObjectHandle width = legacy.getArrayItem(2);
        if (width.isNumber()) result.width = width.getNumericValue();
        if (legacy.getArrayNItems() >= 4)
            if (auto dashes = numberArray(legacy.getArrayItem(3), 1, 1)) result.dashes = *dashes;
    }
    if (!std::isfinite(result.width) || result.width < 0) result.width = 1;
    result.width = std::min(result.width, 1000.0);
    for (double d : result.dashes)
        if (!(d >= 0) || !std::isfinite(d)) result.dashes.clear();
    return result;
}

class Content {
public:
    Content& op(std::initializer_list<double> numbers, const char* name) {
        for (double n : numbers) text_ += realText(n) + " ";
        text_ += name;
        text_ += "\n";
        return *this;
    }
    Content& raw(const std::string& text) {
        text_ += text;
        return *this;
    }
    Content& stroke(const Colour& c) { return op({c.r, c.g, c.b}, "RG"); }
    Content& fill(const Colour& c) { return op({c.r, c.g, c.b}, "rg"); }
    Content& dash(const std::vector<double>& dashes) {
        text_ += "[";
        for (double d : dashes) text_ += realText(d) + " ";
        text_ += "] 0 d\n";
        return *this;
    }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

void ellipse(Content& c, double x, double y, double w, double h) {
    double rx = w / 2, ry = h / 2, cx = x + rx, cy = y + ry;
    double kx = rx * kBezierKappa, ky = ry * kBezierKappa;
    c.op({cx + rx, cy}, "m");
    c.op({cx + rx, cy + ky, cx + kx, cy + ry, cx, cy + ry}, "c");
    c.op({cx - kx, cy + ry, cx - rx, cy + ky, cx - rx, cy}, "c");
    c.op({cx - rx, cy - ky, cx - kx, cy - ry, cx, cy - ry}, "c");
    c.op({cx + kx, cy - ry, cx + rx, cy - ky, cx + rx, cy}, "c");
    c.raw("h\n");
}

struct Box {
    double x0, y0, x1, y1;
};

// Square and Circle: border inset by half its width so that it stays inside /Rect.
void drawShape(Content& c, QPDFObjectHandle annotation, bool round, double w, double h) {
    Border b = border(annotation);
    auto strokeColour = colour(annotation.getKey("/C"));
    auto fillColour = colour(annotation.getKey("/IC"));
    bool stroking = strokeColour && b.width > 0;
    if (!stroking && !fillColour) return;
    double inset = stroking ? b.width / 2 : 0;
    double iw = std::max(0.0, w - 2 * inset), ih = std::max(0.0, h - 2 * inset);
    if (stroking) {
        c.stroke(*strokeColour).op({b.width}, "w");
        if (!b.dashes.empty()) c.dash(b.dashes);
    }
    if (fillColour) c.fill(*fillColour);
    if (round) ellipse(c, inset, inset, iw, ih);
    else c.op({inset, inset, iw, ih}, "re");
    c.raw(stroking && fillColour ? "B\n" : stroking ? "S\n" : "f\n");
}

bool drawInk(Content& c, QPDFObjectHandle annotation, double x0, double y0) {
    QPDFObjectHandle ink = annotation.getKey("/InkList");
    if (!ink.isArray() || ink.getArrayNItems() < 1 || size_t(ink.getArrayNItems()) > kMaxInkPaths) return false;
    std::vector<std::vector<double>> paths;
    for (QPDFObjectHandle path : ink.aitems()) {
        auto numbers = numberArray(path, 2, 4);
        if (!numbers) return false;
        paths.push_back(std::move(*numbers));
    }
    Border b = border(annotation);
    auto strokeColour = colour(annotation.getKey("/C")).value_or(Colour{});
    c.stroke(strokeColour).op({b.width}, "w").raw("1 J 1 j\n");
    if (!b.dashes.empty()) c.dash(b.dashes);
    for (const auto& path : paths) {
        for (size_t i = 0; i < path.size(); i += 2) c.op({path[i] - x0, path[i + 1] - y0}, i == 0 ? "m" : "l");
        c.raw("S\n");
    }
    return true;
}

// Text markup: one group of four points per marked piece; drawn by the group's bounds.
bool drawMarkup(Content& c, QPDFObjectHandle annotation, const std::string& subtype, double x0, double y0) {
    auto numbers = numberArray(annotation.getKey("/QuadPoints"), 8, 8);
    if (!numbers) return false;
    std::vector<Box> quads;
    for (size_t i = 0; i < numbers->size(); i += 8) {
        Box q{INFINITY, INFINITY, -INFINITY, -INFINITY};
        for (size_t k = 0; k < 8; k += 2) {
            q.x0 = std::min(q.x0, (*numbers)[i + k] - x0);
            q.x1 = std::max(q.x1, (*numbers)[i + k] - x0);
            q.y0 = std::min(q.y0, (*numbers)[i + k + 1] - y0);
            q.y1 = std::max(q.y1, (*numbers)[i + k + 1] - y0);
        }
        if (!(q.x0 < q.x1) || !(q.y0 < q.y1)) return false;
        quads.push_back(q);
    }
    bool highlight = subtype == "/Highlight";
    Colour fallback = highlight ? Colour{1, 1, 0} : Colour{0, 0, 0};
    Colour markColour = colour(annotation.getKey("/C")).value_or(fallback);
    if (highlight) {
        c.raw("/GSMultiply gs\n").fill(markColour);
        const auto& n = *numbers;
        for (size_t i = 0; i < n.size(); i += 8) {
            // Points in stored order 1, 2, 4, 3 make the quadrilateral's outline.
            c.op({n[i] - x0, n[i + 1] - y0}, "m").op({n[i + 2] - x0, n[i + 3] - y0}, "l");
            c.op({n[i + 6] - x0, n[i + 7] - y0}, "l").op({n[i + 4] - x0, n[i + 5] - y0}, "l").raw("h f\n");
        }
        return true;
    }
    c.stroke(markColour);
    for (const Box& q : quads) {
        double height = q.y1 - q.y0;
        double width = std::max(0.5, height / 14);
        c.op({width}, "w");
        if (subtype == "/Underline") {
            double y = q.y0 + width / 2;
            c.op({q.x0, y}, "m").op({q.x1, y}, "l").raw("S\n");
        } else if (subtype == "/StrikeOut") {
            double y = q.y0 + height / 2;
            c.op({q.x0, y}, "m").op({q.x1, y}, "l").raw("S\n");
        } else {
            double step = std::max(1.0, height / 6), amplitude = step / 2;
            double base = q.y0 + amplitude;
            c.op({q.x0, base}, "m");
            // The zigzag stays bounded however many pieces are marked.
            double limit = std::max(1.0, std::floor(200'000.0 / double(quads.size())));
            int n = int(std::min(limit, std::ceil((q.x1 - q.x0) / step)));
            for (int k = 1; k <= n; ++k)
                c.op({std::min(q.x1, q.x0 + k * step), base + (k % 2 ? amplitude : -amplitude)}, "l");
            c.raw("S\n");
        }
    }
    return true;
}

}  // namespace

QPDFObjectHandle missingAnnotationAppearance(QPDF& pdf, QPDFObjectHandle annotation) {
    QPDFObjectHandle subtypeName = annotation.getKey("/Subtype");
    if (!subtypeName.isName() || !kDrawnSubtypes.count(subtypeName.getName())) return QPDFObjectHandle::newNull();
    std::string subtype = subtypeName.getName();
    QPDFObjectHandle ap = annotation.getKey("/AP");
    if (ap.isDictionary() && ap.hasKey("/N")) return QPDFObjectHandle::newNull();
    QPDFObjectHandle rectangle = annotation.getKey("/Rect");
    if (!rectangle.isRectangle()) return QPDFObjectHandle::newNull();
    // As stored: qpdf's rectangle reader would put a reversed one in order.
    QPDFObjectHandle::Rectangle r(rectangle.getArrayItem(0).getNumericValue(), rectangle.getArrayItem(1).getNumericValue(),
                                  rectangle.getArrayItem(2).getNumericValue(), rectangle.getArrayItem(3).getNumericValue());
    double w = r.urx - r.llx, h = r.ury - r.lly;
    if (!(w > 0 && w <= kMaxSide && h > 0 && h <= kMaxSide)) return QPDFObjectHandle::newNull();

    Content content;
    double opacity = 1;
    if (QPDFObjectHandle ca = annotation.getKey("/CA"); ca.isNumber()) opacity = ca.getNumericValue();
    if (!std::isfinite(opacity)) opacity = 1;
    opacity = std::min(1.0, std::max(0.0, opacity));
    content.raw("/GSOpacity gs\n");
    bool drawn = true;
    if (subtype == "/Square" || subtype == "/Circle") drawShape(content, annotation, subtype == "/Circle", w, h);
    else if (subtype == "/Ink") drawn = drawInk(content, annotation, r.llx, r.lly);
    else drawn = drawMarkup(content, annotation, subtype, r.llx, r.lly);
    if (!drawn) return QPDFObjectHandle::newNull();

    QPDFObjectHandle form = pdf.newStream(content.text());
    QPDFObjectHandle dictionary = form.getDict();
    dictionary.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dictionary.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
    dictionary.replaceKey("/BBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, w, h)));
    QPDFObjectHandle states = QPDFObjectHandle::parse(
        "<< /GSOpacity << /Type /ExtGState >> /GSMultiply << /Type /ExtGState /BM /Multiply >> >>");
    states.getKey("/GSOpacity").replaceKey("/CA", QPDFObjectHandle::newReal(opacity, 4));
    states.getKey("/GSOpacity").replaceKey("/ca", QPDFObjectHandle::newReal(opacity, 4));
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/ExtGState", states);
    dictionary.replaceKey("/Resources", resources);
    return form;
}

}  // namespace velvane::pdfpages
