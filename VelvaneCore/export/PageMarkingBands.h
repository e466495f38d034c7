#pragma once
// Header and footer lines of page markings, drawn like case numbers: the same faces, the same
// white band at three pixels a point.
#include "VelvaneCore/output/PDFPageMarkings.h"

namespace velvane::core {

class PageMarkingBands : public TextBandRenderer {
public:
    PageBand render(const std::string& text, BandAlignment alignment, BandFont font, int64_t size,
                    double width) const override;

    // The markings with this renderer set, ready for the writer.
    static std::shared_ptr<const PDFPageMarkings> ready(PDFPageMarkings markings);
};

}  // namespace velvane::core
