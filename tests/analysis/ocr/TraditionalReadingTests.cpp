// The default engine reading Traditional Chinese: Simplified classes come out in Traditional
// forms one character for one, and lines with dropped or doubted characters are read again.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "LegalPages.h"
#include "TextPageRenderer.h"
#include "VelvaneCore/foundation/BundleResources.h"
#include "VelvaneCore/platform/Unicode.h"
#include "analysis/ocr/BitmapScaling.h"
#include "analysis/ocr/PaddleOCR.h"
#include "analysis/ocr/TraditionalCharacters.h"
#include "analysis/ocr/VisionOCR.h"

using namespace velvane;
namespace fs = std::filesystem;

namespace {

fs::path modelsFolder() { return core::BundleResources::directory().parent_path() / "Models"; }

size_t classOf(const std::vector<std::string>& characters, const std::string& c) {
    auto it = std::find(characters.begin(), characters.end(), c);
    if (it == characters.end()) throw std::runtime_error("no class for " + c);
    return size_t(it - characters.begin());
}

// A greedy-CTC output of `steps` steps where each emitted class wins at one step, the rest blank.
struct Emission {
    std::string character;  // a class of the model's own dictionary
    int64_t step = 0;
    float probability = 0.95f;
};
std::vector<float> ctcOutput(const std::vector<std::string>& characters, const std::vector<Emission>& emissions,
                             int64_t steps) {
    const size_t classes = characters.size();
    std::vector<float> p(size_t(steps) * classes, 0.0f);
    for (int64_t t = 0; t < steps; ++t) p[size_t(t) * classes] = 0.9f;
    for (const auto& e : emissions) {
        float* row = &p[size_t(e.step) * classes];
        row[0] = 1.0f - e.probability;
        row[classOf(characters, e.character)] = e.probability;
    }
    return p;
}

}  // namespace

TEST(TraditionalCharacters, ConvertsOneCharacterForOne) {
    const std::vector<std::string> dictionary{"", "帐", "号", "联", "络", "人", "台", "臺", "干", "幹", "并", "议", "a", " ", "ab"};
    const std::vector<std::string> expected{"", "帳", "號", "聯", "絡", "人", "台", "臺", "干", "幹", "並", "議", "a", " ", "ab"};
    EXPECT_EQ(ai::traditionalDictionary(dictionary), expected);
    // 台 and 干 are Traditional characters too and the model can emit 臺 and 幹 itself; without
    // those classes they are converted.
    EXPECT_EQ(ai::traditionalDictionary({"", "台", "干"}), (std::vector<std::string>{"", "臺", "幹"}));
    EXPECT_TRUE(ai::isTraditionalCharacter("臺"));
    EXPECT_FALSE(ai::isTraditionalCharacter("帐"));
}

// Each case: a line as printed, what the recogniser emitted for it (its own classes, at the
// character positions, dropped or doubted ones left out or low), and the region text expected.
class TraditionalLines : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        engine_ = new ai::PaddleOCR(modelsFolder() / "small-det" / "inference.onnx",
                                    modelsFolder() / "small-rec" / "inference.onnx", "small");
    }
    static void TearDownTestSuite() {
        delete engine_;
        engine_ = nullptr;
    }
    static ai::PaddleOCR* engine_;
};
ai::PaddleOCR* TraditionalLines::engine_ = nullptr;

