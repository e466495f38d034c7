#include <cairo.h>
#include <gtest/gtest.h>

#include "PDFFixtures.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/pdf/PDFService.h"
#include "VelvaneCore/platform/FileDigest.h"

using namespace velvane::core;
using namespace pagetest;

namespace {

const std::string openMessage = "無法開啟 PDF。請先解除密碼保護，並確認檔案未損壞。";
const std::string copyMessage = "此 PDF 限制內容擷取，請使用有權限的解鎖版本。";

std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const RedactError& error) {
        return error.description();
    }
    return "(no error)";
}

std::string sizedPagePDF(double width, double height) {
    PDFBuilder builder;
    builder.addPage("0 0 0 rg 0 0 10 10 re f", "<< >>", "", width, height);
    return builder.bytes();
}

}  // namespace

TEST(BitmapContextTest, CairoBytesBecomeRGBAOnce) {
    auto context = BitmapContext::create(2, 1);
    ASSERT_TRUE(context);
    cairo_t* cr = context->cairo();
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_rectangle(cr, 0, 0, 1, 1);
    cairo_fill(cr);
    cairo_set_source_rgba(cr, 0, 0, 1, 0.5);
    cairo_rectangle(cr, 1, 0, 1, 1);
    cairo_fill(cr);
    auto image = context->makeImage();
    ASSERT_TRUE(image);
    ASSERT_EQ(image->rgba.size(), 8u);
    EXPECT_EQ(pixelAt(*image, 0, 0), (Pixel{255, 0, 0, 255}));
    Pixel blue = pixelAt(*image, 1, 0);  // premultiplied: blue never above alpha
    EXPECT_EQ(blue.r, 0);
    EXPECT_NEAR(blue.b, 128, 1);
    EXPECT_EQ(blue.b, blue.a);

    auto again = BitmapContext::from(*image);
    ASSERT_TRUE(again);
    auto roundTrip = again->makeImage();
    ASSERT_TRUE(roundTrip);
    EXPECT_EQ(roundTrip->rgba, image->rgba);
}

TEST(PDFServiceOpenTest, RefusesWhatCannotBeReadForExport) {
    ScratchFolder folder;
    auto text = cairoTextPDF({{{72, 100, "Hello"}}});
    PDFBuilder locked;
    locked.addPage("");
    PDFBuilder noCopy;
    noCopy.addPage("");
    PDFBuilder empty;

    EXPECT_EQ(PDFService::loadDocument(writeTemp(folder.path, "text.pdf", text)).pageCount(), 1);
    EXPECT_EQ(messageOf([&] { PDFService::loadDocument(writeTemp(folder.path, "locked.pdf", locked.encryptedBytes("user", "owner", true))); }),
              openMessage);
    EXPECT_EQ(messageOf([&] { PDFService::loadDocument(writeTemp(folder.path, "empty.pdf", empty.bytes())); }), openMessage);
    EXPECT_EQ(messageOf([&] { PDFService::loadDocument(writeTemp(folder.path, "junk.pdf", "not a pdf at all")); }), openMessage);
    EXPECT_EQ(messageOf([&] { PDFService::loadDocument(folder.path / "missing.pdf"); }), openMessage);
    EXPECT_EQ(messageOf([&] { PDFService::loadDocument(writeTemp(folder.path, "nocopy.pdf", noCopy.encryptedBytes("", "owner", false))); }),
              copyMessage);
    // An owner password alone does not lock the file.
    PDFBuilder ownerOnly;
    ownerOnly.addPage("");
    EXPECT_EQ(PDFService::loadDocument(writeTemp(folder.path, "owner.pdf", ownerOnly.encryptedBytes("", "owner", true))).pageCount(), 1);
}

TEST(PDFServiceRenderTest, BitmapSizeFollowsResolutionAndLimit) {
    struct Case {
        double width, height, dpi;
        int pixelsWide, pixelsHigh;
    };
    for (const Case& c : {Case{595, 842, 180, 1488, 2105}, Case{14400, 14400, 180, 4000, 4000},
                          Case{595, 842, 72, 595, 842}, Case{100, 50, 300, 417, 209}}) {
        auto document = PDFDocument::openData(sizedPagePDF(c.width, c.height));
        auto page = document.page(0);
        ASSERT_TRUE(page);
        PageBitmap image = PDFService::renderPageImage(*page, c.dpi);
        EXPECT_EQ(image.width, c.pixelsWide) << c.width << "x" << c.height << "@" << c.dpi;
        EXPECT_EQ(image.height, c.pixelsHigh) << c.width << "x" << c.height << "@" << c.dpi;
        EXPECT_EQ(image.rgba.size(), size_t(image.width) * image.height * 4);
    }
}

TEST(PDFServiceRenderTest, RotatedPageShowsAsDisplayed) {
    // A black square in the top-left corner of the unturned page.
    PDFBuilder builder;
    builder.addPage("0 0 0 rg 0 742 100 100 re f", "<< >>", "/Rotate 90", 595, 842);
    auto document = PDFDocument::openData(builder.bytes());
    auto page = document.page(0);
    ASSERT_TRUE(page);
    EXPECT_EQ(PDFService::pageSize(*page), (PageSize{842, 595}));
    PageBitmap image = PDFService::renderPageImage(*page, 72);
    ASSERT_EQ(image.width, 842);
    ASSERT_EQ(image.height, 595);
    // Turned clockwise, the corner moves to the top right.
    EXPECT_TRUE(isDark(pixelAt(image, 842 - 50, 50)));
    EXPECT_FALSE(isDark(pixelAt(image, 50, 50)));
    EXPECT_EQ(pixelAt(image, 400, 300), (Pixel{255, 255, 255, 255}));
}

