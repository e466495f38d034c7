#pragma once
// Text bands added above and below an output page (case numbers, header and footer lines) and
// the watermark of page markings. The writer only places what these sources give it; how the
// text is laid out belongs to the numbering and the markings.
#include <cstdint>
#include <optional>
#include <string>

#include "VelvaneCore/foundation/PageBitmap.h"
#include "VelvaneCore/platform/JSONFields.h"

namespace velvane::core {

enum class BandAlignment { left, center, right };
// The three typefaces of case numbers and page markings.
enum class BandFont { sans, serif, mono };
const char* bandFontFace(BandFont font);  // the installed Noto CJK TC face

// One rendered line: image drawn into rect (points, origin at the band's lower left) inside a
// band of the given height spanning the page's width.
struct PageBand {
    PageBitmap image;
    Rect rect;
    double height = 0;
};

class PageBandSource {
public:
    virtual ~PageBandSource() = default;
    // Refuses an output of `pages` pages that the bands cannot number; throws RedactError.
    virtual void checkRange(int64_t /*pages*/) const {}
    // Bands of the 1-based output page `page` of `pages`, for a page `width` points wide.
    virtual std::optional<PageBand> top(int64_t page, int64_t pages, double width) const = 0;
    virtual std::optional<PageBand> bottom(int64_t page, int64_t pages, double width) const = 0;
};

// Renders one line of text into a band for a page `width` points wide; throws RedactError when
// the text does not fit.
class TextBandRenderer {
public:
    virtual ~TextBandRenderer() = default;
    virtual PageBand render(const std::string& text, BandAlignment alignment, BandFont font, int64_t size,
                            double width) const = 0;
};

// Page markings: header and footer bands plus a watermark drawn into the page picture.
class PageMarkingSource : public PageBandSource {
public:
    // The picture with the watermark drawn in (unchanged without one). rotation: the page's
    // clockwise turn; width, height: the picture's page size in points before the turn.
    virtual PageBitmap applyWatermark(PageBitmap picture, int64_t rotation, int64_t page, int64_t pages,
                                      double width, double height) const = 0;
};

}  // namespace velvane::core
