#include "VelvaneCore/export/PageMarkingBands.h"

#include "VelvaneCore/cases/PDFTextBand.h"

namespace velvane::core {

namespace {

TextAlignment textAlignment(BandAlignment alignment) {
    switch (alignment) {
        case BandAlignment::left: return TextAlignment::left;
        case BandAlignment::center: return TextAlignment::center;
        case BandAlignment::right: return TextAlignment::right;
    }
    return TextAlignment::center;
}

BatesNumbering::Font bandFont(BandFont font) {
    switch (font) {
        case BandFont::sans: return BatesNumbering::Font::sans;
        case BandFont::serif: return BatesNumbering::Font::serif;
        case BandFont::mono: return BatesNumbering::Font::mono;
    }
    return BatesNumbering::Font::sans;
}

}  // namespace

PageBand PageMarkingBands::render(const std::string& text, BandAlignment alignment, BandFont font, int64_t size,
                                  double width) const {
    PDFTextBand drawn = PDFTextBand::render(text, textAlignment(alignment), bandFont(font), size, width);
    return PageBand{std::move(drawn.image), drawn.rect, drawn.height};
}

std::shared_ptr<const PDFPageMarkings> PageMarkingBands::ready(PDFPageMarkings markings) {
    auto result = std::make_shared<PDFPageMarkings>(std::move(markings));
    result->setBandRenderer(std::make_shared<PageMarkingBands>());
    return result;
}

}  // namespace velvane::core
