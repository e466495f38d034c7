#include "analysis/service/PageReading.h"

#include "VelvaneCore/detection/Rules.h"
#include "VelvaneCore/detection/TextGeometryError.h"
#include "VelvaneCore/foundation/RedactError.h"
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

// Regions of the page and the bitmap they were read from (empty when the text layer was read).
struct PageText {
    std::vector<TextRegion> regions;
    PageBitmap picture;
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
        return text;
    }
    std::optional<PDFPage> page = source.document ? source.document->page(int(options.page)) : std::nullopt;
    if (!page) throw RedactError("無法讀取頁面。");
    if (!recognised) {
        text.regions = NativePDFText::regions(*page, options.page);
        return text;
    }
    text.picture = PDFService::pageImage(*page, recognitionDPI);
    text.regions = engine->recognize(text.picture, options.page, stop);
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

std::vector<TextRegion> textWindows(const std::vector<TextRegion>& regions) {
    std::vector<TextRegion> windows;
    for (const TextRegion& region : regions) {
        const std::vector<TextRange> characters = unicode::graphemeRanges(region.text);
        const int64_t count = int64_t(characters.size());
        for (int64_t start = 0; start < count; start += windowStep) {
            const int64_t end = std::min(start + windowLength, count);
            const int64_t from = characters[size_t(start)].location;
            const int64_t to = characters[size_t(end - 1)].end();
            windows.push_back(region.subregion(region.id + "-" + std::to_string(start), TextRange{from, to - from}));
        }
    }
    return windows;
}

std::vector<std::vector<TextRegion>> modelBatches(const std::vector<TextRegion>& windows) {
    std::vector<std::vector<TextRegion>> batches;
    std::vector<TextRegion> current;
    int64_t total = 0;
    for (const TextRegion& window : windows) {
        const int64_t length = unicode::graphemeCount(window.text);
        if (!current.empty() && (total + length > batchCharacters || current.size() >= batchWindows)) {
            batches.push_back(std::move(current));
            current.clear();
            total = 0;
        }
        current.push_back(window);
        total += length;
    }
    if (!current.empty()) batches.push_back(std::move(current));
    return batches;
}

PageReading readPage(const PageReadingOptions& options, const PageSource& source, const PageEngines& engines,
                     std::stop_token stop) {
    PageReading reading;
    {
        PageText text = recognisePage(options, source, engines, stop);
        reading.regions = std::move(text.regions);
        // The page bitmap ends here, before the region loop.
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
    if (options.mode != AuditMode::rules) reading.batches = modelBatches(textWindows(reading.regions));
    return reading;
}

}  // namespace velvane::ai
