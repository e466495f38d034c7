#include <cairo.h>
#include <poppler.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cmath>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/pdf/PDFService.h"

namespace velvane::core {

namespace {

constexpr int hiddenFlag = 2;
constexpr int printFlag = 4;
constexpr int noViewFlag = 32;

// Pixels for a side of v points-times-scale: rounded up, at least 1, at most limit. Values a
// hair above a whole number (floating error of an exact product) count as that number.
int pixelSide(double v, int limit) {
    if (!std::isfinite(v)) return 1;
    double rounded = std::ceil(v - 1e-6);
    return int(std::clamp(rounded, 1.0, double(limit)));
}

std::optional<int> annotationFlags(QPDFObjectHandle annotation) {
    if (!annotation.isDictionary()) return std::nullopt;
    QPDFObjectHandle flags = annotation.getKey("/F");
    if (flags.isInteger()) return int(flags.getIntValue());
    if (flags.isReal()) {
        double value = flags.getNumericValue();
        if (std::isfinite(value) && std::fabs(value) < 2147483647.0) return int(value);
    }
    return std::nullopt;
}

// Shown by the renderer only when printing: not hidden, printed, and switched off on screen.
bool printsButHiddenOnScreen(QPDFObjectHandle annotation) {
    auto flags = annotationFlags(annotation);
    if (!flags) return false;
    return !(*flags & hiddenFlag) && (*flags & printFlag) && (*flags & noViewFlag);
}

std::vector<QPDFObjectHandle> annotationsOf(QPDFObjectHandle page) {
    std::vector<QPDFObjectHandle> result;
    QPDFObjectHandle annots = page.getKey("/Annots");
    if (!annots.isArray()) return result;
    for (int i = 0; i < annots.getArrayNItems(); ++i) result.push_back(annots.getArrayItem(i));
    return result;
}

PDFDocument makeScreenCopy(const PDFPage& page) {
    QPDF source;
    source.setSuppressWarnings(true);
    const std::string& bytes = page.document().bytes();
    source.processMemoryFile("document", bytes.data(), bytes.size());
    auto pages = QPDFPageDocumentHelper(source).getAllPages();
    if (page.index() >= int(pages.size())) throw std::runtime_error("page missing");

    QPDF copy;
    copy.setSuppressWarnings(true);
    copy.emptyPDF();
    QPDFPageDocumentHelper(copy).addPage(pages[size_t(page.index())], false);
    auto copied = QPDFPageDocumentHelper(copy).getAllPages();
    if (copied.size() != 1) throw std::runtime_error("copy is not a page");
    for (QPDFObjectHandle annotation : annotationsOf(copied[0].getObjectHandle())) {
        if (printsButHiddenOnScreen(annotation))
            annotation.replaceKey("/F", QPDFObjectHandle::newInteger(*annotationFlags(annotation) & ~noViewFlag));
    }
    QPDFWriter writer(copy);
    writer.setOutputMemory();
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return PDFDocument::openData(std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize()));
}

}  // namespace

PDFDocument PDFService::loadDocument(const std::filesystem::path& path) {
    static const char* openMessage = "無法開啟 PDF。請先解除密碼保護，並確認檔案未損壞。";
    std::optional<PDFDocument> document;
    try {
        document = PDFDocument::open(path);
    } catch (const PDFDocument::OpenError&) {
        throw RedactError(openMessage);
    }
    if (document->pageCount() < 1) throw RedactError(openMessage);
    if (!document->allowsCopying()) throw RedactError("此 PDF 限制內容擷取，請使用有權限的解鎖版本。");
    return *document;
}

PageSize PDFService::pageSize(const PDFPage& page) {
    PageSize size;
    poppler_page_get_size(page.poppler(), &size.width, &size.height);
    return size;
}

std::optional<PDFDocument> PDFService::screenAnnotationCopy(const PDFPage& page) {
    if (!page.hasPageObject()) return std::nullopt;
    bool needed = false;
    try {
        for (QPDFObjectHandle annotation : annotationsOf(page.pageObject())) {
            if (printsButHiddenOnScreen(annotation)) {
                needed = true;
                break;
            }
        }
    } catch (const std::exception&) {
        return std::nullopt;  // annotations the object reader cannot follow are left to the renderer
    }
    if (!needed) return std::nullopt;
    try {
        PDFDocument copy = makeScreenCopy(page);
        if (copy.pageCount() != 1) throw std::runtime_error("copy is not a page");
        return copy;
    } catch (const std::exception&) {
        throw RedactError("無法建立包含畫面註記的頁面影像。");
    }
}

PageBitmap PDFService::renderPageImage(const PDFPage& page, double dotsPerInch) {
    PageSize size = pageSize(page);
    if (!std::isfinite(size.width) || !std::isfinite(size.height) || size.width <= 0 || size.height <= 0)
        throw RedactError("PDF 頁面尺寸無效。");
    double scale = std::min(maximumBitmapSide / std::max(size.width, size.height), dotsPerInch / 72);
    if (!std::isfinite(scale) || scale <= 0) scale = 0;

    std::optional<PDFDocument> copy = screenAnnotationCopy(page);
    std::optional<PDFPage> copyPage = copy ? copy->page(0) : std::nullopt;
    const PDFPage& drawn = copyPage ? *copyPage : page;

    int pw = pixelSide(size.width * scale, maximumBitmapSide);
    int ph = pixelSide(size.height * scale, maximumBitmapSide);
    auto context = BitmapContext::create(pw, ph);
    if (!context) throw RedactError("無法繪製 PDF 頁面。");
    cairo_t* cr = context->cairo();
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_scale(cr, pw / size.width, ph / size.height);
    poppler_page_render(drawn.poppler(), cr);
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) throw RedactError("無法繪製 PDF 頁面。");
    auto image = context->makeImage();
    if (!image) throw RedactError("無法產生頁面影像。");
    return std::move(*image);
}

PagePicture PDFService::outputPageImage(int index, const PDFDocument& document, std::optional<int> compressionDPI) {
    auto page = document.page(index);
    if (!page) throw RedactError("無法讀取第 " + std::to_string(int64_t(index) + 1) + " 頁。");
    double resolution = compressionDPI ? std::max(double(*compressionDPI), outputResolution) : outputResolution;
    PageSize size = pageSize(*page);
    return PagePicture{renderPageImage(*page, resolution), size.width, size.height};
}

PagePicture PDFService::draftPageImage(int index, const PDFDocument& document) {
    auto page = document.page(index);
    if (!page) throw RedactError("無法讀取第 " + std::to_string(int64_t(index) + 1) + " 頁。");
    PageSize size = pageSize(*page);
    return PagePicture{renderPageImage(*page, outputResolution), size.width, size.height};
}

PageBitmap PDFService::blankPageImage(int pixels, double width, double height) {
    auto inRange = [](double side) { return std::isfinite(side) && side >= 36 && side <= 14400; };
    if (!inRange(width) || !inRange(height)) throw RedactError("空白頁尺寸無效。");
    int longer = pixels <= 0 ? 1 : std::min(pixels, maximumBitmapSide);
    double scale = longer / std::max(width, height);
    try {
        return PageBitmap::filled(pixelSide(width * scale, maximumBitmapSide),
                                  pixelSide(height * scale, maximumBitmapSide), 255, 255, 255);
    } catch (const std::bad_alloc&) {
        throw RedactError("無法繪製空白頁。");
    }
}

}  // namespace velvane::core
