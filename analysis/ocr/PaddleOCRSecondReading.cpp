// Lines that the recogniser dropped or doubted characters of, read again with Tesseract: the
// small recogniser shipped here knows Simplified Chinese, and Traditional characters outside
// its dictionary come out as blanks or as uncertain look-alikes.
#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "VelvaneCore/platform/Unicode.h"
#include "analysis/ocr/PaddleOCR.h"
#include "analysis/ocr/VisionOCR.h"

namespace velvane::ai {

using core::PageBitmap;
using core::TextGlyph;

namespace {

constexpr int kInkLimit = 499;  // red + green + blue of an inked pixel, as for the glyph boxes

// Measured on rendered A4 pages of Traditional legal text in a sans and a Ming face
// (tools/ocr-bench): every misread line without a dropped character had a character below this
// winning probability (most between 0.30 and 0.55, the highest at 0.735), while correct lines
// spread over the whole range.
constexpr float kDoubtfulProbability = 0.75f;
// An inked stretch this wide (in text heights) with no character emitted is a dropped character;
// on those pages dropped characters left 0.8 to 2 and complete lines at most 0.04.
constexpr double kDroppedWidth = 0.5;
// Around an emitted character's centre its own ink may reach this far (in text heights).
constexpr double kOwnInk = 0.6;

struct InkProfile {
    std::vector<int> columns;  // inked pixels per column, within the text band
    int textHeight = 0;        // rows of the band
};

// Ink per column, counted only in the widest band of inked rows, so that a neighbouring line
// reaching into the crop does not count.
InkProfile inkProfile(const PageBitmap& crop) {
    InkProfile profile;
    std::vector<int> rows(size_t(crop.height), 0);
    int busiest = 0;
    for (int y = 0; y < crop.height; ++y) {
        const uint8_t* row = crop.row(y);
        for (int x = 0; x < crop.width; ++x)
            if (int(row[x * 4]) + row[x * 4 + 1] + row[x * 4 + 2] <= kInkLimit) ++rows[size_t(y)];
        busiest = std::max(busiest, rows[size_t(y)]);
    }
    profile.columns.assign(size_t(crop.width), 0);
    if (busiest == 0) return profile;
    const int floor = std::max(1, busiest / 50);
    int bestTop = 0, bestHeight = 0;
    for (int y = 0; y < crop.height;) {
        if (rows[size_t(y)] < floor) {
            ++y;
            continue;
        }
        int end = y;
        while (end < crop.height && rows[size_t(end)] >= floor) ++end;
        if (end - y > bestHeight) {
            bestTop = y;
            bestHeight = end - y;
        }
        y = end;
    }
    profile.textHeight = bestHeight;
    for (int y = bestTop; y < bestTop + bestHeight; ++y) {
        const uint8_t* row = crop.row(y);
        for (int x = 0; x < crop.width; ++x)
            if (int(row[x * 4]) + row[x * 4 + 1] + row[x * 4 + 2] <= kInkLimit) ++profile.columns[size_t(x)];
    }
    return profile;
}

int inkedColumns(const InkProfile& ink, double from, double to) {
    const int lo = std::max(0, int(std::ceil(from))), hi = std::min(int(ink.columns.size()), int(std::floor(to)));
    int count = 0;
    for (int x = lo; x < hi; ++x) count += ink.columns[size_t(x)] > 0 ? 1 : 0;
    return count;
}

bool isWide(char32_t c) {
    const int width = u_getIntPropertyValue(UChar32(c), UCHAR_EAST_ASIAN_WIDTH);
    return width == U_EA_WIDE || width == U_EA_FULLWIDTH;
}

// Tesseract writes the punctuation of Chinese text in its ASCII forms ("聯絡人: 林志偉"); the
// page holds the full-width marks, which the recogniser's own lines carry too.
std::string fullWidthPunctuation(const std::string& text) {
    const std::u32string chars = core::unicode::toUTF32(text);
    std::u32string out;
    for (size_t i = 0; i < chars.size(); ++i) {
        const char32_t c = chars[i];
        const char32_t wide = c == U',' ? U'，' : c == U':' ? U'：' : c == U';' ? U'；' : c == U'?' ? U'？' : c == U'!' ? U'！' : 0;
        size_t before = out.size();
        while (before > 0 && out[before - 1] == U' ') --before;
        if (wide && before > 0 && isWide(out[before - 1])) {
            out.resize(before);
            out.push_back(wide);
            while (i + 1 < chars.size() && chars[i + 1] == U' ') ++i;
            continue;
        }
        out.push_back(c);
    }
    return core::unicode::fromUTF32(out);
}

}  // namespace

// Loaded Tesseracts kept for the next line, by language list.
struct PaddleOCR::SecondReaders {
    std::mutex mutex;
    std::map<std::string, std::vector<std::unique_ptr<VisionOCR::LineReader>>> idle;

