#include "VelvaneCore/foundation/FriendlyProgress.h"

#include <cmath>

#include "VelvaneCore/platform/Regex.h"

namespace velvane::core {

namespace {
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string replacingAll(std::string text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}
}  // namespace

std::string FriendlyProgress::text(std::string_view line) {
    if (line.starts_with("重試失敗內容 ")) return std::string(line);
    thread_local const Regex pagePart(R"(第 \d+／\d+ 頁)");
    auto page = pagePart.firstMatch(line);
    if (!page) {
        if (contains(line, "整理")) return "整理人工檢查清單…";
        if (contains(line, "Qwen") && contains(line, "組")) return "辨識文件中的個資…";
        if (contains(line, "載入")) return "準備轉換…";
        return "準備轉換所需檔案，首次使用可能需要下載…";
    }
    if (contains(line, "獨立 OCR")) return page->text + "：自動重新辨識此頁…";
    if (contains(line, "重試")) return page->text + "：重新檢查文字…";
    if (contains(line, "Qwen")) return page->text + "：辨識個資…";
    return page->text + "：讀取文字…";
}

std::string FriendlyProgress::hideEngineNames(std::string_view text) {
    std::string result = replacingAll(std::string(text), "Qwen", "個資辨識");
    result = replacingAll(std::move(result), "PaddleOCR", "文字辨識");
    return replacingAll(std::move(result), "MLX", "本機運算");
}

double FriendlyProgress::fraction(std::string_view line, double progress) {
    double clamped = std::isnan(progress) ? 1.0 : std::fmin(1.0, std::fmax(0.0, progress));
    if (contains(line, "頁") || contains(line, "檢查第") || contains(line, "整理")) return 0.1 + 0.8 * clamped;
    return 0.1 * clamped;
}

}  // namespace velvane::core
