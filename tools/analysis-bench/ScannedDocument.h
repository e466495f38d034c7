#pragma once
// Image-only PDFs of known text, as a scanner would make them: each page is a picture of
// rendered lines (A4, 180 dpi) and nothing else. Used by the analysis benchmark and tests.
#include <filesystem>
#include <string>
#include <vector>

#include "TextPageRenderer.h"
#include "VelvaneCore/platform/JSONFields.h"

namespace velvane::tools {

// One line of a page: the part that stays (a label) and the part whose ink box is wanted.
struct PlantedLine {
    std::string label;
    std::string value;  // may be empty
};

struct ScannedPage {
    std::vector<PlantedLine> lines;
};

// Where a value's ink landed, as fractions of the page (origin top left).
struct PlantedValue {
    int page = 0;
    std::string value;
    core::Rect ink;
};

// Writes the PDF and returns the ink box of every non-empty value, in page and line order.
std::vector<PlantedValue> writeScannedPDF(const std::filesystem::path& path, const std::vector<ScannedPage>& pages);

// Intersection over union of two rectangles.
double intersectionOverUnion(const core::Rect& a, const core::Rect& b);

}  // namespace velvane::tools
