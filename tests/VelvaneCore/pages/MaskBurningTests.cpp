#include <gtest/gtest.h>

#include <cmath>

#include "PDFFixtures.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/pdf/PDFService.h"

using namespace velvane::core;
using namespace pagetest;

namespace {

constexpr int W = 400, H = 300;
const Pixel grey{128, 128, 128, 255};
const Pixel black{0, 0, 0, 255};
const Pixel white{255, 255, 255, 255};

Mask mask(Rect bounds, std::optional<PIIKind> kind = std::nullopt, double padding = 0,
          std::optional<std::string> replacement = std::nullopt, bool enabled = true) {
    Mask m;
    m.bounds = bounds;
    m.kind = kind;
    m.padding = padding;
    m.replacement = replacement;
    m.enabled = enabled;
    return m;
}

// The covered pixels by the rule of the page fractions: grown by padding pixels, clipped to the
// page, rounded outwards, one more pixel to the right and at the top.
struct Box {
    int left, top, right, bottom;  // half-open, top-left origin
    bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};
Box expectedBox(Rect r, double padding) {
    double gx0 = std::max(0.0, r.x - padding / W), gx1 = std::min(1.0, r.maxX() + padding / W);
    double gy0 = std::max(0.0, r.y - padding / H), gy1 = std::min(1.0, r.maxY() + padding / H);
    auto down = [](double v) { return int(std::floor(v + 1e-9)); };  // floating noise is not a pixel
    auto up = [](double v) { return int(std::ceil(v - 1e-9)); };
    int left = down(gx0 * W);
    int width = up((gx1 - gx0) * W) + 1;
    int fromBottom = down((1 - gy1) * H);
    int height = up((gy1 - gy0) * H) + 1;
    int top = H - fromBottom - height;
    return Box{std::max(left, 0), std::max(top, 0), std::min(left + width, W), std::min(top + height, H)};
}

void expectOnlyBoxBlack(const PageBitmap& image, const Box& box) {
    int wrongInside = 0, wrongOutside = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            Pixel p = pixelAt(image, x, y);
            if (box.contains(x, y)) wrongInside += p != black;
            else wrongOutside += p != grey;
        }
    EXPECT_EQ(wrongInside, 0);
    EXPECT_EQ(wrongOutside, 0);
}

std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const RedactError& error) {
        return error.description();
    }
    return "(no error)";
}

}  // namespace

TEST(MaskBurningTest, PlainMasksCoverExactlyTheirPaddedBox) {
    struct Case {
        const char* name;
        Rect bounds;
        std::optional<PIIKind> kind;
        double padding, scale, grownBy;
    };
    const Rect r{0.25, 0.3, 0.2, 0.1};
    for (const Case& c : {Case{"kind, padding 0", r, PIIKind::name, 0, 1, 3},
                          Case{"no kind, padding 0", r, std::nullopt, 0, 1, 0},
                          Case{"kind at scale 2", r, PIIKind::name, 0, 2, 6},
                          Case{"kind, padding 5", r, PIIKind::phone, 5, 1, 5},
                          Case{"hand-drawn, padding 2 at scale 1.5", r, std::nullopt, 2, 1.5, 3},
                          Case{"fractional edges", Rect{0.1234, 0.4567, 0.0101, 0.0333}, std::nullopt, 0, 1, 0},
                          Case{"past the right and bottom edges", Rect{0.9, 0.9, 0.3, 0.3}, PIIKind::address, 0, 1, 3},
                          Case{"past the top-left corner", Rect{-0.1, -0.1, 0.2, 0.2}, std::nullopt, 0, 1, 0}}) {
        SCOPED_TRACE(c.name);
        PageBitmap picture = PageBitmap::filled(W, H, 128, 128, 128);
        PageBitmap burned = PDFService::redactedPageImage(picture, {mask(c.bounds, c.kind, c.padding)}, c.scale);
        ASSERT_EQ(burned.width, W);
        ASSERT_EQ(burned.height, H);
        expectOnlyBoxBlack(burned, expectedBox(c.bounds, c.grownBy));
    }
}

TEST(MaskBurningTest, MasksThatDrawNothing) {
    PageBitmap picture = PageBitmap::filled(W, H, 128, 128, 128);
    std::vector<Mask> masks{mask(Rect{1.5, 1.5, 0.1, 0.1}),                          // entirely outside
                            mask(Rect{0.1, 0.1, 0, 0.1}, std::nullopt, 0, {}, false),  // disabled, invalid
                            mask(Rect{0.2, 0.2, 0.2, 0.2}, PIIKind::name, 0, "X", false)};
    PageBitmap burned = PDFService::redactedPageImage(picture, masks, 1);
    EXPECT_EQ(burned.rgba, picture.rgba);
}

