#include "analysis/service/PageReading.h"

#include "VelvaneCore/detection/Rules.h"
#include "VelvaneCore/detection/TextGeometryError.h"
#include "VelvaneCore/forms/PDFFormSession.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/page-transfer/PageContentAssessment.h"
#include "VelvaneCore/pdf/NativePDFText.h"
#include "VelvaneCore/pdf/PDFService.h"
#include "VelvaneCore/platform/Unicode.h"
#include "VelvaneCore/text-documents/TextGeometry.h"

namespace velvane::ai {

using namespace core;

namespace {

constexpr int64_t windowLength = 600;
constexpr int64_t windowStep = 536;
constexpr int64_t batchCharacters = 1200;
constexpr size_t batchWindows = 12;

const char* unplaceableReason = "文字辨識後仍無法安全定位個資，請對照原頁補框。";

// Regions of the page and the picture of the page (the image source itself, or the rendering).
struct PageText {
    std::vector<TextRegion> regions;
    PageBitmap rendered;
    const PageBitmap* picture = nullptr;
};

PageText recognisePage(const PageReadingOptions& options, const PageSource& source, const PageEngines& engines,
                       std::stop_token stop) {
    const bool useLocal = options.isFallbackPage || options.ocr == OCRChoice::paddle;
    const bool recognised = useLocal || options.ocr != OCRChoice::native;
    std::shared_ptr<OCREngine> engine;
    if (useLocal) engine = engines.local();
    else if (recognised) engine = engines.platform();
    PageText text;
    if (source.image) {
        text.regions = engine->recognize(*source.image, 0, stop);
        text.picture = source.image;
        return text;
    }
    std::optional<PDFPage> page = source.document ? source.document->page(int(options.page)) : std::nullopt;
    if (!page) throw RedactError("無法讀取頁面。");
    if (!recognised) {
        text.regions = NativePDFText::regions(*page, options.page);
        text.rendered = PDFService::pageImage(*page, textLayerDPI);
        text.picture = &text.rendered;
        return text;
    }
    text.rendered = PDFService::pageImage(*page, recognitionDPI);
    text.picture = &text.rendered;
    text.regions = engine->recognize(text.rendered, options.page, stop);
    if (!options.isFallbackPage) text.regions = TextGeometry::attachingPageGlyphs(text.regions, *page);
    return text;
}

}  // namespace

std::optional<std::string> pageWarning(const std::vector<TextRegion>& regions, bool textLayerRead) {
    std::optional<std::string> warning;
    if (regions.empty()) warning = "這一頁沒有辨識到文字，請對照原頁檢查並補框。";
    else {
        for (const TextRegion& region : regions)
            if (region.confidence < 0.8f) warning = "部分文字辨識信心偏低，請仔細檢查並補框。";
    }
    for (const TextRegion& region : regions)
        if (region.estimated) warning = "掃描文字使用 OCR 字元定位，請放大核對個資邊界與保留的上下文。";
    if (textLayerRead) warning = "直接讀取 PDF 文字層，未辨識圖片、印章與註解文字；請逐頁核對。";
    return warning;
}

std::vector<TextRegion> characterWindows(const std::vector<TextRegion>& regions, int64_t length, int64_t step) {
    std::vector<TextRegion> windows;
    for (const TextRegion& region : regions) {
        const std::vector<TextRange> characters = unicode::graphemeRanges(region.text);
        const int64_t count = int64_t(characters.size());
        for (int64_t start = 0; start < count; start += step) {
            const int64_t end = std::min(start + length, count);
            const int64_t from = characters[size_t(start)].location;
            const int64_t to = characters[size_t(end - 1)].end();
            windows.push_back(region.subregion(region.id + "-" + std::to_string(start), TextRange{from, to - from}));
        }
    }
    return windows;
}

std::vector<std::vector<TextRegion>> packInOrder(const std::vector<TextRegion>& parts, int64_t characters,
                                                 size_t count) {
    std::vector<std::vector<TextRegion>> groups;
    std::vector<TextRegion> current;
    int64_t total = 0;
    for (const TextRegion& part : parts) {
        const int64_t length = unicode::graphemeCount(part.text);
        if (!current.empty() && (total + length > characters || current.size() >= count)) {
            groups.push_back(std::move(current));
            current.clear();
            total = 0;
        }
        current.push_back(part);
        total += length;
    }
    if (!current.empty()) groups.push_back(std::move(current));
    return groups;
}

std::vector<TextRegion> textWindows(const std::vector<TextRegion>& regions) {
    return characterWindows(regions, windowLength, windowStep);
}

std::vector<std::vector<TextRegion>> modelBatches(const std::vector<TextRegion>& windows) {
    return packInOrder(windows, batchCharacters, batchWindows);
}

PageReading readPage(const PageReadingOptions& options, const PageSource& source, const PageEngines& engines,
                     std::stop_token stop) {
    PageReading reading;
    {
        PageText text = recognisePage(options, source, engines, stop);
        reading.regions = std::move(text.regions);
        if (auto hint = PageContentAssessment::issue(*text.picture, reading.regions, options.page))
            reading.issues.push_back(std::move(*hint));
        // The page picture ends here, before the region loop.
    }
    const bool textLayerRead = !options.isFallbackPage && options.ocr == OCRChoice::native && !source.image;
    reading.warning = pageWarning(reading.regions, textLayerRead);

    const bool noFallback =
        options.isFallbackPage || options.otherVisionLanguage || options.ocr == OCRChoice::paddle;
    for (const TextRegion& region : reading.regions) {
        if (stop.stop_requested()) throw OperationCancelled();
        try {
            std::vector<Mask> found = Rules::masks(std::vector<TextRegion>{region}, options.kinds);
            reading.masks.insert(reading.masks.end(), found.begin(), found.end());
        } catch (const TextGeometryError&) {
            if (!noFallback) throw;
            reading.issues.push_back(
                AnalysisIssue::fromRegion(AnalysisIssue::Kind::processingFailure, region, unplaceableReason));
        }
    }
    if (source.document && !source.image) {
        if (std::optional<PDFPage> page = source.document->page(int(options.page))) {
            auto [formMasks, formIssues] =
                PDFFormSession::formFindings(*page, options.page, reading.regions, reading.masks, options.kinds);
            reading.masks.insert(reading.masks.end(), formMasks.begin(), formMasks.end());
            reading.issues.insert(reading.issues.end(), formIssues.begin(), formIssues.end());
        }
    }
    if (options.mode != AuditMode::rules) reading.batches = modelBatches(textWindows(reading.regions));
    return reading;
}

}  // namespace velvane::ai
