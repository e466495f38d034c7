#pragma once
// One line of text drawn into a white band that the output writer adds above or below a page
// (case numbers, page markings).
#include <cstdint>
#include <string>

#include "VelvaneCore/cases/BatesNumbering.h"
#include "VelvaneCore/foundation/PageBitmap.h"
#include "VelvaneCore/platform/JSONFields.h"

namespace velvane::core {

struct PDFTextBand {
    static constexpr double pixelsPerPoint = 3;
    static constexpr const char* tooWideMessage = "標示文字超過頁寬，請縮短文字或減小字級。";
    static constexpr const char* drawingMessage = "無法繪製頁緣文字。";
    static constexpr const char* imageMessage = "無法建立頁緣文字影像。";

    PageBitmap image;  // the text on opaque white, 3 pixels per point
    Rect rect;         // points, from the band's lower-left corner; the image's size in points
    double height = 0; // points; the band spans the full page width

    static PDFTextBand render(const std::string& text, TextAlignment alignment, BatesNumbering::Font font,
                              int64_t size, double pageWidth);
};

}  // namespace velvane::core
