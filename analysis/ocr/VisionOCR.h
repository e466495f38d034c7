#pragma once
// The platform OCR engine: Tesseract 5 with the installed chi_tra, eng and jpn data. Text lines
// are its observations and symbol boxes its glyph boxes. Shown as "Tesseract"; its stored
// identifier stays "vision".
#include <memory>
#include <string>
#include <vector>

#include "VelvaneCore/foundation/AppSettings.h"
#include "VelvaneCore/foundation/OCREngine.h"

namespace tesseract {
class TessBaseAPI;
}

namespace velvane::ai {

class VisionOCR : public core::OCREngine {
public:
    static constexpr const char* engineName = "Tesseract";

    explicit VisionOCR(core::VisionLanguage language = core::VisionLanguage::traditionalChinese) : language_(language) {}
    std::string name() const override { return engineName; }
    core::VisionLanguage language() const { return language_; }

    // Throws the unsupported-language RedactError when this machine lacks the language's data.
    static void checkRecognitionLanguage(core::VisionLanguage language);
    // The Tesseract language string for the language ("chi_tra+eng", "eng", "jpn").
    static std::string makeRequest(core::VisionLanguage language);
    // Language codes ("zh-Hant", "en-US", "ja-JP") whose data is installed.
    static std::vector<std::string> supportedRecognitionLanguages();

    std::vector<core::TextRegion> recognize(const core::PageBitmap& image, int64_t page, std::stop_token stop = {}) override;

    // Reads single text lines with one Tesseract loaded once and kept between lines, for a
    // second reading of lines that another engine doubts. One thread at a time per reader.
    class LineReader {
    public:
        // Tesseract's language list ("chi_tra", "chi_tra+eng"); throws the data-loading RedactError.
        explicit LineReader(const std::string& languages);
        ~LineReader();
        LineReader(const LineReader&) = delete;
        LineReader& operator=(const LineReader&) = delete;

        struct Line {
            std::string text;  // without line breaks; empty when nothing was read
            float confidence = 0;
        };
        Line read(const core::PageBitmap& line);

    private:
        std::unique_ptr<tesseract::TessBaseAPI> api_;
    };

private:
    core::VisionLanguage language_;
};

}  // namespace velvane::ai
