#pragma once
// How review markup writes numbers (content streams, PDF arrays) and checks request numbers.
#include <qpdf/QPDFObjectHandle.hh>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace velvane::pdfpages {

// %.17g in the C locale, with any exponent written out as plain digits; zero is "0".
std::string markupNumberText(double value);
// "x y".
std::string markupPointText(double x, double y);
// Point i of a flat quadrilateral list, relative to the rect's lower-left corner.
std::string markupRelativePointText(const std::vector<double>& quad, size_t i, double x0, double y0);
// A PDF array holding exactly the number texts of values.
QPDFObjectHandle markupNumberArray(const std::vector<double>& values);

// Content-stream tokens, each followed by one space; numbers in number text.
class MarkupTokens {
public:
    MarkupTokens& n(double v) { return op(markupNumberText(v)); }
    MarkupTokens& op(const std::string& token) {
        text += token;
        text += ' ';
        return *this;
    }
    std::string text;
};

// A finite JSON number that is not a boolean.
bool isMarkupNumber(const nlohmann::json& value);
// An array of exactly n markup numbers.
bool isMarkupNumberArray(const nlohmann::json& value, size_t n);
std::vector<double> markupNumbers(const nlohmann::json& array);
// Distance of point p from the line through points a and b (even positions of a flat list).
double markupDistance(const std::vector<double>& points, size_t p, size_t a, size_t b);

}  // namespace velvane::pdfpages