TEST(PDFServiceRenderTest, CropBoxIsThePage) {
    PDFBuilder builder;
    builder.addPage("0 0 0 rg 100 100 50 50 re f", "<< >>", "/CropBox [100 100 300 400]", 595, 842);
    auto document = PDFDocument::openData(builder.bytes());
    auto page = document.page(0);
    EXPECT_EQ(PDFService::pageSize(*page), (PageSize{200, 300}));
    PageBitmap image = PDFService::renderPageImage(*page, 72);
    ASSERT_EQ(image.width, 200);
    EXPECT_TRUE(isDark(pixelAt(image, 10, 290)));  // the square sits in the crop box's lower-left corner
    EXPECT_FALSE(isDark(pixelAt(image, 100, 100)));
}

TEST(PDFServiceRenderTest, AnnotationsAsSeenOnScreen) {
    struct Case {
        int flags;
        bool shown;
    };
    for (const Case& c : {Case{0, true}, Case{4, true}, Case{2, false}, Case{2 | 4, false}, Case{32, false},
                          Case{32 | 4, true}}) {
        PDFBuilder builder;
        auto appearance = builder.stream("<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << >> >>",
                                         "0 0 0 rg 0 0 100 100 re f");
        builder.addPage("", "<< >>",
                        "/Annots [<< /Type /Annot /Subtype /Square /Rect [100 100 200 200] /F " + std::to_string(c.flags) +
                            " /AP << /N " + PDFBuilder::ref(appearance) + " >> >>]");
        ScratchFolder folder;
        auto path = writeTemp(folder.path, "annotated.pdf", builder.bytes());
        std::string before = FileDigest::sha256(path);
        auto document = PDFService::loadDocument(path);
        PageBitmap image = PDFService::renderPageImage(*document.page(0), 72);
        EXPECT_EQ(isDark(pixelAt(image, 150, 842 - 150)), c.shown) << "flags " << c.flags;
        EXPECT_EQ(FileDigest::sha256(path), before);
        EXPECT_EQ(PDFService::screenAnnotationCopy(*document.page(0)).has_value(), c.flags == (32 | 4));
    }
}

TEST(PDFServicePageSourceTest, OutputAndDraftPictures) {
    auto document = PDFDocument::openData(sizedPagePDF(595, 842));
    PagePicture output = PDFService::outputPageImage(0, document);
    EXPECT_EQ(output.image.width, 1488);
    EXPECT_EQ(output.width, 595);
    EXPECT_EQ(output.height, 842);
    EXPECT_EQ(PDFService::outputPageImage(0, document, 150).image.width, 1488);  // never below 180 dpi
    EXPECT_EQ(PDFService::outputPageImage(0, document, 300).image.width, 2480);
    EXPECT_EQ(PDFService::draftPageImage(0, document).image.height, 2105);
    EXPECT_EQ(messageOf([&] { PDFService::outputPageImage(1, document); }), "無法讀取第 2 頁。");
    EXPECT_EQ(messageOf([&] { PDFService::draftPageImage(-1, document); }), "無法讀取第 0 頁。");
}

TEST(PDFServiceBlankPageTest, SidesAndPixels) {
    PageBitmap blank = PDFService::blankPageImage(1600, 595, 842);
    EXPECT_EQ(blank.width, 1131);
    EXPECT_EQ(blank.height, 1600);
    EXPECT_EQ(pixelAt(blank, 500, 800), (Pixel{255, 255, 255, 255}));
    EXPECT_EQ(PDFService::blankPageImage(1600, 36, 14400).height, 1600);
    EXPECT_EQ(PDFService::blankPageImage(0, 595, 842).height, 1);
    EXPECT_EQ(PDFService::blankPageImage(9000, 595, 842).height, 4000);
    for (auto [w, h] : {std::pair{35.9, 842.0}, {595.0, 14401.0}, {NAN, 842.0}, {595.0, INFINITY}})
        EXPECT_EQ(messageOf([&] { PDFService::blankPageImage(1600, w, h); }), "空白頁尺寸無效。");
}

TEST(PDFServiceDraftBannerTest, BannerHeightLabelAndPicture) {
    for (auto [width, banner] : {std::pair{719, 40}, {720, 40}, {1800, 100}}) {
        PageBitmap picture = PageBitmap::filled(width, 50, 0, 0, 255);
        PageBitmap marked = PDFService::drawDraftWatermark(picture, 0, false);
        ASSERT_EQ(marked.width, width);
        ASSERT_EQ(marked.height, 50 + banner);
        EXPECT_EQ(pixelAt(marked, width / 2, banner + 25), (Pixel{0, 0, 255, 255}));
        EXPECT_EQ(pixelAt(marked, width - 1, 0), (Pixel{255, 255, 255, 255}));
        bool red = false;
        for (int y = 0; y < banner && !red; ++y)
            for (int x = 0; x < width && !red; ++x) {
                Pixel p = pixelAt(marked, x, y);
                red = p.r > 200 && p.g < 120 && p.b < 120;
            }
        EXPECT_TRUE(red) << width;
    }
}
