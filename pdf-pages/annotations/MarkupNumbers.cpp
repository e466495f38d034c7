#include "pdf-pages/annotations/MarkupNumbers.h"

#include <charconv>
#include <cmath>

namespace velvane::pdfpages {

namespace {

// PDF has no exponent notation: "d.ddde±x" becomes plain digits with the point moved.
std::string withoutExponent(const std::string& text) {
    size_t e = text.find_first_of("eE");
    if (e == std::string::npos) return text;
    bool negative = text[0] == '-';
    std::string mantissa = text.substr(negative ? 1 : 0, e - (negative ? 1 : 0));
    int exponent = std::stoi(text.substr(e + 1));
    size_t point = mantissa.find('.');
    std::string digits = mantissa;
    if (point != std::string::npos) digits.erase(point, 1);
    long position = long(point == std::string::npos ? digits.size() : point) + exponent;
    long count = long(digits.size());
    std::string out = negative ? "-" : "";
    if (position > 0 && position < count) {
        out += digits.substr(0, size_t(position)) + "." + digits.substr(size_t(position));
    } else if (position > 0) {
        out += digits + std::string(size_t(position - count), '0');
    } else {
        out += "0." + std::string(size_t(-position), '0') + digits;
    }
    return out;
}

}  // namespace

std::string markupNumberText(double value) {
    if (value == 0) return "0";
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 17);
    return withoutExponent(std::string(buffer, result.ptr));
}

std::string markupPointText(double x, double y) { return markupNumberText(x) + " " + markupNumberText(y); }

std::string markupRelativePointText(const std::vector<double>& quad, size_t i, double x0, double y0) {
    return markupPointText(quad.at(i) - x0, quad.at(i + 1) - y0);
}

QPDFObjectHandle markupNumberArray(const std::vector<double>& values) {
    std::string text = "[";
    for (double v : values) text += markupNumberText(v) + " ";
    text += "]";
    return QPDFObjectHandle::parse(text, "");
}

bool isMarkupNumber(const nlohmann::json& value) {
    return value.is_number() && std::isfinite(value.get<double>());
}

bool isMarkupNumberArray(const nlohmann::json& value, size_t n) {
    if (!value.is_array() || value.size() != n) return false;
    for (const auto& v : value) {
        if (!isMarkupNumber(v)) return false;
    }
    return true;
}

std::vector<double> markupNumbers(const nlohmann::json& array) {
    std::vector<double> values;
    for (const auto& v : array) values.push_back(v.get<double>());
    return values;
}

double markupDistance(const std::vector<double>& pts, size_t p, size_t a, size_t b) {
    double ax = pts[a], ay = pts[a + 1], bx = pts[b], by = pts[b + 1], px = pts[p], py = pts[p + 1];
    return std::fabs((bx - ax) * (py - ay) - (px - ax) * (by - ay)) / std::hypot(bx - ax, by - ay);
}

}  // namespace velvane::pdfpages
