#pragma once
// Case numbers as page bands: the label of each numbered output page drawn above or below it, as
// the numbering's position says.
#include <optional>

#include "VelvaneCore/cases/BatesNumbering.h"
#include "VelvaneCore/output/PageBands.h"

namespace velvane::core {

class CaseNumberBands : public PageBandSource {
public:
    explicit CaseNumberBands(BatesNumbering numbering) : numbering_(std::move(numbering)) {}
    void checkRange(int64_t pages) const override { numbering_.checkRange(pages); }
    std::optional<PageBand> top(int64_t page, int64_t pages, double width) const override;
    std::optional<PageBand> bottom(int64_t page, int64_t pages, double width) const override;

private:
    std::optional<PageBand> band(int64_t page, double width) const;
    BatesNumbering numbering_;
};

}  // namespace velvane::core
