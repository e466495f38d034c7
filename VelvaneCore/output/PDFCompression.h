#pragma once
// The compression setting of a compressed copy and its page encoder: every output page becomes
// one JPEG picture of the finished page, drawn on a page of the page's own size.
#include <cstdint>
#include <functional>
#include <map>
#include <stop_token>
#include <string>
#include <vector>

#include "VelvaneCore/foundation/Mask.h"
#include "VelvaneCore/output/ImagePageWriter.h"
#include "VelvaneCore/output/RedactedPagePlan.h"

namespace velvane::core {

struct PDFCompression {
    int64_t dpi = 144;
    int64_t quality = 75;

    // Throws RedactError when dpi is outside 72…300 or quality outside 20…95.
    PDFCompression(int64_t dpi, int64_t quality);
    bool operator==(const PDFCompression&) const = default;

    // One encoded page. The JPEG is drawn as its own bytes; pixelWidth and pixelHeight are what
    // a decoder reads back from it.
    struct Frame {
        std::string jpeg;
        int pixelWidth = 0;
        int pixelHeight = 0;
        int components = 3;
        double width = 0;  // output page size in points, turned
        double height = 0;
        void drawPage(ImagePageWriter& context) const;
    };

    using PageRender = std::function<PagePicture(int64_t sourcePage)>;

    // The finished picture of one output page: rendered (at max(dpi, 180) for source pages),
    // masks burnt in, scaled to dpi (longer side at most 4000 pixels), turned, JPEG-encoded.
    Frame encodePage(const PDFPageArrangement::Item& item, const RedactedPagePlan* plan, const std::vector<Mask>& masks,
                     const PageRender& render, std::stop_token stop = {}) const;

    // The size preview of a compressed copy: one page's JPEG and an estimate of the whole file.
    struct Preview {
        std::string jpeg;  // the chosen page as it will appear
        int64_t total = 0;
        int64_t sampled = 0;
        int64_t page = 0;  // 1-based, as asked
        int64_t estimatedBytes = 0;
        int64_t originalBytes = 0;
        double effectiveDPI = 0;
        std::string proof;
    };

    // The distinct output positions {0, total / 2, total - 1, page - 1}, ascending (0-based).
    static std::vector<int64_t> samplePositions(int64_t total, int64_t page);
    // Encodes the sampled pages of the plan into a PDF whose bytes are only counted and scales
    // the count to every page. Fills all but originalBytes and proof; throws RedactError.
    Preview estimate(const RedactedPagePlan& plan, const std::map<int64_t, std::vector<Mask>>& masks,
                     const PageRender& render, int64_t page, std::stop_token stop = {}) const;
    // The preview's page render: the page at max(dpi, 180) dots per inch with its displayed size.
    static PagePicture renderSourcePage(int64_t index, const PDFDocument& document, int64_t dpi);

    // "compressed-v1:" fingerprint ":" dpi ":" quality ":" signature.
    std::string proof(const std::string& fingerprint, const std::string& signature) const;

    static std::map<int64_t, std::vector<Mask>> masksByPage(const std::vector<Mask>& masks);

    double renderResolution() const { return double(std::max<int64_t>(dpi, 180)); }
};

}  // namespace velvane::core
