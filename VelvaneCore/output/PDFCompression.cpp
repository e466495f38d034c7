#include "VelvaneCore/output/PDFCompression.h"

#include <cairo.h>
#include <turbojpeg.h>

#include <cmath>
#include <optional>
#include <set>

#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/images/ImageEncoding.h"
#include "VelvaneCore/output/PDFObjectWriter.h"
#include "VelvaneCore/pdf/BitmapContext.h"

namespace velvane::core {

namespace {

constexpr double maximumSide = PDFService::maximumBitmapSide;

int pixels(double side) { return std::max(1, int(std::lround(side))); }

// Reads the JPEG's own header back: a frame that a decoder cannot read is not drawn.
void readBack(PDFCompression::Frame& frame) {
    tjhandle handle = tjInitDecompress();
    if (!handle) throw RedactError("無法編碼壓縮頁面。");
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    int status = tjDecompressHeader3(handle, reinterpret_cast<const unsigned char*>(frame.jpeg.data()),
                                     (unsigned long)frame.jpeg.size(), &width, &height, &subsampling, &colorspace);
    tjDestroy(handle);
    if (status != 0 || width <= 0 || height <= 0 || (colorspace != TJCS_RGB && colorspace != TJCS_YCbCr &&
                                                     colorspace != TJCS_GRAY))
        throw RedactError("無法編碼壓縮頁面。");
    frame.pixelWidth = width;
    frame.pixelHeight = height;
    frame.components = colorspace == TJCS_GRAY ? 1 : 3;
}

}  // namespace

PDFCompression::PDFCompression(int64_t dpi_, int64_t quality_) : dpi(dpi_), quality(quality_) {
    if (dpi < 72 || dpi > 300 || quality < 20 || quality > 95)
        throw RedactError("解析度須在 72–300 DPI，JPEG 品質須在 20–95。");
}

void PDFCompression::Frame::drawPage(ImagePageWriter& context) const {
    context.beginPage(width, height);
    context.drawJPEG(jpeg, pixelWidth, pixelHeight, components, Rect{0, 0, width, height});
    context.endPage();
}

PDFCompression::Frame PDFCompression::encodePage(const PDFPageArrangement::Item& item, const RedactedPagePlan* plan,
                                                 const std::vector<Mask>& masks, const PageRender& render,
                                                 std::stop_token stop) const {
    if (stop.stop_requested()) throw OperationCancelled();
    const double R = renderResolution();
    PagePicture picture;
    std::vector<Mask> burnt = masks;
    if (item.blank) {
        double longer = std::max(item.blank->width, item.blank->height);
        int side = int(std::min(std::ceil(longer * R / 72), maximumSide));
        picture = {PDFService::blankPageImage(side, item.blank->width, item.blank->height), item.blank->width,
                   item.blank->height};
    } else if (item.copied) {
        if (!plan) throw RedactError("無法讀取複製頁面。");
        picture = plan->copiedPage(*item.copied, R);
        burnt = plan->copiedMasks(*item.copied);
    } else {
        picture = render(item.sourcePage);
    }
    const double w = picture.width, h = picture.height, L = std::max(w, h);
    const double maskScale = std::min(L * R / 72, maximumSide) / std::min(L * 180 / 72, maximumSide);
    PageBitmap masked = PDFService::redactedPageImage(picture.image, burnt, maskScale, stop);
    picture.image = PageBitmap();

    const double s = std::min(maximumSide / L, double(dpi) / 72);
    const int wp = pixels(w * s), hp = pixels(h * s);
    const int turns = int(((item.clockwiseDegrees % 360) + 360) % 360 / 90);
    const bool turned = turns % 2 == 1;
    const int W = turned ? hp : wp, H = turned ? wp : hp;
    std::optional<BitmapContext> context;
    try {
        context = BitmapContext::create(W, H);
    } catch (const std::bad_alloc&) {
    }
    if (!context) throw RedactError("壓縮頁面記憶體不足。");
    cairo_t* cr = context->cairo();
    // Device space is y-down here, so a clockwise turn is a positive angle.
    switch (turns) {
        case 1: cairo_translate(cr, W, 0); break;
        case 2: cairo_translate(cr, W, H); break;
        case 3: cairo_translate(cr, 0, H); break;
        default: break;
    }
    cairo_rotate(cr, turns == 3 ? -M_PI / 2 : turns * M_PI / 2);
    context->drawImage(masked, 0, 0, wp, hp);
    masked = PageBitmap();
    auto bitmap = context->makeImage();
    if (!bitmap) throw RedactError("無法建立 JPEG 預覽。");
    context.reset();

    Frame frame;
    if (encodeImage(*bitmap, ImageType::jpeg, frame.jpeg, int(quality)) != EncodeResult::ok)
        throw RedactError("無法編碼壓縮頁面。");
    readBack(frame);
    frame.width = turned ? h : w;
    frame.height = turned ? w : h;
    return frame;
}

std::vector<int64_t> PDFCompression::samplePositions(int64_t total, int64_t page) {
    std::set<int64_t> positions = {0, total / 2, total - 1, page - 1};
    return {positions.begin(), positions.end()};
}

PDFCompression::Preview PDFCompression::estimate(const RedactedPagePlan& plan,
                                                 const std::map<int64_t, std::vector<Mask>>& masks,
                                                 const PageRender& render, int64_t page, std::stop_token stop) const {
    const auto& items = plan.pages();
    Preview preview;
    preview.total = int64_t(items.size());
    preview.page = page;
    if (page < 1 || page > preview.total)
        throw RedactError("輸出頁次須在 1 到 " + std::to_string(preview.total) + " 之間。");
    const std::vector<int64_t> sample = samplePositions(preview.total, page);
    preview.sampled = int64_t(sample.size());
    PDFCountingSink counter;
    std::optional<ImagePageWriter> context;
    try {
        context.emplace(counter);
    } catch (const std::exception&) {
        throw RedactError("無法估算 PDF 大小。");
    }
    for (int64_t position : sample) {
        const auto& item = items[size_t(position)];
        auto found = masks.find(item.sourcePage);
        Frame frame = encodePage(item, &plan, found == masks.end() ? std::vector<Mask>{} : found->second, render, stop);
        frame.drawPage(*context);
        if (position == page - 1) {
            preview.effectiveDPI =
                std::min(frame.pixelWidth / frame.width, frame.pixelHeight / frame.height) * 72;
            preview.jpeg = std::move(frame.jpeg);
        }
    }
    context->finish();
    preview.estimatedBytes =
        std::llround(double(preview.total) * double(counter.offset()) / double(preview.sampled));
    return preview;
}

PagePicture PDFCompression::renderSourcePage(int64_t index, const PDFDocument& document, int64_t dpi) {
    if (index < 0 || index >= document.pageCount() || !document.page(int(index)))
        throw RedactError("無法讀取 PDF 頁面。");
    return PDFService::outputPageImage(int(index), document, int(dpi));
}

std::string PDFCompression::proof(const std::string& fingerprint, const std::string& signature) const {
    return "compressed-v1:" + fingerprint + ":" + std::to_string(dpi) + ":" + std::to_string(quality) + ":" + signature;
}

std::map<int64_t, std::vector<Mask>> PDFCompression::masksByPage(const std::vector<Mask>& masks) {
    std::map<int64_t, std::vector<Mask>> byPage;
    for (const auto& mask : masks) byPage[mask.page].push_back(mask);
    return byPage;
}

}  // namespace velvane::core