TEST(MaskBurningTest, RefusalsLeaveNoPicture) {
    PageBitmap picture = PageBitmap::filled(W, H, 128, 128, 128);
    for (Rect invalid : {Rect{0.1, 0.1, 0, 0.1}, Rect{0.1, 0.1, 0.1, -1}, Rect{NAN, 0.1, 0.1, 0.1}})
        EXPECT_EQ(messageOf([&] { PDFService::redactedPageImage(picture, {mask(Rect{0.5, 0.5, 0.1, 0.1}), mask(invalid)}, 1); }),
                  "遮蔽座標無效，已停止匯出。");
    EXPECT_EQ(messageOf([&] { PDFService::redactedPageImage(picture, {mask(Rect{0.1, 0.1, 0.3, 0.1}, PIIKind::name, 0, "")}, 1); }),
              "無法繪製匿名姓名。");
    EXPECT_EQ(messageOf([&] { PDFService::redactedPageImage(PageBitmap{}, {}, 1); }), "遮蔽影像記憶體不足。");
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(PDFService::redactedPageImage(picture, {mask(Rect{0.1, 0.1, 0.1, 0.1})}, 1, stop.get_token()),
                 OperationCancelled);
}

TEST(MaskBurningTest, PseudonymBoxIsWhiteWithTextInsideTheUnpaddedBox) {
    PageBitmap picture = PageBitmap::filled(W, H, 128, 128, 128);
    const Rect r{0.2, 0.4, 0.5, 0.1};  // 200 × 30 pixels
    PageBitmap burned = PDFService::redactedPageImage(picture, {mask(r, PIIKind::name, 0, "王小明")}, 1);
    Box padded = expectedBox(r, 3);
    Box inner{80, 120, 280, 150};
    int dark = 0, minX = W, maxX = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            Pixel p = pixelAt(burned, x, y);
            if (!padded.contains(x, y)) {
                ASSERT_EQ(p, grey) << x << "," << y;
            } else if (!inner.contains(x, y)) {
                ASSERT_EQ(p, white) << x << "," << y;
            } else if (isDark(p)) {
                ++dark;
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
            }
        }
    EXPECT_GT(dark, 100);
    EXPECT_LE(minX, inner.left + 3);  // left-aligned
    EXPECT_LT(maxX, inner.left + 130);  // three glyphs 30 pixels high stay short of the box's end
}

TEST(MaskBurningTest, LongPseudonymShrinksToTheBoxWidth) {
    PageBitmap picture = PageBitmap::filled(W, H, 128, 128, 128);
    const Rect r{0.1, 0.1, 0.2, 0.2};  // 80 × 60 pixels
    PageBitmap burned = PDFService::redactedPageImage(picture, {mask(r, std::nullopt, 0, "甲乙丙丁戊己庚辛壬癸")}, 1);
    int darkLeft = 0, darkRight = 0;
    for (int y = 30; y < 90; ++y)
        for (int x = 40; x < 120; ++x)
            if (isDark(pixelAt(burned, x, y))) (x < 80 ? darkLeft : darkRight)++;
    EXPECT_GT(darkLeft, 0);
    EXPECT_GT(darkRight, 0);  // the whole line fits, so text reaches across the box
}

TEST(MaskBurningTest, PlainMaskStaysBlackOverAPseudonymBox) {
    PageBitmap picture = PageBitmap::filled(W, H, 128, 128, 128);
    const Rect pseudonym{0.1, 0.1, 0.5, 0.2}, plain{0.4, 0.15, 0.4, 0.1};
    for (bool plainFirst : {true, false}) {
        std::vector<Mask> masks{mask(pseudonym, PIIKind::name, 0, "代號"), mask(plain)};
        if (plainFirst) std::swap(masks[0], masks[1]);
        PageBitmap burned = PDFService::redactedPageImage(picture, masks, 1);
        Box plainBox = expectedBox(plain, 0);
        for (int y = plainBox.top; y < plainBox.bottom; ++y)
            for (int x = plainBox.left; x < plainBox.right; ++x) ASSERT_EQ(pixelAt(burned, x, y), black) << x << "," << y;
    }
}
