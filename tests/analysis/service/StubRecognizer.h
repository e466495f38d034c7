#pragma once
// A page recogniser that reads nothing: every page gets the same three lines (one phone number
// and one national ID among them) with evenly spaced glyph boxes, and one chosen page can fail
// in a chosen way.
#include <atomic>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::analysistest {

enum class StubFailure { none, redactError, systemError, memory, geometry };

inline StubFailure stubFailureNamed(const std::string& name) {
    if (name == "redact") return StubFailure::redactError;
    if (name == "system") return StubFailure::systemError;
    if (name == "memory") return StubFailure::memory;
    if (name == "geometry") return StubFailure::geometry;
    return StubFailure::none;
}

inline std::vector<std::string> stubLines(int64_t page) {
    return {"案件摘要第 " + std::to_string(page + 1) + " 頁", "聯絡電話：0912-345-678", "身分證字號：A123456789"};
}

inline core::TextRegion stubRegion(int64_t page, size_t line, const std::string& text, bool withGlyphs) {
    core::TextRegion region;
    region.id = "p" + std::to_string(page) + "-" + std::to_string(line);
    region.page = page;
    region.text = text;
    region.bounds = core::Rect{0.1, 0.1 + 0.05 * double(line), 0.6, 0.03};
    region.confidence = 0.95f;
    region.estimated = true;
    if (!withGlyphs) return region;
    const auto characters = core::unicode::graphemeRanges(text);
    const double step = region.bounds.width / double(characters.size());
    for (size_t i = 0; i < characters.size(); ++i) {
        auto piece = core::unicode::substringUTF16(text, characters[i]);
        if (!piece || core::unicode::trimmed(*piece).empty()) continue;
        region.glyphs.push_back(core::TextGlyph{
            characters[i], core::Rect{region.bounds.x + step * double(i), region.bounds.y, step * 0.9, region.bounds.height}});
    }
    return region;
}

class StubRecognizer : public core::OCREngine {
public:
    explicit StubRecognizer(int64_t failPage = -1, StubFailure failure = StubFailure::none)
        : failPage_(failPage), failure_(failure) {}

    std::string name() const override { return "stub"; }

    std::vector<core::TextRegion> recognize(const core::PageBitmap&, int64_t page, std::stop_token stop) override {
        if (stop.stop_requested()) throw core::OperationCancelled();
        {
            std::lock_guard lock(mutex_);  // pages may be read side by side
            pagesRead.insert(page);
        }
        ++calls;
        const bool failing = page == failPage_;
        if (failing && failure_ == StubFailure::redactError) throw core::RedactError("測試頁面無法辨識。");
        if (failing && failure_ == StubFailure::systemError)
            throw std::system_error(std::make_error_code(std::errc::io_error));
        if (failing && failure_ == StubFailure::memory) throw core::RedactError("OCR 影像記憶體不足。");
        std::vector<core::TextRegion> regions;
        const auto lines = stubLines(page);
        for (size_t line = 0; line < lines.size(); ++line) {
            // The geometry failure: the national ID's line comes without glyph boxes.
            const bool withGlyphs = !(failing && failure_ == StubFailure::geometry && line == 2);
            regions.push_back(stubRegion(page, line, lines[line], withGlyphs));
        }
        return regions;
    }

    std::set<int64_t> pagesRead;
    std::atomic<int> calls{0};

private:
    std::mutex mutex_;
    int64_t failPage_;
    StubFailure failure_;
};

}  // namespace velvane::analysistest