TEST_F(TraditionalLines, SimplifiedFormsAndDroppedCharactersGiveTheTraditionalLine) {
    ASSERT_TRUE(engine_->readsTraditional());
    const auto codes = ai::VisionOCR::supportedRecognitionLanguages();
    const bool tesseract = std::find(codes.begin(), codes.end(), "zh-Hant") != codes.end();
    ASSERT_TRUE(tesseract) << "Tesseract's Traditional Chinese data is part of the install";
    struct Case {
        std::string printed;
        std::vector<std::string> emitted;  // one entry per printed character; "" = dropped
        int doubted = -1;                  // index emitted with a low probability
        bool readAgain = false;
    };
    const std::vector<Case> cases{
        {"聯絡人：林志偉", {"联", "络", "人", "：", "林", "志", "伟"}},
        {"收款帳號：張淑芬", {"收", "款", "帐", "号", "：", "张", "淑", "芬"}},
        {"協議審認並償還", {"协", "议", "审", "认", "并", "偿", "还"}},
        {"聯絡人：林志偉", {"", "络", "人", "：", "林", "志", "伟"}, -1, true},
        {"委託人：王慶祥", {"委", "", "人", "：", "王", "庆", "祥"}, -1, true},
        {"當事人：陳美玲", {"当", "事", "人", "：", "陈", "美", "玲"}, 5, true},
    };
    const std::vector<std::string>& model = engine_->characters();
    tools::PageLayout layout;
    layout.fontPoints = 14;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printed);
        const tools::RenderedPage page = tools::renderTextPage({c.printed}, layout);
        const tools::RenderedLine& printed = page.lines.front();
        // The line as the detector boxes it: its ink with some room around.
        const int pad = printed.height / 3;
        const ai::PixelRect rect{printed.x - pad, printed.y - pad, printed.width + 2 * pad, printed.height + 2 * pad};
        const core::PageBitmap crop = ai::croppedBitmap(page.bitmap, rect.x, rect.y, rect.width, rect.height);
        // One step per crop column; every printed character here is full width.
        const int64_t steps = rect.width;
        const double em = double(printed.width) / double(c.emitted.size());
        std::vector<Emission> emissions;
        for (size_t k = 0; k < c.emitted.size(); ++k) {
            if (c.emitted[k].empty()) continue;
            const int64_t step = int64_t(pad + (double(k) + 0.5) * em);
            emissions.push_back({c.emitted[k], step, int(k) == c.doubted ? 0.3f : 0.95f});
        }
        const auto output = ctcOutput(model, emissions, steps);
        const auto decoded =
            ai::PaddleOCR::decode(output.data(), steps, int64_t(model.size()), engine_->emittedCharacters());
        const auto reading =
            engine_->readLine(decoded, crop, rect, page.bitmap.width, page.bitmap.height, rect.width, rect.width, steps);
        EXPECT_EQ(reading.readAgain, c.readAgain);
        EXPECT_EQ(reading.text, c.printed);
        // One glyph per character, left to right, each inside the line.
        const auto ranges = core::unicode::graphemeRanges(reading.text);
        ASSERT_EQ(reading.glyphs.size(), ranges.size());
        const double W = page.bitmap.width, H = page.bitmap.height;
        for (size_t g = 0; g < ranges.size(); ++g) {
            EXPECT_EQ(reading.glyphs[g].range, ranges[g]);
            const core::Rect& b = reading.glyphs[g].bounds;
            EXPECT_GE(b.x * W, rect.x - 0.5);
            EXPECT_LE(b.maxX() * W, rect.x + rect.width + 0.5);
            EXPECT_NEAR(b.y * H, rect.y, 0.5);
            EXPECT_NEAR(b.height * H, rect.height, 0.5);
            if (g > 0) {
                EXPECT_LE(reading.glyphs[g - 1].bounds.maxX(), b.x + 1e-9);
            }
            // Each box holds its own character's middle.
            const double middle = printed.x + (double(g) + 0.5) * em;
            EXPECT_GT(middle, b.x * W) << g;
            EXPECT_LT(middle, b.maxX() * W) << g;
        }
    }
}

// A whole legal page through the engine, in a sans and a Ming face: every label word of the
// detection rules is read, and every region has one glyph per character inside its line.
TEST_F(TraditionalLines, ReadsEveryLabelWordOfALegalPage) {
    const tools::LegalPage page = tools::legalPage(1);
    std::string printed;
    for (const auto& line : page.lines) printed += line + "\n";
    for (const char* face : {"Noto Sans CJK TC", "AR PL UMing TW"}) {
        SCOPED_TRACE(face);
        tools::PageLayout layout;
        layout.fontFamily = face;
        layout.lineSpacing = 1.8;
        const tools::RenderedPage rendered = tools::renderTextPage(page.lines, layout);
        ai::PaddleOCR::StageTimes times;
        const auto regions = engine_->recognize(rendered.bitmap, 0, {}, &times);
        EXPECT_GT(times.secondReadings, 0u);
        std::string read;
        for (const auto& region : regions) {
            read += region.text + "\n";
            size_t characters = 0;
            for (const auto& c : core::unicode::graphemes(region.text)) characters += core::unicode::trimmed(c).empty() ? 0 : 1;
            EXPECT_EQ(region.glyphs.size(), characters) << region.text;
            for (const auto& glyph : region.glyphs) {
                EXPECT_GE(glyph.bounds.x, region.bounds.x - 1e-3) << region.text;
                EXPECT_LE(glyph.bounds.maxX(), region.bounds.maxX() + 1e-3) << region.text;
            }
        }
        for (const auto& word : tools::ruleLabelWords())
            EXPECT_EQ(tools::occurrences(read, word), tools::occurrences(printed, word)) << word << " in\n" << read;
    }
}

