#include "VelvaneCore/page-transfer/PageContentAssessment.h"

#include <algorithm>
#include <array>
#include <string>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/pdf/BitmapContext.h"
#include "VelvaneCore/platform/Unicode.h"
#include "VelvaneCore/platform/UUID.h"

namespace velvane::core::PageContentAssessment {

namespace {

constexpr int side = 256;
constexpr int blockSide = 32;
constexpr int midToneBlockLimit = 15;
constexpr int colourfulPixelLimit = 10'922;
constexpr int lowTextLimit = 23;

struct Measures {
    int midToneBlocks = 0;
    int colourfulPixels = 0;
};

PageBitmap thumbnail(const PageBitmap& image) {
    std::optional<BitmapContext> context = BitmapContext::from(PageBitmap::filled(side, side, 255, 255, 255));
    if (!context) throw RedactError("無法完成頁面影像檢查。");
    if (!image.empty()) context->drawImage(image, 0, 0, side, side);
    std::optional<PageBitmap> drawn = context->makeImage();
    if (!drawn) throw RedactError("無法完成頁面影像檢查。");
    return std::move(*drawn);
}

Measures measure(const PageBitmap& small) {
    Measures measures;
    std::array<int, 64> midTones{};
    for (int y = 0; y < side; ++y) {
        const uint8_t* row = small.row(y);
        for (int x = 0; x < side; ++x) {
            const int r = row[4 * x], g = row[4 * x + 1], b = row[4 * x + 2];
            const int luma = 299 * r + 587 * g + 114 * b;
            if (luma >= 36'000 && luma <= 224'999) ++midTones[size_t((y / blockSide) * 8 + x / blockSide)];
            if (std::max({r, g, b}) - std::min({r, g, b}) > 45 && luma < 235'000) ++measures.colourfulPixels;
        }
    }
    for (int count : midTones) measures.midToneBlocks += count > 380 ? 1 : 0;
    return measures;
}

std::string visibleText(const std::vector<TextRegion>& regions) {
    std::string joined;
    for (const TextRegion& region : regions) joined += region.text;
    std::u32string kept;
    for (char32_t c : unicode::toUTF32(joined))
        if (!unicode::isWhiteSpace(c)) kept.push_back(c);
    return unicode::fromUTF32(kept);
}

}  // namespace

std::optional<AnalysisIssue> issue(const PageBitmap& image, const std::vector<TextRegion>& regions, int64_t page) {
    const std::string text = visibleText(regions);
    const Measures measures = measure(thumbnail(image));
    std::string hints;
    if (measures.midToneBlocks > midToneBlockLimit || measures.colourfulPixels > colourfulPixelLimit)
        hints += "影像或連續色調占比較高，可能包含照片、圖表或印章，請逐一檢查。";
    if (unicode::graphemeCount(text) <= lowTextLimit) hints += "可辨識文字很少，可能是照片、手寫或空白頁，請對照原頁。";
    for (const char* word : {"簽名", "簽章", "蓋章", "手印"})
        if (text.find(word) != std::string::npos) {
            hints += "出現簽名／簽章欄位文字，請檢查手寫姓名與印章。";
            break;
        }
    if (hints.empty()) return std::nullopt;
    AnalysisIssue found;
    found.kind = AnalysisIssue::Kind::pageSuggestion;
    found.id = UUID::random();
    found.page = page;
    found.bounds = Rect{0, 0, 1, 1};
    found.text = "照片／簽章等頁面檢查";
    found.reason = hints + " 若整頁不需提供，可標記移除；保留時仍須人工確認。這是本機版面提示，並非內容判定。";
    return found;
}

}  // namespace velvane::core::PageContentAssessment
