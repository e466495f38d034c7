#pragma once
// Header, footer and watermark of a marked copy. The record is validated when it is made; the
// watermark is drawn into each page picture, the header and footer become bands above and below
// the page, rendered by the case-number band renderer.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "VelvaneCore/output/PageBands.h"

namespace velvane::core {

class PDFPageMarkings : public PageMarkingSource {
public:
    using Alignment = BandAlignment;
    enum class Placement { diagonal, center, upper, lower };

    // Throws RedactError with the refusal of the first rule the values break.
    PDFPageMarkings(std::string header, std::string footer, std::string watermark, Alignment headerAlign,
                    Alignment footerAlign, BandFont font, int64_t size, Placement placement, int64_t watermarkSize,
                    int64_t opacity);

    const std::string& header() const { return header_; }
    const std::string& footer() const { return footer_; }
    const std::string& watermark() const { return watermark_; }
    Alignment headerAlign() const { return headerAlign_; }
    Alignment footerAlign() const { return footerAlign_; }
    Placement placement() const { return placement_; }
    BandFont font() const { return font_; }
    int64_t size() const { return size_; }
    int64_t watermarkSize() const { return watermarkSize_; }
    int64_t opacity() const { return opacity_; }

    // "{page}" and then "{pages}" replaced by their decimal numbers.
    static std::string text(const std::string& text, int64_t page, int64_t pages);

    static std::string alignmentValue(Alignment a);
    static std::optional<Alignment> alignment(const std::string& value);
    static std::string alignmentTitle(Alignment a);
    static std::string placementValue(Placement p);
    static std::optional<Placement> placement(const std::string& value);
    static std::string placementTitle(Placement p);

    // The band renderer of the header and footer lines; needed when either is set.
    void setBandRenderer(std::shared_ptr<const TextBandRenderer> renderer) { renderer_ = std::move(renderer); }

    PageBitmap applyWatermark(PageBitmap picture, int64_t rotation, int64_t page, int64_t pages, double width,
                              double height) const override;
    std::optional<PageBand> top(int64_t page, int64_t pages, double width) const override;
    std::optional<PageBand> bottom(int64_t page, int64_t pages, double width) const override;

private:
    std::optional<PageBand> band(const std::string& line, Alignment alignment, int64_t page, int64_t pages,
                                 double width) const;
    std::string header_, footer_, watermark_;
    Alignment headerAlign_, footerAlign_;
    BandFont font_;
    int64_t size_;
    Placement placement_;
    int64_t watermarkSize_, opacity_;
    std::shared_ptr<const TextBandRenderer> renderer_;
};

}  // namespace velvane::core
