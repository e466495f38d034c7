#include <gtest/gtest.h>

#include <cmath>

#include "analysis/ocr/GlyphRefinement.h"
#include "analysis/ocr/PaddleOCR.h"

using namespace velvane;
using ai::CharacterRun;
using ai::PaddleOCR;
using core::Rect;

namespace {

// A probability map from rows of characters: '#' = 0.9, '+' = 0.3, '.' = 0.
struct Map {
    int width = 0, height = 0;
    std::vector<float> values;
};

Map mapFrom(const std::vector<std::string>& rows) {
    Map m;
    m.height = int(rows.size());
    m.width = int(rows[0].size());
    for (const auto& r : rows)
        for (char c : r) m.values.push_back(c == '#' ? 0.9f : c == '+' ? 0.3f : 0.0f);
    return m;
}

Map blankMap(int width, int height) { return Map{width, height, std::vector<float>(size_t(width * height), 0.0f)}; }

void fill(Map& m, int x, int y, int w, int h, float v) {
    for (int r = y; r < y + h; ++r)
        for (int c = x; c < x + w; ++c) m.values[size_t(r * m.width + c)] = v;
}

struct DetectCase {
    const char* name;
    Map map;
    size_t boxes;
};

TEST(OCRGeometry, KeepsOnlyComponentsThatPassEveryTest) {
    std::vector<DetectCase> cases{
        {"nothing above the threshold", mapFrom({"......", ".++++.", "......"}), 0},
        {"plus shape of five pixels", mapFrom({".....", "..#..", ".###.", "..#..", "....."}), 1},
        {"four pixels", mapFrom({".....", ".##..", ".##..", "....."}), 0},
        {"one pixel wide line", mapFrom({"..........", ".########.", ".........."}), 0},
        {"two rows high band", mapFrom({"..........", ".########.", ".########.", ".........."}), 0},
        {"diagonal blobs join", mapFrom({"###...", "###...", "###...", "...###", "...###", "...###"}), 1},
        {"low mean", mapFrom({"+++", "+#+", "+++"}), 0},
        {"two separate blocks", mapFrom({"###..###", "###..###", "###..###"}), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PaddleOCR::detectBoxes(c.map.values, c.map.width, c.map.height).size(), c.boxes);
    }
}

TEST(OCRGeometry, ExpandsBoxesByTheUnclipDistance) {
    struct Case {
        const char* name;
        int w, h;
        double d;
    } cases[]{{"100 x 10 component", 100, 10, 100.0 * 10 * 1.4 / 220}, {"3 x 3 component", 3, 3, 2.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Map m = blankMap(200, 100);
        fill(m, 50, 40, c.w, c.h, 0.9f);
        auto boxes = PaddleOCR::detectBoxes(m.values, m.width, m.height);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_NEAR(boxes[0].x, (50 - c.d) / 200, 1e-9);
        EXPECT_NEAR(boxes[0].y, (40 - c.d) / 100, 1e-9);
        EXPECT_NEAR(boxes[0].width, (c.w + 2 * c.d) / 200, 1e-9);
        EXPECT_NEAR(boxes[0].height, (c.h + 2 * c.d) / 100, 1e-9);
    }
}

TEST(OCRGeometry, ClipsBoxesAtTheMapEdge) {
    Map m = blankMap(50, 20);
    fill(m, 0, 0, 5, 5, 0.9f);
    auto boxes = PaddleOCR::detectBoxes(m.values, m.width, m.height);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].x, 0);
    EXPECT_EQ(boxes[0].y, 0);
    EXPECT_NEAR(boxes[0].width, (5 + 2.0) / 50, 1e-9);   // from −2 to 7 map pixels, cut at 0
    EXPECT_NEAR(boxes[0].height, (5 + 2.0) / 20, 1e-9);
}

