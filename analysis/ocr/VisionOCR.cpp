#include "analysis/ocr/VisionOCR.h"

#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/Unicode.h"
#include "analysis/ocr/GlyphRefinement.h"

namespace velvane::ai {

namespace fs = std::filesystem;
using core::Rect;
using core::RedactError;
using core::TextGlyph;
using core::TextRegion;

namespace {

struct LanguageData {
    const char* code;
    const char* tesseract;
};
constexpr LanguageData kLanguages[] = {{"zh-Hant", "chi_tra"}, {"en-US", "eng"}, {"ja-JP", "jpn"}};

// The folder holding *.traineddata: TESSDATA_PREFIX when set, else Debian's folders.
fs::path tessdataFolder() {
    std::vector<fs::path> candidates;
    if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix && *prefix) {
        candidates.emplace_back(prefix);
        candidates.emplace_back(fs::path(prefix) / "tessdata");
    }
    candidates.emplace_back("/usr/share/tesseract-ocr/5/tessdata");
    candidates.emplace_back("/usr/share/tesseract-ocr/4.00/tessdata");
    candidates.emplace_back("/usr/share/tessdata");
    std::error_code ec;
    for (const auto& c : candidates)
        if (fs::exists(c / "eng.traineddata", ec) || fs::exists(c / "chi_tra.traineddata", ec) ||
            fs::exists(c / "jpn.traineddata", ec))
            return c;
    return candidates.back();
}

std::string tesseractName(const std::string& code) {
    for (const auto& l : kLanguages)
        if (code == l.code) return l.tesseract;
    return {};
}

struct TextDeleter {
    void operator()(char* p) const { delete[] p; }
};

std::string takeText(char* text) {
    std::unique_ptr<char, TextDeleter> owned(text);
    return owned ? std::string(owned.get()) : std::string();
}

void loadLanguages(tesseract::TessBaseAPI& api, const std::string& languages) {
    const std::string data = tessdataFolder().string();
    if (api.Init(data.c_str(), languages.c_str(), tesseract::OEM_LSTM_ONLY) != 0)
        throw RedactError("Tesseract 無法載入文字辨識資料（" + languages + "）。");
    api.SetVariable("debug_file", "/dev/null");
}

// Grey over white: premultiplied colour plus the missing coverage.
std::vector<uint8_t> greyOverWhite(const core::PageBitmap& image) {
    std::vector<uint8_t> grey(size_t(image.width) * size_t(image.height));
    for (int y = 0; y < image.height; ++y) {
        const uint8_t* row = image.row(y);
        for (int x = 0; x < image.width; ++x) {
            const uint8_t* p = row + size_t(x) * 4;
            const int white = 255 - p[3];
            const int r = std::min(255, p[0] + white), g = std::min(255, p[1] + white), b = std::min(255, p[2] + white);
            grey[size_t(y) * size_t(image.width) + size_t(x)] = uint8_t((r * 299 + g * 587 + b * 114) / 1000);
        }
    }
    return grey;
}

}  // namespace

std::vector<std::string> VisionOCR::supportedRecognitionLanguages() {
    std::vector<std::string> codes;
    const fs::path folder = tessdataFolder();
    std::error_code ec;
    for (const auto& l : kLanguages)
        if (fs::is_regular_file(folder / (std::string(l.tesseract) + ".traineddata"), ec)) codes.push_back(l.code);
    return codes;
}

std::string VisionOCR::makeRequest(core::VisionLanguage language) {
    std::vector<std::string> codes = core::visionlanguage::recognitionLanguages(language, supportedRecognitionLanguages());
    std::string request;
    for (const auto& c : codes) request += (request.empty() ? "" : "+") + tesseractName(c);
    return request;
}

void VisionOCR::checkRecognitionLanguage(core::VisionLanguage language) { (void)makeRequest(language); }

