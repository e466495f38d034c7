#pragma once
// Drawings of the review markup kinds that have their own picture (note, rectangle, ink, stamp),
// inside the box [0 0 w h] of the item's rect, and the one-bit picture of a custom stamp.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace velvane::pdfpages {

// Content-stream tokens for a validated item of kind note, rectangle, ink or stamp; every token
// is followed by one space.
std::string reviewMarkupBody(const nlohmann::json& item);

// Icon name without the slash; nullopt for an unknown design.
std::optional<std::string> reviewStampName(const std::string& stamp);

// The packed picture of a custom stamp: rows top first, leftmost pixel in the high bit.
struct StampBits {
    int width = 0, height = 0;
    std::string bytes;
    bool ink(int x, int y) const;
};

// Renders text on one line, scaled and centred into a w x h box with a margin of lineWidth + 3.
// Throws std::runtime_error ("Unsupported custom stamp glyphs", "Cannot render custom stamp",
// "Custom stamp text too small").
StampBits renderCustomStamp(const std::string& text, double w, double h, double lineWidth);

// The picture as an image mask stream of pdf.
QPDFObjectHandle customStampImage(QPDF& pdf, const nlohmann::json& item, double w, double h);

// Line width of notes and stamps: no wider than a sixth of the smaller side.
double reducedMarkupLineWidth(double width, double w, double h);

}  // namespace velvane::pdfpages