TEST(OCRGeometry, OrdersBoxesByLinesThenLeftToRight) {
    struct Case {
        const char* name;
        Rect a, b;
        bool aFirst;
    } cases[]{
        {"same line, a left", {0.1, 0.100, 0.2, 0.02}, {0.5, 0.104, 0.2, 0.02}, true},
        {"same line, a right", {0.5, 0.100, 0.2, 0.02}, {0.1, 0.104, 0.2, 0.02}, false},
        {"different lines, a above but right", {0.5, 0.100, 0.2, 0.02}, {0.1, 0.115, 0.2, 0.02}, true},
        {"different lines, a below", {0.1, 0.115, 0.2, 0.02}, {0.5, 0.100, 0.2, 0.02}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PaddleOCR::inReadingOrder(c.a, c.b), c.aFirst);
    }
    // Three blocks: a lower line first in the map scan order still comes out last.
    Map m = blankMap(100, 60);
    fill(m, 60, 5, 20, 6, 0.9f);
    fill(m, 10, 6, 20, 6, 0.9f);
    fill(m, 10, 40, 20, 6, 0.9f);
    auto boxes = PaddleOCR::detectBoxes(m.values, m.width, m.height);
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_LT(boxes[0].x, boxes[1].x);
    EXPECT_GT(boxes[2].y, boxes[1].y);
}

TEST(OCRGeometry, SizesTheDetectionAndRecognitionInputs) {
    struct Case {
        int w, h, W, H;
    } sizes[]{{1000, 500, 992, 512}, {4000, 3000, 1600, 1216}, {10, 10, 32, 32}};
    for (const auto& c : sizes) EXPECT_EQ(PaddleOCR::detectionSize(c.w, c.h), std::make_pair(c.W, c.H)) << c.w << "x" << c.h;
    struct Line {
        int w, h, drawn, tensor;
    } lines[]{{100, 20, 240, 320}, {2000, 10, 3200, 3200}, {320, 48, 320, 320}, {10, 48, 10, 320}};
    for (const auto& l : lines)
        EXPECT_EQ(PaddleOCR::recognitionWidths(l.w, l.h), std::make_pair(l.drawn, l.tensor)) << l.w << "x" << l.h;
    struct Threads {
        int processors, threads;
    } threads[]{{1, 1}, {2, 1}, {3, 1}, {8, 4}, {16, 6}};
    for (const auto& t : threads) EXPECT_EQ(PaddleOCR::intraOpThreads(t.processors), t.threads) << t.processors;
}

TEST(OCRGeometry, DecodesGreedyCTC) {
    // Winning classes 5, 5, 0, 5, 7, 7 over 8 classes.
    const std::vector<int> winners{5, 5, 0, 5, 7, 7};
    const std::vector<float> winning{0.9f, 0.8f, 0.7f, 0.6f, 0.5f, 0.4f};
    std::vector<float> p(winners.size() * 8, 0.01f);
    for (size_t t = 0; t < winners.size(); ++t) p[t * 8 + size_t(winners[t])] = winning[t];
    std::vector<std::string> dictionary{"", "a", "b", "c", "d", "臺", "f", "𠀋"};
    auto decoded = PaddleOCR::decode(p.data(), 6, 8, dictionary);
    EXPECT_EQ(decoded.text, "臺臺𠀋");
    ASSERT_EQ(decoded.runs.size(), 3u);
    EXPECT_EQ(decoded.runs[0], (CharacterRun{0, 1, 0, 1}));
    EXPECT_EQ(decoded.runs[1], (CharacterRun{1, 1, 3, 3}));
    EXPECT_EQ(decoded.runs[2], (CharacterRun{2, 2, 4, 5}));  // outside the BMP: two UTF-16 units
    EXPECT_FLOAT_EQ(decoded.confidence, (0.9f + 0.6f + 0.5f) / 3);
}

core::PageBitmap whiteBitmap(int w, int h) { return core::PageBitmap::filled(w, h, 255, 255, 255); }

TEST(OCRGeometry, PlacesGlyphBoundariesInTheEmptiestColumnsNearMidpoints) {
    // Three runs centred at columns 10, 20 and 50 of a white 60-pixel line (T = 60, Wt = Wd).
    auto crop = whiteBitmap(60, 10);
    const ai::PixelRect rect{100, 200, 60, 10};
    std::vector<CharacterRun> runs{{0, 1, 9, 10}, {1, 1, 19, 20}, {2, 1, 49, 50}};
    auto glyphs = PaddleOCR::estimateGlyphs("甲乙丙", runs, crop, rect, 1000, 500, 60, 60, 60);
    ASSERT_EQ(glyphs.size(), 3u);
    const double edges[]{0, 15, 35, 60};
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(glyphs[k].range, (core::TextRange{int64_t(k), 1}));
        EXPECT_NEAR(glyphs[k].bounds.x, (100 + edges[k]) / 1000, 1e-12);
        EXPECT_NEAR(glyphs[k].bounds.width, (edges[k + 1] - edges[k]) / 1000, 1e-12);
        EXPECT_NEAR(glyphs[k].bounds.y, 200.0 / 500, 1e-12);
        EXPECT_NEAR(glyphs[k].bounds.height, 10.0 / 500, 1e-12);
    }
    // Ink pulls a boundary: a black column 2 left of the midpoint loses to the white midpoint,
    // a black midpoint moves the cut to the nearest white column.
    auto inked = whiteBitmap(60, 10);
    for (int y = 0; y < 10; ++y)
        for (int x = 14; x <= 16; ++x) std::fill_n(inked.row(y) + x * 4, 3, uint8_t(0));
    auto moved = PaddleOCR::estimateGlyphs("甲乙丙", runs, inked, rect, 1000, 500, 60, 60, 60);
    ASSERT_EQ(moved.size(), 3u);
    EXPECT_NEAR(moved[1].bounds.x, (100 + 13) / 1000.0, 1e-12);
}

