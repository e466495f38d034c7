#pragma once
// The system's own OCR engine: a PP-OCR text detector and recogniser run by the ONNX runner,
// with the character dictionary of the model family.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "VelvaneCore/foundation/AppSettings.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "analysis/onnx/Model.h"

namespace velvane::ai {

// One emitted character of a decoded line.
struct CharacterRun {
    int64_t offset = 0;     // UTF-16 offset in the line text
    int64_t length = 0;     // UTF-16 length
    int64_t firstStep = 0;  // first and last CTC step on which the class won
    int64_t lastStep = 0;
    bool operator==(const CharacterRun&) const = default;
};

// A line rectangle in page pixels.
struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const PixelRect&) const = default;
};

class PaddleOCR : public core::OCREngine {
public:
    static constexpr const char* engineName = "PaddleOCR PP-OCRv6";

    // Loads both models and the family's dictionary; throws the runner's ModelError or the
    // dictionary's RedactError. For Traditional Chinese the lines are read in Traditional forms
    // (see readsTraditional()).
    PaddleOCR(const std::filesystem::path& detector, const std::filesystem::path& recognizer, const std::string& family,
              core::VisionLanguage language = core::VisionLanguage::traditionalChinese);
    // With the dictionary given (entry 0 is the CTC blank), the detector's kernel threads and
    // the number of lines recognised side by side (each line inference single-threaded);
    // recognitionThreads 0 means the same as detectionThreads.
    PaddleOCR(const std::filesystem::path& detector, const std::filesystem::path& recognizer,
              std::vector<std::string> characters, int detectionThreads, int recognitionThreads = 0,
              bool readTraditional = false);

    // The recogniser's dictionary is Simplified Chinese. Reading Traditional Chinese, each class
    // is emitted in its Traditional form, and a line where the recogniser dropped or doubted a
    // character is read again with Tesseract (when its Traditional Chinese data is installed).
    bool readsTraditional() const { return readTraditional_; }

    std::string name() const override { return engineName; }
    std::vector<core::TextRegion> recognize(const core::PageBitmap& image, int64_t page, std::stop_token stop = {}) override;

    // Wall-clock seconds of each stage of one recognition, for the benchmark.
    struct StageTimes {
        double detectionInput = 0, detection = 0, boxes = 0, recognition = 0, decoding = 0;
        size_t lines = 0;
        size_t recognitionColumns = 0;  // tensor columns of all lines
        size_t secondReadings = 0;      // lines read again with Tesseract
        struct Line {
            std::string firstText;  // the recogniser's own text
            std::string text;       // the region's text
            float lowestProbability = 1;
            double droppedWidth = 0;
            bool readAgain = false;
            float confidence = 0;  // of the region
        };
        std::vector<Line> lineReports;  // in box order, filled when keepLineReports is set
        bool keepLineReports = false;
    };
    std::vector<core::TextRegion> recognize(const core::PageBitmap& image, int64_t page, std::stop_token stop,
                                            StageTimes* times);
    const std::vector<std::string>& characters() const { return characters_; }

    struct Inference {
        std::vector<float> values;
        std::vector<int64_t> shape;
    };
    // Runs one model on one float tensor (first input to first output) and checks the result.
    static Inference infer(const onnx::Model& session, const std::vector<float>& input, const std::vector<int64_t>& shape);

    // Threads of the kernels: 1 below two processors, else half of them, at most 6.
    static int intraOpThreads(int activeProcessors);
    // Detection input size for a page (multiples of 32, at most 1600 on the longer side).
    static std::pair<int, int> detectionSize(int imageWidth, int imageHeight);
    // Recognition widths of a line: drawn width Wd and tensor width Wt.
    static std::pair<int, int> recognitionWidths(int lineWidth, int lineHeight);
    // Greedy CTC decoding of [T, C] probabilities: the text, its runs and the confidence.
    struct Decoded {
        std::string text;
        std::vector<CharacterRun> runs;
        std::vector<float> probabilities;  // winning probability of each run's first step
        float confidence = 0;
    };
    static Decoded decode(const float* probabilities, int64_t steps, int64_t classes, const std::vector<std::string>& characters);

    // Geometry of the detection map and the glyphs.
    static std::vector<core::Rect> detectBoxes(const std::vector<float>& probabilities, int width, int height);
    static bool inReadingOrder(const core::Rect& a, const core::Rect& b);
    static std::vector<core::TextGlyph> estimateGlyphs(const std::string& text, const std::vector<CharacterRun>& runs,
                                                       const core::PageBitmap& crop, const PixelRect& cropRect,
                                                       const core::PageBitmap& page, int tensorWidth, int drawWidth,
                                                       int64_t steps);
    // Same as above with only the page size known.
    static std::vector<core::TextGlyph> estimateGlyphs(const std::string& text, const std::vector<CharacterRun>& runs,
                                                       const core::PageBitmap& crop, const PixelRect& cropRect,
                                                       int pageWidth, int pageHeight, int tensorWidth, int drawWidth,
                                                       int64_t steps);

    // What a decoded line shows of characters that the recogniser dropped or doubted.
    struct LineDoubt {
        float lowestProbability = 1;  // of the emitted characters
        double droppedWidth = 0;      // widest inked stretch with no character, in text heights
    };
    static LineDoubt assessLine(const Decoded& decoded, const core::PageBitmap& crop, int tensorWidth, int drawWidth,
                                int64_t steps);
    static bool isDoubtful(const LineDoubt& doubt);
    // Glyph boxes for a line's text read by another engine: spread over the line's ink by
    // character width (wide characters twice a narrow one), cut in the emptiest columns.
    static std::vector<core::TextGlyph> spreadGlyphs(const std::string& text, const core::PageBitmap& crop,
                                                     const PixelRect& cropRect, int pageWidth, int pageHeight);

    // One decoded line as it becomes a region: the recogniser's text and glyphs, or, when the
    // line is doubtful and Tesseract reads something there, Tesseract's text with glyphs spread
    // over the line. crop is the line cut from a page of pageWidth × pageHeight at rect.
    struct LineReading {
        std::string text;
        float confidence = 0;
        std::vector<core::TextGlyph> glyphs;
        LineDoubt doubt;
        bool readAgain = false;
    };
    LineReading readLine(const Decoded& decoded, const core::PageBitmap& crop, const PixelRect& rect, int pageWidth,
                         int pageHeight, int tensorWidth, int drawWidth, int64_t steps) const;
    // The text of each class as this engine emits it.
    const std::vector<std::string>& emittedCharacters() const { return emitted_; }

private:
    struct SecondReaders;
    static std::shared_ptr<SecondReaders> makeSecondReaders();
    void useDictionary(std::vector<std::string> characters, bool readTraditional);

    std::shared_ptr<onnx::ThreadPool> pool_;       // detection kernels
    std::shared_ptr<onnx::ThreadPool> linePool_;   // lines side by side
    std::shared_ptr<onnx::Model> detector_;
    std::shared_ptr<onnx::Model> recognizer_;
    std::vector<std::string> characters_;
    std::vector<std::string> emitted_;  // the text of each class as read
    bool readTraditional_ = false;
    std::shared_ptr<SecondReaders> secondReaders_;  // absent without Tesseract's Traditional data
};

}  // namespace velvane::ai
