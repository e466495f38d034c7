#pragma once
// One recognised text line of a copied page, in a form fit for storage.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "VelvaneCore/foundation/TextRegion.h"
#include "VelvaneCore/records/PageTransferBounds.h"

namespace velvane::core {

struct PageTransferTextLine {
    struct Glyph {
        int64_t start = 0;
        int64_t length = 0;
        PageTransferBounds bounds;
        bool operator==(const Glyph&) const = default;
    };

    std::string id;
    std::string text;
    PageTransferBounds bounds;
    std::vector<Glyph> glyphs;
    bool estimated = false;
    int64_t offset = 0;
    std::optional<std::string> fieldLabel;
    std::optional<double> confidence;

    bool operator==(const PageTransferTextLine&) const = default;

    PageTransferTextLine() = default;
    explicit PageTransferTextLine(const TextRegion& region);
    // The region rebuilt from the line, with the caller's identifier and page.
    TextRegion region(const std::string& regionID, int64_t page) const;

    nlohmann::json toJSON() const;
    static PageTransferTextLine fromJSON(const nlohmann::json& value);  // throws JSONFieldError
    // Throws RedactError for too many or repeated lines, oversized texts or bad boxes and ranges.
    static void validate(const std::optional<std::vector<PageTransferTextLine>>& lines);
};

}  // namespace velvane::core
