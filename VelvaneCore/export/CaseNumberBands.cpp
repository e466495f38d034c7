#include "VelvaneCore/export/CaseNumberBands.h"

#include "VelvaneCore/cases/PDFTextBand.h"

namespace velvane::core {

std::optional<PageBand> CaseNumberBands::band(int64_t page, double width) const {
    std::optional<std::string> label = numbering_.label(page);
    if (!label) return std::nullopt;
    PDFTextBand drawn = PDFTextBand::render(*label, BatesNumbering::column(numbering_.position), numbering_.font,
                                            numbering_.size, width);
    return PageBand{std::move(drawn.image), drawn.rect, drawn.height};
}

std::optional<PageBand> CaseNumberBands::top(int64_t page, int64_t, double width) const {
    if (BatesNumbering::isBottom(numbering_.position)) return std::nullopt;
    return band(page, width);
}

std::optional<PageBand> CaseNumberBands::bottom(int64_t page, int64_t, double width) const {
    if (!BatesNumbering::isBottom(numbering_.position)) return std::nullopt;
    return band(page, width);
}

}  // namespace velvane::core
