// Number text, drawn bodies of notes, rectangles, ink and stamps, and the custom stamp picture.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "pdf-pages/annotations/MarkupNumbers.h"
#include "pdf-pages/annotations/ReviewMarkupAppearance.h"
#include "tests/support/TestFolder.h"

using namespace velvane::pdfpages;
using velvane::testsupport::thrownMessage;
using nlohmann::json;

namespace {

TEST(MarkupNumbers, NumberTextHasNoExponent) {
    struct Case {
        double value;
        const char* text;
    };
    for (const Case& c : std::vector<Case>{
             {0.0, "0"},
             {-0.0, "0"},
             {0.5, "0.5"},
             {24, "24"},
             {0.1, "0.10000000000000001"},
             {1.0 / 3, "0.33333333333333331"},
             {0.0001, "0.0001"},
             {0.00001, "0.000010000000000000001"},
             {1e20, "100000000000000000000"},
             {-1.5e-7, "-0.00000014999999999999999"},
             {1e16, "10000000000000000"},
             {1.5e17, "150000000000000000"},
             {-12.25, "-12.25"},
         }) {
        EXPECT_EQ(markupNumberText(c.value), c.text) << c.value;
    }
    EXPECT_EQ(markupNumberArray({0, 0.5, 24}).unparse(), "[ 0 0.5 24 ]");
    EXPECT_TRUE(markupNumberArray({24}).getArrayItem(0).isInteger());
    EXPECT_TRUE(markupNumberArray({0.5}).getArrayItem(0).isReal());
}

TEST(MarkupNumbers, NumberChecksRefuseBooleansAndOtherKinds) {
    EXPECT_TRUE(isMarkupNumber(json(1)));
    EXPECT_TRUE(isMarkupNumber(json(-2.5)));
    EXPECT_FALSE(isMarkupNumber(json(true)));
    EXPECT_FALSE(isMarkupNumber(json("1")));
    EXPECT_FALSE(isMarkupNumber(json(nullptr)));
    EXPECT_TRUE(isMarkupNumberArray(json{1, 2, 3}, 3));
    EXPECT_FALSE(isMarkupNumberArray(json{1, 2}, 3));
    EXPECT_FALSE(isMarkupNumberArray(json{1, false, 3}, 3));
    EXPECT_DOUBLE_EQ(markupDistance({0, 0, 0, 5, 10, 0}, 2, 0, 4), 5);
}

json item(const std::string& kind, std::vector<double> rect, double width, json extra = json::object()) {
    json value = {{"kind", kind}, {"rect", rect}, {"color", {1, 0, 0.5}}, {"width", width}};
    value.update(extra);
    return value;
}

TEST(MarkupBodies, NoteRectangleInkAndStampTokens) {
    const std::string start = "0 0 24 24 re W n 1 0 0.5 RG 1 0 0.5 rg 12 w 1 J 1 j ";
    EXPECT_EQ(reviewMarkupBody(item("note", {100, 200, 124, 224}, 12)),
              start + "4 w 2 2 m 22 2 l 22 18 l 18 22 l 2 22 l h S 18 22 m 18 18 l 22 18 l S "
                      "4.8000000000000007 6.7200000000000006 m 16.799999999999997 6.7200000000000006 l S "
                      "4.8000000000000007 10.800000000000001 m 16.799999999999997 10.800000000000001 l S "
                      "4.8000000000000007 14.879999999999999 m 16.799999999999997 14.879999999999999 l S ");
    EXPECT_EQ(reviewMarkupBody(item("rectangle", {10, 10, 40, 30}, 12)),
              "0 0 30 20 re W n 1 0 0.5 RG 1 0 0.5 rg 12 w 1 J 1 j 6 6 18 8 re S ");
    // One point is a filled dot of radius width / 2; two points a line.
    std::string ink = reviewMarkupBody(item("ink", {0, 0, 10, 10}, 2, {{"strokes", {{5, 5}, {1, 2, 3, 4}}}}));
    EXPECT_EQ(ink, "0 0 10 10 re W n 1 0 0.5 RG 1 0 0.5 rg 2 w 1 J 1 j "
                   "6 5 m 6 5.5522847498307932 5.5522847498307932 6 5 6 c 4.4477152501692068 6 4 5.5522847498307932 4 5 c "
                   "4 4.4477152501692068 4.4477152501692068 4 5 4 c 5.5522847498307932 4 6 4.4477152501692068 6 5 c f "
                   "1 2 m 3 4 l S ");
    // 48 x 18 with width 12: L = 3, S = min(6 / 0.8, 36 / (0.6 * 6)) = 7.5.
    std::string stamp = reviewMarkupBody(item("stamp", {0, 0, 48, 18}, 12, {{"stamp", "review"}}));
    EXPECT_EQ(stamp, "0 0 48 18 re W n 1 0 0.5 RG 1 0 0.5 rg 12 w 1 J 1 j 3 w 1.5 1.5 45 15 re S "
                     "BT /FStamp 7.5 Tf 1 0 0 1 10.5 6.75 Tm (REVIEW) Tj ET ");
    EXPECT_EQ(reviewMarkupBody(item("stamp", {0, 0, 48, 18}, 12, {{"stamp", "custom"}})),
              "0 0 48 18 re W n 1 0 0.5 RG 1 0 0.5 rg 12 w 1 J 1 j 3 w 1.5 1.5 45 15 re S ");
}

TEST(MarkupBodies, StampNames) {
    EXPECT_EQ(reviewStampName("review"), "ForComment");
    EXPECT_EQ(reviewStampName("custom"), "OstrellCustom");
    EXPECT_EQ(reviewStampName("approved"), "Approved");
    EXPECT_EQ(reviewStampName("Draft"), std::nullopt);
}

TEST(CustomStamp, ChineseWordingIsRenderedCentredWithinTheMargin) {
    StampBits bits = renderCustomStamp("機密文件", 200, 50, 2);
    EXPECT_EQ(bits.width, 800);  // 4 pixels a point
    EXPECT_EQ(bits.height, 200);
    ASSERT_EQ(bits.bytes.size(), size_t(100 * 200));
    int minX = bits.width, maxX = -1, minY = bits.height, maxY = -1, count = 0;
    for (int y = 0; y < bits.height; ++y) {
        for (int x = 0; x < bits.width; ++x) {
            if (!bits.ink(x, y)) continue;
            ++count;
            minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
        }
    }
    EXPECT_GT(count, 2000);
    // Margin of 5 points (20 pixels) on every side, a pixel of tolerance for anti-aliasing.
    EXPECT_GE(minX, 19);
    EXPECT_GE(minY, 19);
    EXPECT_LE(maxX, 780);
    EXPECT_LE(maxY, 180);
    // Centred: the height fills the box between the margins (four square glyphs are wider than high).
    EXPECT_NEAR((minY + maxY) / 2.0, 100, 3);
    EXPECT_NEAR((minX + maxX) / 2.0, 400, 3);

    // Large boxes keep within 4,096 x 1,024 pixels.
    StampBits large = renderCustomStamp("機密", 3000, 600, 2);
    EXPECT_LE(large.width, 4096);
    EXPECT_LE(large.height, 1024);
}

TEST(CustomStamp, Refusals) {
    EXPECT_EQ(thrownMessage([] { renderCustomStamp("\u0378", 100, 40, 1); }), "Unsupported custom stamp glyphs");
    EXPECT_EQ(thrownMessage([] { renderCustomStamp(" ", 100, 40, 1); }), "Unsupported custom stamp glyphs");
    // No room left inside the margin: nothing reaches the threshold.
    EXPECT_EQ(thrownMessage([] { renderCustomStamp("機密", 48, 18, 6); }), "Custom stamp text too small");
}

}  // namespace
