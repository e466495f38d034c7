#pragma once
// The one text model of a PDF page. Search, keyword masks, comparison offsets and the native
// text layer all read a page's text and character boxes through PDFPageText::read, so stored
// offsets stay valid between them.
//
// How the text is built (Poppler's text layer of the displayed page, crop box, own rotation):
// - lines in Poppler's reading order (blocks, then lines inside a block, top to bottom);
// - the words of a line in order, joined by one U+0020 where Poppler sees a gap between them
//   and by nothing where two words touch;
// - lines joined by one U+000A; no line break before the first or after the last line;
// - every code point of the text has one box: glyphs their own box, an inserted space the gap
//   between its two words, an inserted line break a zero-size box at the end of its line.
#include <optional>
#include <string>
#include <vector>

#include "VelvaneCore/platform/JSONFields.h"

namespace velvane::core {

class PDFPage;

struct PDFPageText {
    std::string text;  // UTF-8
    double pageWidth = 0;   // displayed page size in points
    double pageHeight = 0;
    // One box per code point of text, in points of the displayed page (origin top left,
    // y downwards); empty when Poppler's boxes do not line up with the text.
    std::vector<Rect> characterBoxes;

    static PDFPageText read(const PDFPage& page);

    bool hasPositions() const { return !characterBoxes.empty(); }
    // The union of the boxes of the code points that start inside a UTF-16 range of text, as
    // fractions of the displayed page (origin top left), clipped to the unit square (an empty
    // rectangle when nothing of it lies on the page). nullopt when the range has no boxes.
    std::optional<Rect> normalizedBounds(TextRange range) const;

private:
    std::vector<int64_t> utf16Starts_;  // UTF-16 offset of each code point
};

}  // namespace velvane::core
