#pragma once
// Stateless page-picture operations under every de-identified output: open a PDF for export,
// render a page as shown on screen, make blank pages, burn masks and pseudonyms into a page
// picture, add the draft banner. Bitmaps are RGBA, premultiplied, top row first.
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "VelvaneCore/foundation/Mask.h"
#include "VelvaneCore/foundation/PageBitmap.h"
#include "VelvaneCore/pdf/BitmapContext.h"
#include "VelvaneCore/pdf/PDFDocument.h"

namespace velvane::core {

// Displayed page size in points: the crop box, sides exchanged for a page turned by 90 or 270.
struct PageSize {
    double width = 0;
    double height = 0;
    bool operator==(const PageSize&) const = default;
};

// The picture of one output page with the displayed page size it is stretched over.
struct PagePicture {
    PageBitmap image;
    double width = 0;
    double height = 0;
};

struct PDFService {
    static constexpr double outputResolution = 180;  // dots per inch of every output page
    static constexpr int maximumBitmapSide = 4000;

    // Opens a PDF for export; refuses unreadable, locked, empty and copy-protected files.
    static PDFDocument loadDocument(const std::filesystem::path& path);
    static PDFDocument document(const std::filesystem::path& path) { return loadDocument(path); }

    // Renders the displayed page (crop box, own rotation, annotations shown on screen) at
    // dotsPerInch, lowered so that the longer side stays within 4000 pixels.
    static PageBitmap renderPageImage(const PDFPage& page, double dotsPerInch);
    static PageBitmap pageImage(const PDFPage& page, double dotsPerInch) {
        return renderPageImage(page, dotsPerInch);
    }
    static PageSize pageSize(const PDFPage& page);

    // The redacted writer's page source: rendered at 180 dpi, or at the compression setting's
    // resolution when that is higher (pass the setting's dpi, or nothing without compression).
    static PagePicture outputPageImage(int index, const PDFDocument& document,
                                       std::optional<int> compressionDPI = std::nullopt);
    static PagePicture draftPageImage(int index, const PDFDocument& document);

    // A one-page copy of the page in which annotations that only print are also shown on
    // screen; nothing when the page has none. The given page is never changed.
    static std::optional<PDFDocument> screenAnnotationCopy(const PDFPage& page);

    // A white picture with the page's proportions, pixels on its longer side (at most 4000).
    static PageBitmap blankPageImage(int pixels, double width, double height);

    // Burns the enabled masks into a copy of the picture. scale = pixels of this picture per
    // unit of mask padding (1 for a picture rendered at 180 dpi). Cancellation throws
    // OperationCancelled and nothing is returned.
    static PageBitmap redactedPageImage(const PageBitmap& picture, const std::vector<Mask>& masks, double scale,
                                        std::stop_token stop = {});

    // A taller copy of the picture with the red draft banner above it.
    static PageBitmap drawDraftWatermark(const PageBitmap& picture, int sourcePageIndex, bool pasted);

    // A drawing surface of the page-bitmap format for recognisers; nullopt when none can be made.
    static std::optional<BitmapContext> bitmapContext(int width, int height) {
        return BitmapContext::create(width, height);
    }
    static std::optional<BitmapContext> makeBitmapContext(int width, int height) {
        return BitmapContext::create(width, height);
    }
};

}  // namespace velvane::core
