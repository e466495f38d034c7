#pragma once
// The drawing context of the picture-only outputs: pages that hold nothing but pictures (Flate
// RGB bitmaps or JPEG frames kept as their own bytes) and white fills. It writes no document
// information, metadata, fonts or annotations, so nothing but the pictures leaves with a page.
// User space: points, origin at the lower left of the page, as in PDF.
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "VelvaneCore/foundation/PageBitmap.h"
#include "VelvaneCore/output/PDFObjectWriter.h"
#include "VelvaneCore/platform/JSONFields.h"

namespace velvane::core {

class ImagePageWriter {
public:
    // Writes the file header at once.
    explicit ImagePageWriter(PDFByteSink& sink);

    void beginPage(double width, double height);
    void saveState();
    void restoreState();
    void translate(double x, double y);
    // Quarter turns only (counter-clockwise); other angles are rounded to the nearest one.
    void rotateQuarterTurns(int quarterTurns);
    // The picture stretched over r. Premultiplied pixels are laid over white; cancellation is
    // checked before every row and throws OperationCancelled.
    void drawImage(const PageBitmap& picture, const Rect& r, std::stop_token stop = {});
    // A complete JPEG file drawn over r, stored unchanged (/DCTDecode). components is 1 or 3.
    void drawJPEG(std::string_view jpeg, int pixelWidth, int pixelHeight, int components, const Rect& r);
    void fillWhite(const Rect& r);
    void endPage();
    // Page tree, catalog, cross-reference table; flushes the sink. Needs at least one page.
    void finish();

    int64_t pageCount() const { return int64_t(pages_.size()); }
    bool pageOpen() const { return pageObject_ != 0; }

    static constexpr int flateLevel = 6;

private:
    void requirePage() const;
    int64_t addImage(std::string_view dictionary, std::string_view data);
    void drawXObject(const Rect& r);  // the image added last

    PDFObjectWriter out_;
    int64_t next_ = 3;  // 1 catalog, 2 page tree
    std::vector<int64_t> pages_;
    int64_t pageObject_ = 0;
    double width_ = 0, height_ = 0;
    std::string content_;
    std::vector<int64_t> images_;
};

}  // namespace velvane::core