TEST(OCRGeometry, GivesOneRunTheWholeLineAndSpacesNoGlyph) {
    auto crop = whiteBitmap(40, 8);
    const ai::PixelRect rect{0, 0, 40, 8};
    auto one = PaddleOCR::estimateGlyphs("字", {{0, 1, 3, 5}}, crop, rect, 80, 16, 320, 320, 40);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].bounds, (Rect{0, 0, 0.5, 0.5}));
    auto spaced = PaddleOCR::estimateGlyphs("a b", {{0, 1, 5, 5}, {1, 1, 20, 20}, {2, 1, 35, 35}}, crop, rect, 80, 16, 40, 40, 40);
    ASSERT_EQ(spaced.size(), 2u);
    EXPECT_EQ(spaced[0].range.location, 0);
    EXPECT_EQ(spaced[1].range.location, 2);
    EXPECT_TRUE(PaddleOCR::estimateGlyphs("", {}, crop, rect, 80, 16, 40, 40, 40).empty());
}

TEST(OCRGeometry, RefinesGlyphsToTheInkBetweenCuts) {
    // Two black blocks at columns 10–19 and 30–39 of a 100 × 20 page; rough glyph boxes around them.
    auto page = whiteBitmap(100, 20);
    for (int y = 5; y < 15; ++y)
        for (int x : {10, 30})
            for (int k = 0; k < 10; ++k) std::fill_n(page.row(y) + (x + k) * 4, 3, uint8_t(0));
    std::vector<core::TextGlyph> glyphs{{{0, 1}, {0.05, 0.2, 0.2, 0.6}}, {{1, 1}, {0.26, 0.2, 0.2, 0.6}}};
    auto refined = ai::refineGlyphBoxes(glyphs, page);
    ASSERT_EQ(refined.size(), 2u);
    EXPECT_NEAR(refined[0].bounds.x, 0.10, 1e-9);
    EXPECT_NEAR(refined[0].bounds.width, 0.10, 1e-9);
    EXPECT_NEAR(refined[1].bounds.x, 0.30, 1e-9);
    EXPECT_NEAR(refined[1].bounds.width, 0.10, 1e-9);
    EXPECT_EQ(refined[0].bounds.y, 0.2);
    // Not one left-to-right line: unchanged.
    std::vector<core::TextGlyph> stacked{{{0, 1}, {0.1, 0.1, 0.1, 0.1}}, {{1, 1}, {0.1, 0.5, 0.1, 0.1}}};
    EXPECT_EQ(ai::refineGlyphBoxes(stacked, page), stacked);
    EXPECT_EQ(ai::refineGlyphBoxes({glyphs[0]}, page).front(), glyphs[0]);
}

}  // namespace

namespace {

TEST(OCRGeometry, SortsInconsistentlyOrderedBoxesWithoutFault) {
    // A tall box overlapping two short lines: a < b and b < c by line, c < a by top.
    Map m = blankMap(400, 400);
    uint32_t seed = 7;
    auto next = [&](int range) {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 8) % uint32_t(range));
    };
    for (int i = 0; i < 120; ++i) fill(m, next(380), next(380), 3 + next(15), 3 + next(15) * (i % 5 == 0 ? 4 : 1) % 19, 0.9f);
    auto boxes = PaddleOCR::detectBoxes(m.values, m.width, m.height);
    EXPECT_FALSE(boxes.empty());
    for (const auto& b : boxes) EXPECT_TRUE(b.x >= 0 && b.y >= 0 && b.maxX() <= 1 + 1e-12 && b.maxY() <= 1 + 1e-12);
}

}  // namespace