std::vector<TextRegion> VisionOCR::recognize(const core::PageBitmap& image, int64_t page, std::stop_token stop) {
    if (stop.stop_requested()) throw core::OperationCancelled();
    const std::string languages = makeRequest(language_);
    if (image.empty()) return {};
    tesseract::TessBaseAPI api;
    loadLanguages(api, languages);
    api.SetPageSegMode(tesseract::PSM_AUTO);
    const std::vector<uint8_t> grey = greyOverWhite(image);
    api.SetImage(grey.data(), image.width, image.height, 1, image.width);
    api.SetSourceResolution(180);
    if (api.Recognize(nullptr) != 0) throw RedactError("Tesseract 無法辨識此頁。");

    const double W = image.width, H = image.height;
    auto normalised = [&](int l, int t, int r, int b) { return Rect{l / W, t / H, (r - l) / W, (b - t) / H}; };
    std::vector<TextRegion> regions;
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (!it) return regions;
    int index = 0;
    do {
        if (it->Empty(tesseract::RIL_TEXTLINE)) continue;
        const int position = index++;
        std::string text = takeText(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        const float confidence = std::clamp(it->Confidence(tesseract::RIL_TEXTLINE) / 100.0f, 0.0f, 1.0f);
        int l = 0, t = 0, r = 0, b = 0;
        it->BoundingBox(tesseract::RIL_TEXTLINE, &l, &t, &r, &b);
        const Rect bounds = normalised(l, t, r, b);
        // The line's symbols with their boxes, in order.
        struct Symbol {
            std::string text;
            Rect box;
        };
        std::vector<Symbol> symbols;
        for (;;) {
            std::string s = takeText(it->GetUTF8Text(tesseract::RIL_SYMBOL));
            int sl, st, sr, sb;
            // A symbol belongs to its line: its box is kept within the line's box.
            if (!s.empty() && it->BoundingBox(tesseract::RIL_SYMBOL, &sl, &st, &sr, &sb)) {
                sl = std::clamp(sl, l, r);
                sr = std::clamp(sr, l, r);
                st = std::clamp(st, t, b);
                sb = std::clamp(sb, t, b);
                if (sr > sl && sb > st) symbols.push_back({s, normalised(sl, st, sr, sb)});
            }
            if (it->IsAtFinalElement(tesseract::RIL_TEXTLINE, tesseract::RIL_SYMBOL)) break;
            if (!it->Next(tesseract::RIL_SYMBOL)) break;
        }
        if (text.empty()) continue;
        // Each non-space character takes the box of the symbol that spells it.
        std::vector<TextGlyph> glyphs;
        const auto clusters = core::unicode::graphemes(text);
        const auto ranges = core::unicode::graphemeRanges(text);
        size_t next = 0;
        for (size_t g = 0; g < clusters.size(); ++g) {
            if (core::unicode::trimmed(clusters[g]).empty()) continue;
            for (size_t s = next; s < std::min(symbols.size(), next + 3); ++s) {
                if (symbols[s].text == clusters[g]) {
                    glyphs.push_back(TextGlyph{ranges[g], symbols[s].box});
                    next = s + 1;
                    break;
                }
            }
        }
        TextRegion region;
        region.id = "p" + std::to_string(page) + "-v" + std::to_string(position);
        region.page = page;
        region.text = text;
        region.bounds = bounds;
        region.confidence = confidence;
        region.glyphs = refineGlyphBoxes(glyphs, image);
        region.estimated = true;
        regions.push_back(std::move(region));
    } while (it->Next(tesseract::RIL_TEXTLINE));
    return regions;
}

VisionOCR::LineReader::LineReader(const std::string& languages) : api_(std::make_unique<tesseract::TessBaseAPI>()) {
    loadLanguages(*api_, languages);
    api_->SetPageSegMode(tesseract::PSM_SINGLE_LINE);
}

VisionOCR::LineReader::~LineReader() = default;

namespace {

// Lines are read side by side on the caller's threads; an OpenMP team of Tesseract's own on each
// of them would put many spinning threads on every core. The setting belongs to the calling
// thread only and is put back afterwards.
class SingleThreadedTesseract {
public:
    SingleThreadedTesseract() : previous_(omp_get_max_active_levels()) { omp_set_max_active_levels(0); }
    ~SingleThreadedTesseract() { omp_set_max_active_levels(previous_); }
    SingleThreadedTesseract(const SingleThreadedTesseract&) = delete;
    SingleThreadedTesseract& operator=(const SingleThreadedTesseract&) = delete;

private:
    int previous_;
};

}  // namespace

VisionOCR::LineReader::Line VisionOCR::LineReader::read(const core::PageBitmap& line) {
    if (line.empty()) return {};
    const SingleThreadedTesseract singleThreaded;
    // A detected line is cut close to its ink; Tesseract reads it only with room around it.
    const int margin = std::max(8, line.height / 2);
    const int width = line.width + 2 * margin, height = line.height + 2 * margin;
    const std::vector<uint8_t> ink = greyOverWhite(line);
    std::vector<uint8_t> grey(size_t(width) * size_t(height), 255);
    for (int y = 0; y < line.height; ++y)
        std::copy_n(ink.begin() + ptrdiff_t(y) * line.width, line.width,
                    grey.begin() + ptrdiff_t(y + margin) * width + margin);
    api_->SetImage(grey.data(), width, height, 1, width);
    api_->SetSourceResolution(180);
    Line result;
    if (api_->Recognize(nullptr) == 0) {
        result.text = takeText(api_->GetUTF8Text());
        for (char& c : result.text)
            if (c == '\n' || c == '\r') c = ' ';
        result.text = core::unicode::trimmed(result.text);
        result.confidence = std::clamp(api_->MeanTextConf() / 100.0f, 0.0f, 1.0f);
    }
    api_->Clear();
    return result;
}

}  // namespace velvane::ai
