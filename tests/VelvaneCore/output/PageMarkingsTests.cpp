#include <gtest/gtest.h>

#include "OutputTools.h"

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/output/PDFPageMarkings.h"

using namespace velvane::core;
using outputtest::errorOf;
using Align = PDFPageMarkings::Alignment;
using Placement = PDFPageMarkings::Placement;

namespace {

PDFPageMarkings make(std::string header, std::string footer, std::string watermark, int64_t size = 12,
                     int64_t watermarkSize = 48, int64_t opacity = 50, Placement placement = Placement::center) {
    return PDFPageMarkings(std::move(header), std::move(footer), std::move(watermark), Align::left, Align::right,
                           BandFont::sans, size, placement, watermarkSize, opacity);
}

// Bounds of the pixels darker than white, in pixels (origin top left).
struct Ink {
    int minX = 1 << 30, minY = 1 << 30, maxX = -1, maxY = -1, darkest = 255;
    double cx() const { return (minX + maxX) / 2.0; }
    double cy() const { return (minY + maxY) / 2.0; }
};
Ink ink(const PageBitmap& b) {
    Ink k;
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x) {
            int v = b.row(y)[size_t(x) * 4];
            if (v < 250) {
                k.minX = std::min(k.minX, x), k.maxX = std::max(k.maxX, x);
                k.minY = std::min(k.minY, y), k.maxY = std::max(k.maxY, y);
            }
            k.darkest = std::min(k.darkest, v);
        }
    return k;
}

}  // namespace

TEST(PDFPageMarkings, Validation) {
    std::string u160(160, 'a'), astral = "\xF0\xA0\x80\x80";
    struct Case {
        const char* name;
        std::function<void()> make;
        const char* message;
    } cases[] = {
        {"160 units", [&] { make(u160, "", ""); }, ""},
        {"161 units", [&] { make(u160 + "b", "", ""); }, "頁面標示限單行，每欄最多 160 字元。"},
        {"astral counts twice", [&] { make(std::string(159, 'a') + astral, "", ""); }, "頁面標示限單行，每欄最多 160 字元。"},
        {"trailing newline", [&] { make("", "foot\n", ""); }, "頁面標示限單行，每欄最多 160 字元。"},
        {"tab", [&] { make("", "", "a\tb"); }, "頁面標示限單行，每欄最多 160 字元。"},
        {"zero-width space", [&] { make("a\xE2\x80\x8B", "", ""); }, "頁面標示限單行，每欄最多 160 字元。"},
        {"spaces only", [&] { make("   ", "\xE3\x80\x80", ""); }, "請填寫頁首、頁尾或浮水印。"},
        {"sizes at their bounds", [&] { make("h", "", "", 8, 96, 5); make("h", "", "", 36, 8, 80); }, ""},
        {"size 7", [&] { make("h", "", "", 7); }, "頁緣字級為 8–36，浮水印字級為 8–96，不透明度為 5–80%。"},
        {"size 37", [&] { make("h", "", "", 37); }, "頁緣字級為 8–36，浮水印字級為 8–96，不透明度為 5–80%。"},
        {"watermark 97", [&] { make("h", "", "", 12, 97); }, "頁緣字級為 8–36，浮水印字級為 8–96，不透明度為 5–80%。"},
        {"opacity 4", [&] { make("h", "", "", 12, 48, 4); }, "頁緣字級為 8–36，浮水印字級為 8–96，不透明度為 5–80%。"},
        {"opacity 81", [&] { make("h", "", "", 12, 48, 81); }, "頁緣字級為 8–36，浮水印字級為 8–96，不透明度為 5–80%。"},
    };
    for (const auto& c : cases) EXPECT_EQ(errorOf(c.make), c.message) << c.name;
    EXPECT_EQ(make("  頁首  ", "", "").header(), "頁首");
    EXPECT_EQ(PDFPageMarkings::text("{page} / {pages} {Page}", 3, 10), "3 / 10 {Page}");
    EXPECT_EQ(PDFPageMarkings::placement("Diagonal"), std::nullopt);
    EXPECT_EQ(PDFPageMarkings::alignment("right"), Align::right);
}