// Dropped characters are found in the ink between emitted ones: black blocks stand for the
// printed characters of a line, one per cell of 48 columns.
TEST(LineDoubt, FindsInkWithoutACharacter) {
    struct Case {
        const char* name;
        std::string cells;        // '#' a printed character, '.' an empty cell
        std::string emitted;      // '1' where the recogniser emitted that cell's character
        float probability;        // of every emitted character
        bool doubtful;
    };
    const std::vector<Case> cases{
        {"every character", "#######", "1111111", 0.95f, false},
        {"a wide space", "###...###", "111...111", 0.95f, false},
        {"first dropped", "#######", "0111111", 0.95f, true},
        {"middle dropped", "#######", "1110111", 0.95f, true},
        {"last dropped", "#######", "1111110", 0.95f, true},
        {"one doubted", "#######", "1111111", 0.30f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int cell = 48, height = 80;
        core::PageBitmap crop = core::PageBitmap::filled(int(c.cells.size()) * cell, height, 255, 255, 255);
        for (size_t k = 0; k < c.cells.size(); ++k) {
            if (c.cells[k] != '#') continue;
            for (int y = 20; y < 60; ++y)
                for (int x = int(k) * cell + 4; x < int(k + 1) * cell - 4; ++x) std::fill_n(crop.row(y) + x * 4, 3, 0);
        }
        ai::PaddleOCR::Decoded decoded;
        for (size_t k = 0; k < c.emitted.size(); ++k) {
            if (c.emitted[k] != '1') continue;
            const int64_t step = int64_t(k) * cell + cell / 2;
            decoded.runs.push_back({int64_t(decoded.runs.size()), 1, step, step});
            decoded.probabilities.push_back(c.probability);
            decoded.text += "字";
        }
        const auto doubt = ai::PaddleOCR::assessLine(decoded, crop, crop.width, crop.width, crop.width);
        EXPECT_EQ(ai::PaddleOCR::isDoubtful(doubt), c.doubtful)
            << "lowest " << doubt.lowestProbability << ", dropped " << doubt.droppedWidth;
    }
}

TEST(LineDoubt, SpreadsGlyphsByCharacterWidth) {
    // Two wide characters then four narrow ones over the inked columns 22 to 179: cuts in the
    // gaps near 60, 100, 120, 140 and 160.
    core::PageBitmap crop = core::PageBitmap::filled(200, 50, 255, 255, 255);
    const int starts[] = {22, 62, 101, 121, 141, 161}, widths[] = {36, 36, 18, 18, 18, 18};
    for (int k = 0; k < 6; ++k)
        for (int y = 10; y < 40; ++y)
            for (int x = starts[k]; x < starts[k] + widths[k]; ++x) std::fill_n(crop.row(y) + x * 4, 3, 0);
    const ai::PixelRect rect{100, 300, 200, 50};
    const auto glyphs = ai::PaddleOCR::spreadGlyphs("帳號1234", crop, rect, 1000, 1000);
    ASSERT_EQ(glyphs.size(), 6u);
    const int cuts[] = {60, 100, 120, 140, 160};
    for (size_t g = 0; g + 1 < glyphs.size(); ++g) EXPECT_NEAR(glyphs[g].bounds.maxX() * 1000, 100 + cuts[g], 3) << g;
    EXPECT_EQ(glyphs[2].range, (core::TextRange{2, 1}));
    EXPECT_DOUBLE_EQ(glyphs.front().bounds.x, 0.1);
    EXPECT_DOUBLE_EQ(glyphs.back().bounds.maxX(), 0.3);
    // A space takes its share of the line but has no glyph.
    const auto spaced = ai::PaddleOCR::spreadGlyphs("帳 號", crop, rect, 1000, 1000);
    ASSERT_EQ(spaced.size(), 2u);
    EXPECT_EQ(spaced[1].range, (core::TextRange{2, 1}));
}