    std::unique_ptr<VisionOCR::LineReader> take(const std::string& languages) {
        {
            std::lock_guard lock(mutex);
            auto& readers = idle[languages];
            if (!readers.empty()) {
                auto reader = std::move(readers.back());
                readers.pop_back();
                return reader;
            }
        }
        return std::make_unique<VisionOCR::LineReader>(languages);
    }
    void give(const std::string& languages, std::unique_ptr<VisionOCR::LineReader> reader) {
        std::lock_guard lock(mutex);
        idle[languages].push_back(std::move(reader));
    }
};

std::shared_ptr<PaddleOCR::SecondReaders> PaddleOCR::makeSecondReaders() {
    const auto codes = VisionOCR::supportedRecognitionLanguages();
    if (std::find(codes.begin(), codes.end(), "zh-Hant") == codes.end()) return nullptr;
    return std::make_shared<SecondReaders>();
}

PaddleOCR::LineDoubt PaddleOCR::assessLine(const Decoded& decoded, const PageBitmap& crop, int tensorWidth,
                                           int drawWidth, int64_t steps) {
    LineDoubt doubt;
    for (float p : decoded.probabilities) doubt.lowestProbability = std::min(doubt.lowestProbability, p);
    if (decoded.runs.empty() || crop.empty() || steps <= 0 || drawWidth <= 0) return doubt;
    const InkProfile ink = inkProfile(crop);
    if (ink.textHeight <= 0) return doubt;
    const double em = ink.textHeight, wc = crop.width;
    std::vector<double> centres;
    for (const auto& run : decoded.runs)
        centres.push_back(((run.firstStep + run.lastStep + 1) / 2.0) / double(steps) * tensorWidth / drawWidth * wc);
    auto widest = [&](double from, double to) {
        if (to <= from) return;
        doubt.droppedWidth = std::max(doubt.droppedWidth, inkedColumns(ink, from, to) / em);
    };
    widest(0, centres.front() - kOwnInk * em);
    for (size_t k = 1; k < centres.size(); ++k) widest(centres[k - 1] + kOwnInk * em, centres[k] - kOwnInk * em);
    widest(centres.back() + kOwnInk * em, wc);
    return doubt;
}

bool PaddleOCR::isDoubtful(const LineDoubt& doubt) {
    return doubt.lowestProbability < kDoubtfulProbability || doubt.droppedWidth >= kDroppedWidth;
}

std::vector<TextGlyph> PaddleOCR::spreadGlyphs(const std::string& text, const PageBitmap& crop, const PixelRect& cropRect,
                                               int pageWidth, int pageHeight) {
    if (crop.empty()) return {};
    const InkProfile ink = inkProfile(crop);
    int left = 0, right = crop.width;
    while (left < right && ink.columns[size_t(left)] == 0) ++left;
    while (right > left && ink.columns[size_t(right - 1)] == 0) --right;
    if (left == right) {
        left = 0;
        right = crop.width;
    }
    const auto clusters = core::unicode::graphemes(text);
    const auto ranges = core::unicode::graphemeRanges(text);
    if (clusters.empty() || clusters.size() != ranges.size()) return {};
    std::vector<double> weights;
    double total = 0;
    for (const auto& cluster : clusters) {
        const std::u32string c = core::unicode::toUTF32(cluster);
        weights.push_back(!c.empty() && isWide(c.front()) ? 2.0 : 1.0);
        total += weights.back();
    }
    // One run per character, centred where its share of the ink lies; a step is one column.
    std::vector<CharacterRun> runs;
    double before = 0;
    for (size_t g = 0; g < clusters.size(); ++g) {
        const double centre = left + (before + weights[g] / 2) / total * (right - left);
        before += weights[g];
        const int64_t step = std::clamp<int64_t>(int64_t(std::floor(centre)), 0, crop.width - 1);
        runs.push_back(CharacterRun{ranges[g].location, ranges[g].length, step, step});
    }
    return estimateGlyphs(text, runs, crop, cropRect, pageWidth, pageHeight, crop.width, crop.width, crop.width);
}

PaddleOCR::LineReading PaddleOCR::readLine(const Decoded& decoded, const PageBitmap& crop, const PixelRect& rect,
                                           int pageWidth, int pageHeight, int tensorWidth, int drawWidth,
                                           int64_t steps) const {
    LineReading reading;
    reading.text = decoded.text;
    reading.confidence = decoded.confidence;
    reading.glyphs = estimateGlyphs(decoded.text, decoded.runs, crop, rect, pageWidth, pageHeight, tensorWidth,
                                    drawWidth, steps);
    if (!secondReaders_) return reading;
    reading.doubt = assessLine(decoded, crop, tensorWidth, drawWidth, steps);
    if (!isDoubtful(reading.doubt)) return reading;
    // The recogniser reads Latin letters well; on a line where it saw none, Tesseract's English
    // model only offers Latin look-alikes for Chinese characters (a name read as "BRK").
    const bool latin = std::any_of(decoded.text.begin(), decoded.text.end(),
                                   [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
    const std::string languages = latin ? VisionOCR::makeRequest(core::VisionLanguage::traditionalChinese) : "chi_tra";
    std::unique_ptr<VisionOCR::LineReader> reader = secondReaders_->take(languages);
    VisionOCR::LineReader::Line line;
    try {
        line = reader->read(crop);
    } catch (...) {
        secondReaders_->give(languages, std::move(reader));
        throw;
    }
    secondReaders_->give(languages, std::move(reader));
    const std::string text = fullWidthPunctuation(line.text);
    if (core::unicode::trimmed(text).empty()) return reading;
    reading.text = text;
    reading.confidence = line.confidence;
    reading.glyphs = spreadGlyphs(text, crop, rect, pageWidth, pageHeight);
    reading.readAgain = true;
    return reading;
}

}  // namespace velvane::ai