TEST(PDFPageMarkings, WatermarkSitsAtItsPlaceUprightAndTranslucent) {
    struct Case {
        Placement placement;
        int64_t rotation;
        double width, height;   // unrotated page in points (one pixel each)
        double cx, cy;          // expected ink centre as fractions of the bitmap
    } cases[] = {
        {Placement::center, 0, 400, 600, 0.5, 0.5},
        {Placement::diagonal, 0, 400, 600, 0.5, 0.5},
        {Placement::upper, 0, 400, 600, 0.5, 0.22},
        {Placement::lower, 0, 400, 600, 0.5, 0.78},
        // Turned clockwise by 90: the displayed page's top is the bitmap's left side.
        {Placement::upper, 90, 400, 600, 0.22, 0.5},
        {Placement::upper, 270, 400, 600, 0.78, 0.5},
        {Placement::upper, 180, 400, 600, 0.5, 0.78},
    };
    for (const auto& c : cases) {
        auto markings = make("", "", "機密 {page}/{pages}", 12, 40, 50, c.placement);
        auto out = markings.applyWatermark(PageBitmap::filled(int(c.width), int(c.height), 255, 255, 255), c.rotation, 3,
                                           10, c.width, c.height);
        Ink k = ink(out);
        ASSERT_GE(k.maxX, 0);
        SCOPED_TRACE(int(c.placement) * 1000 + c.rotation);
        EXPECT_NEAR(k.cx() / out.width, c.cx, 0.02);
        EXPECT_NEAR(k.cy() / out.height, c.cy, 0.02);
        EXPECT_NEAR(k.darkest, 128, 20);  // 50 % black over white
        // Upright text is wider than tall on the displayed page.
        double along = c.rotation % 180 ? k.maxY - k.minY : k.maxX - k.minX;
        double across = c.rotation % 180 ? k.maxX - k.minX : k.maxY - k.minY;
        if (c.placement != Placement::diagonal) {
            EXPECT_GT(along, 3 * across);
        }
    }
}

TEST(PDFPageMarkings, WatermarkFitsOrRefuses) {
    auto empty = make("h", "", "");
    PageBitmap picture = PageBitmap::filled(4, 4, 1, 2, 3);
    const uint8_t* pixels = picture.rgba.data();
    auto same = empty.applyWatermark(std::move(picture), 0, 1, 1, 4, 4);
    EXPECT_EQ(same.rgba.data(), pixels);  // the very image, untouched

    // A short watermark at 96 points on a large page keeps its size.
    auto big = make("", "", "密", 12, 96, 80).applyWatermark(PageBitmap::filled(1000, 1000, 255, 255, 255), 0, 1, 1, 1000, 1000);
    Ink k = ink(big);
    EXPECT_GT(k.maxY - k.minY, 70);
    EXPECT_LT(k.maxY - k.minY, 100);
    // A long one on a small page shrinks to fit 90 % of the width.
    auto fitted = make("", "", std::string(40, 'W'), 12, 96, 80).applyWatermark(PageBitmap::filled(600, 400, 255, 255, 255), 0, 1, 1, 600, 400);
    k = ink(fitted);
    EXPECT_NEAR(k.maxX - k.minX, 540, 6);
    EXPECT_EQ(errorOf([&] {
                  make("", "", std::string(160, 'W'), 12, 96, 80)
                      .applyWatermark(PageBitmap::filled(100, 100, 255, 255, 255), 0, 1, 1, 100, 100);
              }),
              "浮水印超過頁面大小，請縮短文字。");
    EXPECT_EQ(errorOf([&] {
                  make("", "", "\xE2\xA0\x80", 12, 96, 80)  // the blank braille pattern: no outline
                      .applyWatermark(PageBitmap::filled(100, 100, 255, 255, 255), 0, 1, 1, 100, 100);
              }),
              "無法繪製浮水印文字。");
}
